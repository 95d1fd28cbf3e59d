#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Gives the owner every right on each folder below, so that one a test made
// read-only gives up its entries.
void open_to_owner(const fs::path& folder) {
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) open_to_owner(it->path());
}

void remove_folder(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) return;
    open_to_owner(path);
    fs::remove_all(path, error);
    // A test's result is final when its folder ends; what stays is said, and
    // the test command fails on it.
    if (error) std::cout << "[ LEFT     ] " << path << ": " << error.message() << std::endl;
}

bool keep_failed_tests_files() {
    const char* keep = std::getenv("ORVEL_KEEP_TEST_FILES");
    return keep && std::strcmp(keep, "1") == 0;
}

// The running test's folder, made at the first path asked and ended by the
// listener; paths may be asked from the test's own threads.
std::mutex test_folder_mutex;
std::unique_ptr<Scratch_Folder> test_folder;

class Ends_Test_Folders : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> lock(test_folder_mutex);
        if (!test_folder) return;
        if (test.result()->Failed() && keep_failed_tests_files()) {
            test_folder->keep();
            std::cout << "[ KEPT     ] " << test.test_suite_name() << "." << test.name() << ": " << test_folder->path()
                      << std::endl;
        }
        test_folder.reset();
    }
};

}  // namespace

Scratch_Folder::Scratch_Folder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

Scratch_Folder::~Scratch_Folder() {
    if (!kept_) remove_folder(path_);
}

std::string scratch_path(const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (!test) throw std::logic_error("scratch_path(\"" + name + "\") outside a test");
    const std::lock_guard<std::mutex> lock(test_folder_mutex);
    if (!test_folder) {
        // Named after the test, short enough that the paths in it stay well
        // within what the exporter takes.
        std::string stem = std::string("orvel_") + test->test_suite_name() + "." + test->name();
        for (char& c : stem)
            if (c == '/') c = '_';
        test_folder = std::make_unique<Scratch_Folder>(stem.substr(0, 80));
    }
    return test_folder->path() + "/" + name;
}

void end_scratch_folders_with_their_tests() {
    testing::UnitTest::GetInstance()->listeners().Append(new Ends_Test_Folders);
}
