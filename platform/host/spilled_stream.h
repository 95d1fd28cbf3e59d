// A stream saved as it arrives into a file without a name, so that its
// writer never waits for the host, and read back from there at any offset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"

// A stream saved by a reader thread of its own, from its first byte, into
// an unnamed temporary file in a folder (O_TMPFILE, else a file unlinked at
// once), so that its writer never waits for the host and the file goes away
// however the process ends; read back at any offset, a read waiting for the
// bytes not saved yet. Past a limit the stream is read on and thrown away,
// so that a writer is never held whatever it sends. Memory stays one buffer
// whatever the stream's length.
class Spilled_Stream {
public:
    // Saves input (a stream, not yet read) into a file made in folder_fd
    // (AT_FDCWD: the current folder), which messages call folder_name; a
    // wait for input also ends when cancel_fd (if not -1) becomes readable.
    // Throws std::runtime_error when the file cannot be made.
    Spilled_Stream(Input_File& input, int folder_fd, const std::string& folder_name, int cancel_fd);
    // Stops the reader wherever it waits.
    ~Spilled_Stream();
    Spilled_Stream(const Spilled_Stream&) = delete;
    Spilled_Stream& operator=(const Spilled_Stream&) = delete;

    // Up to n bytes at offset into out, once they are saved; fewer only where
    // the stream ended or its saving stopped at the limit. Throws
    // std::runtime_error when the stream could not be read or saved before
    // them (a file system without room said as room_text() says it), or the
    // wait ended at a cancel.
    size_t read(uint64_t offset, void* out, size_t n);
    // The saving stops once it holds bytes (UINT64_MAX: it goes on to the
    // stream's end), so that an endless writer fills no disk; what follows
    // is read and thrown away. Until it is set, the file holds at most
    // kAheadOfTheReads past the furthest byte read, so that it never passes
    // what the reader needs by more, however fast the writer. Set once.
    void limit(uint64_t bytes);
    // Whether the stream has ended, and its whole length then, the bytes
    // read past the limit included.
    bool ended(uint64_t* length = nullptr) const;
    // Whether bytes past the limit have come and the stream goes on.
    bool runs_past_the_limit() const;
    // Stops the reader, and ends a read waiting on another thread with a
    // throw, so that the owner can join that thread before closing.
    void stop();

private:
    static constexpr uint64_t kAheadOfTheReads = uint64_t(64) << 10;

    void save();
    std::string write_at(uint64_t at, size_t n);

    Input_File& input_;
    const std::string folder_name_;
    const int cancel_fd_;
    File_Descriptor file_;
    Wake_Event wake_;
    std::vector<uint8_t> buffer_;  // the reader's

    // Bytes [0, saved_) are in the file and drained_ more were read past the
    // limit; the reader stops at the stream's end, at an error (error_, when
    // it came before the limit) or a cancel, or when stopped.
    mutable std::mutex mutex_;
    std::condition_variable saved_cv_, ahead_cv_;
    uint64_t saved_ = 0, drained_ = 0, limit_ = UINT64_MAX;
    uint64_t asked_ = 0;  // the furthest end of a read
    bool limit_known_ = false, ended_ = false, stop_ = false;
    std::string error_;
    std::thread reader_;
};
