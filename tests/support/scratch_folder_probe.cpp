// Tests that scratch_folder_test.cpp runs in a child process, in a temporary
// folder of its own, to see what each leaves there: every one writes in its
// scratch folder and ends as its name says.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "../host/tool_process.h"
#include "scratch_folder.h"

namespace {

void write_text(const std::string& path) { std::ofstream(path) << path; }

std::string passed_test_file;

TEST(Probe, Passes) {
    passed_test_file = scratch_path("passed.txt");
    write_text(passed_test_file);
    // A folder the test made read-only, with a file in it.
    const std::string sealed = scratch_path("sealed");
    ASSERT_EQ(mkdir(sealed.c_str(), 0755), 0);
    write_text(sealed + "/inside.txt");
    ASSERT_EQ(chmod(sealed.c_str(), 0500), 0);
}

// The folder went when its test ended, not at the program's end.
TEST(Probe, FindsTheFolderOfTheTestBeforeGone) {
    EXPECT_FALSE(std::filesystem::exists(passed_test_file));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(passed_test_file).parent_path()));
}

TEST(Probe, Fails) {
    write_text(scratch_path("failed.txt"));
    ADD_FAILURE() << "the probe fails, as it must";
}

TEST(Probe, Throws) {
    write_text(scratch_path("thrown.txt"));
    throw std::runtime_error("the probe throws, as it must");
}

// The tool killed outright mid-export leaves its temporary movie beside the
// output, in the test's folder.
TEST(Probe, KillsTheTool) {
    Tool_Options options;
    options.on_error_output = [](pid_t pid, const std::string& err) {
        if (err.find("holding before") != std::string::npos) kill(pid, SIGKILL);
    };
    const Tool_Run r = run_tool({"--size", "64x64", "--frames", "3", "--hold-at", "video:1", scratch_path("out.mov")},
                                options);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    ADD_FAILURE() << "the probe fails, as it must";
}

}  // namespace
