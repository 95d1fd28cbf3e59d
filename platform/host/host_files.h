// What the host's input sources share about the files they read.
#pragma once

#include <unistd.h>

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
