// Whole exports through the stand-in host, per codec and size, with frame
// threading on and off: frames per second and peak memory, beside the
// texture encoder's own throughput on all cores measured in the same run.
//   bench_exporter [--quick] [--plugin PATH] [--inputs]
//   (PATH: another build of the plug-in; --inputs: only the streamed inputs
//   and the sound)
//
// The host renders a small cycle of frames before the export's render loop
// and hands them over without any per-frame work; its rendering time is not
// counted (a real host renders on threads of its own). Each export runs in a
// child process, so that its peak resident memory is its own.
//
// Streamed inputs: the same export of photographs read from a raw file and
// from a pipe (cat FILE |), beside the synthetic sequence of the same size,
// each rendered or read frame by frame as orvel-export does, with the host's
// work counted; the pipe alone, cat FILE into a reader that discards; and
// both pictures cycled from memory, for what the exporter itself allows.
// Then the sound: the 1080p export of five minutes with a five-minute 5.1 WAV
// at 48 kHz, the same at 44.1 kHz, converted to the export's 48 kHz, and the
// 48 kHz WAV through a pipe (drained into a temporary file as it arrives),
// beside the export without sound: time and peak memory, which the WAV's
// length must not raise.
// Last, the largest frames the host takes (16384x16384 Hap Q Alpha, two
// frames): their peak memory beside half of the machine's, the bound of the
// exporter's frame ring.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_util.h"
#include "dxt_enc.h"
#include "frame_copy.h"
#include "hap_frame.h"
#include "host_files.h"
#include "processor_count.h"
#include "stand_in_host.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kCodecNames[] = {"", "HAP", "HAPA", "HAPQ", "HAPQA", "AlphaOnly(Luma)", "AlphaOnly(Alpha)",
                                   "HAPR(RGB)", "HAPR(RGBA)"};
const uint32_t kDxtCodecs[] = {0, DXTENC_DXT1, DXTENC_DXT5, DXTENC_YCOCG_DXT5, DXTENC_YCOCG_DXT5_ALPHA,
                               DXTENC_RGTC1_FROM_LUMA, DXTENC_RGTC1_FROM_ALPHA, DXTENC_BC7, DXTENC_BC7};
const uint32_t kHapCodecs[] = {0, HAP_Codec_HAP, HAP_Codec_HAPA, HAP_Codec_HAPQ, HAP_Codec_HAPQA,
                               HAP_Codec_HAPAlphaOnly, HAP_Codec_HAPAlphaOnly, HAP_Codec_HAPBC7, HAP_Codec_HAPBC7};
constexpr uint32_t kFrameCache = 8;  // distinct frames the host renders and cycles through
constexpr uint32_t kChunks = 8;      // the export's default chunk count
const char* const kChildFlag = "--export-case";
const char* const kInputChildFlag = "--input-case";
const char* const kLargestChildFlag = "--largest-case";
const char* const kSoundChildFlag = "--sound-case";

bool has_alpha(int32_t codec) { return codec == 2 || codec == 4 || codec == 6 || codec == 8; }

// Resident and peak resident bytes of this process.
size_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return size_t(std::stoull(line.substr(n))) * 1024;
    return 0;
}

struct Case {
    int32_t codec;
    int32_t quality;  // combo value
    uint32_t width, height, frames;
};

struct Export_Figures {
    bool ok;
    double fps;
    double peak_mib;      // the exporter's, without the host's frames
    double host_ms = 0;   // the host's rendering or reading per frame, on the export's thread
};

std::string g_plugin_path;  // empty: the plug-in built beside the benchmark

Host_Config bench_config(uint32_t width, uint32_t height, uint32_t frames) {
    Host_Config config;
    config.plugin_path = g_plugin_path;
    config.show_progress = false;
    config.width = width, config.height = height, config.frame_count = frames;
    return config;
}

struct Measured_Export {
    Export_Outcome outcome;
    double peak_mib;  // peak resident memory above the export's start
};

// One export in this process, without audio unless asked.
Measured_Export measure_export(const Host_Config& config, Export_Request request, bool audio = false) {
    request.output_path = "/tmp/orvel_bench_export_" + std::to_string(getpid()) + ".mov";
    request.export_audio = audio;
    Stand_In_Host host(config);
    host.load();
    const size_t before = status_bytes("VmRSS:");
    Measured_Export m{host.run_export(request), 0};
    m.peak_mib = (double(status_bytes("VmHWM:")) - double(before)) / (1 << 20);
    unlink(request.output_path.c_str());
    return m;
}

