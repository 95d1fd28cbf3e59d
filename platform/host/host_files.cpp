/*
 * Opens and reads the inputs, whether files that can be read at an offset or streams that must be
 * waited for. The nature of the descriptor, taken from its stat, decides the path: files and block
 * devices go through preadv, anything else but a directory through poll and then readv. A blocked
 * stream read can be broken off by a wake or a cancel descriptor, and the result says which. The
 * helpers at the end report free disk space and enlarge pipe buffers.
 */
#include "host_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "host_words.h"

Input_Nature input_nature(const struct stat& status) {
    Input_Nature nature;
    nature.kind = S_ISDIR(status.st_mode)                             ? Input_Nature::Directory
                : S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ? Input_Nature::File
                                                                      : Input_Nature::Stream;
    nature.device = status.st_dev;
    nature.inode = status.st_ino;
    return nature;
}

Input_Nature input_nature(const std::string& path) {
    struct stat st;
    if ((path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st)) == 0) return input_nature(st);
    Input_Nature missing;
    // Taken at once, before another call can change errno.
    missing.error = errno;
    return missing;
}

// Compares the files as well as the names, so that a path leading to the same file as descriptor 0
// counts too.
bool names_standard_input(const std::string& path) {
    return path == "-" || input_nature(path).same_file(input_nature("-"));
}

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

Input_File::Input_File(const std::string& path, const char* what)
    : what_(what),
      name_(input_name(path)),
      // Without a writer yet, opening a FIFO would wait where no cancel
      // reaches it: the stream's poll waits instead.
      file_(names_standard_input(path) ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (file_.get() < 0 || fstat(file_.get(), &st) != 0)
        throw std::runtime_error(what_ + ": cannot open " + name_ + ": " + strerror(errno));
    const Input_Nature nature = input_nature(st);
    if (nature.kind == Input_Nature::Directory)
        throw std::runtime_error(what_ + ": " + name_ + " is a directory, not a file to read");
    seekable_ = nature.kind == Input_Nature::File;
    if (seekable_) {
        // Standard input may arrive partly consumed: a file of 1000 bytes at position 100 gives
        // base 100 and size 900. This must come before the seek to the end below, which moves the
        // position; reads are unaffected, since preadv ignores it.
        const off_t at = lseek(file_.get(), 0, SEEK_CUR);
        base_ = at > 0 ? uint64_t(at) : 0;
        // A block device's length is where its end lies.
        const uint64_t length = S_ISBLK(st.st_mode) ? uint64_t(std::max<off_t>(lseek(file_.get(), 0, SEEK_END), 0))
                                                    : uint64_t(st.st_size);
        // A position past the end gives size 0 instead of wrapping around.
        size_ = length > base_ ? length - base_ : 0;
    } else {
        enlarge_pipe_buffer(file_.get());
    }
}

// offset counts from where the input stood when opened, and applies to seekable inputs only; a
// stream gives its next bytes. wake_fd and cancel_fd likewise matter only for streams. A short
// read is returned as it is.
Input_Read Input_File::read(uint64_t offset, const iovec* parts, int count, int wake_fd, int cancel_fd) {
    Input_Read r;
    for (;;) {
        if (seekable_) {
            r.bytes = preadv(file_.get(), parts, count, off_t(base_ + offset));
        } else {
            r.wait = wait_for_input(file_.get(), wake_fd, cancel_fd);
            if (r.wait != Input_Wait::Readable) {
                // Woken and Cancelled also give 0 bytes, so the caller must look at wait before
                // taking 0 for the end of the input.
                r.bytes = r.wait == Input_Wait::Failed ? -1 : 0;
                r.error = errno;
                return r;
            }
            r.bytes = readv(file_.get(), parts, count);
        }
        // The descriptor is non-blocking unless it is standard input: if the data is gone by the
        // time of the read, EAGAIN leads back to the poll.
        if (r.bytes < 0 && (errno == EINTR || (!seekable_ && errno == EAGAIN))) continue;
        r.error = r.bytes < 0 ? errno : 0;
        return r;
    }
}

std::string Input_File::failure(const Input_Read& read) const {
    if (read.wait == Input_Wait::Cancelled) return what_ + ": the export was cancelled while waiting for " + name_;
    if (read.wait == Input_Wait::Failed) return what_ + ": poll on " + name_ + ": " + strerror(read.error);
    return what_ + ": read error on " + name_ + ": " + strerror(read.error);
}

Wake_Event::Wake_Event(const std::string& what) : fd_(eventfd(0, EFD_CLOEXEC)) {
    if (fd_.get() < 0) throw std::runtime_error(what + ": eventfd: " + strerror(errno));
}

// The eventfd's counter keeps the wake until it is read, so a wake sent before the other side
// polls is not lost.
void Wake_Event::wake() const {
    const uint64_t one = 1;
    const ssize_t woken = write(fd_.get(), &one, sizeof one);
    (void)woken;  // an eventfd takes the write; nothing is left to do if not
}

Input_Wait wait_for_input(int fd, int wake_fd, int cancel_fd) {
    // poll passes over the entries of descriptor -1.
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Input_Wait::Failed;
        // A wake wins over a cancel, and a cancel over waiting data. A hang-up or error on fd
        // counts as readable, so that the read itself reports it.
        if (fds[1].revents) return Input_Wait::Woken;
        if (fds[2].revents) return Input_Wait::Cancelled;
        return Input_Wait::Readable;
    }
}

// Counts the blocks open to unprivileged users, in units of the fragment size. On failure *bytes
// is left untouched.
bool free_room(int fd, uint64_t* bytes) {
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0) return false;
    *bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    return true;
}

std::string room_text(const std::string& folder_name, uint64_t room) {
    return "the file system of " + folder_name + " has " + counted(room, "byte") + " free";
}

size_t enlarge_pipe_buffer(int fd) {
    const int now = fcntl(fd, F_GETPIPE_SZ);
    // Not a pipe: there is no buffer to enlarge.
    if (now < 0) return 0;
    // Stands if the system's limit cannot be opened. From 65536 now and a limit of 1048576, the
    // sizes tried are 1048576, 524288, 262144 and 131072.
    long largest = 1 << 20;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
    // A user over the system's soft limit of pipe pages may get less than
    // the largest: try halves down to the present size.
    for (long size = std::min<long>(largest, INT_MAX); size > now; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, int(size)) >= 0) break;
    return size_t(std::max(fcntl(fd, F_GETPIPE_SZ), now));
}

