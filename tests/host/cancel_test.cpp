// Cancelling orvel-export with a signal, as the editing host's cancel button
// does: sent while frames are rendering and while the audio is processed, it
// ends the export with status 130 and no file. The tool's --hold-at stops the
// host at a chosen frame or audio block until the signal has arrived, so the
// signal always lands in the phase under test.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"

namespace {

TEST(Cancel, SignalDuringRenderingOrAudioEndsTheExport) {
    struct Case {
        int signal_number;
        const char* hold;
        const char* phase_failure;  // what the exporter reports, or null
    } cases[] = {
        {SIGINT, "video:6", "video export failed"},
        {SIGTERM, "video:6", "video export failed"},
        {SIGINT, "audio:2", nullptr},  // a refused GetAudio ends the audio; the host ends the export
        {SIGTERM, "audio:2", nullptr},
        {SIGHUP, "video:6", "video export failed"},
        {SIGHUP, "audio:2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " at " + c.hold);
        const std::string out = test_path("cancelled.mov");
        bool sent = false;
        Tool_Options options;
        options.on_error_output = [&](pid_t pid, const std::string& err) {
            if (!sent && err.find("holding before") != std::string::npos) {
                kill(pid, c.signal_number);
                sent = true;
            }
        };
        const Tool_Run r = run_tool({"--size", "256x256", "--frames", "20", "--hold-at", c.hold, out}, options);
        EXPECT_TRUE(sent);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("orvel-export: the export was cancelled"), std::string::npos) << r.err;
        if (c.phase_failure) {
            EXPECT_NE(r.err.find(c.phase_failure), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("host check"), std::string::npos) << "memory, suites and renderers balance:\n" << r.err;
        EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
    }
}

}  // namespace
