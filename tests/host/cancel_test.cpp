// Cancelling orvel-export with a signal, as the editing host's cancel button
// does: sent while frames are rendering, while the audio is processed or
// while the host waits on a stalled pipe, it ends the export with status 130
// and no file, the temporary one included; a second signal ends the process
// at once, also without a file; once the export has ended, one signal no
// longer cancels it, and once the movie is in place, signals change nothing.
// The tool's --hold-at stops it at a chosen frame, audio block, once the
// temporary file is made, once the export has ended or after the rename until
// the signal has arrived, so the signal always lands in the phase under test.

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"

namespace {

// The names in a folder: a temporary file left behind shows here.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A hook that, once standard error says said, stops the tool, sends it
// first and second (unless 0), so that both are pending before either is
// taken, and lets it go on; sent tells that it did.
std::function<void(pid_t, const std::string&)> two_signals_once(const std::string& said, int first, int second,
                                                                bool& sent) {
    return [said, first, second, &sent](pid_t pid, const std::string& err) {
        if (sent || err.find(said) == std::string::npos) return;
        kill(pid, SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WSTOPPED | WNOWAIT);
        kill(pid, first);
        if (second) kill(pid, second);
        kill(pid, SIGCONT);
        sent = true;
    };
}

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
    const std::string folder = test_path("cancelled");
    std::filesystem::create_directory(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " at " + c.hold);
        const std::string out = folder + "/cancelled.mov";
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
        // The last line says why.
        EXPECT_TRUE(r.err.ends_with("\norvel-export: the export was cancelled\n")) << r.err;
        if (c.phase_failure) {
            EXPECT_NE(r.err.find(c.phase_failure), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("host check"), std::string::npos) << "memory, suites and renderers balance:\n" << r.err;
        EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(entries(folder).empty()) << "left: " << testing::PrintToString(entries(folder));
    }
    std::filesystem::remove_all(folder);
}

// A second signal, of another kind so that it does not merge with the first:
// both arrive while the tool is stopped at its hold, and whichever is taken
// second ends the process at once with that signal's status (not the
// cancel's 130), the temporary file removed. A signal ignored when the tool
// starts, as SIGINT is in a script's background job, stays ignored: the
// other alone cancels.
TEST(Cancel, ASecondSignalEndsTheProcessAtOnceWithoutAFile) {
    struct Case {
        int first, second;
        const char* hold;
        bool first_ignored = false;  // by the shell that starts the tool
    } const cases[] = {
        {SIGINT, SIGTERM, "video:3"}, {SIGTERM, SIGHUP, "video:3"}, {SIGHUP, SIGINT, "audio:1"},
        {SIGINT, SIGTERM, "audio:1"},
        // Taken once the temporary file is made, before the handler knows it:
        // the ending waits until it does.
        {SIGINT, SIGTERM, "made"}, {SIGHUP, SIGINT, "made"},
        // Taken once the export has ended, before the rename.
        {SIGHUP, SIGTERM, "ended"},
        {SIGINT, SIGTERM, "video:3", true}, {SIGHUP, SIGINT, "audio:1", true},
    };
    const std::string folder = test_path("twice");
    std::filesystem::create_directory(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + (c.first_ignored ? " (ignored)" : "") + " then " +
                     strsignal(c.second) + " at " + c.hold);
        bool sent = false;
        Tool_Options options;
        options.on_error_output = two_signals_once("holding before", c.first, c.second, sent);
        const std::string args = std::string("--size 256x256 --frames 20 --hold-at ") + c.hold + " '" + folder +
                                 "/twice.mov'";
        const Tool_Run r =
            run_shell((c.first_ignored ? "trap '' " + std::to_string(c.first) + "; " : std::string()) + "exec ORVEL " +
                          args,
                      options);
        EXPECT_TRUE(sent);
        if (c.first_ignored) {
            EXPECT_EQ(r.status, 130) << r.err;
            EXPECT_TRUE(r.err.ends_with("orvel-export: the export was cancelled\n")) << r.err;
        } else {
            EXPECT_TRUE(r.status == 128 + c.first || r.status == 128 + c.second) << r.status << "\n" << r.err;
        }
        EXPECT_EQ(r.err.find("wrote "), std::string::npos) << r.err;
        EXPECT_TRUE(entries(folder).empty()) << "left: " << testing::PrintToString(entries(folder));
    }
    std::filesystem::remove_all(folder);
}

