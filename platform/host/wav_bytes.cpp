/*
 * Reads a WAV by offset, a seekable input directly and any other through its spilled copy, both
 * cut at the view's end.
 */
#include "wav_bytes.h"

#include <algorithm>
#include <stdexcept>

Wav_Bytes::Wav_Bytes(const std::string& path, const Wav_Reading& reading) : in_(path, "WAV") {
    if (!in_.seekable())
        spill_ = std::make_unique<Spilled_Stream>(in_, reading.spill_folder_fd, reading.spill_folder_name,
                                                  reading.cancel_fd);
}

size_t Wav_Bytes::read(uint64_t offset, void* out, size_t n) {
    // The inner min keeps the subtraction from wrapping: with the view ending at 100, 20 bytes at
    // 90 become 10, and at 120 none.
    n = size_t(std::min<uint64_t>(n, view_end_ - std::min(offset, view_end_)));
    if (spill_) return spill_->read(offset, out, n);
    size_t done = 0;
    while (done < n) {
        const iovec part{static_cast<uint8_t*>(out) + done, n - done};
        const Input_Read r = in_.read(offset + done, &part, 1);
        if (r.failed()) throw std::runtime_error(in_.failure(r));
        if (r.bytes == 0) break;
        done += size_t(r.bytes);
    }
    return done;
}

bool Wav_Bytes::reaches(uint64_t end) {
    uint8_t byte;
    // Testing for 0 first keeps end - 1 from wrapping; a stream is probed by reading its last
    // wanted byte.
    return end == 0 || (end <= view_end_ && (spill_ ? read(end - 1, &byte, 1) == 1 : in_.size() >= end));
}

bool Wav_Bytes::length(uint64_t* bytes) const {
    if (spill_) return spill_->ended(bytes);
    *bytes = in_.size();
    return true;
}
