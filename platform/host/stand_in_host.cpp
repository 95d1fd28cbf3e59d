/*
 * Plays the host for an exporter plug-in: it loads the shared library, sends it the selectors of
 * one export in order and answers the suite calls the plug-in makes in return. run_export opens
 * the inputs, then an Export_Scope sends begin, parameter, query, export and end selectors through
 * call(). The plug-in's callbacks are static functions that find the host through g_host and the
 * running export through export_, so one host is active at a time and export state exists just
 * while a scope lives. During Export, the render loop pulls frames from the video source and hands
 * them to the plug-in's callback, while get_audio pulls samples. Misuse of the suites is gathered
 * in errors_, and the balance of blocks, suites and renderers is checked after the instance ends.
 */
#include "stand_in_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host_codecs.h"
#include "raw_video.h"
#include "unicode_text.h"

#ifndef ORVEL_PLUGIN_PATH
#define ORVEL_PLUGIN_PATH ""
#endif

std::string default_plugin_path() { return ORVEL_PLUGIN_PATH; }

// A selector outside the list still gets a printable name made from its number, so a refusal can
// be reported whatever was sent.
std::string selector_name(int32_t selector) {
    switch (selector) {
    case Sdk_Sel_Startup: return "Startup";
    case Sdk_Sel_Shutdown: return "Shutdown";
    case Sdk_Sel_Begin_Instance: return "BeginInstance";
    case Sdk_Sel_Generate_Default_Params: return "GenerateDefaultParams";
    case Sdk_Sel_Post_Process_Params: return "PostProcessParams";
    case Sdk_Sel_Validate_Param_Changed: return "ValidateParamChanged";
    case Sdk_Sel_Get_Param_Summary: return "GetParamSummary";
    case Sdk_Sel_Param_Button: return "ParamButton";
    case Sdk_Sel_End_Instance: return "EndInstance";
    case Sdk_Sel_Export: return "Export";
    case Sdk_Sel_Query_File_Extension: return "QueryFileExtension";
    case Sdk_Sel_Query_Audio_Formats: return "QueryAudioFormats";
    case Sdk_Sel_Query_Export_File_List: return "QueryExportFileList";
    case Sdk_Sel_Query_Output_Settings: return "QueryOutputSettings";
    case Sdk_Sel_Validate_Output_Settings: return "ValidateOutputSettings";
    default: return "selector " + std::to_string(selector);
    }
}

// A result with no meaning listed here adds nothing after its number, so the text ends in the bare
// result and the closing bracket.
std::string refusal_text(const Selector_Refusal& refusal) {
    const char* meaning = refusal.result == Sdk_Result_Internal_Error ? ": internal error"
                        : refusal.result == Sdk_Result_Memory_Error   ? ": out of memory"
                        : refusal.result == Sdk_Result_Unsupported    ? ": unsupported"
                                                                      : "";
    return "the plug-in refused " + selector_name(refusal.selector) + " (result " + std::to_string(refusal.result) +
           meaning + ")";
}

namespace {

// The suite tables hold plain function pointers, which carry no object, so the constructor sets
// this pointer and the destructor clears it.
Stand_In_Host* g_host = nullptr;  // the active host, reached by the suite functions

constexpr Sdk_Status kOk = 0;
constexpr Sdk_Status kFail = 1;
// A token, not a descriptor: export_movie puts it in the export record and get_platform_path
// answers for no other value.
constexpr uint32_t kFileObject = 7;

// What a Sdk_PPix_Handle points to here. The render loop keeps it on its stack for one callback,
// so a handle must not be used after that callback returns. index is the frame's number in the
// export, which the configured failures are matched against.
struct Host_PPix {
    uint8_t* pixels;
    int32_t width, height, row_bytes;
    int64_t index;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One rendered frame, aligned as a host's frame buffers are.
struct Frame_Buffer {
    struct Release {
        void operator()(uint8_t* p) const { free(p); }
    };
    std::unique_ptr<uint8_t, Release> pixels;
    // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up
    // to whole blocks of 64: 100 becomes 128, and 0 is taken as 1 and becomes 64. pixels is null
    // when the allocation failed, which the owner must test.
    explicit Frame_Buffer(size_t bytes)
        : pixels(static_cast<uint8_t*>(aligned_alloc(64, (std::max<size_t>(bytes, 1) + 63) / 64 * 64))) {}
};

// Null gives an empty text. The limit bounds the search for the end, so that a fixed array filled
// to its last unit is not read past.
std::u16string text_of(const Sdk_Utf16* text, size_t limit = 4096) {
    return text ? std::u16string(text, utf16_length(text, limit)) : std::u16string();
}

}  // namespace

struct Stand_In_Host::Impl {
    static Stand_In_Host& host() { return *g_host; }
    // The running export's state and outcome; null between exports.
    static Export_State* state() { return g_host->export_; }
    // Null between exports, so a callback that may run outside one has to test it before counting
    // anything.
    static Export_Outcome* outcome() { return g_host->export_ ? &g_host->export_->outcome : nullptr; }

    // ------------------------------------------------------------ SPBasic
    static Sdk_SPBasic_Suite* get_sp_basic() {
        // Static, because the plug-in may keep the pointer long after this call returns.
        static Sdk_SPBasic_Suite suite{acquire_suite, release_suite};
        return host().config_.no_sp_basic ? nullptr : &suite;
    }

    static const void* suite_table(const std::string& name, int32_t version);

    static Sdk_Status acquire_suite(const char* name, int32_t version, const void** suite) {
        Stand_In_Host& h = host();
        *suite = nullptr;
        // A suite left out by the configuration is refused without noting an error: the refusal is
        // wanted, unlike a request for a name or version the host does not know.
        if (h.config_.missing_suites.count(name)) return kFail;
        const void* table = suite_table(name, version);
        if (!table) {
            h.note_error(std::string("AcquireSuite of an unknown suite or version: ") + name + " " +
                         std::to_string(version));
            return kFail;
        }
        *suite = table;
        // Counted per name and version together, so version 4 of a suite cannot be released as
        // version 3.
        ++h.acquired_[std::string(name) + " " + std::to_string(version)];
        return kOk;
    }

