// The host's WAV source: the header read and checked before the export, the
// samples read block by block as the export asks, mixed into the export's
// channels and, at another rate, converted by the SoX resampler.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "host_files.h"
#include "host_sources.h"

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

// The WAV's bytes: a regular file, read at any offset, or a stream (a pipe),
// read once in order. A wait on a stream also ends when cancel_fd becomes
// readable.
class Wav_Input {
public:
    Wav_Input(const std::string& path, int cancel_fd) : in_(path, "WAV"), cancel_fd_(cancel_fd) {}

    const std::string& name() const { return in_.name(); }
    bool seekable() const { return in_.seekable(); }
    uint64_t size() const { return in_.size(); }  // of a regular file, from the WAV's start

    // Reads up to n bytes at offset, fewer only at the end of the input. A
    // stream skips what lies before offset; it cannot go back.
    size_t read(uint64_t offset, void* out, size_t n) {
        if (in_.seekable()) return read_file(offset, out, n);
        if (offset < position_) throw std::logic_error("WAV: a stream read backwards");
        uint8_t skipped[4096];
        while (position_ < offset)
            if (read_stream(skipped, size_t(std::min<uint64_t>(sizeof skipped, offset - position_))) == 0) return 0;
        return read_stream(out, n);
    }

    // A stream that has not ended holds bytes ready to be read now.
    bool bytes_waiting() const {
        if (in_.seekable() || ended_) return false;
        pollfd fd{in_.fd(), POLLIN, 0};
        return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
    }

private:
    size_t read_file(uint64_t offset, void* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t got = pread(in_.fd(), static_cast<uint8_t*>(out) + done, n - done,
                                      off_t(in_.base() + offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("WAV: read error on " + name() + ": " + strerror(errno));
            if (got == 0) break;
            done += size_t(got);
        }
        return done;
    }

    size_t read_stream(void* out, size_t n) {
        size_t done = 0;
        while (done < n && !ended_) {
            const Input_Wait wait = wait_for_input(in_.fd(), -1, cancel_fd_);
            if (wait == Input_Wait::Failed)
                throw std::runtime_error("WAV: poll on " + name() + ": " + strerror(errno));
            if (wait == Input_Wait::Cancelled)
                throw std::runtime_error("WAV: the export was cancelled while waiting for " + name());
            const ssize_t got = ::read(in_.fd(), static_cast<uint8_t*>(out) + done, n - done);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) throw std::runtime_error("WAV: read error on " + name() + ": " + strerror(errno));
            if (got == 0) ended_ = true;
            done += size_t(got);
        }
        position_ += done;
        return done;
    }

    Input_File in_;
    const int cancel_fd_;    // readable once the export is cancelled, or -1
    uint64_t position_ = 0;  // a stream's next byte
    bool ended_ = false;     // a stream's end was read
};

// What the header says. A data size of 0 or 0xFFFFFFFF, as a streaming
// writer leaves it, means the samples run to the end of the input.
struct Wav_Header {
    uint32_t format = 0, channels = 0, rate = 0, block_align = 0, bits = 0;
    bool have_format = false, have_data = false, to_the_end = false;
    uint64_t data_offset = 0, data_size = 0;
};

constexpr uint32_t kStreamSize = 0xFFFFFFFF;

