#include "host_sources.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host_files.h"

namespace {

// ---------------------------------------------------------------- pictures

// 5 x 7 digits, one byte per row, bit 4 the leftmost column.
const uint8_t digit_rows[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// Colour bars, BGR.
const uint8_t bar_colours[8][3] = {
    {235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
    {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16},
};

class Synthetic_Video : public Video_Source {
public:
    uint32_t frame_count() const override { return 0; }

    // Rows repeat within the bars and within each gradient band, so one row
    // of each is computed and copied down; only the alpha ramp varies per row.
    void frame(uint32_t index, uint32_t w, uint32_t h, bool alpha_ramp, uint8_t* bgra) override {
        const uint32_t bars_end = h * 2 / 3;
        const uint32_t ramp_span = std::max<uint32_t>(1, w + h - 2);
        const size_t row_bytes = size_t(w) * 4;
        std::vector<uint8_t> bars(row_bytes), bands[4];
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = bar_colours[(uint64_t(x + index * 4) * 8 / w) % 8];
            bars[x * 4 + 0] = c[0], bars[x * 4 + 1] = c[1], bars[x * 4 + 2] = c[2], bars[x * 4 + 3] = 255;
        }
        for (uint32_t band = 0; band < 4; ++band) {
            bands[band].resize(row_bytes);
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = uint8_t((x * 255 / std::max<uint32_t>(1, w - 1) + index * 3) & 255);
                uint8_t* p = &bands[band][x * 4];
                p[0] = (band == 0 || band == 3) ? v : 0;  // blue, grey
                p[1] = (band == 1 || band == 3) ? v : 0;  // green, grey
                p[2] = (band == 2 || band == 3) ? v : 0;  // red, grey
                p[3] = 255;
            }
        }
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* row = bgra + size_t(y) * row_bytes;
            const std::vector<uint8_t>& pattern =
                y < bars_end ? bars : bands[std::min<uint32_t>(3, (y - bars_end) * 4 / std::max<uint32_t>(1, h - bars_end))];
            memcpy(row, pattern.data(), row_bytes);
            if (alpha_ramp)
                for (uint32_t x = 0; x < w; ++x) row[size_t(x) * 4 + 3] = uint8_t(255u * (x + y) / ramp_span);
        }
        draw_number(index, w, h, bgra);
    }

private:
    // The frame number, white on a black box in the top-left corner.
    static void draw_number(uint32_t number, uint32_t w, uint32_t h, uint8_t* bgra) {
        char digits[16];
        int n = snprintf(digits, sizeof digits, "%u", number);
        const uint32_t scale = std::max<uint32_t>(1, h / 60);
        const uint32_t box_w = (uint32_t(n) * 6 + 1) * scale, box_h = 9 * scale;
        for (uint32_t y = 0; y < box_h && y < h; ++y) {
            for (uint32_t x = 0; x < box_w && x < w; ++x) {
                uint32_t gx = x / scale, gy = y / scale;
                bool on = false;
                if (gy >= 1 && gy < 8 && gx >= 1) {
                    uint32_t cell = (gx - 1) / 6, col = (gx - 1) % 6;
                    if (cell < uint32_t(n) && col < 5)
                        on = (digit_rows[digits[cell] - '0'][gy - 1] >> (4 - col)) & 1;
                }
                uint8_t* p = bgra + (size_t(y) * w + x) * 4;
                p[0] = p[1] = p[2] = on ? 255 : 0;
                p[3] = 255;
            }
        }
    }
};

// ---------------------------------------------------------------- input files