Export_Figures run_export(const Case& c, bool threading) {
    Host_Config config = bench_config(c.width, c.height, c.frames);
    config.frame_cache = kFrameCache;
    Export_Request request;
    request.changes = {{"ADBEVideoCodec", {}}, {"ComboboxQuality", {}}, {"checkboxFrameThreading", {}}};
    request.changes[0].value.int_value = c.codec;
    request.changes[1].value.int_value = c.quality;
    request.changes[2].value.int_value = threading;
    const Measured_Export m = measure_export(config, request);
    if (!m.outcome.ok()) return {false, 0, 0};
    const double seconds = m.outcome.export_seconds - m.outcome.host_render_seconds;
    const double cache = double(std::min(kFrameCache, c.frames)) * c.width * c.height * 4;
    return {true, c.frames / seconds, m.peak_mib - cache / (1 << 20)};
}

// This program again with args after its name, standard input from
// stdin_fd when it is not -1, so that no memory the benchmark has held and
// freed counts in the export's peak; not ok when it fails or dies.
Export_Figures run_apart(const std::vector<std::string>& args, int stdin_fd = -1) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {false, 0, 0};
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        if (stdin_fd >= 0) dup2(stdin_fd, STDIN_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        std::vector<char*> argv{const_cast<char*>("bench_exporter")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    Export_Figures figures{false, 0, 0};
    if (child > 0) {
        // The last line is the result; the exporter's own messages are shown
        // only when the export failed.
        FILE* in = fdopen(pipe_ends[0], "r");
        std::string messages;
        char line[512];
        while (in && fgets(line, sizeof line, in)) {
            int ok = 0;
            if (sscanf(line, "result %d %lf %lf %lf", &ok, &figures.fps, &figures.peak_mib, &figures.host_ms) == 4)
                figures.ok = ok != 0;
            else
                messages += std::string("  ") + line;
        }
        if (in) fclose(in);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) figures.ok = false;
        if (!figures.ok) fputs(messages.c_str(), stdout);
    } else {
        close(pipe_ends[0]);
    }
    return figures;
}

// The export of a case in a fresh process of its own.
Export_Figures run_export_apart(const Case& c, bool threading) {
    return run_apart({kChildFlag, std::to_string(c.codec), std::to_string(c.quality), std::to_string(c.width),
                      std::to_string(c.height), std::to_string(c.frames), std::to_string(threading), g_plugin_path});
}

// The texture encoder alone on every core: one frame at a time per thread,
// one band per frame, as the threaded export runs it, from the same cycle of
// frames the host hands over.
double encoder_fps(const Case& c, double seconds_budget) {
    const uint32_t threads = std::max<uint32_t>(1, available_processor_count());
    const bool alpha = has_alpha(c.codec);
    const uint8_t quality = (c.codec == 1 || c.codec == 2 || c.codec == 7 || c.codec == 8) ? uint8_t(c.quality + 1) : 1;
    DxtEnc context;
    memset(&context, 0, sizeof context);
    context.opaque_input = !alpha;
    if (init_dxt_encoder(&context, uint16_t(c.width), uint16_t(c.height), kDxtCodecs[c.codec], quality, 0,
                         PIX_FMT_BGRA8_BOTTOM_UP, PAD_REPLICATE, 1, SIMD_ALL) != 0)
        return 0;
    auto source = make_synthetic_video();
    std::vector<std::vector<uint8_t>> frames(kFrameCache);
    for (uint32_t i = 0; i < kFrameCache; ++i) {
        frames[i].resize(size_t(c.width) * c.height * 4);
        render_host_frame(*source, i, c.width, c.height, alpha, c.codec != 6, c.width * 4, frames[i].data());
    }
    const uint32_t out_size = get_encoded_texture_size(uint16_t(c.width), uint16_t(c.height), kDxtCodecs[c.codec],
                                                       PAD_REPLICATE);
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<uint8_t> out(out_size);
            for (uint32_t i = t; !stop; i += threads) {
                const uint8_t* const planes[4] = {frames[i % kFrameCache].data(), nullptr, nullptr, nullptr};
                const int64_t strides[4] = {int64_t(c.width) * 4, 0, 0, 0};
                dxt_encode_frame(&context, out.data(), planes, strides);
                ++done;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_budget));
    stop = true;
    for (auto& w : workers) w.join();
    return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The host's thread copies every frame into its slot before the slot's
