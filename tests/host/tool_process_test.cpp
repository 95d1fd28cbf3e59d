// The tests' runner of processes: a run past its time bound is killed with
// its process group, so that a shell line's background writer goes too, and
// the test fails naming the run.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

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
    // The pipes closed when the background sleep ended: gone, or a zombie.
    const std::string stat = read_file("/proc/" + std::to_string(std::stoi(r.out)) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

}  // namespace
