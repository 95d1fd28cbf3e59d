// The host's WAV source: the header read and checked (wav_header.h), the
// samples read block by block as the export asks, mixed into the export's
// channels and, at another rate, converted by the SoX resampler
// (wav_resampler.h). A stream is saved as it arrives and read back from its
// file by the same walk and the same reads as a file (wav_bytes.h), and
// neither is read past what the export needs.

#include "wav_audio.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "host_words.h"
#include "wav_bytes.h"
#include "wav_header.h"
#include "wav_resampler.h"

namespace {

// "2.5 s", "300 s", "2.00002 s".
std::string seconds_text(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%.6g s", seconds);
    return text;
}

// The file's frames the resampler takes at a time.
constexpr size_t kResampleBlock = 32768;
// What the export reads of the samples goes this many frames past its end,
// where the resampler reads ahead.
constexpr int64_t kReadPastTheExport = 3 * int64_t(kResampleBlock);
// Float samples are bounded to this magnitude, 96 dB above full scale, so
// that no mix or rate change of finite samples overflows.
constexpr double kLargestSample = 65536.0;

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

std::string described_wav(const std::string& name) {
    return name == "standard input" ? "the WAV on standard input" : "the WAV " + name;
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