// Walks the chunks up to the samples: through the whole file when it is one,
// up to the data chunk of a stream.
Wav_Header read_header(Wav_Input& in) {
    const std::string& name = in.name();
    uint8_t head[40];
    if (in.read(0, head, 12) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4))
        throw std::runtime_error("WAV: " + name + " is not a RIFF WAVE file");
    Wav_Header h;
    for (uint64_t at = 12;;) {
        if (in.seekable() && at + 8 > in.size()) break;
        if (in.read(at, head, 8) != 8) break;
        const uint32_t size = read_le(head + 4, 4);
        const uint64_t body = at + 8;
        if (!memcmp(head, "fmt ", 4)) {
            const size_t n = std::min<size_t>(size, sizeof head);
            if (size < 16 || in.read(body, head, n) != n)
                throw std::runtime_error("WAV: " + name + ": its fmt chunk of " + std::to_string(size) +
                                         " bytes is shorter than the 16 of a format");
            h.have_format = true;
            h.format = read_le(head, 2);
            h.channels = read_le(head + 2, 2);
            h.rate = read_le(head + 4, 4);
            h.block_align = read_le(head + 12, 2);
            h.bits = read_le(head + 14, 2);
            if (h.format == 0xFFFE && n >= 26) h.format = read_le(head + 24, 2);
        } else if (!memcmp(head, "data", 4)) {
            h.have_data = true;
            h.data_offset = body;
            h.to_the_end = size == 0 || size == kStreamSize;
            h.data_size = size;
            // Samples that run to the end, or a stream's, end the walk.
            if (h.to_the_end || !in.seekable()) break;
        }
        at = body + size + (size & 1);
    }
    return h;
}

// The header's fields checked against one another and the file's size,
// before anything is exported.
void check_header(const Wav_Header& h, const Wav_Input& in) {
    const std::string what = "WAV: " + in.name() + ": ";
    if (!h.have_data && !in.seekable() && h.have_format)
        throw std::runtime_error(what + "the stream ended before its data chunk");
    const bool pcm = h.format == 1 && (h.bits == 8 || h.bits == 16 || h.bits == 24 || h.bits == 32);
    const bool floats = h.format == 3 && (h.bits == 32 || h.bits == 64);
    if (!h.have_format || !h.have_data || !(pcm || floats))
        throw std::runtime_error("WAV: " + in.name() + " has no PCM or float samples this host reads" +
                                 (!h.have_format ? " (no fmt chunk before its samples)"
                                  : !h.have_data ? " (no data chunk)"
                                                 : " (format " + std::to_string(h.format) + ", " +
                                                       std::to_string(h.bits) + " bits per sample)"));
    if (h.rate == 0) throw std::runtime_error(what + "sample rate 0");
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
    if (in.seekable() && !h.to_the_end && h.data_offset + h.data_size > in.size())
        throw std::runtime_error(what + "data size " + std::to_string(h.data_size) +
                                 " reaches beyond the end of the file, which holds " +
                                 std::to_string(in.size() - std::min(in.size(), h.data_offset)) +
                                 " bytes after the data chunk's header");
}

// One output channel of a mix: the input channels it takes and their gains.
struct Mix_Term {
    uint32_t input;
    float gain;
};

// The SoX resampler at its high quality, one for each of the export's
// channels, each on a thread of its own, so that the channels are mixed from
// a block of the file's frames and converted side by side while the host's
// thread goes on; what each gives waits in its channel's queue.
class Channel_Resamplers {
public:
    Channel_Resamplers(uint32_t in_rate, uint32_t out_rate, uint32_t channels) : ratio_(double(out_rate) / in_rate) {
        channels_.resize(channels);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        for (Channel& c : channels_) {
            soxr_error_t error = nullptr;
            c.resampler.reset(soxr_create(in_rate, out_rate, 1, &error, nullptr, &quality, nullptr));
            if (!c.resampler || error)
                throw std::runtime_error("WAV: the resampler from " + std::to_string(in_rate) + " to " +
                                         std::to_string(out_rate) + " Hz cannot start: " + soxr_strerror(error));
        }
        // The threads block every signal, so that they reach the host's thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        for (uint32_t k = 0; k < channels; ++k) threads_.emplace_back([this, k] { work(k); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // Waits for a block in conversion, whose frames must stay until then.
    ~Channel_Resamplers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        go_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Starts converting n frames of the file, interleaved in frames, which
    // must stay until finish(): output channel k mixed from them by mix[k].
    // Without frames the input has ended, and all that the resamplers hold
    // comes out.
    void start(const float* frames, size_t n, uint32_t file_channels, const std::vector<std::vector<Mix_Term>>& mix) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_ = frames, n_ = n, file_channels_ = file_channels, mix_ = &mix;
            busy_ = uint32_t(threads_.size());
            ++round_;
        }
        converting_ = true;
        go_.notify_all();
    }

    bool converting() const { return converting_; }

    // Waits for the block in conversion and queues what it gave.
    void finish() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return busy_ == 0; });
        }
        converting_ = false;
        for (Channel& c : channels_) {
            if (!c.error.empty()) throw std::runtime_error("WAV: the resampler failed: " + c.error);
            c.queue.erase(c.queue.begin(), c.queue.begin() + ptrdiff_t(c.head));
            c.head = 0;
            c.queue.insert(c.queue.end(), c.given.begin(), c.given.end());
        }
    }

    // Frames waiting in every channel's queue.
    size_t ready() const {
        size_t n = SIZE_MAX;
        for (const Channel& c : channels_) n = std::min(n, c.queue.size() - c.head);
        return n;
    }

    // Moves n waiting frames of each channel k to planes[k] + offset.
    void take(size_t n, float* const* planes, size_t offset) {
        for (size_t k = 0; k < channels_.size(); ++k) {
            Channel& c = channels_[k];
            std::copy_n(c.queue.data() + c.head, n, planes[k] + offset);
            c.head += n;
        }
    }