// worker starts: with nothing else to do it could hand over at most this
// many frames a second (the slot's own copy function, on an idle machine;
// under the workers' load the copy is slower still).
double host_copy_bound_fps(uint32_t width, uint32_t height) {
    const size_t size = size_t(width) * height * 4;
    std::vector<uint8_t*> sources(kFrameCache);
    for (uint8_t*& s : sources) {
        s = static_cast<uint8_t*>(aligned_alloc(64, size));
        memset(s, 0x40, size);
    }
    uint8_t* destination = nullptr;
    aligned_buffer_alloc(&destination, 0, int64_t(size));
    memset(destination, 0, size);
    Frame_Copy_Functions copy;
    init_frame_copy(&copy, SIMD_VECTOR | SIMD_AVX | SIMD_AVX2);
    const int rounds = 64;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) copy_frame_buffer(&copy, destination, sources[size_t(i) % kFrameCache], size);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    aligned_buffer_free(&destination);
    for (uint8_t* s : sources) free(s);
    return rounds / seconds;
}

// What the slots hold by design: per slot the input copy (threaded only),
// the texture buffer and the worst-case Hap frame.
double slot_buffers_mib(const Case& c, bool threading) {
    const uint32_t slots = threading ? std::min<uint32_t>(128, std::max<uint32_t>(1, available_processor_count())) : 1;
    const double per_slot = (threading ? double(c.width) * c.height * 4 : 0) +
                            get_encoded_texture_size(uint16_t(c.width), uint16_t(c.height), kDxtCodecs[c.codec],
                                                     PAD_REPLICATE) +
                            get_hap_frame_max_size(c.width, c.height, kHapCodecs[c.codec], kChunks);
    return slots * per_slot / (1 << 20);
}

// ---------------------------------------------------------------- streamed input

// The cached inputs render their first frames before the loop and cycle
// them, as in the codec table: the exporter's own rate on each picture, so
// that the host's work and the pictures' cost to the encoder can be told apart.
enum class Input { Synthetic, File, Pipe, Synthetic_Cached, Photos_Cached };
const char* const kInputNames[] = {"synthetic", "file", "pipe", "synth. cached", "photos cached"};

// In the child: the default export (HAP, fast, no audio) of frames of the
// input, the host's rendering and reading included; its peak counts the
// host's read-ahead.
Export_Figures run_input_export(Input input, uint32_t width, uint32_t height, uint32_t frames,
                                const std::string& raw_path) {
    Host_Config config = bench_config(width, height, frames);
    if (input == Input::File || input == Input::Photos_Cached) config.raw_video_path = raw_path;
    if (input == Input::Pipe) config.raw_video_path = "-";
    if (input == Input::Synthetic_Cached || input == Input::Photos_Cached) config.frame_cache = kFrameCache;
    const Measured_Export m = measure_export(config, {});
    if (!m.outcome.ok()) return {false, 0, 0};
    return {true, frames / m.outcome.export_seconds, m.peak_mib, 1000 * m.outcome.host_render_seconds / frames};
}