    static Sdk_Status release_suite(const char* name, int32_t version) {
        Stand_In_Host& h = host();
        auto it = h.acquired_.find(std::string(name) + " " + std::to_string(version));
        if (it == h.acquired_.end() || it->second == 0) {
            h.note_error(std::string("ReleaseSuite of a suite not acquired: ") + name + " " +
                         std::to_string(version));
            return kFail;
        }
        // An entry goes away at zero, so whatever is left in acquired_ is a suite still held;
        // check_balance relies on that.
        if (--it->second == 0) h.acquired_.erase(it);
        return kOk;
    }

    // ------------------------------------------------------------ memory
    static void* allocate(uint32_t bytes, bool cleared) {
        Stand_In_Host& h = host();
        std::lock_guard<std::mutex> lock(h.memory_mutex_);
        // Each request takes a number from 0, the refused one included: with fail_allocation at 2
        // the third request returns null and the fourth is served again. A negative setting
        // matches no request.
        if (int64_t(h.allocation_count_++) == h.config_.fail_allocation) return nullptr;
        // malloc(0) may return null, which the plug-in would take for lack of memory, so an empty
        // request gets one byte. The block is still recorded with its requested size of 0.
        void* block = malloc(bytes ? bytes : 1);
        if (!block) return nullptr;
        // Uncleared blocks hold garbage, as a real allocator's may.
        memset(block, cleared ? 0 : 0xA5, bytes);
        h.blocks_[block] = bytes;
        return block;
    }
    static void* allocate_block(uint32_t bytes) { return allocate(bytes, false); }
    static void* allocate_cleared_block(uint32_t bytes) { return allocate(bytes, true); }
    static void free_block(void* block) {
        if (!block) return;
        Stand_In_Host& h = host();
        std::lock_guard<std::mutex> lock(h.memory_mutex_);
        auto it = h.blocks_.find(block);
        if (it == h.blocks_.end()) {
            // Written to errors_ directly, since memory_mutex_ is already held and note_error
            // would lock it a second time. A block not in the table is left alone, because passing
            // it to free could corrupt the heap.
            h.errors_.push_back("free of a block the Memory Manager does not hold (double free?)");
            return;
        }
        h.blocks_.erase(it);
        free(block);
    }

    // ------------------------------------------------------------ parameters
    static Sdk_Status set_params_version(Sdk_Exporter_Id, int32_t version) {
        host().params_.params_version = version;
        return kOk;
    }
    static Sdk_Status add_multi_group(Sdk_Exporter_Id, int32_t* index) {
        *index = host().params_.add_multi_group();
        return kOk;
    }
    static Sdk_Status add_param(Sdk_Exporter_Id, int32_t, const char* group, const Sdk_New_Param* param) {
        if (host().params_.add_param(group, *param)) return kOk;
        host().note_error(std::string("AddParam refused: ") + param->identifier + " in " + group);
        return kFail;
    }
    static Sdk_Status add_param_group(Sdk_Exporter_Id, int32_t, const char* parent, const char* identifier,
                                      const Sdk_Utf16* name, int32_t, int32_t, int32_t) {
        if (host().params_.add_group(parent, identifier, text_of(name))) return kOk;
        host().note_error(std::string("AddParamGroup refused: ") + identifier + " in " + parent);
        return kFail;
    }
    static Sdk_Status change_param(Sdk_Exporter_Id, int32_t, const char* identifier,
                                   const Sdk_Param_Values* values) {
        // The plug-in's own changes are stored as given, without the refusal test that
        // Stand_In_Host::change_param applies to a user's change, and no selector is sent for
        // them.
        Host_Param* p = host().params_.find(identifier);
        if (!p) return kFail;
        p->values = *values;
        return kOk;
    }
    static Sdk_Status get_param_value(Sdk_Exporter_Id, int32_t, const char* identifier, Sdk_Param_Values* values) {
        const Host_Param* p = host().params_.find(identifier);
        if (!p) return kFail;
        *values = p->values;
        return kOk;
    }
    static Sdk_Status set_param_name(Sdk_Exporter_Id, int32_t, const char* identifier, const Sdk_Utf16* name) {
        return host().params_.set_name(identifier, text_of(name)) ? kOk : kFail;
    }
    static Sdk_Status add_constrained_value_pair(Sdk_Exporter_Id, int32_t, const char* identifier,
                                                 const Sdk_Param_Value* value, const Sdk_Utf16* label) {
        Host_Param* p = host().params_.find(identifier);
        if (!p) return kFail;
        // Pairs are appended in the order of the calls; a plug-in that rebuilds its list has to
        // clear it first or the old values stay in front.
        p->constrained.emplace_back(*value, text_of(label));
        return kOk;
    }
    static Sdk_Status clear_constrained_values(Sdk_Exporter_Id, int32_t, const char* identifier) {
        Host_Param* p = host().params_.find(identifier);
        if (!p) return kFail;
        p->constrained.clear();
        return kOk;
    }
    static Sdk_Status set_param_description(Sdk_Exporter_Id, int32_t, const char* identifier,
                                            const Sdk_Utf16* text) {
        Host_Param* p = host().params_.find(identifier);
        if (!p) return kFail;
        p->description = text_of(text);
        return kOk;
    }

    // ------------------------------------------------------------ progress
    static Sdk_Status set_progress_string(Sdk_Exporter_Id, const Sdk_Utf16* text) {
        Stand_In_Host& h = host();
        std::string label = to_utf8(text_of(text));
        // An empty text closes the bar. Any other label takes effect at the next percentage;
        // setting progress_shown_ to -1 makes that one draw even if the number has not changed,
        // and with no newline written it redraws the same terminal line.
        if (label.empty()) {
            h.end_progress();
        } else {
            h.progress_label_ = label;
            h.progress_shown_ = -1;
        }
        return kOk;
    }
    static Sdk_Status update_progress_percent(Sdk_Exporter_Id, float fraction) {
        host().show_progress(host().progress_label_, fraction);
        return kOk;
    }