private:
    struct Release {
        void operator()(soxr_t s) const { soxr_delete(s); }
    };
    struct Channel {
        std::unique_ptr<soxr, Release> resampler;
        std::vector<float> input, given;  // its thread's: the channel's mix of a block, and what it gave
        std::string error;
        std::vector<float> queue;  // the host thread's: what waits to be taken, from head on
        size_t head = 0;
    };

    void work(uint32_t k) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            go_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (round_ == seen) return;  // stopped, with no block left to convert
            seen = round_;
            lock.unlock();
            convert(channels_[k], k);
            lock.lock();
            if (--busy_ == 0) done_.notify_one();
        }
    }

    void convert(Channel& c, uint32_t k) {
        c.given.clear();
        try {
            const float* in = nullptr;
            if (frames_) {
                c.input.resize(n_);
                for (size_t i = 0; i < n_; ++i) {
                    const float* frame = frames_ + i * file_channels_;
                    float v = 0.0f;
                    for (const Mix_Term& t : (*mix_)[k]) v += frame[t.input] * t.gain;
                    c.input[i] = v;
                }
                in = c.input.data();
            }
            const size_t room = in ? size_t(double(n_) * ratio_) + 64 : 4096;
            for (size_t used_all = 0; !in || used_all < n_;) {
                const size_t at = c.given.size();
                c.given.resize(at + room);
                size_t used = 0, written = 0;
                const soxr_error_t error = soxr_process(c.resampler.get(), in ? in + used_all : nullptr,
                                                        n_ - used_all, &used, c.given.data() + at, room, &written);
                c.given.resize(at + written);
                if (error) {
                    c.error = error;
                    return;
                }
                used_all += used;
                if (!in && written == 0) return;
            }
        } catch (const std::exception& e) {
            c.error = e.what();
        }
    }

    const double ratio_;  // output frames per input frame
    std::vector<Channel> channels_;
    std::vector<std::thread> threads_;
    bool converting_ = false;  // a block is in conversion
    // Round round_ converts n_ frames_ of file_channels_ by mix_; busy_
    // threads have yet to finish it.
    std::mutex mutex_;
    std::condition_variable go_, done_;
    uint64_t round_ = 0;
    uint32_t busy_ = 0;
    bool stop_ = false;
    const float* frames_ = nullptr;
    size_t n_ = 0;
    uint32_t file_channels_ = 0;
    const std::vector<std::vector<Mix_Term>>* mix_ = nullptr;
};

