// The host's raw-video source read directly, from regular files and from
// pipes fed by a writer thread: frames arrive whole and in order through the
// read-ahead's slots (each frame in several reads, one ending inside a row),
// a file's length is checked when it opens, a pipe that ends early or is
// asked out of order fails with a message, and closing the source mid-stream
// never waits for the pipe's writer.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "host_fixture.h"
#include "raw_frames.h"
#include "raw_video.h"
#include "test_files.h"
#include "wav_file.h"

namespace {

// 1100 x 300 frames: 1,320,000 bytes, more than the reader takes at once
// (1 MiB), whose first read ends 1376 bytes into row 238, so that the
// second starts inside a row; four fit in the read-ahead's slots.
constexpr uint32_t kWidth = 1100, kHeight = 300;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& frames, uint32_t index) {
    return {frames.begin() + ptrdiff_t(index * kFrameBytes), frames.begin() + ptrdiff_t((index + 1) * kFrameBytes)};
}

// The frame as asked (lent or drawn, its rows bottom-up), turned back
// top-down as the file holds it.
std::vector<uint8_t> read_frame(Video_Source& source, uint32_t index, uint32_t w = kWidth, uint32_t h = kHeight) {
    std::vector<uint8_t> room(size_t(w) * h * 4, 0xEE);
    const uint8_t* const bottom_up = source.frame(index, w, h, false, room.data());
    std::vector<uint8_t> top_down(room.size());
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(bottom_up + size_t(h - 1 - y) * w * 4, w * 4, top_down.begin() + ptrdiff_t(size_t(y) * w * 4));
    return top_down;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// A pipe whose writer thread writes the given bytes and then closes its end
// or, when hold_open, keeps it open without writing until told to stop; the
// source reads it through /dev/fd.
class Pipe_Writer {
public:
    explicit Pipe_Writer(std::vector<uint8_t> bytes, bool hold_open = false, bool endless = false) {
        signal(SIGPIPE, SIG_IGN);
        if (pipe(ends_) != 0) throw std::runtime_error("pipe");
        writer_ = std::thread([this, bytes = std::move(bytes), hold_open, endless] {
            for (bool more = true; more; more = endless) {
                for (size_t at = 0; more && at < bytes.size();) {
                    const ssize_t n = write(ends_[1], bytes.data() + at, bytes.size() - at);
                    more = n > 0;
                    at += size_t(std::max<ssize_t>(n, 0));
                }
                if (!more) break;
            }
            if (hold_open)
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            close(ends_[1]);
        });
    }
    ~Pipe_Writer() {
        stop_ = true;
        close(ends_[0]);  // a writer still writing gets EPIPE
        writer_.join();
    }
    std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }
    int read_end() const { return ends_[0]; }

private:
    int ends_[2];
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

TEST(RawVideo, FileFramesInAnyOrder) {
    const uint32_t n = 12;
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, n);
    const std::string path = test_path("frames.raw");
    write_file(path, frames);
    for (uint32_t asked : {0u, n, 5u}) {
        SCOPED_TRACE(testing::Message() << asked << " frames asked");
        auto source = make_raw_video(path, kWidth, kHeight, asked);
        const uint32_t count = asked ? asked : n;
        EXPECT_EQ(source->frame_count(), count);
        for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(read_frame(*source, i) == frame_of(frames, i)) << "frame " << i;
        for (uint32_t i : {3u, 1u, count - 1, 0u, 2u, 2u})
            ASSERT_TRUE(read_frame(*source, i) == frame_of(frames, i)) << "frame " << i << " out of order";
        EXPECT_NE(error_of([&] { read_frame(*source, count); }).find("gives " + std::to_string(count)),
                  std::string::npos);
    }
}

TEST(RawVideo, FileLengthIsCheckedWhenItOpens) {
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, 3);
    const std::string path = test_path("frames.raw");
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t asked;
        const char* message;  // empty: accepted
    } const cases[] = {
        {"one byte short of 3 frames", 3 * kFrameBytes - 1, 0, "holds 2 whole frames of 1100x300 and 1319999 bytes more"},
        {"one byte over 3 frames", 3 * kFrameBytes + 1, 0,
         "holds 3 whole frames of 1100x300 and 1 byte more: its size is no whole number of frames of 1320000 bytes"},
        {"exactly 3 frames", 3 * kFrameBytes, 0, ""},
        {"exactly 3 frames, 3 asked", 3 * kFrameBytes, 3, ""},
        {"3 frames, 4 asked", 3 * kFrameBytes, 4, "holds 3 whole frames of 1100x300, fewer than the 4 to export"},
        {"empty", 0, 0, "holds 0 whole frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(frames.begin(), frames.begin() + ptrdiff_t(std::min(c.bytes, frames.size())));
        bytes.resize(c.bytes, 7);
        write_file(path, bytes);
        const std::string error = error_of([&] { make_raw_video(path, kWidth, kHeight, c.asked); });
        if (*c.message)
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        else
            EXPECT_EQ(error, "no error");
    }
    EXPECT_NE(error_of([&] { make_raw_video(path + ".missing", kWidth, kHeight, 0); }).find("cannot open"),
              std::string::npos);
}

