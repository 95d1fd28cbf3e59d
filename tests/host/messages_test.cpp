// orvel-export's words, run as a process: progress drawn only on a terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"

namespace {

// Progress is a bar redrawn on a terminal; in a pipe (a log) only the summary
// and the result are written.
TEST(Messages, ProgressOnlyOnATerminal) {
    struct Case {
        bool terminal;
        bool quiet;
        bool bar;
    } const cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    const std::string out = test_path("progress.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") + (c.quiet ? ", quiet" : ""));
        Tool_Options options;
        options.error_on_terminal = c.terminal;
        std::vector<std::string> args{"--size", "64x64", "--frames", "20", out};
        if (c.quiet) args.insert(args.begin(), "--quiet");
        const Tool_Run r = run_tool(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find('%') != std::string::npos, c.bar) << r.err;
        if (c.bar) {
            EXPECT_NE(r.err.find("\rRendering video"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("video: 64x64, 25.00 fps") != std::string::npos, !c.quiet) << r.err;
        EXPECT_EQ(r.err.find("wrote " + out + " (20 frames)") != std::string::npos, !c.quiet) << r.err;
        if (!c.terminal) {
            EXPECT_EQ(r.err, "video: 64x64, 25.00 fps, 1.0000 PAR, HAP, fast, Chunks 8\n"
                             "audio: PCM 16 bits, Stereo, 48000 Hz)\n"
                             "wrote " + out + " (20 frames)\n");
        }
        EXPECT_TRUE(path_exists(out));
        std::remove(out.c_str());
    }
}

}  // namespace