class Wav_Audio : public Audio_Source {
public:
    Wav_Audio(const std::string& path, int cancel_fd) : in_(path, cancel_fd) {
        const Wav_Header h = read_header(in_);
        check_header(h, in_);
        format_ = h.format;
        bits_ = h.bits;
        channels_ = h.channels;
        rate_ = h.rate;
        frame_bytes_ = h.block_align;
        data_offset_ = h.data_offset;
        uint64_t data_size = h.data_size;
        if (h.to_the_end) data_size = in_.seekable() ? in_.size() - h.data_offset : UINT64_MAX;
        frames_ = data_size == UINT64_MAX ? -1 : int64_t(data_size / frame_bytes_);
        declared_ = !h.to_the_end;
        if (frames_ == 0) throw std::runtime_error("WAV: " + in_.name() + " holds no sample to play");
        // At the file's rate, blocks of at most 64 KiB of its bytes.
        block_frames_ = std::clamp<size_t>(size_t(65536) / frame_bytes_, 1, 4096);
    }

    Sound_Format format() const override { return {rate_, channels_, frames_}; }

    void check_channels(uint32_t channels) const override {
        try {
            channel_mix(channels_, channels);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("WAV: " + in_.name() + ": " + e.what());
        }
    }

    void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t rate, float* const* planes) override {
        if (channels != out_channels_ || rate != out_rate_) {
            set_up(channels, rate);
            move_to(position, true);
        } else if (position != next_) {
            move_to(position, false);
        }
        if (resampler_)
            resample(count, planes);
        else
            copy(count, planes);
        next_ = position + count;
    }

    std::string length_note(int64_t duration, int64_t ticks_per_second) override {
        const std::string video = seconds_text(double(duration) / double(ticks_per_second));
        // Both lengths in ticks x the file's rate.
        const __int128 export_span = __int128(duration) * rate_;
        if (frames_ < 0) {
            // A stream not yet read to the export's end tells nothing; one read
            // to it tells whether more follows.
            const int64_t within = int64_t(export_span / ticks_per_second);
            if (source_next_ < within || (source_next_ == within && !in_.bytes_waiting())) return "";
            return described() + " goes on past the video's " + video + ": its sound is cut at the video's end";
        }
        const __int128 sound_span = __int128(frames_) * ticks_per_second;
        if (sound_span == export_span) return "";
        const std::string sound = described() + " lasts " + seconds_text(double(frames_) / rate_) + " (" +
                                  std::to_string(frames_) + " samples at " + std::to_string(rate_) + " Hz)";
        if (sound_span < export_span)
            return sound + ", less than the video's " + video + ": its sound is padded with silence to the video's end";
        return sound + ", more than the video's " + video + ": its sound is cut at the video's end";
    }