// The peak resident memory of this process so far, in bytes.
uint64_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;)
        if (word == "VmHWM:") {
            uint64_t kib = 0;
            status >> kib;
            return kib << 10;
        }
    return 0;
}

// Frames are read as they are asked for into the read-ahead's few slots, so
// that an input's length does not raise the memory: every frame of a 512 MiB
// file (sparse, so that it takes no room) read in order raises the peak by
// less than 64 MiB.
TEST(RawVideo, AFilesLengthDoesNotRaiseTheMemory) {
    constexpr uint32_t w = 256, h = 256, n = 2048;
    const std::string path = test_path("long.raw");
    write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), off_t(w) * h * 4 * n), 0);
    const uint64_t before = peak_resident_bytes();
    ASSERT_GT(before, 0u);
    {
        auto source = make_raw_video(path, w, h, 0);
        ASSERT_EQ(source->frame_count(), n);
        std::vector<uint8_t> room(size_t(w) * h * 4);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(source->frame(i, w, h, false, room.data())[7], 0) << i;
    }
    EXPECT_LT(peak_resident_bytes() - before, uint64_t(64) << 20);
}

TEST(RawVideo, PipeFramesInOrderThroughAnEnlargedBuffer) {
    const uint32_t n = 12;
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, n);
    Pipe_Writer writer(frames);
    auto source = make_raw_video(writer.path(), kWidth, kHeight, n);
    EXPECT_EQ(source->frame_count(), n);
    long largest = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
    if (largest > 65536) {
        EXPECT_GT(fcntl(writer.read_end(), F_GETPIPE_SZ), 65536) << "the pipe keeps its default buffer";
    }
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_TRUE(read_frame(*source, i) == frame_of(frames, i)) << "frame " << i;
}

TEST(RawVideo, PipeThatEndsEarlyOrIsAskedOutOfOrder) {
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, 3);
    struct Case {
        const char* name;
        size_t bytes;
        const char* message;
    } const cases[] = {
        {"ends after 3 whole frames", 3 * kFrameBytes, "ended after 3 whole frames of 1100x300, of the 4 to export"},
        {"ends inside frame 3", 2 * kFrameBytes + 100, "ended after 2 whole frames of 1100x300 and 100 bytes, of the 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe_Writer writer({frames.begin(), frames.begin() + ptrdiff_t(c.bytes)});
        auto source = make_raw_video(writer.path(), kWidth, kHeight, 4);
        const uint32_t whole = uint32_t(c.bytes / kFrameBytes);
        for (uint32_t i = 0; i < whole; ++i) ASSERT_TRUE(read_frame(*source, i) == frame_of(frames, i));
        const std::string error = error_of([&] { read_frame(*source, whole); });
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error_of([&] { read_frame(*source, whole); }), error) << "the end is final";
    }
    {
        SCOPED_TRACE("out of order");
        Pipe_Writer writer(frames);
        auto source = make_raw_video(writer.path(), kWidth, kHeight, 3);
        EXPECT_NE(error_of([&] { read_frame(*source, 1); }).find("frame 1 asked of " + writer.path() +
                                                                  " while its next frame is 0: a pipe is read only in order"),
                  std::string::npos);
        ASSERT_TRUE(read_frame(*source, 0) == frame_of(frames, 0)) << "a refused frame takes nothing from the pipe";
        EXPECT_NE(error_of([&] { read_frame(*source, 0); }).find("next frame is 1"), std::string::npos);
        ASSERT_TRUE(read_frame(*source, 1) == frame_of(frames, 1));
    }
    EXPECT_NE(error_of([&] { Pipe_Writer writer(frames); make_raw_video(writer.path(), kWidth, kHeight, 0); })
                  .find("number of frames to export must be given"),
              std::string::npos);
}