    // ------------------------------------------------------------ file
    static Sdk_Status get_platform_path(uint32_t file_object, int32_t* length, Sdk_Utf16* path) {
        Stand_In_Host& h = host();
        // On entry *length is the room in path, in UTF-16 units, and on return the units written.
        // There is a path to give just while an export runs, so a call outside one fails.
        if (file_object != kFileObject || h.config_.fail_platform_path || !length || *length <= 0 || !state())
            return kFail;
        // Units set by the configuration go out as they are, cut to the caller's room and with no
        // terminator added, so that text which is not valid UTF-16 can be handed over too. The
        // length then counts just the units copied.
        if (h.config_.platform_path_units) {
            const std::u16string& units = *h.config_.platform_path_units;
            int32_t n = std::min<int32_t>(*length, int32_t(units.size()));
            memcpy(path, units.data(), size_t(n) * 2);
            *length = n;
            return kOk;
        }
        const std::string& output_path = state()->output_path;
        std::u16string units;
        if (!utf8_to_utf16(output_path.data(), output_path.size(), units)) {
            h.note_error("the output path is not valid UTF-8: " + output_path);
            return kFail;
        }
        // The terminator needs room and is counted in the length: a path of 6 units needs room for
        // 7 and reports 7. A path that does not fit is refused rather than cut, since a cut path
        // would name another file.
        if (int32_t(units.size()) + 1 > *length) return kFail;
        memcpy(path, units.data(), units.size() * 2);
        path[units.size()] = 0;
        *length = int32_t(units.size()) + 1;
        return kOk;
    }

    // ------------------------------------------------------------ source information
    static Sdk_Status get_export_source_info(Sdk_Exporter_Id, int32_t key, Sdk_Source_Info_Value* value) {
        const Host_Config& c = host().config_;
        switch (key) {
        case Sdk_Source_Width: value->type = Sdk_Info_Int, value->int_value = int32_t(c.width); return kOk;
        case Sdk_Source_Height: value->type = Sdk_Info_Int, value->int_value = int32_t(c.height); return kOk;
        case Sdk_Source_Frame_Duration:
            value->type = Sdk_Info_Ticks, value->ticks_value = c.ticks_per_frame;
            return kOk;
        case Sdk_Source_Pixel_Aspect_Numerator:
            value->type = Sdk_Info_Int, value->int_value = c.pixel_aspect.numerator;
            return kOk;
        case Sdk_Source_Pixel_Aspect_Denominator:
            value->type = Sdk_Info_Int, value->int_value = c.pixel_aspect.denominator;
            return kOk;
        case Sdk_Source_Start_Timecode: {
            // The block comes from the host's Memory Manager and passes to the plug-in, which has
            // to free it through the memory suite; otherwise check_balance counts it as leaked. It
            // also takes a number in the count that fail_allocation is matched against.
            auto* block = static_cast<Sdk_Start_Timecode*>(allocate_block(sizeof(Sdk_Start_Timecode)));
            if (!block) return kFail;
            block->start_time = c.timecode_start_time;
            // A timecode duration of 0 means none was configured, and the video's own frame
            // duration is used.
            block->frame_duration = c.timecode_frame_duration ? c.timecode_frame_duration : c.ticks_per_frame;
            value->type = Sdk_Info_Memory, value->memory_value = block;
            return kOk;
        }
        default:
            return kFail;
        }
    }

    // ------------------------------------------------------------ pixels
    static Sdk_Status get_pixels(Sdk_PPix_Handle handle, int32_t mode, char** pixels) {
        auto* p = reinterpret_cast<Host_PPix*>(handle);
        // Only reading is granted. A cancel is seen here as well as in the loop, so a frame
        // already handed over can still fail when the plug-in comes to fetch its pixels.
        if (!p || mode != Sdk_PPix_Read || p->index == host().config_.fail_get_pixels_at || host().cancelled())
            return kFail;
        *pixels = reinterpret_cast<char*>(p->pixels);
        return kOk;
    }
    static Sdk_Status get_bounds(Sdk_PPix_Handle handle, Sdk_Rect* bounds) {
        auto* p = reinterpret_cast<Host_PPix*>(handle);
        // The override replaces what the frame really has, for the plug-in to be shown odd bounds;
        // the pixels themselves keep the size the loop rendered.
        if (!p) return kFail;
        *bounds = host().config_.bounds_override.value_or(Sdk_Rect{0, 0, p->width, p->height});
        return kOk;
    }
    static Sdk_Status get_row_bytes(Sdk_PPix_Handle handle, int32_t* row_bytes) {
        auto* p = reinterpret_cast<Host_PPix*>(handle);
        // Like the bounds, an overridden row length changes just what is reported, not how the
        // rows lie in memory.
        if (!p || p->index == host().config_.fail_row_bytes_at) return kFail;
        *row_bytes = host().config_.row_bytes_override.value_or(p->row_bytes);
        return kOk;
    }

    // ------------------------------------------------------------ time
    static Sdk_Status get_ticks_per_second(Sdk_Ticks* ticks) {
        *ticks = host().config_.ticks_per_second;
        return kOk;
    }
    static Sdk_Status get_ticks_per_video_frame(int32_t code, Sdk_Ticks* ticks) {
        const Host_Config& c = host().config_;
        if (c.fail_ticks_per_video_frame) return kFail;
        int64_t rate = code == Sdk_Rate_24000_1001 ? 24000 : code == Sdk_Rate_30000_1001 ? 30000
                     : code == Sdk_Rate_60000_1001 ? 60000 : 0;
        if (!rate) return kFail;
        *ticks = c.ticks_per_second / rate * 1001;
        return kOk;
    }
    static Sdk_Status get_ticks_per_audio_sample(float rate, Sdk_Ticks* ticks) {
        // Written as a negation so that NaN is refused along with zero and negative rates. The
        // same test guards make_audio_renderer.
        if (!(rate > 0)) return kFail;
        *ticks = Sdk_Ticks(double(host().config_.ticks_per_second) / double(rate));
        return kOk;
    }

