// The cancel of an export, as the editing host's cancel button gives it: a
// flag the host's steps check, and a descriptor that becomes readable once
// it is set, so that every wait on an input wakes at the cancel.
#pragma once

#include <atomic>

class Export_Cancel {
public:
    // Throws std::runtime_error when no descriptor can be made.
    Export_Cancel();
    ~Export_Cancel();
    Export_Cancel(const Export_Cancel&) = delete;
    Export_Cancel& operator=(const Export_Cancel&) = delete;

    // Asks for the cancel; true for the first request. Async-signal-safe.
    bool request() noexcept;
    bool requested() const noexcept { return flag_.load(); }
    // Readable from the first request on.
    int fd() const noexcept { return fd_; }
    // Waits until the cancel is requested.
    void wait() const noexcept;

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "the cancel is requested from a signal handler");
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};