// cat FILE, its standard output the write end of a new pipe; the read end
// is returned (-1 on failure) and the child's id stored.
int spawn_cat(const std::string& path, pid_t& cat) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    cat = fork();
    if (cat == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    if (cat < 0) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

Export_Figures run_input_apart(Input input, uint32_t width, uint32_t height, uint32_t frames, const std::string& raw) {
    const std::vector<std::string> args{kInputChildFlag,        std::to_string(int(input)), std::to_string(width),
                                        std::to_string(height), std::to_string(frames),     raw,
                                        g_plugin_path};
    if (input != Input::Pipe) return run_apart(args);
    pid_t cat = -1;
    const int in = spawn_cat(raw, cat);
    if (in < 0) return {false, 0, 0};
    const Export_Figures figures = run_apart(args, in);
    close(in);
    waitpid(cat, nullptr, 0);
    return figures;
}

// The pipe alone: cat FILE into this process, which enlarges the pipe's
// buffer as the host does and discards what it reads; frames per second.
double pipe_alone_fps(const std::string& raw, size_t frame_bytes) {
    const auto start = Clock::now();
    pid_t cat = -1;
    const int in = spawn_cat(raw, cat);
    if (in < 0) return 0;
    enlarge_pipe_buffer(in);
    std::vector<uint8_t> buffer(size_t(1) << 20);
    uint64_t bytes = 0;
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes += uint64_t(n);
    }
    close(in);
    waitpid(cat, nullptr, 0);
    return double(bytes) / double(frame_bytes) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The photographs' first frames of width x height in a raw BGRA file.
bool write_photo_frames(const std::string& path, uint32_t width, uint32_t height, uint32_t frames) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const Photo_Frames source(width, height);
    std::vector<uint8_t> frame(source.frame_bytes());
    bool ok = true;
    for (uint32_t i = 0; i < frames && ok; ++i) {
        source.frame(i, frame.data());
        ok = fwrite(frame.data(), 1, frame.size(), f) == frame.size();
    }
    return fclose(f) == 0 && ok;
}

// The three inputs at each size, several rounds taken in turn so that a
// change in the machine's load weighs on all alike; the best frame rate of
// each and its largest peak.
void run_streamed_inputs(bool quick) {
    const uint32_t rounds = quick ? 1 : 5;
    printf("\nstreamed input: HAP fast, frame threading, no audio; photographs from a raw file and from a pipe\n"
           "(cat FILE |) beside the synthetic sequence, every frame rendered or read by the host during the\n"
           "export; best of %u rounds; peak = the export process's peak resident memory above its start;\n"
           "host ms = the host's rendering or waiting for the reader, per frame\n",
           rounds);
    printf("%-9s %6s | %-13s %8s %8s %7s | %s\n", "size", "frames", "input", "fps", "peak MiB", "host ms", "aim");
    for (auto [w, h, frames] : {std::tuple{1920u, 1080u, quick ? 48u : 200u}, {3840u, 2160u, quick ? 12u : 200u}}) {
        const std::string raw = "/tmp/orvel_bench_frames_" + std::to_string(getpid()) + ".raw";
        if (!write_photo_frames(raw, w, h, frames)) {
            printf("%ux%u: cannot write %s\n", w, h, raw.c_str());
            unlink(raw.c_str());
            continue;
        }
        Export_Figures best[5] = {};
        double pipe_fps = 0;
        bool ok = true;
        for (uint32_t r = 0; r < rounds && ok; ++r) {
            for (Input input :
                 {Input::Synthetic, Input::File, Input::Pipe, Input::Synthetic_Cached, Input::Photos_Cached}) {
                const Export_Figures f = run_input_apart(input, w, h, frames, raw);
                Export_Figures& b = best[int(input)];
                ok = ok && f.ok;
                if (f.fps > b.fps) b.fps = f.fps, b.host_ms = f.host_ms;
                b.peak_mib = std::max(b.peak_mib, f.peak_mib);
            }
            pipe_fps = std::max(pipe_fps, pipe_alone_fps(raw, size_t(w) * h * 4));
        }
        unlink(raw.c_str());
        char size[16];
        snprintf(size, sizeof size, "%ux%u", w, h);
        if (!ok) {
            printf("%-9s %6u | export failed\n", size, frames);
            continue;
        }
        const Export_Figures& synthetic = best[0];
        const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
        printf("%-9s %6u | %-13s %8.1f %8.1f %7.2f |\n", size, frames, kInputNames[0], synthetic.fps, synthetic.peak_mib,
               synthetic.host_ms);
        for (Input input : {Input::File, Input::Pipe}) {
            const Export_Figures& f = best[int(input)];
            const double bound = input == Input::File ? synthetic.fps : std::min(synthetic.fps, pipe_fps);
            const double extra = f.peak_mib - synthetic.peak_mib;
            printf("%-9s %6u | %-13s %8.1f %8.1f %7.2f | fps %3.0f%% of %s %.1f (90%%: %s), %3.0f%% of photos cached; "
                   "peak %+.1f MiB (64: %s)\n",
                   size, frames, kInputNames[int(input)], f.fps, f.peak_mib, f.host_ms, 100 * f.fps / bound,
                   input == Input::File || synthetic.fps <= pipe_fps ? "synthetic" : "pipe alone", bound,
                   verdict(f.fps >= 0.9 * bound), 100 * f.fps / best[4].fps, extra, verdict(extra <= 64));
        }
        printf("%-9s %6u | %-13s %8.1f %8s %7s | cat FILE into a reader that discards, %.2f GB/s\n", size, frames,
               "pipe alone", pipe_fps, "", "", pipe_fps * w * h * 4 / 1e9);
        for (Input input : {Input::Synthetic_Cached, Input::Photos_Cached})
            printf("%-9s %6u | %-13s %8.1f %8.1f %7s | %u frames rendered before the loop and cycled\n", size, frames,
                   kInputNames[int(input)], best[int(input)].fps, best[int(input)].peak_mib, "", kFrameCache);
        fflush(stdout);
    }
}