    // ------------------------------------------------------------ sequence audio
    static Sdk_Status make_audio_renderer(Sdk_Exporter_Id, Sdk_Ticks start, int32_t channel_type,
                                          int32_t sample_type, float rate, uint32_t* id) {
        Stand_In_Host& h = host();
        uint32_t channels = channel_type == Sdk_Channels_Mono ? 1 : channel_type == Sdk_Channels_Stereo ? 2
                          : channel_type == Sdk_Channels_51 ? 6 : 0;
        if (!channels || sample_type != Sdk_Audio_Sample_Float32 || !(rate > 0) || !state()) return kFail;
        uint32_t sample_rate = uint32_t(rate);
        // Ticks become a position in samples of one channel: a start half a second in, at 48000
        // samples a second, gives 24000. From here on get_audio moves the position by counting
        // samples, so no rounding builds up from block to block.
        int64_t position = int64_t(double(start) * sample_rate / double(h.config_.ticks_per_second));
        *id = h.next_renderer_id_++;
        state()->renderers[*id] = {position, channels, sample_rate};
        // A new renderer starts the recording afresh, with one empty plane per channel; what an
        // earlier renderer delivered in this export is dropped.
        if (h.config_.record_audio) outcome()->delivered_audio.assign(channels, {});
        return kOk;
    }
    static Sdk_Status release_audio_renderer(Sdk_Exporter_Id, uint32_t id) {
        // The erase itself tells whether the id was known, so a second release of one renderer is
        // noted as an error.
        if (!state() || !state()->renderers.erase(id)) {
            host().note_error("ReleaseAudioRenderer of an unknown renderer " + std::to_string(id));
            return kFail;
        }
        return kOk;
    }
    static Sdk_Status get_audio(uint32_t id, uint32_t count, float** planes, int32_t) {
        Stand_In_Host& h = host();
        Export_State* s = state();
        if (!s || !planes) return kFail;
        auto it = s->renderers.find(id);
        if (it == s->renderers.end()) return kFail;
        // Calls are numbered from 0 across all renderers of the export, and a call that fails
        // below has used its number too. One with an unknown renderer has not.
        const int64_t call = s->get_audio_calls++;
        // The hold comes before the cancel test, so the cancel that ends the wait can fail this
        // very call.
        if (call == h.config_.hold_at_audio_call) h.hold_until_cancelled("audio block " + std::to_string(call));
        if (h.cancelled() || call == h.config_.fail_get_audio_at) return kFail;
        Renderer& r = it->second;
        // An exception must not unwind through the plug-in, which called this as a plain function,
        // so a source's failure becomes a kept message and a failed status.
        try {
            h.audio_source().samples(r.position, count, r.channels, r.sample_rate, planes);
        } catch (const std::exception& e) {
            h.note_source_error(e.what());
            return kFail;
        }
        if (h.config_.record_audio)
            for (uint32_t c = 0; c < r.channels; ++c)
                s->outcome.delivered_audio[c].insert(s->outcome.delivered_audio[c].end(), planes[c],
                                                     planes[c] + count);
        // Moved on after the samples were delivered, so a failed call leaves the renderer where it
        // was.
        r.position += count;
        return kOk;
    }
    static Sdk_Status get_max_blip(uint32_t id, Sdk_Ticks, int32_t* max_frames) {
        if (!state() || !state()->renderers.count(id)) return kFail;
        *max_frames = host().config_.max_blip;
        return kOk;
    }

    // ------------------------------------------------------------ audio conversion
    static Sdk_Status to_16(float** planes, void* out, uint32_t channels, uint32_t count) {
        convert_interleave_int16(planes, out, channels, count);
        return kOk;
    }
    static Sdk_Status to_24(float** planes, void* out, uint32_t channels, uint32_t count) {
        convert_interleave_int24(planes, out, channels, count);
        return kOk;
    }
    static Sdk_Status to_32(float** planes, void* out, uint32_t channels, uint32_t count) {
        convert_interleave_int32(planes, out, channels, count);
        return kOk;
    }

    // ------------------------------------------------------------ render loop
    static Sdk_Status do_multi_pass_export_loop(Sdk_Exporter_Id, const Sdk_Render_Loop_Params* params,
                                                uint32_t passes, Sdk_Frame_Completion callback, void* context) {
        Stand_In_Host& h = host();
        const Host_Config& c = h.config_;
        // Size and version are compared before any other field is read, since a record of another
        // layout would put different data in those places.
        if (!params || params->record_size != int32_t(sizeof(Sdk_Render_Loop_Params)) || params->version != 1 ||
            passes != 1 || !callback) {
            h.note_error("DoMultiPassExportLoop called with a bad parameter record");
            return kFail;
        }
        bool premultiplied;
        if (params->pixel_format == Sdk_Pixel_BGRA_8u_Premultiplied) {
            premultiplied = true;
        } else if (params->pixel_format == Sdk_Pixel_BGRA_8u_Straight) {
            premultiplied = false;
        } else {
            h.note_error("DoMultiPassExportLoop asked for an unknown pixel format");
            return kFail;
        }
        // Size, frame duration and codec come from the exporter's parameters, as its defaults and
        // the requested changes left them, not from the source's settings. step is therefore in
        // ticks per frame.
        const int64_t width = h.params_.int_value("ADBEVideoWidth");
        const int64_t height = h.params_.int_value("ADBEVideoHeight");
        const Sdk_Ticks step = h.params_.int_value("ADBEVideoFPS");
        // A step above zero is also what makes the division for count valid. An empty range
        // passes: count is then 0, no callback is made and the loop succeeds.
        if (width <= 0 || height <= 0 || step <= 0 || params->end_time < params->start_time) return kFail;
        const Host_Codec* codec = host_codec(h.params_.int_value("ADBEVideoCodec"));
        // A fixed ramp pattern applies to any codec; the automatic one draws a ramp just when the
        // chosen codec is known and carries alpha.
        const bool ramp = c.alpha == Alpha_Pattern::Ramp || (c.alpha == Alpha_Pattern::Auto && codec && codec->alpha);
        // Four bytes per pixel plus the configured padding: a width of 1920 with 64 bytes of
        // padding gives 7744. Padding lets a plug-in that assumes tight rows be caught.
        const uint32_t row_bytes = uint32_t(width) * 4 + c.row_padding;
        const size_t frame_bytes = size_t(row_bytes) * size_t(height);
        // Rounded up, so a last partial step still gets a frame: from 0 to 100 in steps of 30 it
        // is (100 + 29) / 30 = 4 frames, at 0, 30, 60 and 90.
        const int64_t count = (params->end_time - params->start_time + step - 1) / step;
        Export_Outcome* outcome = Impl::outcome();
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
                h.note_source_error(e.what());
                return nullptr;
            }
            // A lent frame is valid until the source's next call, so one to be kept is copied into
            // room. The copy falls inside the timed part, as it is the host's work and not the
            // plug-in's.
            if (keep && pixels != room) pixels = static_cast<uint8_t*>(memcpy(room, pixels, frame_bytes));
            if (outcome) outcome->host_render_seconds += seconds_since(start);
            return pixels;
        };

