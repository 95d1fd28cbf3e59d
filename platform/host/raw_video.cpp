// The host's raw-video source: BGRA frames from a file or a pipe, read
// ahead in order by a thread of its own into a few frame slots.

#include "raw_video.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host_files.h"
#include "host_words.h"

namespace {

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
    Raw_Video(const std::string& path, uint32_t width, uint32_t height, uint32_t frames, int cancel_fd,
              Frame_Wait on_wait)
        : input_(path, "raw video"),
          cancel_fd_(cancel_fd),
          on_wait_(std::move(on_wait)),
          width_(width),
          height_(height),
          wake_("raw video") {
        line_ = size_t(width) * 4;
        frame_bytes_ = line_ * height;
        if (frame_bytes_ == 0) throw std::runtime_error("raw video: the frame size is empty");
        if (input_.seekable()) {
            const uint64_t bytes = input_.size();
            const uint64_t whole = bytes / frame_bytes_;
            const std::string holds = "raw video: " + input_.name() + " holds " + frames_text(bytes, frame_bytes_, width, height);
            if (bytes % frame_bytes_ != 0)
                throw std::runtime_error(holds + " more: its size is no whole number of frames of " +
                                         std::to_string(frame_bytes_) + " bytes");
            if (whole == 0) throw std::runtime_error(holds);
            if (frames > whole)
                throw std::runtime_error(holds + ", fewer than the " + std::to_string(frames) + " to export");
            count_ = frames ? frames : uint32_t(std::min<uint64_t>(whole, UINT32_MAX));
        } else {
            if (frames == 0)
                throw std::runtime_error("raw video: " + input_.name() + " is read as it arrives, so the number of frames "
                                         "to export must be given");
            count_ = frames;
        }
        const size_t slots = std::clamp<size_t>(kReadAheadBytes / frame_bytes_, 2, kReadAheadFrames);
        for (size_t i = 0; i < slots; ++i) {
            slots_.emplace_back(static_cast<uint8_t*>(aligned_alloc(64, (frame_bytes_ + 63) / 64 * 64)));
            if (!slots_.back()) throw std::runtime_error("raw video: no memory for the read-ahead of " + input_.name());
        }
        reader_ = std::thread([this] { read_ahead(); });
    }

    // Stops the reader wherever it waits: for a free slot, or for a pipe's
    // writer that neither writes nor closes.
    ~Raw_Video() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        released_cv_.notify_all();
        wake_.wake();
        reader_.join();
    }

    uint32_t frame_count() const override { return count_; }

    // At the file's size the frame's slot is lent, held until the next
    // call; at another it is drawn into room and its slot released at once.
    uint8_t* frame(uint32_t index, uint32_t w, uint32_t h, bool, uint8_t* room) override {
        uint8_t* const frame = slot(acquire(index));
        if (w == width_ && h == height_) return frame;
        scale(frame, w, h, room);
        std::unique_lock<std::mutex> lock(mutex_);
        release(lock);
        return room;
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
            throw std::runtime_error("raw video: frame " + std::to_string(index) + " asked of " + input_.name() +
                                     ", which gives " + std::to_string(count_));
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_) release(lock);
        if (index != taken_) {
            if (!input_.seekable())
                throw std::runtime_error("raw video: frame " + std::to_string(index) + " asked of " + input_.name() +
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
        // A long wait is told to on_wait_ each step, without the lock, which the reader takes meanwhile.
        const auto come = [&] { return read_ > taken_ || ended_ || !error_.empty(); };
        const auto step = std::chrono::seconds(kLongFrameWaitSeconds);
        for (int waited = 0; !read_cv_.wait_for(lock, step, come);) {
            waited += kLongFrameWaitSeconds;
            if (!on_wait_) continue;
            lock.unlock();
            on_wait_(std::to_string(waited) + " s for frame " + std::to_string(index) + " of " + input_.name());
            lock.lock();
        }
        if (read_ == taken_) {
            if (!error_.empty()) throw std::runtime_error(error_);
            throw std::runtime_error("raw video: " + input_.name() + " ended after " +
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

    // The slot's frame at w x h in bgra by the nearest source pixel, rows
    // bottom-up in both.
    void scale(const uint8_t* frame, uint32_t w, uint32_t h, uint8_t* bgra) const {
        const size_t out_line = size_t(w) * 4;
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t sy = uint32_t(uint64_t(y) * height_ / h);
            const uint8_t* src = frame + size_t(height_ - 1 - sy) * line_;
            uint8_t* out = bgra + size_t(h - 1 - y) * out_line;
            if (w == width_) {
                memcpy(out, src, line_);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) memcpy(out + size_t(x) * 4, src + size_t(uint64_t(x) * width_ / w) * 4, 4);
        }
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
            const Input_Read got = read_rows(slot(frame), frame, done);
            lock.lock();
            if (stop_) return;
            if (move != moves_) continue;  // the host moved elsewhere in the file
            if (got.failed()) {
                error_ = input_.failure(got);
            } else if (got.bytes == 0) {
                ended_ = true;
            } else if ((filled_ += size_t(got.bytes)) == frame_bytes_) {
                filled_ = 0;
                ++read_;
            } else {
                continue;
            }
            read_cv_.notify_one();
        }
    }

    // One read of frame's bytes from done on into its slot, row r of the
    // input into row height - 1 - r of the slot (a wake-up to close reads
    // nothing, as the input's end does).
    Input_Read read_rows(uint8_t* frame_slot, uint64_t frame, size_t done) {
        iovec parts[kReadParts];
        int n = 0;
        for (size_t at = done, left = std::min(kReadChunk, frame_bytes_ - done); left > 0 && n < kReadParts; ++n) {
            const size_t row = at / line_, x = at % line_, take = std::min(left, line_ - x);
            parts[n] = {frame_slot + (height_ - 1 - row) * line_ + x, take};
            at += take, left -= take;
        }
        return input_.read(frame * frame_bytes_ + done, parts, n, wake_.fd(), cancel_fd_);
    }

    Input_File input_;  // frame 0 starts at its base
    const int cancel_fd_;  // readable once the export is cancelled, or -1
    const Frame_Wait on_wait_;
    const uint32_t width_, height_;
    size_t line_ = 0, frame_bytes_ = 0;
    uint32_t count_ = 0;
    Wake_Event wake_;  // the reader's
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

}  // namespace

std::unique_ptr<Video_Source> make_raw_video(const std::string& path, uint32_t width, uint32_t height,
                                             uint32_t frames, int cancel_fd, Frame_Wait on_wait) {
    return std::make_unique<Raw_Video>(path, width, height, frames, cancel_fd, std::move(on_wait));
}
