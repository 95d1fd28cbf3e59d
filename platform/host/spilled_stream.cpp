#include "spilled_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "signal_ending.h"

namespace {

// A file of the folder that no name reaches: O_TMPFILE where the file
// system has it, else a new name removed at once.
int unnamed_file(int folder_fd) {
    const int fd = openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, ".orvel-stream-%d-%u", int(getpid()), made++);
        // A signal that ends the process waits until the name is gone.
        const Ending_Deferred deferred;
        const int named = openat(folder_fd, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (named >= 0) {
            unlinkat(folder_fd, name, 0);
            return named;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

Spilled_Stream::Spilled_Stream(Input_File& input, int folder_fd, const std::string& folder_name, int cancel_fd)
    : input_(input),
      folder_name_(folder_name),
      cancel_fd_(cancel_fd),
      file_(unnamed_file(folder_fd)),
      wake_(input.what()) {
    if (file_.get() < 0)
        throw std::runtime_error(input_.what() + ": cannot make a temporary file to hold " + input_.name() +
                                 " as it arrives: " + strerror(errno));
    buffer_.resize(size_t(1) << 20);
    reader_ = std::thread([this] { save(); });
}

Spilled_Stream::~Spilled_Stream() {
    stop();
    reader_.join();
}

void Spilled_Stream::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    ahead_cv_.notify_all();
    saved_cv_.notify_all();
    wake_.wake();
}

void Spilled_Stream::limit(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limit_ = bytes;
        limit_known_ = true;
    }
    ahead_cv_.notify_all();
    saved_cv_.notify_all();
}

bool Spilled_Stream::ended(uint64_t* length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ && length) *length = saved_ + drained_;
    return ended_;
}

bool Spilled_Stream::runs_past_the_limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drained_ > 0 && !ended_;
}

size_t Spilled_Stream::read(uint64_t offset, void* out, size_t n) {
    uint64_t available;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t end = offset + n;
        if (end > asked_) {
            asked_ = end;
            ahead_cv_.notify_all();
        }
        saved_cv_.wait(lock,
                       [&] { return saved_ >= end || ended_ || !error_.empty() || saved_ >= limit_ || stop_; });
        if (saved_ < end && !ended_ && !error_.empty()) throw std::runtime_error(error_);
        if (saved_ < end && !ended_ && saved_ < limit_ && stop_)
            throw std::runtime_error(input_.what() + ": the reading of " + input_.name() + " was stopped");
        available = saved_ > offset ? std::min<uint64_t>(n, saved_ - offset) : 0;
    }
    // Saved bytes do not change: they are read without the lock.
    size_t done = 0;
    while (done < available) {
        const ssize_t got = pread(file_.get(), static_cast<uint8_t*>(out) + done, available - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw std::runtime_error(input_.what() + ": cannot read back " + input_.name() + " from its temporary file: " +
                                     (got < 0 ? strerror(errno) : "it is shorter than what was saved"));
        done += size_t(got);
    }
    return done;
}

// Writes the buffer's first n bytes at offset at; why it cannot, else "".
// A file system without room is said in the words the output's own writes
// get, as the file shares the movie's folder.
std::string Spilled_Stream::write_at(uint64_t at, size_t n) {
    for (size_t done = 0; done < n;) {
        const ssize_t put = pwrite(file_.get(), buffer_.data() + done, n - done, off_t(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put > 0) {
            done += size_t(put);
            continue;
        }
        const int error = put < 0 ? errno : ENOSPC;
        uint64_t room = 0;
        if ((error == ENOSPC || error == EDQUOT) && free_room(file_.get(), &room)) return room_text(folder_name_, room);
        return input_.what() + ": cannot save " + input_.name() + " in its temporary file as it arrives: " + strerror(error);
    }
    return "";
}

// The reader thread: the stream's bytes appended to the file up to the
// limit, then read and thrown away, until the stream ends, an error or a
// cancel, or the object closes. Before the limit is set it reads no further
// than kAheadOfTheReads past the bytes asked. An error past the limit ends
// the reading and nothing else: what was needed is saved.
void Spilled_Stream::save() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ahead_cv_.wait(lock, [&] { return stop_ || limit_known_ || saved_ < asked_ + kAheadOfTheReads; });
        if (stop_) return;
        const uint64_t at = saved_, limit = limit_;
        const bool keep = at < limit;
        // Until the limit is known a read takes no more than the file may
        // hold, so that a full pipe does not carry it past the bound at once.
        const size_t most = limit_known_ ? buffer_.size()
                                         : size_t(std::min<uint64_t>(buffer_.size(), asked_ + kAheadOfTheReads - at));
        size_t kept = 0;  // of the bytes read, those saved
        lock.unlock();
        const iovec part{buffer_.data(), most};
        const Input_Read r = input_.read(at, &part, 1, wake_.fd(), cancel_fd_);
        std::string error;
        if (r.failed()) {
            error = input_.failure(r);
        } else if (keep && r.bytes > 0) {
            kept = size_t(std::min<uint64_t>(uint64_t(r.bytes), limit - at));
            error = write_at(at, kept);
        }
        lock.lock();
        if (r.wait == Input_Wait::Woken || stop_) return;
        if (!error.empty()) {
            if (keep) error_ = error;
        } else if (r.bytes == 0) {
            ended_ = true;
        } else {
            saved_ += kept;
            drained_ += uint64_t(r.bytes) - kept;
        }
        saved_cv_.notify_all();
        if (ended_ || !error.empty()) return;
    }
}
