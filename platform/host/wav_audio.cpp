// The host's WAV source: the header read and checked before the export, the
// samples read block by block as the export asks, mixed into the export's
// channels and, at another rate, converted by the SoX resampler. A stream is
// saved as it arrives and read back from its file by the same walk and the
// same reads as a file, and neither is read past what the export needs.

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
#include <thread>

#include "host_words.h"
#include "spilled_stream.h"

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


}  // namespace

std::string described_wav(const std::string& name) {
    return name == "standard input" ? "the WAV on standard input" : "the WAV " + name;
}

namespace {

constexpr uint32_t kStreamSize = 0xFFFFFFFF;
// The rates the host reads: within a factor of 96 of every export rate.
constexpr uint32_t kLowestRate = 1000, kHighestRate = 768000;
// The file's frames the resampler takes at a time.
constexpr size_t kResampleBlock = 32768;
// What the export reads of the samples goes this many frames past its end,
// where the resampler reads ahead.
constexpr int64_t kReadPastTheExport = 3 * int64_t(kResampleBlock);
// Float samples are bounded to this magnitude, 96 dB above full scale, so
// that no mix or rate change of finite samples overflows.
constexpr double kLargestSample = 65536.0;

// The WAV's bytes, read by one path whatever the input: a regular file
// where it lies, a stream from the file it is saved in as it arrives. What
// the reading sees ends at the view's end, the same for a file and a
// stream, so that the same bytes give the same samples and the same
// refusals by every way in.
class Wav_Bytes {
public:
    Wav_Bytes(const std::string& path, const Wav_Reading& reading) : in_(path, "WAV") {
        if (!in_.seekable())
            spill_ = std::make_unique<Spilled_Stream>(in_, reading.spill_folder_fd, reading.spill_folder_name,
                                                      reading.cancel_fd);
    }

    const std::string& name() const { return in_.name(); }
    bool streamed() const { return spill_ != nullptr; }