        // The frames handed over: a cached cycle, rendered whole before the
        // first frame goes out so that the loop itself costs the host nothing
        // per frame, or each frame rendered when it is asked, into one buffer
        // or lent.
        const bool cached = c.frame_cache != 0;
        // No more buffers than frames to send, and at least one: a cache of 8 for an export of 3
        // frames makes 3. Without a cache the single buffer is the room that render may draw into.
        const size_t buffers = cached ? size_t(std::min<int64_t>(c.frame_cache, std::max<int64_t>(count, 1))) : 1;
        std::vector<Frame_Buffer> frames;
        for (size_t i = 0; i < buffers; ++i) {
            frames.emplace_back(frame_bytes);
            if (!frames.back().pixels) {
                h.note_error("the host could not allocate a frame of " + std::to_string(frame_bytes) + " bytes");
                return kFail;
            }
            // The cycle is rendered here, before the loop's holds, cancel tests and configured
            // failures come into play; a source error at this point fails the export with no frame
            // handed over.
            if (cached && !render(int64_t(i), frames.back().pixels.get(), true)) return kFail;
        }
        const auto frame = [&](int64_t k) -> uint8_t* {
            // With 3 cached buffers frame 7 shows the picture of frame 7 % 3 = 1, so the content
            // repeats while the frame numbers given to the plug-in go on. Without a cache a null
            // from render reaches the loop as a failure.
            return cached ? frames[size_t(k) % buffers].pixels.get() : render(k, frames[0].pixels.get(), false);
        };

        Sdk_Status result = kOk;
        for (int64_t k = 0; k < count; ++k) {
            if (k == c.hold_at_frame) h.hold_until_cancelled("frame " + std::to_string(k));
            uint8_t* pixels = nullptr;
            // The order matters: frame(k) comes last, so nothing is rendered for a frame that a
            // cancel or the configured failure stops. With fail_render_loop_after at 5, frames 0
            // to 4 are handed over and the loop then fails.
            if (h.cancelled() || k == c.fail_render_loop_after || !(pixels = frame(k))) {
                result = kFail;
                break;
            }
            Host_PPix ppix{pixels, int32_t(width), int32_t(height), int32_t(row_bytes), k};
            // Counted before the callback, and accepted frames after it, so the two counts differ
            // by one when the plug-in refused the last frame.
            if (outcome) ++outcome->frames_rendered;
            result = callback(0, uint32_t(k), 1, reinterpret_cast<Sdk_PPix_Handle>(&ppix), context);
            if (result != kOk) break;
            if (outcome) ++outcome->frames_accepted;
            h.show_progress("Rendering video", float(k + 1) / float(count));
        }
        h.end_progress();
        return result;
    }
};

const void* Stand_In_Host::Impl::suite_table(const std::string& name, int32_t version) {
    // The tables are filled by position, so each entry must stay in the order of its suite's
    // structure; a nullptr is a function this host does not offer. All are static because the
    // plug-in holds the pointers between calls.
    static const Sdk_Memory_Suite memory{nullptr, nullptr, nullptr, nullptr, nullptr, allocate_block,
                                         allocate_cleared_block, nullptr, nullptr, nullptr, nullptr,
                                         free_block};
    static const Sdk_Export_Param_Suite param{
        set_params_version, nullptr, add_multi_group, add_param, add_param_group, change_param,
        get_param_value, nullptr, nullptr, set_param_name, add_constrained_value_pair,
        clear_constrained_values, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        set_param_description};
    static const Sdk_Export_Progress_Suite progress{set_progress_string, update_progress_percent};
    static const Sdk_Export_File_Suite file{nullptr, nullptr, nullptr, nullptr, get_platform_path};
    static const Sdk_Export_Info_Suite info{get_export_source_info};
    static const Sdk_PPix_Suite ppix{nullptr, get_pixels, get_bounds, get_row_bytes};
    static const Sdk_Time_Suite time{get_ticks_per_second, get_ticks_per_video_frame, get_ticks_per_audio_sample};
    static const Sdk_Sequence_Audio_Suite sequence_audio{make_audio_renderer, release_audio_renderer, get_audio,
                                                         nullptr, get_max_blip};
    static const Sdk_Audio_Suite audio{nullptr, to_16, to_24, to_32};
    static const Sdk_Exporter_Utility_Suite utility{do_multi_pass_export_loop};
    // Suites the exporter acquires but never calls: a table of empty slots.
    static const Sdk_Unused_Slot opaque[32] = {};

    struct Entry {
        const char* name;
        int32_t version;
        const void* table;
    };
    static const Entry entries[] = {
        {SDK_MEMORY_SUITE, 4, &memory},
        {SDK_EXPORT_PARAM_SUITE, 5, &param},
        {SDK_EXPORT_PROGRESS_SUITE, 2, &progress},
        {SDK_EXPORT_FILE_SUITE, 2, &file},
        {SDK_EXPORT_INFO_SUITE, 1, &info},
        {SDK_PPIX_SUITE, 1, &ppix},
        {SDK_TIME_SUITE, 1, &time},
        {SDK_SEQUENCE_AUDIO_SUITE, 1, &sequence_audio},
        {SDK_AUDIO_SUITE, 1, &audio},
        {SDK_EXPORTER_UTILITY_SUITE, 1, &utility},
        {SDK_ERROR_SUITE, 3, opaque},
        {SDK_CLIP_RENDER_SUITE, 3, opaque},
        {SDK_MARKER_SUITE, 3, opaque},
        {SDK_SEQUENCE_RENDER_SUITE, 4, opaque},
        {SDK_WINDOW_SUITE, 1, opaque},
        {SDK_IMAGE_PROCESSING_SUITE, 2, opaque},
    };
    // Name and version must both match. Another version may lay its table out differently, so it
    // is treated as unknown instead of being given the nearest one.
    for (const Entry& e : entries)
        if (name == e.name && version == e.version) return e.table;
    return nullptr;
}

