// Whole exports through the stand-in host, per codec and size, with frame
// threading on and off: frames per second and peak memory, beside the
// texture encoder's own throughput on all cores measured in the same run.
//   bench_exporter [--quick]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dxt_enc.h"
#include "hap_frame.h"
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

size_t resident_bytes() {
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// The largest resident size seen while it runs, sampled every millisecond.
class Peak_Memory {
public:
    Peak_Memory() : peak_(resident_bytes()), thread_([this] {
        while (!stop_) {
            size_t now = resident_bytes();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    size_t stop() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> peak_;
    std::thread thread_;
};

struct Case {
    int32_t codec;
    int32_t quality;  // combo value
    uint32_t width, height, frames;
};

struct Export_Figures {
    double fps;
    double peak_mib;
};

Export_Figures run_export(const Case& c, bool threading) {
    Host_Config config;
    config.show_progress = false;
    config.width = c.width, config.height = c.height, config.frame_count = c.frames;
    config.frame_cache = kFrameCache;
    Export_Request request;
    request.output_path = "/tmp/orvel_bench_export.mov";
    request.export_audio = false;
    request.changes = {{"ADBEVideoCodec", {}}, {"ComboboxQuality", {}}, {"checkboxFrameThreading", {}}};
    request.changes[0].value.int_value = c.codec;
    request.changes[1].value.int_value = c.quality;
    request.changes[2].value.int_value = threading;
    Stand_In_Host host(config);
    host.load();
    const size_t before = resident_bytes();
    Peak_Memory peak;
    const auto start = Clock::now();
    Export_Outcome outcome = host.run_export(request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t top = peak.stop();
    unlink(request.output_path.c_str());
    if (!outcome.ok()) {
        fprintf(stderr, "export of %s failed (host result %d)\n", kCodecNames[c.codec], outcome.export_result);
        return {0, 0};
    }
    const double cache = double(kFrameCache) * c.width * c.height * 4;
    return {c.frames / seconds, (double(top > before ? top - before : 0) - cache) / (1 << 20)};
}

// The texture encoder alone on every core: one frame at a time per thread,
// one band per frame, as the threaded export runs it.
double encoder_fps(const Case& c, double seconds_budget) {
    const uint32_t threads = std::max<uint32_t>(1, available_processor_count());
    const bool alpha = c.codec == 2 || c.codec == 4 || c.codec == 6 || c.codec == 8;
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

// What the slots hold by design: per slot the input copy, the texture buffer
// and the worst-case Hap frame.
double slot_buffers_mib(const Case& c, bool threading) {
    const uint32_t slots = threading ? std::min<uint32_t>(128, std::max<uint32_t>(1, available_processor_count())) : 1;
    const double per_slot = (threading ? double(c.width) * c.height * 4 : 0) +
                            get_encoded_texture_size(uint16_t(c.width), uint16_t(c.height), kDxtCodecs[c.codec],
                                                     PAD_REPLICATE) +
                            get_hap_frame_max_size(c.width, c.height, kHapCodecs[c.codec], 8);
    return slots * per_slot / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::vector<Case> cases;
    const uint32_t hd_frames = quick ? 48 : 600, uhd_frames = quick ? 12 : 200;
    const std::vector<int32_t> codecs = quick ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8};
    for (auto [w, h, n] : {std::tuple{1920u, 1080u, hd_frames}, {3840u, 2160u, uhd_frames}}) {
        for (int32_t codec : codecs) cases.push_back({codec, 0, w, h, n});
        cases.push_back({1, 1, w, h, n});  // DXT1 at quality 2 (Normal)
        if (quick) break;
    }

    printf("exporter: %u processors available; frames rendered once and cycled (%u distinct)\n",
           available_processor_count(), kFrameCache);
    printf("%-18s %-9s %-3s | %11s | %10s %8s | %10s %8s | %9s %9s\n", "codec", "size", "q", "encoder fps",
           "export fps", "of enc", "1-slot fps", "of enc", "peak MiB", "slots MiB");
    for (const Case& c : cases) {
        const double encoder = encoder_fps(c, quick ? 0.5 : 2.0);
        const Export_Figures threaded = run_export(c, true);
        const Export_Figures single = run_export(c, false);
        char size[16];
        snprintf(size, sizeof size, "%ux%u", c.width, c.height);
        printf("%-18s %-9s %-3d | %11.1f | %10.1f %7.0f%% | %10.1f %7.0f%% | %9.1f %9.1f\n", kCodecNames[c.codec], size,
               c.quality + 1, encoder, threaded.fps, encoder > 0 ? 100 * threaded.fps / encoder : 0, single.fps,
               encoder > 0 ? 100 * single.fps / encoder : 0, threaded.peak_mib, slot_buffers_mib(c, true));
        fflush(stdout);
    }
    return 0;
}