// "1 frame", "3 frames".
std::string counted(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "holds 3 whole frames of 1920x1080 and 100 bytes" (the bytes only when
// there are any).
std::string frames_text(uint64_t bytes, size_t frame_bytes, uint32_t width, uint32_t height) {
    const uint64_t rest = bytes % frame_bytes;
    return counted(bytes / frame_bytes, "whole frame") + " of " + std::to_string(width) + "x" +
           std::to_string(height) + (rest ? " and " + counted(rest, "byte") : std::string());
}

// Frames of a raw BGRA input, read ahead in order by a thread of the
// source's own into a few frame slots, each frame read straight into its
// slot with the rows bottom-up as the host hands them over, so that the host
// can hand a slot to the exporter as it is, and memory stays bounded
// whatever the input's length. A regular file may be asked any frame (the
// reader moves there), a pipe only the next.
class Raw_Video : public Video_Source {
public:
    Raw_Video(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, int cancel_fd)
        : input_(path, "raw video"),
          name_(input_.name()),
          cancel_fd_(cancel_fd),
          width_(width),
          height_(height),
          wake_(eventfd(0, EFD_CLOEXEC)) {
        if (wake_.get() < 0) throw std::runtime_error(std::string("raw video: eventfd: ") + strerror(errno));
        line_ = size_t(width) * 4;
        frame_bytes_ = line_ * height;
        if (frame_bytes_ == 0) throw std::runtime_error("raw video: the frame size is empty");
        if (input_.seekable()) {
            const uint64_t bytes = input_.size();
            const uint64_t whole = bytes / frame_bytes_;
            const std::string holds = "raw video: " + name_ + " holds " + frames_text(bytes, frame_bytes_, width, height);
            if (bytes % frame_bytes_ != 0)
                throw std::runtime_error(holds + " more: its size is no whole number of frames of " +
                                         std::to_string(frame_bytes_) + " bytes");
            if (whole == 0) throw std::runtime_error(holds);
            if (frames > whole)
                throw std::runtime_error(holds + ", fewer than the " + std::to_string(frames) + " to export");
            count_ = frames ? frames : uint32_t(std::min<uint64_t>(whole, UINT32_MAX));
        } else {
            if (frames == 0)
                throw std::runtime_error("raw video: " + name_ + " is read as it arrives, so the number of frames "
                                         "to export must be given");
            count_ = frames;
        }
        const size_t slots = std::clamp<size_t>(kReadAheadBytes / frame_bytes_, 2, kReadAheadFrames);
        for (size_t i = 0; i < slots; ++i) {
            slots_.emplace_back(static_cast<uint8_t*>(aligned_alloc(64, (frame_bytes_ + 63) / 64 * 64)));
            if (!slots_.back()) throw std::runtime_error("raw video: no memory for the read-ahead of " + name_);
        }
        // The reader blocks every signal, so that they reach the host's thread.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        reader_ = std::thread([this] { read_ahead(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // Stops the reader wherever it waits: for a free slot, or for a pipe's
    // writer that neither writes nor closes.
    ~Raw_Video() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        released_cv_.notify_all();
        const uint64_t one = 1;
        const ssize_t woken = write(wake_.get(), &one, sizeof one);
        (void)woken;  // an eventfd takes the write; nothing is left to do if not
        reader_.join();
    }

    uint32_t frame_count() const override { return count_; }

    void frame(uint32_t index, uint32_t w, uint32_t h, bool, uint8_t* bgra) override {
        copy_out(index, w, h, false, bgra);
    }
    void frame_bottom_up(uint32_t index, uint32_t w, uint32_t h, bool, uint8_t* bgra) override {
        copy_out(index, w, h, true, bgra);
    }
    uint8_t* lend_bottom_up(uint32_t index, uint32_t w, uint32_t h, bool) override {
        if (w != width_ || h != height_) return nullptr;
        return slot(acquire(index));
    }

private:
    // At most four frames ahead, at most 64 MiB of them (but two at least),
    // so that a 2160p export holds one frame more than a synthetic one.
    static constexpr size_t kReadAheadFrames = 4;
    static constexpr size_t kReadAheadBytes = size_t(64) << 20;
    // The most one read takes: an enlarged pipe's buffer, and little enough
    // that the reader notices soon when the source closes.
    static constexpr size_t kReadChunk = size_t(1) << 20;
    static constexpr int kReadParts = 256;  // rows, or pieces of rows, per read

    struct Release {
        void operator()(uint8_t* p) const { free(p); }
    };

    uint8_t* slot(uint64_t frame) const { return slots_[frame % slots_.size()].get(); }

    // Frame index, whole in its slot and held by the host until release()
    // or the host's next call; a frame still held (lent) is released first.
    uint64_t acquire(uint32_t index) {
        if (index >= count_)
            throw std::runtime_error("raw video: frame " + std::to_string(index) + " asked of " + name_ +
                                     ", which gives " + std::to_string(count_));
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_) release(lock);
        if (index != taken_) {
            if (!input_.seekable())
                throw std::runtime_error("raw video: frame " + std::to_string(index) + " asked of " + name_ +
                                         " while its next frame is " + std::to_string(taken_) +
                                         ": a pipe is read only in order");
            // The reader drops what it holds and goes on from the frame asked.
            ++moves_;
            taken_ = read_ = index;
            filled_ = 0;
            ended_ = false;
            error_.clear();
            released_cv_.notify_one();
        }
        read_cv_.wait(lock, [&] { return read_ > taken_ || ended_ || !error_.empty(); });
        if (read_ == taken_) {
            if (!error_.empty()) throw std::runtime_error(error_);
            throw std::runtime_error("raw video: " + name_ + " ended after " +
                                     frames_text(read_ * frame_bytes_ + filled_, frame_bytes_, width_, height_) +
                                     ", of the " + std::to_string(count_) + " to export");
        }
        held_ = true;
        return taken_;
    }

    // The held frame's slot goes back to the reader.
    void release(std::unique_lock<std::mutex>&) {
        held_ = false;
        ++taken_;
        released_cv_.notify_one();
    }

    // The frame at w x h with its rows top-down or bottom-up: copied, or
    // for another size scaled by nearest neighbour; its slot is released at
    // once. Slots hold rows bottom-up.
    void copy_out(uint32_t index, uint32_t w, uint32_t h, bool bottom_up, uint8_t* bgra) {
        const uint8_t* const frame = slot(acquire(index));
        const size_t out_line = size_t(w) * 4;
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t sy = uint32_t(uint64_t(y) * height_ / h);
            const uint8_t* src = frame + size_t(height_ - 1 - sy) * line_;
            uint8_t* out = bgra + size_t(bottom_up ? h - 1 - y : y) * out_line;
            if (w == width_) {
                memcpy(out, src, line_);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) memcpy(out + size_t(x) * 4, src + size_t(uint64_t(x) * width_ / w) * 4, 4);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        release(lock);
    }

    // The reader thread: fills the slots ahead of the host until the frames
    // to export are read, the input ends or fails, or the source closes.
    void read_ahead() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            released_cv_.wait(lock, [&] {
                return stop_ || (!ended_ && error_.empty() && read_ < count_ && read_ - taken_ < slots_.size());
            });
            if (stop_) return;
            const uint64_t move = moves_, frame = read_, done = filled_;
            lock.unlock();
            const ssize_t got = read_rows(slot(frame), frame, done);
            const int read_errno = errno;
            lock.lock();
            if (stop_) return;
            if (move != moves_) continue;  // the host moved elsewhere in the file
            if (got < 0 && read_errno == ECANCELED) {
                error_ = "raw video: the export was cancelled while waiting for " + name_;
            } else if (got < 0) {
                error_ = "raw video: read error on " + name_ + ": " + strerror(read_errno);
            } else if (got == 0) {
                ended_ = true;
            } else if ((filled_ += size_t(got)) == frame_bytes_) {
                filled_ = 0;
                ++read_;
            } else {
                continue;
            }
            read_cv_.notify_one();
        }
    }

    // One read of frame's bytes from done on into its slot, row r of the
    // input into row height - 1 - r of the slot; the bytes read, 0 at the end
    // of the input (or when woken to close), -1 on an error.
    ssize_t read_rows(uint8_t* frame_slot, uint64_t frame, size_t done) {
        iovec parts[kReadParts];
        int n = 0;
        for (size_t at = done, left = std::min(kReadChunk, frame_bytes_ - done); left > 0 && n < kReadParts; ++n) {
            const size_t row = at / line_, x = at % line_, take = std::min(left, line_ - x);
            parts[n] = {frame_slot + (height_ - 1 - row) * line_ + x, take};
            at += take, left -= take;
        }
        if (input_.seekable()) {
            for (;;) {
                const ssize_t got = preadv(input_.fd(), parts, n, off_t(input_.base() + frame * frame_bytes_ + done));
                if (got < 0 && errno == EINTR) continue;
                return got;
            }
        }
        for (;;) {
            switch (wait_for_input(input_.fd(), wake_.get(), cancel_fd_)) {
            case Input_Wait::Readable: break;
            case Input_Wait::Woken: return 0;
            case Input_Wait::Cancelled: errno = ECANCELED; return -1;
            case Input_Wait::Failed: return -1;
            }
            const ssize_t got = readv(input_.fd(), parts, n);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return got;
        }
    }

    Input_File input_;  // frame 0 starts at its base
    const std::string name_;
    const int cancel_fd_;  // readable once the export is cancelled, or -1
    const uint32_t width_, height_;
    size_t line_ = 0, frame_bytes_ = 0;
    uint32_t count_ = 0;
    File_Descriptor wake_;  // the reader's wake-up
    std::vector<std::unique_ptr<uint8_t, Release>> slots_;

    // Frame taken_ is the host's next (held by it when held_); frames
    // [taken_, read_) are whole in their slots; the reader fills frame read_,
    // filled_ bytes of it so far, once its slot is free.
    std::mutex mutex_;
    std::condition_variable read_cv_, released_cv_;
    uint64_t taken_ = 0, read_ = 0;
    size_t filled_ = 0;
    bool held_ = false;
    uint64_t moves_ = 0;
    bool ended_ = false, stop_ = false;
    std::string error_;
    std::thread reader_;
};

