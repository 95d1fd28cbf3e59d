// What the host's input sources share about the files they read: the
// descriptor, how an input is opened, measured and read, and the wait on a
// stream. Their reader threads take the process's signals as any thread
// does: the handlers only set the cancel, whose descriptor wakes the waits.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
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

// An eventfd that a thread waiting on an input also watches, so that its
// owner can end the wait to stop it. Throws std::runtime_error, its text
// starting with what, when none can be made.
class Wake_Event {
public:
    explicit Wake_Event(const std::string& what);
    int fd() const { return fd_.get(); }
    void wake() const;

private:
    File_Descriptor fd_;
};

// Waits until the stream fd can be read (or has ended), or until wake_fd or
// cancel_fd becomes readable (either -1 for none); Failed with errno set.
enum class Input_Wait { Readable, Woken, Cancelled, Failed };
Input_Wait wait_for_input(int fd, int wake_fd, int cancel_fd);

// One read of an input: how a stream's wait ended (Readable for a regular
// file, which does not wait), and the bytes read: 0 at the end of the input
// or when the wait ended otherwise, -1 on an error, errno in error.
struct Input_Read {
    Input_Wait wait = Input_Wait::Readable;
    ssize_t bytes = 0;
    int error = 0;
    bool failed() const { return wait == Input_Wait::Cancelled || wait == Input_Wait::Failed || bytes < 0; }
};

// What an input is, decided in one place for the command line's checks and
// the readers: a file, read at offsets over a length known beforehand (a
// regular file or a block device), or a stream, read forward only as it
// arrives (a pipe, a FIFO, a terminal, another device, a socket); and which
// file it is, by device and inode, so that one file named two ways ("-",
// /dev/stdin, /dev/fd/0) is known as one.
struct Input_Nature {
    enum Kind { Missing, Directory, File, Stream };
    Kind kind = Missing;  // Missing: not there, or not to be looked at (error says why)
    dev_t device = 0;
    ino_t inode = 0;
    int error = 0;

    bool same_file(const Input_Nature& other) const {
        return kind != Missing && other.kind != Missing && device == other.device && inode == other.inode;
    }
};
Input_Nature input_nature(const struct stat& status);
// Of standard input for "-", else of the file at path, through links.
Input_Nature input_nature(const std::string& path);
// Whether path is standard input: "-", or another name of the same file.
bool names_standard_input(const std::string& path);
// The input as messages name it: "standard input" for "-", else the path.
std::string input_name(const std::string& path);

// An input of a source: standard input for "-" or another name of it, else
// the file at path. A file (input_nature()) is read at offsets from base()
// (standard input redirected from a file starts where its offset stands);
// a stream is read forward only, and its pipe buffer is enlarged. Throws
// std::runtime_error, its text starting with what, when the input cannot be
// opened or is a directory.
class Input_File {
public:
    Input_File(const std::string& path, const char* what);
    const std::string& name() const { return name_; }  // the path, or "standard input"
    const std::string& what() const { return what_; }
    int fd() const { return file_.get(); }
    bool seekable() const { return seekable_; }
    uint64_t base() const { return base_; }
    uint64_t size() const { return size_; }  // a regular file's bytes from base()

    // One read into parts: a regular file's bytes at offset, a stream's next
    // bytes once a wait for them (which wake_fd and cancel_fd also end) finds
    // them, so that offset is ignored. EINTR and EAGAIN are retried.
    Input_Read read(uint64_t offset, const iovec* parts, int count, int wake_fd = -1, int cancel_fd = -1);
    // What a failed read means, in the terms of what: "raw video: the export
    // was cancelled while waiting for NAME", "... read error on NAME: ...".
    std::string failure(const Input_Read& read) const;

private:
    std::string what_, name_;
    File_Descriptor file_;
    bool seekable_ = false;
    uint64_t base_ = 0, size_ = 0;
};

// The bytes free to this process in the file system that holds the open
// file or folder fd; false when they cannot be told.
bool free_room(int fd, uint64_t* bytes);
// A file system without room, as messages say it for the output's folder,
// whoever's write it failed: "the file system of out has 0 bytes free".
std::string room_text(const std::string& folder_name, uint64_t room);

// Grows the buffer of the pipe fd towards the system's largest
// (/proc/sys/fs/pipe-max-size), so that each read carries more; returns its
// size in bytes (0 when fd is no pipe).
size_t enlarge_pipe_buffer(int fd);
