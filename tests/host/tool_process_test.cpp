// The tests' runner of processes: a run past its time bound is killed with
// its process group, so that a shell line's background writer goes too, and
// the test fails naming the run.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "test_files.h"
#include "tool_process.h"

namespace {

TEST(ToolProcess, ARunPastItsBoundIsKilledWithItsGroupAndFailsTheTest) {
    Tool_Options options;
    options.time_limit = std::chrono::milliseconds(500);
    Tool_Run r;
    EXPECT_NONFATAL_FAILURE(r = run_process({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, options),
                            "the run of /bin/sh -c sleep 60 & echo $!; wait had not ended after 0.5 s");
    EXPECT_EQ(r.status, 128 + SIGKILL);
    // The pipes closed as the background sleep ended: gone, or a zombie, once
    // the exit that closed them is through (a loaded machine may show it
    // running a moment longer).
    const std::string proc = "/proc/" + std::to_string(std::stoi(r.out)) + "/stat";
    std::string stat = read_file(proc);
    for (int i = 0; i < 200 && !stat.empty() && stat.find(") Z ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stat = read_file(proc);
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

}  // namespace