// ---------------------------------------------------------------- host

namespace {

// Settled once, as the host is built, so that load() and its messages have a single path to use. A
// path given by the caller wins.
Host_Config with_plugin_path(Host_Config config) {
    if (config.plugin_path.empty()) config.plugin_path = default_plugin_path();
    return config;
}

}  // namespace

Stand_In_Host::Stand_In_Host(Host_Config config) : config_(with_plugin_path(std::move(config))) {
    // Thrown before g_host is touched. The destructor does not run for an object whose constructor
    // threw, so the host already active keeps its place.
    if (g_host) throw std::runtime_error("only one stand-in host may be active at a time");
    g_host = this;
    standard_params_.interface_version = 7;
    standard_params_.get_sp_basic_suite = Impl::get_sp_basic;
}

Stand_In_Host::~Stand_In_Host() {
    if (library_) {
        // Nothing follows from Shutdown's result: the plug-in is unloaded
        // whatever it answers (this exporter does not take the selector).
        if (startup_result_ == 0) entry_(Sdk_Sel_Shutdown, &standard_params_, nullptr, nullptr);
        dlclose(library_);
    }
    {
        // Leftover blocks are freed after Shutdown, the plug-in's last chance to free them itself.
        // g_host is cleared at the very end, because the plug-in can call suite functions during
        // Shutdown and those need the host.
        std::lock_guard<std::mutex> lock(memory_mutex_);
        for (auto& [block, size] : blocks_) free(block);
    }
    g_host = nullptr;
}

// Loads the plug-in at the first need and does nothing afterwards, so Startup is sent once per
// host. A refusal of Startup is not thrown but kept in startup_result_, for each conversation to
// report.
void Stand_In_Host::load() {
    if (library_) return;
    // RTLD_NOW resolves the plug-in's functions here, so a missing one is an error at loading and
    // not in the middle of an export. RTLD_LOCAL keeps its symbols from being used by libraries
    // loaded later.
    library_ = dlopen(config_.plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("cannot load the exporter plug-in: ") + dlerror());
    entry_ = reinterpret_cast<Sdk_Export_Entry>(dlsym(library_, SDK_EXPORT_ENTRY_NAME));
    // The library is closed and library_ reset, so that a later call tries again from the start
    // and the destructor does not call through a null entry_.
    if (!entry_) {
        dlclose(library_);
        library_ = nullptr;
        throw std::runtime_error("the plug-in " + config_.plugin_path + " exports no " SDK_EXPORT_ENTRY_NAME);
    }
    Sdk_Startup_Record startup{};
    startup_result_ = entry_(Sdk_Sel_Startup, &standard_params_, &startup, nullptr);
}

int32_t Stand_In_Host::startup_result() {
    load();
    return startup_result_;
}

// Sends the selector even when Startup was refused; checking startup_result() first is up to the
// caller, as Export_Scope::begin does.
int32_t Stand_In_Host::call(int32_t selector, void* record) {
    load();
    return entry_(selector, &standard_params_, record, nullptr);
}

// The record is a member because end_instance passes the same one back, with whatever the plug-in
// stored in private_data in between. It is zeroed first, so nothing of an earlier instance is
// carried over.
int32_t Stand_In_Host::begin_instance() {
    instance_record_ = {};
    instance_record_.exporter_id = exporter_id();
    instance_record_.file_type = 0x4D4F565F;  // 'MOV_'
    return call(Sdk_Sel_Begin_Instance, &instance_record_);
}

int32_t Stand_In_Host::end_instance() {
    int32_t result = call(Sdk_Sel_End_Instance, &instance_record_);
    // Cleared whatever the answer, since after EndInstance the plug-in's data may be gone and must
    // not be offered to it again.
    instance_record_.private_data = nullptr;
    return result;
}

int32_t Stand_In_Host::generate_params() {
    int32_t selector;
    return generate_params(selector);
}

// Sends three selectors in turn and stops at the first that is refused. selector is left at the
// last one sent, which is how the caller can name the one that refused.
int32_t Stand_In_Host::generate_params(int32_t& selector) {
    // The plug-in adds its parameters to params_ during the next call; without clearing, a second
    // conversation would add them on top of the first one's.
    params_.clear();
    Sdk_Generate_Params_Record record{exporter_id(), instance()};
    selector = Sdk_Sel_Generate_Default_Params;
    int32_t result = call(selector, &record);
    if (result != 0) return result;
    selector = Sdk_Sel_Post_Process_Params;
    result = call(selector, &record);
    if (result != 0) return result;
    // Sent with an empty changed_identifier: no single parameter has changed, but the plug-in gets
    // to validate its defaults as a whole.
    Sdk_Param_Changed_Record changed{};
    changed.exporter_id = exporter_id();
    changed.private_data = instance();
    selector = Sdk_Sel_Validate_Param_Changed;
    return call(selector, &changed);
}

