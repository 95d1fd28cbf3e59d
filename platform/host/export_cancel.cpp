/*
 * Turns the first cancel request into a set flag and a readable eventfd, which wakes threads
 * blocked in poll.
 */
#include "export_cancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

Export_Cancel::Export_Cancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error(std::string("the cancel's eventfd: ") + strerror(errno));
}

Export_Cancel::~Export_Cancel() { close(fd_); }

bool Export_Cancel::request() noexcept {
    if (flag_.exchange(true)) return false;
    // A signal handler may interrupt code that is about to read errno, so the write must not
    // change it.
    const int saved_errno = errno;
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
    errno = saved_errno;
    return true;
}

void Export_Cancel::wait() const noexcept {
    pollfd ready{fd_, POLLIN, 0};
    while (!requested()) poll(&ready, 1, -1);
}