private:
    std::string described() const {
        return in_.name() == "standard input" ? "the WAV on standard input" : "the WAV " + in_.name();
    }

    void set_up(uint32_t channels, uint32_t rate) {
        resampler_.reset();  // its block in conversion reads mix_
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

    // Goes on from export position `position`: a regular file anywhere, a
    // stream only where it stands. With a rate change the resampler starts
    // afresh a tenth of a second earlier, where a sample of the file falls,
    // and runs up to position, so that its filter holds what came before.
    void move_to(int64_t position, bool fresh) {
        if (!in_.seekable() && (position != next_ || (fresh && source_next_ > 0)))
            throw std::runtime_error("WAV: sample " + std::to_string(position) + " asked of " + in_.name() +
                                     " at " + std::to_string(out_rate_) + " Hz while its next is " +
                                     std::to_string(next_) + ": a pipe is read only in order, once");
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
        resampler_ = std::make_unique<Channel_Resamplers>(rate_, out_rate_, out_channels_);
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
    // interleaved in decoded_; fewer only at the samples' end.
    size_t read_frames(size_t n) {
        if (frames_ >= 0) n = size_t(std::clamp<int64_t>(frames_ - source_next_, 0, int64_t(n)));
        raw_.resize(n * frame_bytes_);
        decoded_.resize(n * channels_);
        if (n == 0) return 0;
        const size_t got = in_.read(data_offset_ + uint64_t(source_next_) * frame_bytes_, raw_.data(), raw_.size());
        if (got < raw_.size()) {
            if (in_.seekable())
                throw std::runtime_error("WAV: " + in_.name() + " is shorter than when it was opened");
            if (declared_)
                throw std::runtime_error("WAV: " + in_.name() + " ended after " +
                                         std::to_string(source_next_ + int64_t(got / frame_bytes_)) +
                                         " samples, of the " + std::to_string(frames_) + " its data size declares");
            frames_ = source_next_ + int64_t(got / frame_bytes_);  // the stream's end: its length is known
            n = got / frame_bytes_;
        }
        decode(n);
        source_next_ += int64_t(n);
        return n;
    }

    void decode(size_t n) {
        const uint32_t bytes = bits_ / 8;
        const bool floats = format_ == 3;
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
            decoded_[i] = v;
        }
    }

    // Output channel k of decoded frame i.
    float mixed(size_t i, uint32_t k) const {
        const float* frame = &decoded_[i * channels_];
        float v = 0.0f;
        for (const Mix_Term& t : mix_[k]) v += frame[t.input] * t.gain;
        return v;
    }

    // At the file's rate: each block read and mixed straight into the planes.
    void copy(uint32_t count, float* const* planes) {
        for (uint32_t done = 0; done < count;) {
            const size_t n = std::min<size_t>(count - done, block_frames_);
            const size_t got = read_frames(n);
            for (uint32_t k = 0; k < out_channels_; ++k) {
                float* out = planes[k] + done;
                for (size_t i = 0; i < got; ++i) out[i] = mixed(i, k);
                if (got < n) std::fill(out + got, planes[k] + count, 0.0f);  // silence after the samples' end
            }
            if (got < n) return;
            done += uint32_t(n);
        }
    }

    // At another rate: blocks of the file read, which the resamplers mix and
    // turn into the export's planes, one block ahead of what is asked; silence
    // once they have given all.
    void resample(uint32_t count, float* const* planes) {
        for (size_t done = 0; done < count;) {
            const size_t ready = resampler_->ready();
            if (ready > 0) {
                const size_t n = std::min<size_t>(ready, count - done);
                resampler_->take(n, planes, done);
                done += n;
            } else if (resampler_->converting()) {
                resampler_->finish();
            } else if (input_ended_) {
                for (uint32_t k = 0; k < out_channels_; ++k) std::fill(planes[k] + done, planes[k] + count, 0.0f);
                return;
            } else {
                convert_next_block();
            }
        }
        if (!resampler_->converting() && !input_ended_) convert_next_block();
    }

    void convert_next_block() {
        const size_t got = read_frames(kResampleBlock);
        input_ended_ = got == 0;
        resampler_->start(input_ended_ ? nullptr : decoded_.data(), got, channels_, mix_);
    }

    // The file's frames the resamplers take at a time.
    static constexpr size_t kResampleBlock = 32768;

    Wav_Input in_;
    uint32_t format_ = 0, bits_ = 0, channels_ = 0, rate_ = 0;
    size_t frame_bytes_ = 0, block_frames_ = 0;
    uint64_t data_offset_ = 0;
    int64_t frames_ = 0;     // the samples' length, -1 while a stream's is not known
    bool declared_ = false;  // frames_ comes from the data size

    // The export's layout and rate, and where it stands: export position
    // next_ follows file frame source_next_ - 1.
    uint32_t out_channels_ = 0, out_rate_ = 0;
    std::vector<std::vector<Mix_Term>> mix_;
    int64_t next_ = 0, source_next_ = 0;
    bool input_ended_ = false;  // the resamplers were told the file has ended

    std::vector<uint8_t> raw_;      // a block's bytes as read
    std::vector<float> decoded_;    // as floats, the file's channels
    // Last, so that a block in conversion ends before the buffers it reads.
    std::unique_ptr<Channel_Resamplers> resampler_;
};

}  // namespace

std::unique_ptr<Audio_Source> make_wav_audio(const std::string& path, int cancel_fd) {
    return std::make_unique<Wav_Audio>(path, cancel_fd);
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
