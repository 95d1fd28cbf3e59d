// What the host's input sources share about the files they read: the
// descriptor, how an input is opened and measured, and the wait on a stream.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

// An open file descriptor, closed with its owner unless it is standard input.
class File_Descriptor {
public:
    explicit File_Descriptor(int fd = -1) : fd_(fd) {}
    ~File_Descriptor() {
        if (fd_ > STDIN_FILENO) close(fd_);
    }
    File_Descriptor(const File_Descriptor&) = delete;
    File_Descriptor& operator=(const File_Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// An input of a source: standard input for "-", else the file at path. A
// regular file is read at offsets from base() (standard input redirected
// from a file starts where its offset stands); anything else is a stream,
// read in order, whose pipe buffer is enlarged. Throws std::runtime_error,
// its text starting with what, when the input cannot be opened.
class Input_File {
public:
    Input_File(const std::string& path, const char* what);
    const std::string& name() const { return name_; }  // the path, or "standard input"
    int fd() const { return file_.get(); }
    bool seekable() const { return seekable_; }
    uint64_t base() const { return base_; }
    uint64_t size() const { return size_; }  // a regular file's bytes from base()

private:
    std::string name_;
    File_Descriptor file_;
    bool seekable_ = false;
    uint64_t base_ = 0, size_ = 0;
};

// Waits until the stream fd can be read (or has ended), or until wake_fd or
// cancel_fd becomes readable (either -1 for none); Failed with errno set.
enum class Input_Wait { Readable, Woken, Cancelled, Failed };
Input_Wait wait_for_input(int fd, int wake_fd, int cancel_fd);
