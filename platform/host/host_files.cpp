#include "host_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host_sources.h"

Input_File::Input_File(const std::string& path, const char* what)
    : name_(path == "-" ? "standard input" : path),
      // Without a writer yet, opening a FIFO would wait where no cancel
      // reaches it: the stream's poll waits instead.
      file_(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st;
    if (file_.get() < 0 || fstat(file_.get(), &st) != 0)
        throw std::runtime_error(std::string(what) + ": cannot open " + name_ + ": " + strerror(errno));
    seekable_ = S_ISREG(st.st_mode);
    if (seekable_) {
        const off_t at = lseek(file_.get(), 0, SEEK_CUR);
        base_ = at > 0 ? uint64_t(at) : 0;
        size_ = uint64_t(st.st_size) > base_ ? uint64_t(st.st_size) - base_ : 0;
    } else {
        enlarge_pipe_buffer(file_.get());
    }
}

Input_Wait wait_for_input(int fd, int wake_fd, int cancel_fd) {
    // poll passes over the entries of descriptor -1.
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Input_Wait::Failed;
        if (fds[1].revents) return Input_Wait::Woken;
        if (fds[2].revents) return Input_Wait::Cancelled;
        return Input_Wait::Readable;
    }
}
