// Folders for the files tests make: each test has one of its own under the
// temporary folder ($TMPDIR, else /tmp), made when the test first asks for a
// path in it and removed with everything in it when the test ends, whether it
// passed, failed or threw. With ORVEL_KEEP_TEST_FILES=1 a failed test's folder
// is kept, and a line says where.
#pragma once

#include <string>

// A fresh folder under the temporary folder, removed with what it holds when
// it ends unless kept.
class Scratch_Folder {
public:
    explicit Scratch_Folder(const std::string& stem);
    ~Scratch_Folder();
    Scratch_Folder(const Scratch_Folder&) = delete;
    Scratch_Folder& operator=(const Scratch_Folder&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// A path in the running test's folder. Any thread of the test may ask.
std::string scratch_path(const std::string& name);

// Ends each test's folder when the test ends; the tests' main installs it.
void end_scratch_folders_with_their_tests();