// ---------------------------------------------------------------- sound

class Tone_Audio : public Audio_Source {
public:
    void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t rate,
                 float* const* planes) override {
        const int64_t gap = std::max<int64_t>(1, rate / 100);
        for (uint32_t c = 0; c < channels; ++c) {
            const double step = 2.0 * M_PI * 220.0 * (c + 2) / rate;
            for (uint32_t i = 0; i < count; ++i) {
                int64_t p = position + i;
                planes[c][i] = (p % rate) < gap ? 0.0f : float(0.5 * std::sin(step * double(p % rate)));
            }
        }
    }
};

// A sample of [-1, 1] as an integer of Bytes bytes: scaled by 2^(m - 1) for
// m bits, so that k / 2^(n - 1) read from an n-bit integer, n <= m, comes
// back as k x 2^(m - n), rounded half away from zero and clipped to
// [-2^(m - 1), 2^(m - 1) - 1]; not-a-number is 0.
template <int Bytes>
void convert_interleave(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    constexpr double scale = double(uint64_t(1) << (Bytes * 8 - 1));
    auto* o = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double v = double(planes[c][i]) * scale;
            const double clipped = v >= scale - 1 ? scale - 1 : v <= -scale ? -scale : v == v ? std::round(v) : 0.0;
            const uint64_t code = uint64_t(int64_t(clipped));
            for (int b = 0; b < Bytes; ++b) *o++ = uint8_t(code >> (8 * b));
        }
    }
}

}  // namespace

