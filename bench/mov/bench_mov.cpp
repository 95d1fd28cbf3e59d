// Movie writer throughput: 4K Hap frames (DXT1 size, 4,147,208 bytes) with
// stereo 48 kHz 16-bit audio delivered after every frame, against
// dd-style sequential writes of the same number of bytes in the same run.
// Both go to files in the temporary folder ($TMPDIR, else /tmp) that are
// deleted afterwards. Each is timed until its file is closed, as dd times
// without conv=fsync; its bytes are then synced to the device, untimed, so
// that the write-back of one run does not slow the next.
//   bench_mov [--quick]   (2 GB, or 256 MB with --quick)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mov_writer_hl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t hap_4k_frame = 3840 / 4 * (2160 / 4) * 8 + 8;  // DXT1 blocks and the Hap header

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Wall time, and the processor time spent in the process and in the kernel
// on its behalf: the second is less disturbed by other work on the machine.
struct Timing {
    double wall = 1e30, cpu = 1e30;
};

struct Stopwatch {
    Clock::time_point wall0 = Clock::now();
    double cpu0 = cpu_seconds();
    Timing elapsed() const {
        return {std::chrono::duration<double>(Clock::now() - wall0).count(), cpu_seconds() - cpu0};
    }
};

void sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + path);
    ::close(fd);
}

// Returns the seconds taken and the file's size.
Timing write_movie(const std::string& path, uint64_t media_bytes, const std::vector<uint8_t>& frame,
                   const std::vector<uint8_t>& audio, uint64_t& file_size) {
    const Stopwatch watch;
    Mov_Writer_HL writer(path.c_str(), 3840, 2160, 24, 30000, 1001, "Hap1", 0, true, 0, false, 1.0f);
    writer.set_audio_tracks(1, 48000, 16, 2, false, 0);
    const uint32_t frames = uint32_t(media_bytes / frame.size());
    uint64_t samples_sent = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        writer.add_video_frame(frame.data(), uint32_t(frame.size()));
        const uint64_t due = uint64_t(i + 1) * 48000 * 1001 / 30000;
        writer.add_audio_samples(audio.data(), int64_t(due - samples_sent), 0);
        samples_sent = due;
    }
    writer.close();
    const Timing t = watch.elapsed();
    sync_file(path);
    file_size = std::filesystem::file_size(path);
    return t;
}

// The frame's bytes again and again, one write() per frame: what dd with a
// block of that size does.
Timing write_plain(const std::string& path, uint64_t bytes, const std::vector<uint8_t>& block) {
    const Stopwatch watch;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    for (uint64_t done = 0; done < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), bytes - done));
        const ssize_t w = ::write(fd, block.data(), n);
        if (w <= 0) throw std::runtime_error("write failed");
        done += uint64_t(w);
    }
    if (::close(fd) != 0) throw std::runtime_error("close failed");
    const Timing t = watch.elapsed();
    sync_file(path);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    const uint64_t media_bytes = quick ? (256ull << 20) : 2000000000ull;
    const int rounds = quick ? 4 : 5;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string movie_path = (dir / ("bench_mov_" + std::to_string(getpid()) + ".mov")).string();
    const std::string plain_path = (dir / ("bench_mov_" + std::to_string(getpid()) + ".dd")).string();

    std::vector<uint8_t> frame(hap_4k_frame);
    uint32_t x = 12345;
    for (uint8_t& b : frame) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> audio(4 * 48000, 0x11);

    Timing best_movie, best_plain;
    uint64_t file_size = 0;
    try {
        // Alternate the two so that both see the same state of the page cache.
        // The first movie only sizes the plain writes.
        write_movie(movie_path, media_bytes, frame, audio, file_size);
        std::filesystem::remove(movie_path);
        for (int r = 0; r < rounds; ++r) {
            const Timing plain = write_plain(plain_path, file_size, frame);
            std::filesystem::remove(plain_path);
            const Timing movie = write_movie(movie_path, media_bytes, frame, audio, file_size);
            std::filesystem::remove(movie_path);
            std::printf("  round %d: sequential %.3f s (cpu %.3f s), movie %.3f s (cpu %.3f s)\n", r + 1, plain.wall,
                        plain.cpu, movie.wall, movie.cpu);
            for (auto [best, t] : {std::pair{&best_plain, plain}, std::pair{&best_movie, movie}}) {
                best->wall = std::min(best->wall, t.wall);
                best->cpu = std::min(best->cpu, t.cpu);
            }
        }
    } catch (const std::exception& e) {
        std::filesystem::remove(movie_path);
        std::filesystem::remove(plain_path);
        std::fprintf(stderr, "bench_mov: %s\n", e.what());
        return 1;
    }

    const double mb = double(file_size) / 1e6;
    std::printf("movie of %.0f MB (4K Hap frames of %u bytes, stereo 48 kHz audio), best of %d\n", mb, hap_4k_frame,
                rounds);
    std::printf("                         wall          cpu\n");
    std::printf("  Mov_Writer_HL      %6.0f MB/s  %6.0f MB/s\n", mb / best_movie.wall, mb / best_movie.cpu);
    std::printf("  sequential write() %6.0f MB/s  %6.0f MB/s\n", mb / best_plain.wall, mb / best_plain.cpu);
    std::printf("  writer/sequential  %6.1f %%     %6.1f %%\n", 100.0 * best_plain.wall / best_movie.wall,
                100.0 * best_plain.cpu / best_movie.cpu);
    return 0;
}