    // Up to n bytes at offset into out; fewer only at the end of the input or
    // of the view.
    size_t read(uint64_t offset, void* out, size_t n) {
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

    // Whether the view holds bytes up to end (a stream's saving waited for).
    bool reaches(uint64_t end) {
        uint8_t byte;
        return end == 0 || (end <= view_end_ && (spill_ ? read(end - 1, &byte, 1) == 1 : in_.size() >= end));
    }

    // The input's length in bytes, once known: a file's at once, a stream's
    // once it has ended (read to its end past the view too). It tells how
    // long the sound is; what is played comes only from reads.
    bool length(uint64_t* bytes) const {
        if (spill_) return spill_->ended(bytes);
        *bytes = in_.size();
        return true;
    }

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

// Whether the first n bytes of id (of 4) may begin a chunk's name.
bool is_chunk_name(const uint8_t* id, size_t n = 4) {
    return std::all_of(id, id + n, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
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
    uint32_t data_size = 0;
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
           " chunk of " + counted(size, "byte") + " at byte " + std::to_string(at);
}

void read_format(Wav_Bytes& in, Wav_Header& h, const uint8_t* id, uint32_t size, uint64_t at) {
    const std::string what = "WAV: " + in.name() + ": ";
    uint8_t f[40];
    const size_t n = std::min<size_t>(size, sizeof f);
    if (in.read(at + 8, f, n) != n || !in.reaches(at + 8 + size)) throw std::runtime_error(ends_inside(in, id, size, at));
    if (size < 16)
        throw std::runtime_error(what + "its fmt chunk of " + counted(size, "byte") +
                                 " is shorter than the 16 of a format");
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
        throw std::runtime_error(what + "its extensible fmt chunk of " + counted(size, "byte") +
                                 " is shorter than the 40 that hold its sub-format");
    const uint32_t extra = read_le(f + 16, 2);
    if (extra < 22)
        throw std::runtime_error(what + "its extensible fmt chunk gives " + counted(extra, "byte") +
                                 " of extension, fewer than the 22 that hold its sub-format");
    if (18 + extra > size)
        throw std::runtime_error(what + "its extensible fmt chunk of " + counted(size, "byte") + " gives " +
                                 counted(extra, "byte") + " of extension, more than the " +
                                 std::to_string(size - 18) + " that follow its size");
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
    // The RIFF size is not read: streaming writers leave it wrong, and the
    // chunks themselves say where the WAV goes.
    Wav_Header h;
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
            throw std::runtime_error(what + ": its " + chunk_name(last_id) + " chunk of " + counted(last_size, "byte") +
                                     " at byte " + std::to_string(last_at) +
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

// The bits a sample fills in the file: a plain PCM sample of 12 or 20 bits
// takes 2 or 3 bytes, its bits left-justified, as an extensible format's
// valid bits fill its container.
uint32_t container_bits(const Wav_Header& h) {
    return h.format == 1 && !h.extensible && h.bits >= 8 && h.bits <= 32 ? (h.bits + 7) / 8 * 8 : h.bits;
}

// The format's fields checked against one another; what the host ignores
// goes into warnings, as one line each.
void check_format(const Wav_Header& h, const std::string& name, std::vector<std::string>& warnings) {
    const std::string what = "WAV: " + name + ": ";
    const uint32_t bits = container_bits(h);
    const bool pcm = h.format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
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
    const uint32_t bytes = bits / 8;
    if (h.channels == 0) throw std::runtime_error(what + "channel count 0");
    if (uint64_t(h.channels) * bytes > 0xFFFF)
        throw std::runtime_error(what + "channel count " + std::to_string(h.channels) + " above what the format holds: " +
                                 std::to_string(h.channels) + " channels of " + counted(bytes, "byte") +
                                 " make sample frames larger than the 65535 bytes of its block align");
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

// Whether the chunks from at on tile what the reading sees, as a header
// written before its samples and then metadata do: whether a data size of 0
// is an empty WAV's or a streaming writer's. Each chunk is whole up to the
// input's end, or the last reaches or runs past the view's end with the
// bytes up to it there, so that the answer is the same by every way in and
// whether a stream's writer has closed or not.
bool chunks_to_the_end(Wav_Bytes& in, uint64_t at) {
    const uint64_t view_end = in.view_end();
    for (;;) {
        if (at >= view_end) return true;
        uint8_t chunk[8];
        const size_t got = in.read(at, chunk, 8);
        if (got == 0) return true;  // the input ends here
        // A chunk's header that the view's end cuts is one as far as it goes.
        if (got < 8) return at + got == view_end && is_chunk_name(chunk, std::min<size_t>(got, 4));
        if (!is_chunk_name(chunk)) return false;
        const uint32_t size = read_le(chunk + 4, 4);
        const uint64_t end = at + 8 + size;
        if (end >= view_end) return in.reaches(view_end);
        if (!in.reaches(end)) return false;
        at = end + (size & 1);
        if (!in.reaches(at)) at = end;  // the last chunk's pad byte may be missing
    }
}

// Where the chunk after one of size bytes that ends at end starts: past its
// pad byte when size is odd, or at end where a writer left the pad byte out
// (a chunk's name starts there, and none a byte on).
uint64_t next_chunk(Wav_Bytes& in, uint64_t end, uint32_t size) {
    if (!(size & 1)) return end;
    uint8_t next[5];
    const size_t got = in.read(end, next, 5);
    const bool padded = got == 5 && is_chunk_name(next + 1);
    return !padded && got >= 4 && is_chunk_name(next) ? end : end + 1;
}

// One output channel of a mix: the input channels it takes and their gains.
struct Mix_Term {
    uint32_t input;
    float gain;
};

// A sample as the 32-bit float the host carries: the nearest, unless that
// lies farther from 0 than the sample, on a half-way point between two codes
// of 16, 24 or 32 bits (where a 64-bit float may round to it): then the
// float next to it towards 0, so that the sample still becomes the code
// nearest to it, as a 32-bit float sample does.
float narrowed(double x) {
    const float f = float(x);
    if (std::fabs(double(f)) <= std::fabs(x)) return f;
    for (const double scale : {0x1p15, 0x1p23, 0x1p31}) {
        const double code = std::fabs(double(f)) * scale;
        if (code - std::floor(code) == 0.5) return std::nextafter(f, 0.0f);
    }
    return f;
}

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
    Wav_Audio(const std::string& path, const Wav_Reading& reading) : in_(path, reading) {
        if (in_.streamed() && reading.header_waits) {
            // Past a fault the stream is read on and thrown away, so that its
            // writer is not held until the export asks for the samples.
            header_reader_ = std::thread([this, span = reading.span] {
                try {
                    take_header(span);
                } catch (const std::exception& e) {
                    header_refusal_ = e.what();
                    in_.limit(0);
                }
            });
            return;
        }
        take_header(reading.span);
        // A file is settled at once; a stream once the export needs its
        // samples, so that its writer is not waited for before.
        if (!in_.streamed()) settle();
    }

    // A header still read on its own thread stops where it waits.
    ~Wav_Audio() override {
        if (!header_reader_.joinable()) return;
        in_.stop();
        header_reader_.join();
    }

    Sound_Format format() const override {
        if (header_waits()) return {};
        return {rate_, channels_, frames_};
    }

    void check_channels(uint32_t channels) const override {
        if (header_waits()) return;
        try {
            channel_mix(channels_, channels);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("WAV: " + in_.name() + ": " + e.what());
        }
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
        if (!learn_length()) {
            // A stream whose end has not come: one frame past the export's
            // tells whether more follows.
            const int64_t within = int64_t(export_span / ticks_per_second);
            std::vector<uint8_t> frame(frame_bytes_);
            try {
                const uint64_t at = data_offset_ + uint64_t(within) * frame_bytes_;
                if (in_.read(at, frame.data(), frame_bytes_) == frame_bytes_)
                    return described() + " goes on past the video's " + video + ": its sound is cut at the video's end";
            } catch (const std::runtime_error&) {
                return "";
            }
            if (!learn_length()) return "";
        }
        const __int128 sound_span = __int128(frames_) * ticks_per_second;
        if (sound_span == export_span) return "";
        const std::string sound = described() + " lasts " + seconds_text(double(frames_) / rate_) + " (" +
                                  counted(uint64_t(frames_), "sample") + " at " + std::to_string(rate_) + " Hz)";
        if (sound_span < export_span)
            return sound + ", less than the video's " + video + ": its sound is padded with silence to the video's end";
        return sound + ", more than the video's " + video + ": its sound is cut at the video's end";
    }

    // Said once: ffmpeg, for one, holds an output's last frames until all of
    // its outputs end, which an endless sound never does.
    std::string wait_note(const std::string& waited) override {
        if (said_wait_ || !in_.runs_past_the_view()) return "";
        said_wait_ = true;
        return "the export has waited " + waited + " while " + described() +
               " goes on past what the export reads (read on and thrown away): a writer that holds back its last "
               "frames until its sound ends, as ffmpeg does, sends them only once the sound ends; give the sound an "
               "end (with ffmpeg, -t)";
    }

    std::vector<std::string> take_warnings() override {
        if (header_waits()) return {};
        const uint64_t replaced = not_numbers_ + infinite_ + bounded_;
        if (replaced > said_replaced_) {
            said_replaced_ = replaced;
            std::vector<std::string> parts;
            if (not_numbers_)
                parts.push_back(counted(not_numbers_, "sample") + (not_numbers_ == 1 ? " that is" : " that are") +
                                " not a number, read as 0");
            if (infinite_)
                parts.push_back(counted(infinite_, "infinite sample") + ", read as 1 or -1 by " +
                                (infinite_ == 1 ? "its" : "their") + " sign");
            if (bounded_) {
                const std::string largest = std::to_string(int64_t(kLargestSample));
                parts.push_back(counted(bounded_, "sample") + " of a magnitude above " + largest + ", read as " +
                                largest + " or -" + largest + " by " + (bounded_ == 1 ? "its" : "their") + " sign");
            }
            std::string line = described() + " holds ";
            for (size_t i = 0; i < parts.size(); ++i)
                line += (i == 0 ? "" : i + 1 == parts.size() ? ", and " : ", ") + parts[i];
            warnings_.push_back(line);
        }
        std::vector<std::string> taken;
        taken.swap(warnings_);
        return taken;
    }

private:
    std::string described() const { return described_wav(in_.name()); }

    // The header read and checked, and the view set from it and the span.
    void take_header(const Export_Span& span) {
        const Wav_Header h = read_header(in_);
        check_format(h, in_.name(), warnings_);
        format_ = h.format;
        bits_ = container_bits(h);
        channels_ = h.channels;
        rate_ = h.rate;
        frame_bytes_ = h.block_align;
        data_offset_ = h.data_offset;
        data_size_ = h.data_size;
        // At the file's rate, blocks of at most 64 KiB of its bytes.
        block_frames_ = std::clamp<size_t>(size_t(65536) / frame_bytes_, 1, 4096);
        // Without a span all of the samples may be read.
        uint64_t view_end = UINT64_MAX;
        if (span.duration >= 0 && span.ticks_per_second > 0) {
            export_frames_ = int64_t(
                (__int128(span.duration) * rate_ + span.ticks_per_second - 1) / span.ticks_per_second);
            view_end = data_offset_ + uint64_t(export_frames_ + kReadPastTheExport) * frame_bytes_;
        }
        in_.limit(view_end);
    }

    // Whether the header is still read on its own thread (the host's thread
    // reads nothing it fills until it has joined it).
    bool header_waits() const { return header_reader_.joinable(); }

    // The header's reading joined, and its refusal thrown.
    void wait_for_header() {
        if (header_waits()) header_reader_.join();
        if (!header_refusal_.empty()) throw std::runtime_error(header_refusal_);
    }

    // Where the samples end by the header: the data chunk's end, or the
    // input's for a size that runs to the end (0xFFFFFFFF, or 0 not followed
    // by chunks to the end: chunks_to_the_end()).
    uint64_t declared_end() const { return to_the_end_ ? UINT64_MAX : data_offset_ + data_size_; }

    // What follows the data chunk's header, decided once: where the samples
    // end, that there is a sample to play, and that no second fmt or data
    // chunk follows them within the view. A refusal is kept and given again.
    void settle() {
        if (settled_) {
            if (!refusal_.empty()) throw std::runtime_error(refusal_);
            return;
        }
        settled_ = true;
        try {
            wait_for_header();
            decide_length();
        } catch (const std::runtime_error& e) {
            refusal_ = e.what();
            throw;
        }
    }

    void decide_length() {
        const std::string what = "WAV: " + in_.name();
        to_the_end_ = data_size_ == kStreamSize || (data_size_ == 0 && !chunks_to_the_end(in_, data_offset_));
        const std::string no_sample = what + " holds no sample to play";
        // A declared size whose samples end within the view: they are all
        // read, and the chunks after them as far as the view goes.
        const uint64_t data_end = declared_end();
        if (!to_the_end_ && data_end < in_.view_end() && in_.reaches(data_end)) {
            for (uint64_t at = next_chunk(in_, data_end, data_size_); at + 8 <= in_.view_end();) {
                uint8_t chunk[8];
                if (in_.read(at, chunk, 8) < 8 || !is_chunk_name(chunk)) break;
                if (!memcmp(chunk, "data", 4) || !memcmp(chunk, "fmt ", 4))
                    throw std::runtime_error(what + ": a second " + (chunk[0] == 'd' ? "data" : "fmt") +
                                             " chunk at byte " + std::to_string(at) + ", after the samples at byte " +
                                             std::to_string(data_offset_) + ": a WAV has one");
                const uint32_t size = read_le(chunk + 4, 4);
                at = next_chunk(in_, at + 8 + uint64_t(size), size);
            }
            frames_ = int64_t(data_size_ / frame_bytes_);
            if (frames_ == 0) throw std::runtime_error(no_sample);
            return;
        }
        const uint64_t first_frame_end = data_offset_ + frame_bytes_;
        if (data_end < first_frame_end || !in_.reaches(first_frame_end)) throw std::runtime_error(no_sample);
        learn_length();
    }

    // The sound's length once the input's is known (a file's at once, a
    // stream's once it has ended): the samples to the data chunk's end or,
    // where the input ends first, to the input's end, which a warning says.
    bool learn_length() {
        if (frames_ >= 0) return true;
        uint64_t input_end = 0;
        if (!in_.length(&input_end)) return false;
        const uint64_t end = std::max(std::min(declared_end(), input_end), data_offset_);
        frames_ = int64_t((end - data_offset_) / frame_bytes_);
        if (!to_the_end_ && input_end < declared_end()) {
            const uint64_t rest = (end - data_offset_) % frame_bytes_;
            warnings_.push_back(described() + ": its data size " + std::to_string(data_size_) +
                                " passes the end of its input, which holds " + counted(end - data_offset_, "byte") +
                                " of samples: " + counted(uint64_t(frames_), "sample") +
                                (frames_ == 1 ? " is" : " are") + " read" +
                                (rest ? ", and the " + counted(rest, "byte") + " of a partial last sample dropped"
                                      : ""));
        }
        return true;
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
    // interleaved in decoded_; fewer only at the samples' end or the view's.
    size_t read_frames(size_t n) {
        const uint64_t readable = std::min(declared_end(), in_.view_end()) - data_offset_;
        int64_t last = int64_t(std::min<uint64_t>(readable / frame_bytes_, INT64_MAX));
        if (frames_ >= 0) last = std::min(last, frames_);
        n = size_t(std::clamp<int64_t>(last - source_next_, 0, int64_t(n)));
        raw_.resize(n * frame_bytes_);
        decoded_.resize(n * channels_);
        if (n == 0) return 0;
        const size_t got = in_.read(data_offset_ + uint64_t(source_next_) * frame_bytes_, raw_.data(), raw_.size());
        if (got < raw_.size()) {
            // A file holds what was measured when it was opened; a stream has ended.
            if (!in_.streamed())
                throw std::runtime_error("WAV: " + in_.name() + " is shorter than when it was opened");
            learn_length();
            n = got / frame_bytes_;
            decoded_.resize(n * channels_);
        }
        decode(n);
        source_next_ += int64_t(n);
        return n;
    }

    // Float samples that are not a number become 0, infinite ones 1 or -1,
    // and finite ones beyond kLargestSample that bound by their sign, each
    // counted once however often its frame is read, within the export's
    // length.
    void decode(size_t n) {
        const uint32_t bytes = bits_ / 8;
        const bool floats = format_ == 3;
        for (size_t i = 0; i < n * channels_; ++i) {
            const uint8_t* s = &raw_[i * bytes];
            if (!floats) {
                decoded_[i] = bits_ == 8 ? (int(s[0]) - 128) / 128.0f
                                         : float(int32_t(read_le(s, int(bytes)) << (32 - bits_)) / 2147483648.0);
                continue;
            }
            double x;
            if (bits_ == 32) {
                const uint32_t u = read_le(s, 4);
                float f;
                memcpy(&f, &u, 4);
                x = f;
            } else {
                const uint64_t u = read_le(s, 4) | (uint64_t(read_le(s + 4, 4)) << 32);
                memcpy(&x, &u, 8);
            }
            uint64_t* count = nullptr;
            if (std::isnan(x)) {
                x = 0.0, count = &not_numbers_;
            } else if (std::isinf(x)) {
                x = x > 0 ? 1.0 : -1.0, count = &infinite_;
            } else if (std::fabs(x) > kLargestSample) {
                x = std::copysign(kLargestSample, x), count = &bounded_;
            }
            const int64_t frame = source_next_ + int64_t(i / channels_);
            if (count && frame >= decoded_to_ && frame < export_frames_) ++*count;
            decoded_[i] = narrowed(x);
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
    std::thread header_reader_;   // a stream's header read as it comes, until joined
    std::string header_refusal_;  // what that reading threw
    uint32_t format_ = 0, bits_ = 0, channels_ = 0, rate_ = 0;
    size_t frame_bytes_ = 0, block_frames_ = 0;
    uint32_t data_size_ = 0;  // as declared
    uint64_t data_offset_ = 0;
    int64_t export_frames_ = INT64_MAX;  // the file's frames within the export's length
    bool settled_ = false;     // the samples' extent is decided (refusal_ when they cannot be played)
    std::string refusal_;
    bool to_the_end_ = false;  // the data size runs to the input's end
    int64_t frames_ = -1;      // the sound's length, -1 while a stream's is not known
    std::vector<std::string> warnings_;
    uint64_t not_numbers_ = 0, infinite_ = 0, bounded_ = 0, said_replaced_ = 0;
    bool said_wait_ = false;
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

std::unique_ptr<Audio_Source> make_wav_audio(const std::string& path, const Wav_Reading& reading) {
    return std::make_unique<Wav_Audio>(path, reading);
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