std::unique_ptr<Video_Source> make_synthetic_video() { return std::make_unique<Synthetic_Video>(); }

std::unique_ptr<Video_Source> make_raw_video(const std::string& path, uint32_t width, uint32_t height,
                                             uint32_t frames, int cancel_fd) {
    return std::make_unique<Raw_Video>(path, width, height, frames, cancel_fd);
}

size_t enlarge_pipe_buffer(int fd) {
    const int now = fcntl(fd, F_GETPIPE_SZ);
    if (now < 0) return 0;
    long largest = 1 << 20;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
    // A user over the system's soft limit of pipe pages may get less than
    // the largest: try halves down to the present size.
    for (long size = std::min<long>(largest, INT_MAX); size > now; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, int(size)) >= 0) break;
    return size_t(std::max(fcntl(fd, F_GETPIPE_SZ), now));
}

namespace {

void premultiply_row(uint8_t* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        if (p[3] == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
}

}  // namespace

void Video_Source::frame_bottom_up(uint32_t index, uint32_t width, uint32_t height, bool alpha_ramp, uint8_t* bgra) {
    frame(index, width, height, alpha_ramp, bgra);
    const size_t line = size_t(width) * 4;
    std::vector<uint8_t> swap(line);
    for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = bgra + size_t(top) * line;
        uint8_t* b = bgra + size_t(bottom) * line;
        memcpy(swap.data(), a, line);
        memcpy(a, b, line);
        memcpy(b, swap.data(), line);
    }
}

uint8_t* Video_Source::lend_bottom_up(uint32_t, uint32_t, uint32_t, bool) { return nullptr; }

uint8_t* render_host_frame_lent(Video_Source& source, uint32_t index, uint32_t width, uint32_t height,
                                bool alpha_ramp, bool premultiplied, uint8_t* out) {
    uint8_t* const lent = source.lend_bottom_up(index, width, height, alpha_ramp);
    if (!lent) {
        render_host_frame(source, index, width, height, alpha_ramp, premultiplied, width * 4, out);
        return out;
    }
    if (premultiplied)
        for (uint32_t r = 0; r < height; ++r) premultiply_row(lent + size_t(r) * width * 4, width);
    return lent;
}

void render_host_frame(Video_Source& source, uint32_t index, uint32_t width, uint32_t height,
                       bool alpha_ramp, bool premultiplied, uint32_t row_bytes, uint8_t* out) {
    if (width == 0 || height == 0) return;
    const size_t line = size_t(width) * 4;
    // Packed rows are rendered in place, so a large frame needs no second
    // frame of memory; padded rows go through one.
    if (row_bytes == line) {
        source.frame_bottom_up(index, width, height, alpha_ramp, out);
    } else {
        std::vector<uint8_t> top_down(line * height);
        source.frame(index, width, height, alpha_ramp, top_down.data());
        for (uint32_t r = 0; r < height; ++r) {
            uint8_t* dst = out + size_t(r) * row_bytes;
            memcpy(dst, top_down.data() + size_t(height - 1 - r) * line, line);
            memset(dst + line, 0, row_bytes - line);
        }
    }
    if (premultiplied)
        for (uint32_t r = 0; r < height; ++r) premultiply_row(out + size_t(r) * row_bytes, width);
}

std::unique_ptr<Audio_Source> make_tone_audio() { return std::make_unique<Tone_Audio>(); }

void convert_interleave_int16(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<2>(planes, out, channels, count);
}
void convert_interleave_int24(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<3>(planes, out, channels, count);
}
void convert_interleave_int32(const float* const* planes, void* out, uint32_t channels, uint32_t count) {
    convert_interleave<4>(planes, out, channels, count);
}