// Makes one requested change and tells the plug-in of it. An unknown parameter or a value its
// declaration does not allow is thrown as Param_Refused before anything is altered, while the
// plug-in's own refusal comes back as the result.
int32_t Stand_In_Host::change_param(const Param_Change& change) {
    Host_Param* p = params_.find(change.identifier);
    if (!p) throw Param_Refused(change.identifier, "the exporter has no parameter " + change.identifier);
    if (!config_.unchecked_params) {
        std::string why = params_.refusal(change.identifier, change.value);
        if (!why.empty()) throw Param_Refused(change.identifier, why);
    }
    // Stored before the call, because the plug-in reads the new value through get_param_value
    // while it validates. It stays stored even if the plug-in refuses it.
    p->values.value = change.value;
    Sdk_Param_Changed_Record record{};
    record.exporter_id = exporter_id();
    record.private_data = instance();
    // Bounded by the record's fixed array: a longer identifier is cut, and the terminator is
    // always written.
    snprintf(record.changed_identifier, sizeof record.changed_identifier, "%s", change.identifier.c_str());
    return call(Sdk_Sel_Validate_Param_Changed, &record);
}

// ---------------------------------------------------------------- one export

class Stand_In_Host::Export_Scope {
public:
    // From here to the destructor the suite functions see state_ through export_, which is why a
    // scope cannot be copied. The request is held by reference and has to outlive the scope.
    Export_Scope(Stand_In_Host& host, const Export_Request& request) : host_(host), request_(request) {
        state_.output_path = request.output_path;
        host_.export_ = &state_;
    }
    ~Export_Scope() {
        host_.end_progress();  // a bar left open by a throw
        host_.export_ = nullptr;
    }
    Export_Scope(const Export_Scope&) = delete;
    Export_Scope& operator=(const Export_Scope&) = delete;

    // The whole conversation, or only as far as the parameters (a query of
    // what the exporter declares).
    Export_Outcome run(bool whole) {
        // Once the instance has begun, EndInstance is sent on every way out: through end() after a
        // refusal, and in the catch when something throws, such as a Param_Refused or the caller's
        // on_params_set.
        const bool began = begin();
        if (began) {
            try {
                if (parameters() && whole && queries()) export_movie();
            } catch (...) {
                // The result is dropped, as the exception being rethrown is what the caller needs
                // to hear about.
                host_.end_instance();
                throw;
            }
        }
        end(began);
        return std::move(state_.outcome);
    }

private:
    Stand_In_Host& host_;
    const Export_Request& request_;
    Export_State state_;
    // Bound to a part of state_, so it must stay declared after it.
    Export_Outcome& outcome_ = state_.outcome;

    // False when the selector refused; the first refusal is kept.
    bool accepted(int32_t selector, int32_t result) {
        if (result == 0) return true;
        // If Export is refused and EndInstance then refuses too, the outcome names Export, the
        // cause, and not what followed from it.
        if (!outcome_.refusal) outcome_.refusal = Selector_Refusal{selector, result};
        return false;
    }

    // Startup was sent when the plug-in was loaded: its result stands for
    // every conversation of this host.
    bool begin() {
        if (!accepted(Sdk_Sel_Startup, host_.startup_result())) return false;
        return accepted(Sdk_Sel_Begin_Instance, host_.begin_instance());
    }

    bool parameters() {
        int32_t selector;
        // A statement of its own, because generate_params sets selector: written as an argument
        // beside it, the call could run after selector had been read.
        const int32_t result = host_.generate_params(selector);
        if (!accepted(selector, result)) return false;
        for (const Param_Change& change : request_.changes)
            if (!accepted(Sdk_Sel_Validate_Param_Changed, host_.change_param(change))) return false;
        // Runs when the changes are all in and before any query, so the caller sees the values the
        // export will use.
        if (request_.on_params_set) request_.on_params_set(host_.params_);
        return true;
    }

    bool queries() {
        Sdk_Summary_Record summary{};
        summary.exporter_id = host_.exporter_id();
        summary.private_data = host_.instance();
        summary.export_audio = request_.export_audio;
        summary.export_video = request_.export_video;
        if (!accepted(Sdk_Sel_Get_Param_Summary, host_.call(Sdk_Sel_Get_Param_Summary, &summary))) return false;
        // The summaries are fixed arrays in the plug-in's record, so the search for their end
        // stops at the array's length.
        outcome_.video_summary = text_of(summary.video_summary, SDK_TEXT_UNITS);
        outcome_.audio_summary = text_of(summary.audio_summary, SDK_TEXT_UNITS);
        outcome_.bitrate_summary = text_of(summary.bitrate_summary, SDK_TEXT_UNITS);

        Sdk_File_Extension_Record extension{};
        extension.exporter_id = host_.exporter_id();
        extension.private_data = host_.instance();
        if (!accepted(Sdk_Sel_Query_File_Extension, host_.call(Sdk_Sel_Query_File_Extension, &extension)))
            return false;

        // The plug-in writes straight into the outcome, so its answers reach the caller without a
        // copy. The extension above is asked for just to see whether the selector is accepted; its
        // text is not kept.
        Sdk_Output_Settings_Record& settings = outcome_.output_settings;
        settings.exporter_id = host_.exporter_id();
        settings.private_data = host_.instance();
        settings.export_video = request_.export_video;
        settings.export_audio = request_.export_audio;
        if (!accepted(Sdk_Sel_Query_Output_Settings, host_.call(Sdk_Sel_Query_Output_Settings, &settings)))
            return false;

        Sdk_Validate_Output_Record validate{host_.exporter_id(), host_.instance()};
        return accepted(Sdk_Sel_Validate_Output_Settings, host_.call(Sdk_Sel_Validate_Output_Settings, &validate));
    }

    bool export_movie() {
        Sdk_Export_Record record{};
        record.exporter_id = host_.exporter_id();
        record.private_data = host_.instance();
        record.file_type = 0x4D4F565F;
        record.export_audio = request_.export_audio;
        record.export_video = request_.export_video;
        record.start_time = 0;
        record.end_time = host_.duration();
        record.file_object = kFileObject;
        const auto start = Clock::now();
        // Set before the call, so that an export the plug-in refuses still counts as one that was
        // started, unlike a conversation that stopped at a query.
        outcome_.exported = true;
        const int32_t result = host_.call(Sdk_Sel_Export, &record);
        outcome_.export_seconds = seconds_since(start);
        host_.end_progress();
        return accepted(Sdk_Sel_Export, result);
    }

