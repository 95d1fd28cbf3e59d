// Each test's scratch folder, seen from outside: the probe's tests run in a
// child process whose temporary folder is a fresh one, and what they leave
// there is listed once the child has gone.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../host/tool_process.h"
#include "scratch_folder.h"

namespace {

struct Probe_Run {
    Tool_Run run;
    std::string folder;              // the child's temporary folder
    std::vector<std::string> left;   // every path under it, relative to it, in order
};

Probe_Run run_probe(bool keep_failed) {
    Probe_Run probe;
    probe.folder = scratch_path(keep_failed ? "kept" : "default");
    mkdir(probe.folder.c_str(), 0700);
    Tool_Options options;
    options.environment = {"TMPDIR=" + probe.folder,
                           std::string("ORVEL_KEEP_TEST_FILES=") + (keep_failed ? "1" : "")};
    probe.run = run_process({ORVEL_SCRATCH_PROBE}, options);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(probe.folder))
        probe.left.push_back(std::filesystem::relative(entry.path(), probe.folder).string());
    std::sort(probe.left.begin(), probe.left.end());
    return probe;
}

// The name of each probe test in the child's report, with its result.
void expect_each_ran(const Tool_Run& run) {
    EXPECT_EQ(run.status, 1) << run.out;
    for (const char* said : {"[       OK ] Probe.Passes", "[       OK ] Probe.FindsTheFolderOfTheTestBeforeGone",
                             "[  FAILED  ] Probe.Fails", "[  FAILED  ] Probe.Throws", "[  FAILED  ] Probe.KillsTheTool"})
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
}

TEST(ScratchFolder, NothingIsLeftByTestsThatPassFailOrThrow) {
    const Probe_Run probe = run_probe(false);
    expect_each_ran(probe.run);
    EXPECT_EQ(probe.left, std::vector<std::string>{}) << probe.run.out;
    EXPECT_EQ(probe.run.out.find("KEPT"), std::string::npos) << probe.run.out;
}

// With ORVEL_KEEP_TEST_FILES=1 the folder of each failed test is kept, with
// what it wrote and the temporary movie of the tool killed in it, and named
// in the report; the passing test's goes.
TEST(ScratchFolder, AFailedTestsFolderIsKeptWhenAsked) {
    const Probe_Run probe = run_probe(true);
    expect_each_ran(probe.run);
    std::vector<std::string> kept;
    for (const char* test : {"Probe.Fails", "Probe.Throws", "Probe.KillsTheTool"}) {
        SCOPED_TRACE(test);
        const std::string said = std::string("[ KEPT     ] ") + test + ": " + probe.folder + "/";
        const size_t at = probe.run.out.find(said);
        ASSERT_NE(at, std::string::npos) << probe.run.out;
        const size_t end = probe.run.out.find('\n', at);
        const std::string name = probe.run.out.substr(at + said.size(), end - at - said.size());
        EXPECT_TRUE(name.starts_with(std::string("orvel_") + test + "_")) << name;
        kept.push_back(name);
    }
    std::vector<std::string> expected = {kept[0], kept[0] + "/failed.txt", kept[1], kept[1] + "/thrown.txt", kept[2]};
    std::vector<std::string> left = probe.left;
    // The tool's temporary movie, whose name ends in random characters.
    const auto partial = std::find_if(left.begin(), left.end(), [&](const std::string& path) {
        return path.starts_with(kept[2] + "/.out.mov.partial-");
    });
    EXPECT_NE(partial, left.end()) << testing::PrintToString(left);
    if (partial != left.end()) left.erase(partial);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

}  // namespace