TEST(RawVideo, ClosingMidStreamDoesNotWaitForTheWriter) {
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, 4);
    struct Case {
        const char* name;
        bool hold_open, endless;
        uint32_t frames_read;
    } const cases[] = {
        {"a writer still feeding the pipe, the slots full", false, true, 0},
        {"a writer still feeding the pipe, part-way", false, true, 5},
        {"a writer that stalls with the pipe open", true, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe_Writer writer(frames, c.hold_open, c.endless);
        auto source = make_raw_video(writer.path(), kWidth, kHeight, 1000);
        for (uint32_t i = 0; i < c.frames_read; ++i) ASSERT_TRUE(read_frame(*source, i) == frame_of(frames, i % 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the reader fill the slots, or wait
        source.reset();
    }
}

TEST(RawVideo, NearestNeighbourOfAStreamedFrame) {
    const uint32_t n = 7;
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, n);
    const std::string path = test_path("frames.raw");
    write_file(path, frames);
    // The last at the file's width, whose rows are copied whole.
    const std::pair<uint32_t, uint32_t> sizes[] = {{150, 100}, {451, 317}, {300, 7}, {4, 200},
                                                   {640, 1}, {37, 400}, {kWidth, 151}};
    for (bool from_pipe : {false, true}) {
        Pipe_Writer writer(from_pipe ? frames : std::vector<uint8_t>{});
        auto source = make_raw_video(from_pipe ? writer.path() : path, kWidth, kHeight, n);
        for (uint32_t i = 0; i < n; ++i) {
            // Each frame at another size, so that the stream stays aligned
            // whatever rows a size skips.
            const auto [w, h] = sizes[i % std::size(sizes)];
            SCOPED_TRACE(testing::Message() << (from_pipe ? "pipe " : "file ") << "frame " << i << " at " << w << "x"
                                            << h);
            const std::vector<uint8_t> got = read_frame(*source, i, w, h);
            const std::vector<uint8_t> src = frame_of(frames, i);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const size_t sy = size_t(y) * kHeight / h, sx = size_t(x) * kWidth / w;
                    ASSERT_TRUE(std::equal(&got[(size_t(y) * w + x) * 4], &got[(size_t(y) * w + x) * 4 + 4],
                                           &src[(sy * kWidth + sx) * 4]))
                        << "x " << x << " y " << y;
                }
        }
    }
}

// Through the host: the frame the pipe cannot give fails the render loop,
// and the export with it, after the frames it did give.
TEST(RawVideo, APipeThatEndsEarlyFailsTheExport) {
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, 3);
    Pipe_Writer writer(frames);
    Host_Config config = quiet_config();
    config.width = kWidth, config.height = kHeight, config.frame_count = 4;
    config.raw_video_path = writer.path();
    Export_Request request;
    request.output_path = test_path("out.mov");
    request.export_audio = false;
    Export_Outcome outcome;
    testing::internal::CaptureStdout();
    {
        Stand_In_Host host(config);
        outcome = host.run_export(request);
    }
    testing::internal::GetCapturedStdout();
    unlink(request.output_path.c_str());
    EXPECT_EQ(outcome.export_result(), 3);
    EXPECT_EQ(outcome.frames_accepted, 3u);
    EXPECT_NE(outcome.source_error.find("ended after 3 whole frames of 1100x300, of the 4 to export"), std::string::npos)
        << outcome.source_error;
    EXPECT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
}

// Frames the source lends reach the movie exactly as frames the host copies
// into padded rows of its own or into a cached cycle do, premultiplied in
// place when asked.
TEST(RawVideo, LentFramesExportAsCopiedOnes) {
    const uint32_t n = 6;
    std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, n);
    for (size_t p = 0; p < frames.size() / 4; ++p) frames[p * 4 + 3] = uint8_t(p * 7 + p / kWidth * 3);
    const std::string raw = test_path("frames.raw");
    write_file(raw, frames);
    struct Case {
        const char* name;
        int32_t codec, premultiplied;
    } const cases[] = {{"hap", 1, 1}, {"hapa premultiplied", 2, 1}, {"hapa straight", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string movies[4];
        for (int run = 0; run < 4; ++run) {
            // Lent from a file; copied into padded rows from a file; from a
            // pipe; from a file into a cycle of every frame.
            Pipe_Writer writer(run == 2 ? frames : std::vector<uint8_t>{});
            Host_Config config = quiet_config();
            config.width = kWidth, config.height = kHeight, config.frame_count = n;
            config.raw_video_path = run == 2 ? writer.path() : raw;
            config.row_padding = run == 1 ? 12 : 0;
            config.frame_cache = run == 3 ? n : 0;
            Export_Request request;
            request.output_path = test_path("out" + std::to_string(run) + ".mov");
            request.export_audio = false;
            request.changes = {{"ADBEVideoCodec", int_param(c.codec)}, {"CheckboxPremult", int_param(c.premultiplied)}};
            Export_Outcome outcome;
            {
                Stand_In_Host host(config);
                outcome = host.run_export(request);
            }
            ASSERT_TRUE(outcome.ok()) << outcome.source_error;
            movies[run] = read_file(request.output_path);
            unlink(request.output_path.c_str());
        }
        EXPECT_GT(movies[0].size(), 0u);
        EXPECT_TRUE(movies[0] == movies[1]) << "lent frames differ from copied ones";
        EXPECT_TRUE(movies[2] == movies[1]) << "frames from a pipe differ from copied ones";
        EXPECT_TRUE(movies[3] == movies[1]) << "cached frames differ from copied ones";
    }
}

}  // namespace
