// The WAV's bytes as its reading sees them, by one path whatever the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host_files.h"
#include "spilled_stream.h"
#include "wav_audio.h"

// A little-endian unsigned integer of bytes (at most 4) at p.
inline uint32_t read_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The WAV's bytes, read by one path whatever the input: a regular file
// where it lies, a stream from the file it is saved in as it arrives. What
// the reading sees ends at the view's end, the same for a file and a
// stream, so that the same bytes give the same samples and the same
// refusals by every way in.
class Wav_Bytes {
public:
    Wav_Bytes(const std::string& path, const Wav_Reading& reading);

    const std::string& name() const { return in_.name(); }
    bool streamed() const { return spill_ != nullptr; }

    // Up to n bytes at offset into out; fewer only at the end of the input or
    // of the view.
    size_t read(uint64_t offset, void* out, size_t n);

    // Whether the view holds bytes up to end (a stream's saving waited for).
    bool reaches(uint64_t end);

    // The input's length in bytes, once known: a file's at once, a stream's
    // once it has ended (read to its end past the view too). It tells how
    // long the sound is; what is played comes only from reads.
    bool length(uint64_t* bytes) const;

    // The view ends at end: nothing past it is read, and a stream is saved
    // only up to it, the rest read and thrown away so that its writer goes on.
    void limit(uint64_t end) {
        view_end_ = end;
        if (spill_) spill_->limit(end);
    }
    uint64_t view_end() const { return view_end_; }
    // A stream's reads waiting on another thread end with a throw.
    void stop() {
        if (spill_) spill_->stop();
    }
    // Whether a stream goes on past the view's end, read and thrown away.
    bool runs_past_the_view() const { return spill_ && spill_->runs_past_the_limit(); }

private:
    Input_File in_;
    std::unique_ptr<Spilled_Stream> spill_;  // after in_, which its reader reads
    uint64_t view_end_ = UINT64_MAX;
};