// Once the export has ended, a signal no longer cancels it: one, taken while
// the tool holds before the rename, leaves the status 0 and the finished
// movie. Once the movie is in place, signals change nothing: two of them, of
// kinds that do not merge, taken while the tool holds after the rename, leave
// the same, where a second signal earlier would have ended the process.
TEST(Cancel, SignalsOnceTheExportHasEndedLeaveStatus0) {
    struct Case {
        const char* hold;
        const char* said;
        int first, second;  // 0: none
    } const cases[] = {
        {"ended", "holding before the movie is put in place", SIGTERM, 0},
        {"ended", "holding before the movie is put in place", SIGHUP, 0},
        {"placed", "holding with the movie in place", SIGHUP, SIGINT},
        {"placed", "holding with the movie in place", SIGINT, SIGTERM},
        {"placed", "holding with the movie in place", SIGTERM, SIGHUP},
    };
    const std::string folder = test_path("placed");
    std::filesystem::create_directory(folder);
    const std::string out = folder + "/placed.mov";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.first)) + (c.second ? std::string(" then ") + strsignal(c.second) : "") +
                     " at " + c.hold);
        bool sent = false;
        Tool_Options options;
        options.on_error_output = two_signals_once(c.said, c.first, c.second, sent);
        const Tool_Run r = run_tool({"--size", "64x64", "--frames", "3", "--hold-at", c.hold, out}, options);
        EXPECT_TRUE(sent);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("wrote " + out + " (3 frames)"), std::string::npos) << r.err;
        EXPECT_EQ(entries(folder), std::set<std::string>{"placed.mov"});
        EXPECT_EQ(read_file(out).substr(4, 4), "ftyp");
        std::filesystem::remove(out);
    }
    std::filesystem::remove_all(folder);
}

// The writer sends two frames and stalls with the pipe open: one signal, sent
// while the host waits for the third frame, ends the export at once.
TEST(Cancel, OneSignalEndsAnExportWaitingOnAStalledPipe) {
    using Clock = std::chrono::steady_clock;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string folder = test_path("stalled");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        const std::string two_frames(64 * 64 * 4 * 2, '\x20');
        ASSERT_EQ(write(feed[1], two_frames.data(), two_frames.size()), ssize_t(two_frames.size()));
        std::atomic<pid_t> child{0};
        std::atomic<bool> ended{false};
        Clock::time_point signalled = Clock::now();
        std::thread canceller([&] {
            while (child == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Once the reader has taken both frames, the host soon waits for
            // the third, which never comes.
            for (int left = 1; left > 0 && !ended;) {
                ioctl(feed[0], FIONREAD, &left);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (ended) return;
            signalled = Clock::now();
            kill(child, signal_number);
            // A tool that does not end is killed, so that the test fails
            // instead of waiting for good.
            for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!ended) kill(child, SIGKILL);
        });
        Tool_Options options;
        options.standard_input = feed[0];
        options.on_start = [&](pid_t pid) { child = pid; };
        const Tool_Run r = run_tool({"--size", "64x64", "--frames", "10", "--video", "-", folder + "/s.mov"}, options);
        const Clock::time_point finished = Clock::now();
        ended = true;
        canceller.join();
        const double seconds = std::chrono::duration<double>(finished - signalled).count();
        close(feed[0]);
        close(feed[1]);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_LT(seconds, 3.0);
        EXPECT_NE(r.err.find("orvel-export: the export was cancelled"), std::string::npos) << r.err;
        EXPECT_TRUE(entries(folder).empty());
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