    void end(bool instance_began) {
        // EndInstance comes before the balance check, since the plug-in may free its blocks and
        // release its suites there. The errors are copied last, to include those the check adds.
        if (instance_began) accepted(Sdk_Sel_End_Instance, host_.end_instance());
        host_.check_balance();
        outcome_.host_errors = host_.errors();
    }
};

Export_Outcome Stand_In_Host::run_export(const Export_Request& request) {
    // The inputs open (and a raw file's frames are counted) before the plug-in is called.
    if (request.export_video && !config_.raw_video_path.empty()) video_source();
    if (request.export_audio && !config_.wav_path.empty()) audio_source();
    return Export_Scope(*this, request).run(true);
}

Declared_Params Stand_In_Host::declared_params() {
    const Export_Request no_changes;
    Declared_Params declared;
    declared.refusal = Export_Scope(*this, no_changes).run(false).refusal;
    // A refusal at EndInstance comes after the parameters are complete, so they are still returned
    // beside it. An earlier refusal leaves the declared list empty instead of half filled.
    if (!declared.refusal || declared.refusal->selector == Sdk_Sel_End_Instance) declared.params = params_;
    return declared;
}

size_t Stand_In_Host::outstanding_blocks() const {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    return blocks_.size();
}

std::map<std::string, int> Stand_In_Host::outstanding_suites() const { return acquired_; }

std::vector<std::string> Stand_In_Host::errors() const {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    return errors_;
}

void Stand_In_Host::check_balance() {
    // outstanding_blocks lets go of memory_mutex_ before note_error takes it; holding the lock
    // over both would block this thread on itself.
    if (size_t n = outstanding_blocks()) note_error(std::to_string(n) + " Memory Manager block(s) never freed");
    for (const auto& [suite, count] : acquired_) note_error("suite never released: " + suite);
    // The renderers belong to the export's state, so this has to run while the Export_Scope is
    // alive.
    if (export_ && !export_->renderers.empty()) note_error("audio renderer never released");
}

void Stand_In_Host::hold_until_cancelled(const std::string& where) {
    // Without a flag nothing could end the wait, so the mistake is noted and the export goes on.
    if (!config_.cancel) {
        note_error("asked to hold at " + where + " without a cancel flag to wait for");
        return;
    }
    FILE* out = config_.progress_stream ? config_.progress_stream : stderr;
    fprintf(out, "holding before %s until the export is cancelled\n", where.c_str());
    // Flushed before waiting, so that whoever watches the output for this line gets it while the
    // export is held and can then cancel it.
    fflush(out);
    config_.cancel->wait();
}

void Stand_In_Host::note_error(std::string message) {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    errors_.push_back(std::move(message));
}

void Stand_In_Host::note_source_error(const std::string& message) {
    // The first message is kept, as later failures tend to follow from it. Outside an export there
    // is no outcome to hold one and the message is dropped.
    if (export_ && export_->outcome.source_error.empty()) export_->outcome.source_error = message;
}

Video_Source& Stand_In_Host::video_source() {
    if (video_) return *video_;
    if (config_.raw_video_path.empty()) {
        video_ = make_synthetic_video();
    } else {
        const auto waited = [this](const std::string& wait) {
            // audio_ is looked up when the wait happens, not when the callback is made, because
            // run_export opens the audio after the video. With no audio open, no warn function or
            // nothing to note, the wait passes in silence.
            const std::string note = audio_ && config_.warn ? audio_->wait_note(wait) : "";
            if (note.empty()) return;
            end_progress();  // the line goes below the bar
            config_.warn(note);
        };
        video_ = make_raw_video(config_.raw_video_path, config_.width, config_.height, config_.frame_count,
                                cancel_fd(), waited);
    }
    return *video_;
}

uint32_t Stand_In_Host::frame_count() const {
    // A configured count wins. A configured 0 means the count comes from the video, and stays 0
    // until the video is open.
    return config_.frame_count == 0 && video_ ? video_->frame_count() : config_.frame_count;
}

Audio_Source& Stand_In_Host::audio_source() {
    if (audio_) return *audio_;
    if (config_.wav_path.empty()) {
        audio_ = make_tone_audio();
    } else {
        // The export's length, once the frame count is known, bounds what is read of the WAV.
        Wav_Reading reading;
        reading.cancel_fd = cancel_fd();
        reading.spill_folder_fd = config_.spill_folder_fd;
        reading.spill_folder_name = config_.spill_folder_name;
        reading.header_waits = config_.wav_header_waits;
        // Decided once, when the audio is opened: with the count still unknown no span is set, and
        // finding it out later does not change the reading.
        if (frame_count() > 0) reading.span = {duration(), config_.ticks_per_second};
        audio_ = make_wav_audio(config_.wav_path, reading);
    }
    return *audio_;
}

// A bar redrawn in place on a terminal; nothing in a file or a pipe, where
// percentages would only fill a log.
void Stand_In_Host::show_progress(const std::string& label, float fraction) {
    if (!config_.show_progress || !config_.progress_stream) return;
    FILE* out = config_.progress_stream;
    if (!isatty(fileno(out))) return;
    // Cut down to a whole percent, so 0.999 shows 99 and 100 appears at the very end. The test
    // below then redraws just when the number changes, which keeps terminal writes few however
    // many frames there are.
    const int percent = int(std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
    if (percent == progress_shown_) return;
    const int width = 40, filled = percent * width / 100;
    // The return character goes back to the start of the line to overwrite the old bar. At 50
    // percent filled is 20: the precision prints 20 of the 40 marks and the empty string is padded
    // to 20 spaces, so the bar keeps its width.
    fprintf(out, "\r%-20s [%.*s%*s] %3d%%", label.c_str(), filled, "########################################",
            width - filled, "", percent);
    fflush(out);
    progress_shown_ = percent;
}

void Stand_In_Host::end_progress() {
    // progress_shown_ is 0 or more just when show_progress has drawn a bar, and that needs a
    // progress_stream, so the stream is not tested here. The reset makes a second call do nothing,
    // which lets the loop, export_movie and the scope's destructor all call it.
    if (progress_shown_ >= 0) fputc('\n', config_.progress_stream);
    progress_shown_ = -1;
}