// In the child: two synthetic 16384x16384 frames exported as Hap Q Alpha
// with frame threading, rendered by the host frame by frame.
Export_Figures run_largest_export() {
    Host_Config config = bench_config(16384, 16384, 2);
    Export_Request request;
    request.changes = {{"ADBEVideoCodec", {}}};
    request.changes[0].value.int_value = 4;
    const Measured_Export m = measure_export(config, request);
    if (!m.outcome.ok()) return {false, 0, 0};
    return {true, 2 / m.outcome.export_seconds, m.peak_mib};
}

void run_largest_frames() {
    const double half_mib = double(physical_memory_bytes()) / 2 / (1 << 20);
    printf("\nlargest frames: 16384x16384 HAPQA fast, frame threading, 2 frames, %u processors; the peak includes\n"
           "the host's frame\n",
           available_processor_count());
    const Export_Figures f = run_apart({kLargestChildFlag, g_plugin_path});
    if (!f.ok) {
        printf("16384x16384: export failed\n");
        return;
    }
    printf("16384x16384 %6u frames | %8.2f fps %9.1f peak MiB | half of the memory %.1f MiB (under it: %s)\n", 2u, f.fps,
           f.peak_mib, half_mib, f.peak_mib < half_mib ? "met" : "MISSED");
    fflush(stdout);
}

// ---------------------------------------------------------------- sound

constexpr uint32_t kSoundChannels = 6;

// seconds of 16-bit 5.1 sound at rate, a tone per channel, written a second
// at a time.
bool write_tone_wav(const std::string& path, uint32_t rate, uint32_t seconds) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t block = kSoundChannels * 2, data = rate * seconds * block;
    uint8_t head[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                        kSoundChannels, 0};
    const auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) head[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    put(4, 36 + data, 4);
    put(24, rate, 4);
    put(28, rate * block, 4);
    put(32, block, 2);
    put(34, 16, 2);
    memcpy(head + 36, "data", 4);
    put(40, data, 4);
    std::vector<int16_t> second(size_t(rate) * kSoundChannels);
    for (uint32_t i = 0; i < rate; ++i)
        for (uint32_t c = 0; c < kSoundChannels; ++c)
            second[size_t(i) * kSoundChannels + c] = int16_t(12000 * std::sin(2 * M_PI * 220.0 * (c + 2) * i / rate));
    bool ok = fwrite(head, 1, sizeof head, f) == sizeof head;
    for (uint32_t s = 0; s < seconds && ok; ++s) ok = fwrite(second.data(), 2, second.size(), f) == second.size();
    return fclose(f) == 0 && ok;
}

// In the child: HAP fast at 1080p of frames cycled from memory, with the WAV
// (if any; "-": standard input) exported at 48 kHz in 5.1. A streamed WAV is
// drained beside the movie, in /tmp.
Export_Figures run_sound_export(uint32_t frames, const std::string& wav) {
    Host_Config config = bench_config(1920, 1080, frames);
    config.frame_cache = kFrameCache;
    config.wav_path = wav;
    const File_Descriptor folder(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) config.spill_folder_fd = folder.get();
    Export_Request request;
    request.changes = {{"AudioSampleRate", {}}, {"AudioChannels", {}}};
    request.changes[0].value.int_value = 48000;
    request.changes[1].value.int_value = 2;  // 5.1
    const Measured_Export m = measure_export(config, request, !wav.empty());
    if (!m.outcome.ok()) return {false, 0, 0};
    return {true, frames / m.outcome.export_seconds, m.peak_mib};
}

