#include "host_render_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host_codecs.h"
#include "host_export_state.h"
#include "host_routing.h"
#include "host_suites.h"

namespace {

// One rendered frame, aligned as a host's frame buffers are.
struct Frame_Buffer {
    struct Release {
        void operator()(uint8_t* p) const { free(p); }
    };
    std::unique_ptr<uint8_t, Release> pixels;
    explicit Frame_Buffer(size_t bytes)
        : pixels(static_cast<uint8_t*>(aligned_alloc(64, (std::max<size_t>(bytes, 1) + 63) / 64 * 64))) {}
};

}  // namespace

Sdk_Status Host_Render_Loop::do_multi_pass_export_loop(Sdk_Exporter_Id id, const Sdk_Render_Loop_Params* params,
                                                        uint32_t passes, Sdk_Frame_Completion callback, void* context) {
    Host_Instance* instance = instance_by_id(id);
    if (!instance) return kFail;
    Stand_In_Host& h = instance->host_;
    const Host_Config& c = h.config_;
    if (!params || params->record_size != int32_t(sizeof(Sdk_Render_Loop_Params)) || params->version != 1 ||
        passes != 1 || !callback) {
        instance->note_error("DoMultiPassExportLoop called with a bad parameter record");
        return kFail;
    }
    bool premultiplied;
    if (params->pixel_format == Sdk_Pixel_BGRA_8u_Premultiplied) {
        premultiplied = true;
    } else if (params->pixel_format == Sdk_Pixel_BGRA_8u_Straight) {
        premultiplied = false;
    } else {
        instance->note_error("DoMultiPassExportLoop asked for an unknown pixel format");
        return kFail;
    }
    const Host_Param_Store& export_params = instance->params_;
    const int64_t width = export_params.int_value("ADBEVideoWidth");
    const int64_t height = export_params.int_value("ADBEVideoHeight");
    const Sdk_Ticks step = export_params.int_value("ADBEVideoFPS");
    if (width <= 0 || height <= 0 || step <= 0 || params->end_time < params->start_time) return kFail;
    const Host_Codec* codec = host_codec(export_params.int_value("ADBEVideoCodec"));
    const bool ramp = c.alpha == Alpha_Pattern::Ramp || (c.alpha == Alpha_Pattern::Auto && codec && codec->alpha);
    const uint32_t row_bytes = uint32_t(width) * 4 + c.row_padding;
    const size_t frame_bytes = size_t(row_bytes) * size_t(height);
    const int64_t count = (params->end_time - params->start_time + step - 1) / step;
    Host_Instance::Export_State* state = instance->export_;
    Export_Outcome* outcome = state ? &state->outcome : nullptr;
    // A frame the source cannot deliver (a pipe that ended early, a read
    // error) fails the loop, as a failed render does in the editing host.
    // The frame is where render_host_frame leaves it, lent by the source
    // or in room; a frame that must outlive the source's next call is
    // kept in room. Null when the frame failed.
    const auto render = [&](int64_t k, uint8_t* room, bool keep) -> uint8_t* {
        const auto start = Clock::now();
        uint8_t* pixels = nullptr;
        try {
            pixels = render_host_frame(h.video_source(), uint32_t(k), uint32_t(width), uint32_t(height), ramp,
                                       premultiplied, row_bytes, room);
        } catch (const std::exception& e) {
            note_source_error(state, e.what());
            return nullptr;
        }
        if (keep && pixels != room) pixels = static_cast<uint8_t*>(memcpy(room, pixels, frame_bytes));
        if (outcome) outcome->host_render_seconds += seconds_since(start);
        return pixels;
    };

    // The frames handed over: a cached cycle, rendered whole before the
    // first frame goes out so that the loop itself costs the host nothing
    // per frame, or each frame rendered when it is asked, into one buffer
    // or lent.
    const bool cached = c.frame_cache != 0;
    const size_t buffers = cached ? size_t(std::min<int64_t>(c.frame_cache, std::max<int64_t>(count, 1))) : 1;
    std::vector<Frame_Buffer> frames;
    for (size_t i = 0; i < buffers; ++i) {
        frames.emplace_back(frame_bytes);
        if (!frames.back().pixels) {
            instance->note_error("the host could not allocate a frame of " + std::to_string(frame_bytes) + " bytes");
            return kFail;
        }
        if (cached && !render(int64_t(i), frames.back().pixels.get(), true)) return kFail;
    }
    const auto frame = [&](int64_t k) -> uint8_t* {
        return cached ? frames[size_t(k) % buffers].pixels.get() : render(k, frames[0].pixels.get(), false);
    };

    Sdk_Status result = kOk;
    for (int64_t k = 0; k < count; ++k) {
        if (k == c.hold_at_frame) h.hold_until_cancelled(*instance, "frame " + std::to_string(k));
        uint8_t* pixels = nullptr;
        if (h.cancelled() || k == c.fail_render_loop_after || !(pixels = frame(k))) {
            result = kFail;
            break;
        }
        Host_PPix ppix{pixels, int32_t(width), int32_t(height), int32_t(row_bytes), k};
        const auto handle = reinterpret_cast<Sdk_PPix_Handle>(&ppix);
        if (outcome) ++outcome->frames_rendered;
        {
            const Registered<const void*> handed_over(&Host_Registry::frames, handle, *instance);
            result = callback(0, uint32_t(k), 1, handle, context);
        }
        if (result != kOk) break;
        if (outcome) ++outcome->frames_accepted;
        if (state) state->bar.show(c, "Rendering video", float(k + 1) / float(count));
    }
    if (state) state->bar.end(c);
    return result;
}
