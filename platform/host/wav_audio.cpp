// The host's WAV source: the header read and checked before the export, the
// samples read block by block as the export asks, mixed into the export's
// channels and, at another rate, converted by the SoX resampler. A stream is
// saved as it arrives and read back from its file by the same walk and the
// same reads as a file.

#include "wav_audio.h"

#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "host_files.h"

namespace {

uint32_t read_le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// "2.5 s", "300 s", "2.00002 s".
std::string seconds_text(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.6g s", seconds);
    return text;
}

// "1 sample", "3 samples".
std::string counted(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The WAV as messages name it: "the WAV on standard input", "the WAV a.wav".
std::string described_wav(const std::string& name) {
    return name == "standard input" ? "the WAV on standard input" : "the WAV " + name;
}

constexpr uint32_t kStreamSize = 0xFFFFFFFF;
// The rates the host reads: within a factor of 96 of every export rate.
constexpr uint32_t kLowestRate = 1000, kHighestRate = 768000;
// The file's frames the resampler takes at a time.
constexpr size_t kResampleBlock = 32768;
// A stream of samples to its end is kept this many frames past the export's
// end, so that the resampler reads ahead there as in a file.
constexpr int64_t kKeptPastTheExport = 3 * int64_t(kResampleBlock);

// The WAV's bytes, read by one path whatever the input: a regular file
// where it lies, a stream from the file it is saved in as it arrives.
class Wav_Bytes {
public:
    Wav_Bytes(const std::string& path, int cancel_fd, int spill_folder_fd) : in_(path, "WAV") {
        if (!in_.seekable()) spill_ = std::make_unique<Spilled_Stream>(in_, spill_folder_fd, cancel_fd);
    }

    const std::string& name() const { return in_.name(); }
    bool streamed() const { return spill_ != nullptr; }

    // Up to n bytes at offset into out; fewer only at the end of the input, or
    // where a stream's saving stopped at its limit.
    size_t read(uint64_t offset, void* out, size_t n) {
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

    // Whether the input holds bytes up to end (a stream's saving waited for).
    bool reaches(uint64_t end) {
        uint8_t byte;
        return end == 0 || (spill_ ? read(end - 1, &byte, 1) == 1 : in_.size() >= end);
    }

    // The input's length in bytes, once known: a file's at once, a stream's
    // once it ended.
    bool length(uint64_t* bytes) const {
        if (spill_) return spill_->ended(bytes);
        *bytes = in_.size();
        return true;
    }

    void limit(uint64_t bytes) {
        if (spill_) spill_->limit(bytes);
    }

private:
    Input_File in_;
    std::unique_ptr<Spilled_Stream> spill_;  // after in_, which its reader reads
};

bool is_chunk_name(const uint8_t* id) {
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// "'fmt '", or the bytes where they are no name.
std::string chunk_name(const uint8_t* id) {
    if (is_chunk_name(id)) return "'" + std::string(reinterpret_cast<const char*>(id), 4) + "'";
    char text[40];
    snprintf(text, sizeof text, "of bytes %02X %02X %02X %02X", id[0], id[1], id[2], id[3]);
    return text;
}

// What the header says, up to the data chunk's header.
struct Wav_Header {
    uint32_t format = 0, channels = 0, rate = 0, byte_rate = 0, block_align = 0, bits = 0;
    bool extensible = false;
    uint32_t valid_bits = 0, channel_mask = 0;
    std::string sub_format;  // an extensible format's GUID that names no format the host reads
    uint32_t riff_size = 0, data_size = 0;
    uint64_t fmt_offset = 0, data_offset = 0;  // where the chunks and the samples start
};

// A WAV's integer or float sub-format: its code, then these 14 bytes.
const uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string guid_text(const uint8_t* g) {
    char text[40];
    snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", read_le(g, 4), read_le(g + 4, 2),
             read_le(g + 6, 2), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// "ends at byte 30, inside its 'fmt ' chunk of 16 bytes at byte 12".
std::string ends_inside(Wav_Bytes& in, const uint8_t* id, uint32_t size, uint64_t at) {
    uint64_t length = 0;
    in.length(&length);
    return "WAV: " + in.name() + " ends at byte " + std::to_string(length) + ", inside its " + chunk_name(id) +
           " chunk of " + std::to_string(size) + " bytes at byte " + std::to_string(at);
}

void read_format(Wav_Bytes& in, Wav_Header& h, const uint8_t* id, uint32_t size, uint64_t at) {
    const std::string what = "WAV: " + in.name() + ": ";
    uint8_t f[40];
    const size_t n = std::min<size_t>(size, sizeof f);
    if (in.read(at + 8, f, n) != n || !in.reaches(at + 8 + size)) throw std::runtime_error(ends_inside(in, id, size, at));
    if (size < 16)
        throw std::runtime_error(what + "its fmt chunk of " + std::to_string(size) +
                                 " bytes is shorter than the 16 of a format");
    h.fmt_offset = at;
    h.format = read_le(f, 2);
    h.channels = read_le(f + 2, 2);
    h.rate = read_le(f + 4, 4);
    h.byte_rate = read_le(f + 8, 4);
    h.block_align = read_le(f + 12, 2);
    h.bits = read_le(f + 14, 2);
    if (h.format != 0xFFFE) return;
    h.extensible = true;
    if (size < 40)
        throw std::runtime_error(what + "its extensible fmt chunk of " + std::to_string(size) +
                                 " bytes is shorter than the 40 that hold its sub-format");
    const uint32_t extra = read_le(f + 16, 2);
    if (extra < 22)
        throw std::runtime_error(what + "its extensible fmt chunk gives " + std::to_string(extra) +
                                 " bytes of extension, fewer than the 22 that hold its sub-format");
    h.valid_bits = read_le(f + 18, 2);
    h.channel_mask = read_le(f + 20, 4);
    h.format = read_le(f + 24, 2);
    if (memcmp(f + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) h.sub_format = guid_text(f + 24);
}

// Walks the chunks from the RIFF header to the data chunk's header, reading
// the fmt chunk on the way; every chunk before the samples must be whole.
Wav_Header read_header(Wav_Bytes& in) {
    const std::string what = "WAV: " + in.name();
    uint8_t head[12];
    if (in.read(0, head, 12) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4))
        throw std::runtime_error(what + " is not a RIFF WAVE file");
    Wav_Header h;
    h.riff_size = read_le(head + 4, 4);
    bool have_format = false;
    uint8_t last_id[4] = {};
    uint32_t last_size = 0;
    uint64_t last_at = 0;
    for (uint64_t at = 12;;) {
        uint8_t chunk[8];
        const size_t got = in.read(at, chunk, 8);
        // A chunk of odd size whose pad byte is missing puts the next chunk
        // one byte earlier than the walk looks.
        uint8_t earlier[4];
        if ((last_size & 1) && (got < 8 || !is_chunk_name(chunk)) && in.read(at - 1, earlier, 4) == 4 &&
            is_chunk_name(earlier))
            throw std::runtime_error(what + ": its " + chunk_name(last_id) + " chunk of " + std::to_string(last_size) +
                                     " bytes at byte " + std::to_string(last_at) +
                                     " lacks the pad byte that follows a chunk of odd size");
        if (got < 8)
            throw std::runtime_error(what + " has no PCM or float samples this host reads" +
                                     (have_format ? " (no data chunk)" : " (no fmt chunk before its samples)"));
        const uint32_t size = read_le(chunk + 4, 4);
        if (!memcmp(chunk, "data", 4)) {
            if (!have_format)
                throw std::runtime_error(what + " has no PCM or float samples this host reads (no fmt chunk before "
                                                "its samples)");
            h.data_offset = at + 8;
            h.data_size = size;
            return h;
        }
        if (!memcmp(chunk, "fmt ", 4)) {
            if (have_format)
                throw std::runtime_error(what + ": a second fmt chunk at byte " + std::to_string(at) +
                                         ", after the one at byte " + std::to_string(h.fmt_offset) + ": a WAV has one");
            read_format(in, h, chunk, size, at);
            have_format = true;
        } else if (!in.reaches(at + 8 + uint64_t(size))) {
            throw std::runtime_error(ends_inside(in, chunk, size, at));
        }
        memcpy(last_id, chunk, 4);
        last_size = size;
        last_at = at;
        at += 8 + uint64_t(size) + (size & 1);
    }
}

// The format's fields checked against one another; what the host ignores
// goes into warnings, as one line each.
void check_format(const Wav_Header& h, const std::string& name, std::vector<std::string>& warnings) {
    const std::string what = "WAV: " + name + ": ";
    const bool pcm = h.format == 1 && (h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32);
    const bool floats = h.format == 3 && (h.bits == 32 || h.bits == 64);
    if (!h.sub_format.empty())
        throw std::runtime_error("WAV: " + name + " has no PCM or float samples this host reads (sub-format " +
                                 h.sub_format + ")");
    if (!(pcm || floats))
        throw std::runtime_error("WAV: " + name + " has no PCM or float samples this host reads (format " +
                                 std::to_string(h.format) + ", " + std::to_string(h.bits) + " bits per sample)");
    if (h.rate == 0) throw std::runtime_error(what + "sample rate 0");
    if (h.rate < kLowestRate || h.rate > kHighestRate)
        throw std::runtime_error(what + "sample rate " + std::to_string(h.rate) + " Hz, outside the " +
                                 std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
                                 " Hz the host reads");
    const uint32_t bytes = h.bits / 8;
    if (h.channels == 0) throw std::runtime_error(what + "channel count 0");
    if (uint64_t(h.channels) * bytes > 0xFFFF)
        throw std::runtime_error(what + "channel count " + std::to_string(h.channels) + " above what the format holds: " +
                                 std::to_string(h.channels) + " channels of " + std::to_string(bytes) +
                                 " bytes make sample frames larger than the 65535 bytes of its block align");
    if (h.block_align != h.channels * bytes)
        throw std::runtime_error(what + "block align " + std::to_string(h.block_align) +
                                 " is not channels x bytes per sample (" + std::to_string(h.channels) + " x " +
                                 std::to_string(bytes) + " = " + std::to_string(h.channels * bytes) + ")");
    if (h.extensible && h.valid_bits > h.bits)
        throw std::runtime_error(what + "valid bits " + std::to_string(h.valid_bits) + " above the " +
                                 std::to_string(h.bits) + " bits of its samples");
    const std::string described = described_wav(name);
    if (uint64_t(h.byte_rate) != uint64_t(h.rate) * h.block_align)
        warnings.push_back(described + ": its byte rate " + std::to_string(h.byte_rate) +
                           " is not sample rate x block align (" + std::to_string(h.rate) + " x " +
                           std::to_string(h.block_align) + " = " + std::to_string(uint64_t(h.rate) * h.block_align) +
                           "); it is ignored");
    const int mask_channels = __builtin_popcount(h.channel_mask);
    if (h.extensible && h.channel_mask != 0 && uint32_t(mask_channels) != h.channels)
        warnings.push_back(described + ": its channel mask names " + counted(uint64_t(mask_channels), "channel") +
                           " for its " + std::to_string(h.channels) + "; the channels are taken by position");
}

// Whether the chunks from at on tile the input to its end, as a header
// written before its samples and then metadata do: whether a data size of 0
// is an empty WAV's or a streaming writer's.
bool chunks_to_the_end(Wav_Bytes& in, uint64_t at) {
    for (;;) {
        uint8_t chunk[8];
        const size_t got = in.read(at, chunk, 8);
        uint64_t length;
        if (got == 0) return in.length(&length) && length == at;
        if (got < 8 || !is_chunk_name(chunk)) return false;
        const uint32_t size = read_le(chunk + 4, 4);
        const uint64_t end = at + 8 + size;
        if (!in.reaches(end)) return false;
        at = end + (size & 1);
        if (!in.reaches(at)) at = end;  // the last chunk's pad byte may be missing
    }
}

// One output channel of a mix: the input channels it takes and their gains.
struct Mix_Term {
    uint32_t input;
    float gain;
};

// A mixed channel of one frame of the file's channels.
float mixed(const float* frame, const std::vector<Mix_Term>& terms) {
    float v = 0.0f;
    for (const Mix_Term& t : terms) v += frame[t.input] * t.gain;
    return v;
}

// The SoX resampler at its high quality, one for all of the export's
// channels, which it holds as separate planes (each channel's output is
// bit for bit what a resampler of its own gives). A block of the file's
// frames is taken, then mixed into the export's channels and converted once
// what waits runs out, all on the host's thread; what it gave waits in the
// channels' queues until it is taken.
class Resampler {
public:
    Resampler(uint32_t in_rate, uint32_t out_rate, std::vector<std::vector<Mix_Term>> mix, uint32_t file_channels)
        : ratio_(double(out_rate) / in_rate),
          mix_(std::move(mix)),
          file_channels_(file_channels),
          inputs_(mix_.size()),
          queues_(mix_.size()) {
        const soxr_io_spec_t planes = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One thread, the caller's: the library's OpenMP threads (at
        // num_threads 0) are one per processor and wait for one another,
        // which on a busy machine was slower than one.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        resampler_.reset(soxr_create(in_rate, out_rate, unsigned(mix_.size()), &error, &planes, &quality, &runtime));
        if (!resampler_ || error)
            throw std::runtime_error("WAV: the resampler from " + std::to_string(in_rate) + " to " +
                                     std::to_string(out_rate) + " Hz cannot start: " + soxr_strerror(error));
    }

    // Takes the file's next frames, interleaved, leaving the caller a buffer
    // to fill again; none once the input has ended, and all that the
    // resampler holds then comes out.
    void give(std::vector<float>& frames) {
        block_.swap(frames);
        holds_block_ = true;
    }

    bool holds_block() const { return holds_block_; }

    // The block taken, mixed and converted; what it gave is queued.
    void convert() {
        holds_block_ = false;
        const size_t n = block_.size() / file_channels_;
        for (size_t k = 0; k < mix_.size(); ++k) {
            std::vector<float>& q = queues_[k];
            q.erase(q.begin(), q.begin() + ptrdiff_t(head_));
            inputs_[k].resize(n);
            for (size_t i = 0; i < n; ++i) inputs_[k][i] = mixed(&block_[i * file_channels_], mix_[k]);
        }
        head_ = 0;
        std::vector<const float*> in(mix_.size());
        std::vector<float*> out(mix_.size());
        const size_t room = n ? size_t(double(n) * ratio_) + 64 : 4096;
        for (size_t used_all = 0; n == 0 || used_all < n;) {
            const size_t at = queues_[0].size();
            for (size_t k = 0; k < mix_.size(); ++k) {
                queues_[k].resize(at + room);
                in[k] = inputs_[k].data() + used_all;
                out[k] = queues_[k].data() + at;
            }
            size_t used = 0, written = 0;
            const soxr_error_t error = soxr_process(resampler_.get(), n ? in.data() : nullptr, n - used_all, &used,
                                                    out.data(), room, &written);
            for (std::vector<float>& q : queues_) q.resize(at + written);
            if (error) throw std::runtime_error(std::string("WAV: the resampler failed: ") + error);
            used_all += used;
            if (n == 0 && written == 0) return;
        }
    }

    // Frames waiting in every channel's queue.
    size_t ready() const { return queues_[0].size() - head_; }

    // Moves n waiting frames of each channel k to planes[k] + offset.
    void take(size_t n, float* const* planes, size_t offset) {
        for (size_t k = 0; k < queues_.size(); ++k) std::copy_n(queues_[k].data() + head_, n, planes[k] + offset);
        head_ += n;
    }

private:
    struct Release {
        void operator()(soxr_t s) const { soxr_delete(s); }
    };

    const double ratio_;  // output frames per input frame
    const std::vector<std::vector<Mix_Term>> mix_;
    const uint32_t file_channels_;
    std::unique_ptr<soxr, Release> resampler_;
    std::vector<float> block_;  // the file's frames taken, interleaved
    bool holds_block_ = false;  // block_ is not converted yet
    std::vector<std::vector<float>> inputs_;  // the block's mix, a plane per channel
    // What waits to be taken, from head_ on, the same length in each channel.
    std::vector<std::vector<float>> queues_;
    size_t head_ = 0;
};

class Wav_Audio : public Audio_Source {
public:
    Wav_Audio(const std::string& path, int cancel_fd, int spill_folder_fd) : in_(path, cancel_fd, spill_folder_fd) {
        const Wav_Header h = read_header(in_);
        check_format(h, in_.name(), warnings_);
        format_ = h.format;
        bits_ = h.bits;
        channels_ = h.channels;
        rate_ = h.rate;
        frame_bytes_ = h.block_align;
        riff_size_ = h.riff_size;
        data_offset_ = h.data_offset;
        data_size_ = h.data_size;
        // At the file's rate, blocks of at most 64 KiB of its bytes.
        block_frames_ = std::clamp<size_t>(size_t(65536) / frame_bytes_, 1, 4096);
        // A file is settled at once; a stream once the export needs its
        // samples, so that its writer is not waited for before.
        if (!in_.streamed()) settle();
    }

    Sound_Format format() const override { return {rate_, channels_, frames_}; }

    void check_channels(uint32_t channels) const override {
        try {
            channel_mix(channels_, channels);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("WAV: " + in_.name() + ": " + e.what());
        }
    }

    void set_export_duration(int64_t duration, int64_t ticks_per_second) override {
        if (data_size_ != 0 && data_size_ != kStreamSize) return;  // a declared size is read whole
        const int64_t need = int64_t((__int128(duration) * rate_ + ticks_per_second - 1) / ticks_per_second);
        in_.limit(data_offset_ + uint64_t(need + kKeptPastTheExport) * frame_bytes_);
    }

    void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t rate, float* const* planes) override {
        settle();
        if (channels != out_channels_ || rate != out_rate_) {
            set_up(channels, rate);
            move_to(position);
        } else if (position != next_) {
            move_to(position);
        }
        if (resampler_)
            resample(count, planes);
        else
            copy(count, planes);
        next_ = position + count;
    }

    std::string length_note(int64_t duration, int64_t ticks_per_second) override {
        if (!settled_ || !refusal_.empty()) return "";
        const std::string video = seconds_text(double(duration) / double(ticks_per_second));
        // Both lengths in ticks x the file's rate.
        const __int128 export_span = __int128(duration) * rate_;
        if (frames_ < 0) {
            // A stream to its end: one frame past the export's tells whether
            // more follows.
            const int64_t within = int64_t(export_span / ticks_per_second);
            std::vector<uint8_t> frame(frame_bytes_);
            try {
                const uint64_t at = data_offset_ + uint64_t(within) * frame_bytes_;
                if (in_.read(at, frame.data(), frame_bytes_) == frame_bytes_)
                    return described() + " goes on past the video's " + video + ": its sound is cut at the video's end";
            } catch (const std::runtime_error&) {
                return "";
            }
            uint64_t length = 0;
            if (!in_.length(&length)) return "";
            frames_ = int64_t((length - data_offset_) / frame_bytes_);
        }
        const __int128 sound_span = __int128(frames_) * ticks_per_second;
        if (sound_span == export_span) return "";
        const std::string sound = described() + " lasts " + seconds_text(double(frames_) / rate_) + " (" +
                                  std::to_string(frames_) + " samples at " + std::to_string(rate_) + " Hz)";
        if (sound_span < export_span)
            return sound + ", less than the video's " + video + ": its sound is padded with silence to the video's end";
        return sound + ", more than the video's " + video + ": its sound is cut at the video's end";
    }

    std::vector<std::string> take_warnings() override {
        if (not_numbers_ + infinite_ > said_replaced_) {
            said_replaced_ = not_numbers_ + infinite_;
            std::string line = described() + " holds ";
            if (not_numbers_)
                line += counted(not_numbers_, "sample") + (not_numbers_ == 1 ? " that is" : " that are") +
                        " not a number, read as 0";
            if (not_numbers_ && infinite_) line += ", and ";
            if (infinite_)
                line += counted(infinite_, "infinite sample") + ", read as 1 or -1 by " +
                        (infinite_ == 1 ? "its" : "their") + " sign";
            warnings_.push_back(line);
        }
        std::vector<std::string> taken;
        taken.swap(warnings_);
        return taken;
    }

private:
    std::string described() const { return described_wav(in_.name()); }

    // What follows the data chunk's header, decided once: where the samples
    // end (a data size of 0 followed by well-formed chunks is an empty WAV's,
    // else, as 0xFFFFFFFF, a streaming writer's: the samples run to the end),
    // that a declared size's samples are all there, that no second fmt or
    // data chunk follows them, and that there is a sample to play. A refusal
    // is kept and given again.
    void settle() {
        if (settled_) {
            if (!refusal_.empty()) throw std::runtime_error(refusal_);
            return;
        }
        settled_ = true;
        try {
            decide_length();
        } catch (const std::runtime_error& e) {
            refusal_ = e.what();
            throw;
        }
    }

    void decide_length() {
        const std::string what = "WAV: " + in_.name();
        const bool to_the_end = data_size_ == kStreamSize || (data_size_ == 0 && !chunks_to_the_end(in_, data_offset_));
        uint64_t data_bytes = to_the_end ? UINT64_MAX : data_size_;
        uint64_t length = 0;
        if (to_the_end && in_.length(&length)) data_bytes = length - data_offset_;
        frames_ = data_bytes == UINT64_MAX ? -1 : int64_t(data_bytes / frame_bytes_);
        declared_ = !to_the_end;
        if (frames_ < 0) {
            // A stream's samples to its end: at least one.
            std::vector<uint8_t> frame(frame_bytes_);
            if (in_.read(data_offset_, frame.data(), frame_bytes_) < frame_bytes_)
                throw std::runtime_error(what + " holds no sample to play");
            return;
        }
        if (to_the_end) {
            if (frames_ == 0) throw std::runtime_error(what + " holds no sample to play");
            return;
        }
        const uint64_t data_end = data_offset_ + data_bytes;
        if (!in_.reaches(data_end)) {
            in_.length(&length);
            const int64_t whole = int64_t((std::max(length, data_offset_) - data_offset_) / frame_bytes_);
            if (!in_.streamed())
                throw std::runtime_error(what + ": data size " + std::to_string(data_bytes) +
                                         " reaches beyond the end of the file, which holds " +
                                         std::to_string(length - std::min(length, data_offset_)) +
                                         " bytes after the data chunk's header");
            throw std::runtime_error(what + " ended after " + std::to_string(whole) + " samples, of the " +
                                     std::to_string(frames_) + " its data size declares");
        }
        // The chunks after the samples, as far as the RIFF chunk goes.
        const uint64_t riff_end = riff_size_ == 0 || riff_size_ == kStreamSize ? UINT64_MAX : uint64_t(riff_size_) + 8;
        for (uint64_t at = data_end + (data_bytes & 1); at + 8 <= riff_end;) {
            uint8_t chunk[8];
            if (in_.read(at, chunk, 8) < 8 || !is_chunk_name(chunk)) break;
            if (!memcmp(chunk, "data", 4) || !memcmp(chunk, "fmt ", 4))
                throw std::runtime_error(what + ": a second " + (chunk[0] == 'd' ? "data" : "fmt") + " chunk at byte " +
                                         std::to_string(at) + ", after the samples at byte " +
                                         std::to_string(data_offset_) + ": a WAV has one");
            const uint32_t size = read_le(chunk + 4, 4);
            at += 8 + uint64_t(size) + (size & 1);
        }
        if (frames_ == 0) throw std::runtime_error(what + " holds no sample to play");
    }

    void set_up(uint32_t channels, uint32_t rate) {
        resampler_.reset();
        check_channels(channels);
        if (rate == 0) throw std::runtime_error("WAV: " + in_.name() + " asked at 0 Hz");
        const std::vector<float> gains = channel_mix(channels_, channels);
        mix_.assign(channels, {});
        for (uint32_t k = 0; k < channels; ++k)
            for (uint32_t c = 0; c < channels_; ++c)
                if (gains[size_t(k) * channels_ + c] != 0.0f) mix_[k].push_back({c, gains[size_t(k) * channels_ + c]});
        out_channels_ = channels;
        out_rate_ = rate;
    }

    // Goes on from export position `position`. With a rate change the
    // resampler starts afresh a tenth of a second earlier, where a sample of
    // the file falls, and runs up to position, so that its filter holds what
    // came before.
    void move_to(int64_t position) {
        position = std::max<int64_t>(position, 0);
        resampler_.reset();
        if (out_rate_ == rate_) {
            source_next_ = position;
            return;
        }
        const int64_t step = out_rate_ / std::gcd(out_rate_, rate_);
        int64_t start = std::max<int64_t>(0, position - out_rate_ / 10);
        start -= start % step;
        source_next_ = int64_t(__int128(start) * rate_ / out_rate_);
        resampler_ = std::make_unique<Resampler>(rate_, out_rate_, mix_, channels_);
        input_ended_ = false;
        std::vector<std::vector<float>> scratch(out_channels_, std::vector<float>(4096));
        std::vector<float*> pointers(out_channels_);
        for (int64_t left = position - start; left > 0;) {
            const uint32_t n = uint32_t(std::min<int64_t>(left, 4096));
            for (uint32_t k = 0; k < out_channels_; ++k) pointers[k] = scratch[k].data();
            resample(n, pointers.data());
            left -= n;
        }
    }

    // The file's samples from source_next_ on, at most n frames, as floats
    // interleaved in decoded_; fewer only at the samples' end (or where a
    // stream to its end is no longer kept, past the export's end).
    size_t read_frames(size_t n) {
        if (frames_ >= 0) n = size_t(std::clamp<int64_t>(frames_ - source_next_, 0, int64_t(n)));
        raw_.resize(n * frame_bytes_);
        decoded_.resize(n * channels_);
        if (n == 0) return 0;
        const size_t got = in_.read(data_offset_ + uint64_t(source_next_) * frame_bytes_, raw_.data(), raw_.size());
        if (got < raw_.size()) {
            if (!in_.streamed())
                throw std::runtime_error("WAV: " + in_.name() + " is shorter than when it was opened");
            if (declared_)
                throw std::runtime_error("WAV: " + in_.name() + " ended after " +
                                         std::to_string(source_next_ + int64_t(got / frame_bytes_)) +
                                         " samples, of the " + std::to_string(frames_) + " its data size declares");
            uint64_t length;
            if (in_.length(&length)) frames_ = int64_t((length - data_offset_) / frame_bytes_);  // the stream's end
            n = got / frame_bytes_;
            decoded_.resize(n * channels_);
        }
        decode(n);
        source_next_ += int64_t(n);
        return n;
    }

    // Not-a-number samples become 0 and infinite ones 1 or -1, counted once
    // however often a frame is read.
    void decode(size_t n) {
        const uint32_t bytes = bits_ / 8;
        const bool floats = format_ == 3;
        const size_t first_new = size_t(std::clamp<int64_t>(decoded_to_ - source_next_, 0, int64_t(n))) * channels_;
        for (size_t i = 0; i < n * channels_; ++i) {
            const uint8_t* s = &raw_[i * bytes];
            float v;
            if (floats && bits_ == 32) {
                const uint32_t u = read_le(s, 4);
                memcpy(&v, &u, 4);
            } else if (floats) {
                const uint64_t u = read_le(s, 4) | (uint64_t(read_le(s + 4, 4)) << 32);
                double d;
                memcpy(&d, &u, 8);
                v = float(d);
            } else if (bits_ == 8) {
                v = (int(s[0]) - 128) / 128.0f;
            } else {
                const uint32_t u = read_le(s, int(bytes)) << (32 - bits_);
                v = float(int32_t(u) / 2147483648.0);
            }
            if (floats && !std::isfinite(v)) {
                const bool infinite = std::isinf(v);
                if (i >= first_new) ++(infinite ? infinite_ : not_numbers_);
                v = !infinite ? 0.0f : v > 0 ? 1.0f : -1.0f;
            }
            decoded_[i] = v;
        }
        decoded_to_ = std::max(decoded_to_, source_next_ + int64_t(n));
    }

    // At the file's rate: each block read and mixed straight into the planes.
    void copy(uint32_t count, float* const* planes) {
        for (uint32_t done = 0; done < count;) {
            const size_t n = std::min<size_t>(count - done, block_frames_);
            const size_t got = read_frames(n);
            for (uint32_t k = 0; k < out_channels_; ++k) {
                float* out = planes[k] + done;
                for (size_t i = 0; i < got; ++i) out[i] = mixed(&decoded_[i * channels_], mix_[k]);
                if (got < n) std::fill(out + got, planes[k] + count, 0.0f);  // silence after the samples' end
            }
            if (got < n) return;
            done += uint32_t(n);
        }
    }

    // At another rate: what the resampler gave, each block of the file
    // mixed and converted once what waits runs out; silence once it has
    // given all. Blocks are read one ahead of what is asked, so that a
    // stream's end, and what its samples hold, are known as the sound
    // before them is given.
    void resample(uint32_t count, float* const* planes) {
        for (size_t done = 0; done < count;) {
            const size_t ready = resampler_->ready();
            if (ready > 0) {
                const size_t n = std::min<size_t>(ready, count - done);
                resampler_->take(n, planes, done);
                done += n;
            } else if (resampler_->holds_block()) {
                resampler_->convert();
            } else if (input_ended_) {
                for (uint32_t k = 0; k < out_channels_; ++k) std::fill(planes[k] + done, planes[k] + count, 0.0f);
                return;
            } else {
                read_next_block();
            }
        }
        if (!resampler_->holds_block() && !input_ended_) read_next_block();
    }

    void read_next_block() {
        input_ended_ = read_frames(kResampleBlock) == 0;
        resampler_->give(decoded_);
    }

    Wav_Bytes in_;
    uint32_t format_ = 0, bits_ = 0, channels_ = 0, rate_ = 0;
    size_t frame_bytes_ = 0, block_frames_ = 0;
    uint32_t riff_size_ = 0, data_size_ = 0;  // as declared
    uint64_t data_offset_ = 0;
    bool settled_ = false;   // the samples' extent is decided (refusal_ when they cannot be played)
    std::string refusal_;
    int64_t frames_ = -1;    // the samples' length, -1 while a stream's is not known
    bool declared_ = false;  // frames_ comes from the data size
    std::vector<std::string> warnings_;
    uint64_t not_numbers_ = 0, infinite_ = 0, said_replaced_ = 0;
    int64_t decoded_to_ = 0;  // frames before it have been counted

    // The export's layout and rate, and where it stands: export position
    // next_ follows file frame source_next_ - 1.
    uint32_t out_channels_ = 0, out_rate_ = 0;
    std::vector<std::vector<Mix_Term>> mix_;
    int64_t next_ = 0, source_next_ = 0;
    bool input_ended_ = false;  // the resampler was given the end of the file

    std::vector<uint8_t> raw_;    // a block's bytes as read
    std::vector<float> decoded_;  // as floats, the file's channels
    std::unique_ptr<Resampler> resampler_;
};

}  // namespace

std::unique_ptr<Audio_Source> make_wav_audio(const std::string& path, int cancel_fd, int spill_folder_fd) {
    return std::make_unique<Wav_Audio>(path, cancel_fd, spill_folder_fd);
}

std::string layout_name(uint32_t channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : channels == 6 ? "5.1" : std::to_string(channels) + " channels";
}

std::vector<float> channel_mix(uint32_t from, uint32_t to) {
    const auto known = [](uint32_t n) { return n == 1 || n == 2 || n == 6; };
    if (!known(from) || !known(to))
        throw std::runtime_error(layout_name(from) + " cannot be exported as " + layout_name(to) +
                                 ": the host maps mono, stereo and 5.1 to one another");
    const float h = float(M_SQRT1_2);
    // Each layout as its stereo, and stereo into each: rows L, R.
    const std::vector<float> to_stereo =
        from == 1 ? std::vector<float>{1, 1}
        : from == 2 ? std::vector<float>{1, 0, 0, 1}
                    : std::vector<float>{1, 0, h, 0, h, 0, 0, 1, h, 0, 0, h};
    std::vector<float> gains(size_t(to) * from, 0.0f);
    if (from == to) {
        for (uint32_t c = 0; c < to; ++c) gains[size_t(c) * from + c] = 1.0f;
    } else if (to == 2) {
        gains = to_stereo;
    } else if (to == 1) {
        for (uint32_t c = 0; c < from; ++c) gains[c] = (to_stereo[c] + to_stereo[from + c]) / 2;
    } else if (from == 1) {
        gains[0] = gains[1] = gains[2] = 1.0f;  // L, R, C
    } else {
        gains[0] = gains[size_t(from) + 1] = 1.0f;  // L, R
    }
    return gains;
}