// The three exports, several rounds taken in turn; the best time of each and
// its largest peak.
void run_sound(bool quick) {
    const uint32_t seconds = quick ? 30 : 300, frames = seconds * 25, rounds = quick ? 1 : 5;
    const std::string stem = "/tmp/orvel_bench_sound_" + std::to_string(getpid());
    const std::string wav48 = stem + "_48000.wav", wav44 = stem + "_44100.wav";
    printf("\nsound: HAP fast at 1920x1080, frame threading, %u frames (%u s at 25 fps) cycled from memory, with\n"
           "a %u s 5.1 WAV of 16-bit samples exported at 48 kHz; best of %u rounds; peak = the export process's\n"
           "peak resident memory above its start\n",
           frames, seconds, seconds, rounds);
    if (!write_tone_wav(wav48, 48000, seconds) || !write_tone_wav(wav44, 44100, seconds)) {
        printf("cannot write the WAVs at %s\n", stem.c_str());
        unlink(wav48.c_str());
        unlink(wav44.c_str());
        return;
    }
    const char* const names[] = {"no sound", "WAV at 48 kHz", "WAV at 44.1 kHz, converted", "WAV at 48 kHz, piped"};
    const std::string wavs[] = {"", wav48, wav44, "-"};
    double best[4] = {0, 0, 0, 0}, peak[4] = {0, 0, 0, 0};
    bool ok = true;
    for (uint32_t r = 0; r < rounds && ok; ++r) {
        for (int i = 0; i < 4 && ok; ++i) {
            // Each export starts without the last one's movie waiting to be
            // written back, which would weigh on it at random.
            sync();
            // The piped WAV is the 48 kHz file through cat, drained as it arrives.
            pid_t cat = -1;
            const int in = i == 3 ? spawn_cat(wav48, cat) : -1;
            const Export_Figures f = run_apart({kSoundChildFlag, std::to_string(frames), wavs[i], g_plugin_path}, in);
            if (in >= 0) {
                close(in);
                waitpid(cat, nullptr, 0);
            }
            ok = f.ok;
            const double s = f.ok ? frames / f.fps : 0;
            if (best[i] == 0 || s < best[i]) best[i] = s;
            peak[i] = std::max(peak[i], f.peak_mib);
        }
    }
    unlink(wav48.c_str());
    unlink(wav44.c_str());
    if (!ok) {
        printf("export failed\n");
        return;
    }
    printf("%-27s %8s %9s |\n", "sound", "seconds", "peak MiB");
    for (int i = 0; i < 4; ++i) {
        printf("%-27s %8.2f %9.1f |", names[i], best[i], peak[i]);
        if (i == 1) printf(" sound %+.2f s, peak %+.1f MiB on no sound", best[1] - best[0], peak[1] - peak[0]);
        if (i == 2)
            printf(" %+.1f%% time on the 48 kHz WAV's export (10%%: %s), peak %+.1f MiB", 100 * (best[2] / best[1] - 1),
                   best[2] <= 1.1 * best[1] ? "met" : "MISSED", peak[2] - peak[1]);
        if (i == 3) printf(" %+.2f s, peak %+.1f MiB on the same WAV from its file", best[3] - best[1], peak[3] - peak[1]);
        printf("\n");
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kLargestChildFlag) {
        g_plugin_path = argv[2];
        const Export_Figures f = run_largest_export();
        printf("result %d %.6f %.6f %.6f\n", f.ok ? 1 : 0, f.fps, f.peak_mib, f.host_ms);
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == kSoundChildFlag) {
        g_plugin_path = argv[4];
        const Export_Figures f = run_sound_export(uint32_t(atoi(argv[2])), argv[3]);
        printf("result %d %.6f %.6f %.6f\n", f.ok ? 1 : 0, f.fps, f.peak_mib, f.host_ms);
        return 0;
    }
    if (argc == 8 && std::string(argv[1]) == kInputChildFlag) {
        g_plugin_path = argv[7];
        const Export_Figures f = run_input_export(Input(atoi(argv[2])), uint32_t(atoi(argv[3])),
                                                  uint32_t(atoi(argv[4])), uint32_t(atoi(argv[5])), argv[6]);
        printf("result %d %.6f %.6f %.6f\n", f.ok ? 1 : 0, f.fps, f.peak_mib, f.host_ms);
        return 0;
    }
    if (argc == 9 && std::string(argv[1]) == kChildFlag) {
        g_plugin_path = argv[8];
        const Case c{atoi(argv[2]), atoi(argv[3]), uint32_t(atoi(argv[4])), uint32_t(atoi(argv[5])),
                     uint32_t(atoi(argv[6]))};
        const Export_Figures f = run_export(c, atoi(argv[7]) != 0);
        printf("result %d %.6f %.6f %.6f\n", f.ok ? 1 : 0, f.fps, f.peak_mib, f.host_ms);
        return 0;
    }
    bool quick = false, inputs_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--plugin" && i + 1 < argc) {
            g_plugin_path = argv[++i];
        } else if (a == "--inputs") {
            inputs_only = true;
        } else {
            fprintf(stderr, "usage: bench_exporter [--quick] [--plugin PATH] [--inputs]\n");
            return 2;
        }
    }
    if (inputs_only) {
        run_streamed_inputs(quick);
        run_sound(quick);
        run_largest_frames();
        return 0;
    }
    std::vector<Case> cases;
    const uint32_t hd_frames = quick ? 96 : 600, uhd_frames = quick ? 24 : 200;
    const std::vector<int32_t> codecs = quick ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto [w, h, n] : {std::tuple{1920u, 1080u, hd_frames}, {3840u, 2160u, uhd_frames}}) {
        for (int32_t codec : codecs) cases.push_back({codec, 0, w, h, n});
        cases.push_back({1, 1, w, h, n});  // DXT1 at quality 2 (Normal)
        if (quick) break;
    }

    printf("exporter: %u processors available; %u distinct frames rendered before each export and cycled\n",
           available_processor_count(), kFrameCache);
    printf("%-16s %-9s %-1s | %8s | %8s %4s %7s %7s | %8s %4s %7s %7s\n", "", "", "", "encoder", "threaded", "",
           "peak", "slots", "1 slot", "", "peak", "slots");
    printf("%-16s %-9s %-1s | %8s | %8s %4s %7s %7s | %8s %4s %7s %7s\n", "codec", "size", "q", "fps", "fps", "%enc",
           "MiB", "MiB", "fps", "%enc", "MiB", "MiB");
    uint32_t copy_bound_width = 0;
    for (const Case& c : cases) {
        if (c.width != copy_bound_width) {
            copy_bound_width = c.width;
            printf("%ux%u: the host's frame copy alone allows at most %.0f frames/s\n", c.width, c.height,
                   host_copy_bound_fps(c.width, c.height));
        }
        // The encoder is measured before and after the threaded export, and
        // the two figures averaged, so that a change in the machine's load
        // during the case weighs on both sides alike.
        const double budget = quick ? 0.4 : 1.5;
        const double encoder_before = encoder_fps(c, budget);
        const Export_Figures threaded = run_export_apart(c, true);
        const double encoder_after = encoder_fps(c, budget);
        const Export_Figures single = run_export_apart(c, false);
        const double encoder = (encoder_before + encoder_after) / 2;
        char size[16];
        snprintf(size, sizeof size, "%ux%u", c.width, c.height);
        const auto share = [&](const Export_Figures& f) { return encoder > 0 ? 100 * f.fps / encoder : 0; };
        if (encoder == 0 || !threaded.ok || !single.ok) {
            printf("%-16s %-9s %-1d | %s\n", kCodecNames[c.codec], size, c.quality + 1,
                   encoder == 0 ? "not available in this build" : "export failed");
            continue;
        }
        printf("%-16s %-9s %-1d | %8.1f | %8.1f %3.0f%% %7.1f %7.1f | %8.1f %3.0f%% %7.1f %7.1f\n",
               kCodecNames[c.codec], size, c.quality + 1, encoder, threaded.fps, share(threaded), threaded.peak_mib,
               slot_buffers_mib(c, true), single.fps, share(single), single.peak_mib, slot_buffers_mib(c, false));
        fflush(stdout);
    }
    run_streamed_inputs(quick);
    run_sound(quick);
    return 0;
}
