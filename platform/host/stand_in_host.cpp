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

std::string refusal_text(const Selector_Refusal& refusal) {
    const char* meaning = refusal.result == Sdk_Result_Internal_Error ? ": internal error"
                        : refusal.result == Sdk_Result_Memory_Error   ? ": out of memory"
                        : refusal.result == Sdk_Result_Unsupported    ? ": unsupported"
                                                                      : "";
    return "the plug-in refused " + selector_name(refusal.selector) + " (result " + std::to_string(refusal.result) +
           meaning + ")";
}

namespace {

constexpr Sdk_Status kOk = 0;
constexpr Sdk_Status kFail = 1;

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
    explicit Frame_Buffer(size_t bytes)
        : pixels(static_cast<uint8_t*>(aligned_alloc(64, (std::max<size_t>(bytes, 1) + 63) / 64 * 64))) {}
};

std::u16string text_of(const Sdk_Utf16* text, size_t limit = 4096) {
    return text ? std::u16string(text, utf16_length(text, limit)) : std::u16string();
}

// ---------------------------------------------------------------- routing

// A Memory Manager block: its size, its host, and the instance it was
// allocated for (null once that instance has gone; the host frees the block
// when it goes).
struct Block_Owner {
    size_t bytes;
    const Stand_In_Host* host;
    const Host_Instance* instance;
};

// What the process's hosts share, under one mutex: the hosts alive, and
// what the suites are called with mapped to the instance it belongs to.
// Exporter ids, renderer ids and file objects are counted for the whole
// process, so that no two instances alive at once are handed the same one.
struct Host_Registry {
    std::mutex mutex;
    std::set<Stand_In_Host*> hosts;
    std::map<Sdk_Exporter_Id, Host_Instance*> instances;
    std::map<uint32_t, Host_Instance*> renderers;
    std::map<uint32_t, Host_Instance*> file_objects;
    std::map<const void*, Host_Instance*> frames;  // the PPix handles being handed over
    std::map<void*, Block_Owner> blocks;
    uint32_t last_exporter_id = 0, last_renderer_id = 0, last_file_object = 0;
};

Host_Registry& registry() {
    static Host_Registry r;
    return r;
}

uint32_t next_number(uint32_t Host_Registry::*last) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return ++(registry().*last);
}

template <class Key>
Host_Instance* find_instance(std::map<Key, Host_Instance*> Host_Registry::*map, Key key) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto& m = registry().*map;
    const auto it = m.find(key);
    return it == m.end() ? nullptr : it->second;
}

// An entry of one of the registry's maps for as long as it lives.
template <class Key>
class Registered {
public:
    Registered(std::map<Key, Host_Instance*> Host_Registry::*map, Key key, Host_Instance& instance)
        : map_(map), key_(key) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        (registry().*map_)[key_] = &instance;
    }
    ~Registered() {
        std::lock_guard<std::mutex> lock(registry().mutex);
        (registry().*map_).erase(key_);
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    std::map<Key, Host_Instance*> Host_Registry::*map_;
    Key key_;
};

// The instance whose selector runs on this thread. Memory, SPBasic, the
// suites' acquisition and the time suite carry nothing that names an
// instance; the exporter calls them only from the thread its selector runs
// on (its frame workers encode and call nothing of the host), so they are
// the calls of that selector's instance.
thread_local Host_Instance* t_calling = nullptr;

class Calling_Scope {
public:
    explicit Calling_Scope(Host_Instance& instance) : before_(t_calling) { t_calling = &instance; }
    ~Calling_Scope() { t_calling = before_; }
    Calling_Scope(const Calling_Scope&) = delete;
    Calling_Scope& operator=(const Calling_Scope&) = delete;

private:
    Host_Instance* before_;
};

// Outside any selector (a test calling a suite itself), the calls are the
// own instance's of the only host alive; of none when there are several.
Host_Instance* calling_instance() {
    if (t_calling) return t_calling;
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().hosts.size() == 1 ? &(*registry().hosts.begin())->own_instance() : nullptr;
}

// ---------------------------------------------------------------- progress

// A bar redrawn in place on a terminal; nothing in a file or a pipe, where
// percentages would only fill a log.
void show_progress(const Host_Config& config, Host_Instance::Export_State& state, const std::string& label,
                   float fraction);
void end_progress(const Host_Config& config, Host_Instance::Export_State& state);

}  // namespace

// What one conversation keeps while it runs, reached by its instance's
// suites.
struct Host_Instance::Export_State {
    Export_Outcome outcome;
    std::string output_path;
    struct Renderer {
        int64_t position;  // sample frames
        uint32_t channels;
        uint32_t sample_rate;
    };
    std::map<uint32_t, Renderer> renderers;
    int64_t get_audio_calls = 0;
    std::string progress_label;
    int progress_shown = -1;
    bool phase_open = false;  // a label is set: the fractions given are its phase's
};

namespace {

void show_progress(const Host_Config& config, Host_Instance::Export_State& state, const std::string& label,
                   float fraction) {
    if (!config.show_progress || !config.progress_stream) return;
    FILE* out = config.progress_stream;
    if (!isatty(fileno(out))) return;
    const int percent = int(std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
    if (percent == state.progress_shown) return;
    const int width = 40, filled = percent * width / 100;
    fprintf(out, "\r%-20s [%.*s%*s] %3d%%", label.c_str(), filled, "########################################",
            width - filled, "", percent);
    fflush(out);
    state.progress_shown = percent;
}

void end_progress(const Host_Config& config, Host_Instance::Export_State& state) {
    if (state.progress_shown >= 0) fputc('\n', config.progress_stream);
    state.progress_shown = -1;
}

void note_source_error(Host_Instance::Export_State* state, const std::string& message) {
    if (state && state->outcome.source_error.empty()) state->outcome.source_error = message;
}

}  // namespace

struct Host_Suites {
    using Export_State = Host_Instance::Export_State;

    // The instance an exporter id names; a call with an id that no instance
    // holds is the calling instance's fault.
    static Host_Instance* by_id(Sdk_Exporter_Id id) {
        if (Host_Instance* instance = find_instance(&Host_Registry::instances, id)) return instance;
        if (Host_Instance* calling = calling_instance())
            calling->note_error("a suite called with the exporter id " + std::to_string(id) +
                                ", which no instance holds");
        return nullptr;
    }
    static const Host_Config& config_of(const Host_Instance& instance) { return instance.host_.config_; }

    // ------------------------------------------------------------ SPBasic
    static Sdk_SPBasic_Suite* get_sp_basic() {
        static Sdk_SPBasic_Suite suite{acquire_suite, release_suite};
        const Host_Instance* instance = calling_instance();
        return !instance || config_of(*instance).no_sp_basic ? nullptr : &suite;
    }

    static const void* suite_table(const std::string& name, int32_t version);

    static Sdk_Status acquire_suite(const char* name, int32_t version, const void** suite) {
        *suite = nullptr;
        Host_Instance* instance = calling_instance();
        if (!instance || config_of(*instance).missing_suites.count(name)) return kFail;
        const void* table = suite_table(name, version);
        if (!table) {
            instance->note_error(std::string("AcquireSuite of an unknown suite or version: ") + name + " " +
                                 std::to_string(version));
            return kFail;
        }
        *suite = table;
        std::lock_guard<std::mutex> lock(instance->mutex_);
        ++instance->acquired_[std::string(name) + " " + std::to_string(version)];
        return kOk;
    }

    static Sdk_Status release_suite(const char* name, int32_t version) {
        Host_Instance* instance = calling_instance();
        if (!instance) return kFail;
        {
            std::lock_guard<std::mutex> lock(instance->mutex_);
            auto it = instance->acquired_.find(std::string(name) + " " + std::to_string(version));
            if (it != instance->acquired_.end() && it->second > 0) {
                if (--it->second == 0) instance->acquired_.erase(it);
                return kOk;
            }
        }
        instance->note_error(std::string("ReleaseSuite of a suite not acquired: ") + name + " " +
                             std::to_string(version));
        return kFail;
    }

    // ------------------------------------------------------------ memory
    static void* allocate(Host_Instance* instance, uint32_t bytes, bool cleared) {
        if (!instance) return nullptr;
        Stand_In_Host& h = instance->host_;
        if (int64_t(h.allocation_count_++) == h.config_.fail_allocation) return nullptr;
        void* block = malloc(bytes ? bytes : 1);
        if (!block) return nullptr;
        // Uncleared blocks hold garbage, as a real allocator's may.
        memset(block, cleared ? 0 : 0xA5, bytes);
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().blocks[block] = {bytes, &h, instance};
        return block;
    }
    static void* allocate_block(uint32_t bytes) { return allocate(calling_instance(), bytes, false); }
    static void* allocate_cleared_block(uint32_t bytes) { return allocate(calling_instance(), bytes, true); }
    // A block is freed whichever instance frees it.
    static void free_block(void* block) {
        if (!block) return;
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
            if (registry().blocks.erase(block)) {
                free(block);
                return;
            }
        }
        if (Host_Instance* instance = calling_instance())
            instance->note_error("free of a block the Memory Manager does not hold (double free?)");
    }

    // ------------------------------------------------------------ parameters
    static Host_Param_Store* params_of(Sdk_Exporter_Id id) {
        Host_Instance* instance = by_id(id);
        return instance ? &instance->params_ : nullptr;
    }
    static Sdk_Status set_params_version(Sdk_Exporter_Id id, int32_t version) {
        Host_Param_Store* params = params_of(id);
        if (!params) return kFail;
        params->params_version = version;
        return kOk;
    }
    static Sdk_Status add_multi_group(Sdk_Exporter_Id id, int32_t* index) {
        Host_Param_Store* params = params_of(id);
        if (!params) return kFail;
        *index = params->add_multi_group();
        return kOk;
    }
    static Sdk_Status add_param(Sdk_Exporter_Id id, int32_t, const char* group, const Sdk_New_Param* param) {
        Host_Instance* instance = by_id(id);
        if (!instance) return kFail;
        if (instance->params_.add_param(group, *param)) return kOk;
        instance->note_error(std::string("AddParam refused: ") + param->identifier + " in " + group);
        return kFail;
    }
    static Sdk_Status add_param_group(Sdk_Exporter_Id id, int32_t, const char* parent, const char* identifier,
                                      const Sdk_Utf16* name, int32_t, int32_t, int32_t) {
        Host_Instance* instance = by_id(id);
        if (!instance) return kFail;
        if (instance->params_.add_group(parent, identifier, text_of(name))) return kOk;
        instance->note_error(std::string("AddParamGroup refused: ") + identifier + " in " + parent);
        return kFail;
    }
    static Host_Param* param_of(Sdk_Exporter_Id id, const char* identifier) {
        Host_Param_Store* params = params_of(id);
        return params ? params->find(identifier) : nullptr;
    }
    static Sdk_Status change_param(Sdk_Exporter_Id id, int32_t, const char* identifier,
                                   const Sdk_Param_Values* values) {
        Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        p->values = *values;
        return kOk;
    }
    static Sdk_Status get_param_value(Sdk_Exporter_Id id, int32_t, const char* identifier, Sdk_Param_Values* values) {
        const Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        *values = p->values;
        return kOk;
    }
    static Sdk_Status set_param_name(Sdk_Exporter_Id id, int32_t, const char* identifier, const Sdk_Utf16* name) {
        Host_Param_Store* params = params_of(id);
        return params && params->set_name(identifier, text_of(name)) ? kOk : kFail;
    }
    static Sdk_Status add_constrained_value_pair(Sdk_Exporter_Id id, int32_t, const char* identifier,
                                                 const Sdk_Param_Value* value, const Sdk_Utf16* label) {
        Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        p->constrained.emplace_back(*value, text_of(label));
        return kOk;
    }
    static Sdk_Status clear_constrained_values(Sdk_Exporter_Id id, int32_t, const char* identifier) {
        Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        p->constrained.clear();
        return kOk;
    }
    static Sdk_Status set_param_description(Sdk_Exporter_Id id, int32_t, const char* identifier,
                                            const Sdk_Utf16* text) {
        Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        p->description = text_of(text);
        return kOk;
    }

    // ------------------------------------------------------------ progress
    static Sdk_Status set_progress_string(Sdk_Exporter_Id id, const Sdk_Utf16* text) {
        Host_Instance* instance = by_id(id);
        if (!instance) return kFail;
        // Outside an export there is no bar to label.
        if (Export_State* s = instance->export_) {
            std::string label = to_utf8(text_of(text));
            s->phase_open = !label.empty();
            if (label.empty()) {
                end_progress(config_of(*instance), *s);
            } else {
                s->progress_label = label;
                s->progress_shown = -1;
                s->outcome.progress.push_back({label, {}});
            }
        }
        return kOk;
    }
    static Sdk_Status update_progress_percent(Sdk_Exporter_Id id, float fraction) {
        Host_Instance* instance = by_id(id);
        if (!instance) return kFail;
        if (Export_State* s = instance->export_) {
            if (!s->phase_open) s->outcome.progress.push_back({});
            s->phase_open = true;
            s->outcome.progress.back().fractions.push_back(fraction);
            show_progress(config_of(*instance), *s, s->progress_label, fraction);
        }
        return kOk;
    }

    // ------------------------------------------------------------ file
    static Sdk_Status get_platform_path(uint32_t file_object, int32_t* length, Sdk_Utf16* path) {
        Host_Instance* instance = find_instance(&Host_Registry::file_objects, file_object);
        if (!instance || !instance->export_) return kFail;
        const Host_Config& c = config_of(*instance);
        if (c.fail_platform_path || !length || *length <= 0) return kFail;
        if (c.platform_path_units) {
            const std::u16string& units = *c.platform_path_units;
            int32_t n = std::min<int32_t>(*length, int32_t(units.size()));
            memcpy(path, units.data(), size_t(n) * 2);
            *length = n;
            return kOk;
        }
        const std::string& output_path = instance->export_->output_path;
        std::u16string units;
        if (!utf8_to_utf16(output_path.data(), output_path.size(), units)) {
            instance->note_error("the output path is not valid UTF-8: " + output_path);
            return kFail;
        }
        if (int32_t(units.size()) + 1 > *length) return kFail;
        memcpy(path, units.data(), units.size() * 2);
        path[units.size()] = 0;
        *length = int32_t(units.size()) + 1;
        return kOk;
    }

    // ------------------------------------------------------------ source information
    static Sdk_Status get_export_source_info(Sdk_Exporter_Id id, int32_t key, Sdk_Source_Info_Value* value) {
        Host_Instance* instance = by_id(id);
        if (!instance) return kFail;
        const Host_Config& c = config_of(*instance);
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
            auto* block = static_cast<Sdk_Start_Timecode*>(allocate(instance, sizeof(Sdk_Start_Timecode), false));
            if (!block) return kFail;
            block->start_time = c.timecode_start_time;
            block->frame_duration = c.timecode_frame_duration ? c.timecode_frame_duration : c.ticks_per_frame;
            value->type = Sdk_Info_Memory, value->memory_value = block;
            return kOk;
        }
        default:
            return kFail;
        }
    }

    // ------------------------------------------------------------ pixels
    // The frame a handle names while the render loop hands it over, and its host.
    static Host_PPix* frame_of(Sdk_PPix_Handle handle, const Stand_In_Host** host) {
        const Host_Instance* instance = find_instance(&Host_Registry::frames, static_cast<const void*>(handle));
        if (!instance) return nullptr;
        *host = &instance->host_;
        return reinterpret_cast<Host_PPix*>(handle);
    }
    static Sdk_Status get_pixels(Sdk_PPix_Handle handle, int32_t mode, char** pixels) {
        const Stand_In_Host* h = nullptr;
        Host_PPix* p = frame_of(handle, &h);
        if (!p || mode != Sdk_PPix_Read || p->index == h->config_.fail_get_pixels_at || h->cancelled())
            return kFail;
        *pixels = reinterpret_cast<char*>(p->pixels);
        return kOk;
    }
    static Sdk_Status get_bounds(Sdk_PPix_Handle handle, Sdk_Rect* bounds) {
        const Stand_In_Host* h = nullptr;
        Host_PPix* p = frame_of(handle, &h);
        if (!p) return kFail;
        *bounds = h->config_.bounds_override.value_or(Sdk_Rect{0, 0, p->width, p->height});
        return kOk;
    }
    static Sdk_Status get_row_bytes(Sdk_PPix_Handle handle, int32_t* row_bytes) {
        const Stand_In_Host* h = nullptr;
        Host_PPix* p = frame_of(handle, &h);
        if (!p || p->index == h->config_.fail_row_bytes_at) return kFail;
        *row_bytes = h->config_.row_bytes_override.value_or(p->row_bytes);
        return kOk;
    }

    // ------------------------------------------------------------ time
    static const Host_Config* calling_config() {
        const Host_Instance* instance = calling_instance();
        return instance ? &config_of(*instance) : nullptr;
    }
    static Sdk_Status get_ticks_per_second(Sdk_Ticks* ticks) {
        const Host_Config* c = calling_config();
        if (!c) return kFail;
        *ticks = c->ticks_per_second;
        return kOk;
    }
    static Sdk_Status get_ticks_per_video_frame(int32_t code, Sdk_Ticks* ticks) {
        const Host_Config* c = calling_config();
        if (!c || c->fail_ticks_per_video_frame) return kFail;
        int64_t rate = code == Sdk_Rate_24000_1001 ? 24000 : code == Sdk_Rate_30000_1001 ? 30000
                     : code == Sdk_Rate_60000_1001 ? 60000 : 0;
        if (!rate) return kFail;
        *ticks = c->ticks_per_second / rate * 1001;
        return kOk;
    }
    static Sdk_Status get_ticks_per_audio_sample(float rate, Sdk_Ticks* ticks) {
        const Host_Config* c = calling_config();
        if (!c || !(rate > 0)) return kFail;
        *ticks = Sdk_Ticks(double(c->ticks_per_second) / double(rate));
        return kOk;
    }

    // ------------------------------------------------------------ sequence audio
    static Sdk_Status make_audio_renderer(Sdk_Exporter_Id exporter_id, Sdk_Ticks start, int32_t channel_type,
                                          int32_t sample_type, float rate, uint32_t* id) {
        Host_Instance* instance = by_id(exporter_id);
        Export_State* s = instance ? instance->export_ : nullptr;
        uint32_t channels = channel_type == Sdk_Channels_Mono ? 1 : channel_type == Sdk_Channels_Stereo ? 2
                          : channel_type == Sdk_Channels_51 ? 6 : 0;
        if (!channels || sample_type != Sdk_Audio_Sample_Float32 || !(rate > 0) || !s) return kFail;
        const Host_Config& c = config_of(*instance);
        uint32_t sample_rate = uint32_t(rate);
        int64_t position = int64_t(double(start) * sample_rate / double(c.ticks_per_second));
        *id = next_number(&Host_Registry::last_renderer_id);
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
            registry().renderers[*id] = instance;
        }
        s->renderers[*id] = {position, channels, sample_rate};
        if (c.record_audio) s->outcome.delivered_audio.assign(channels, {});
        return kOk;
    }
    static Sdk_Status release_audio_renderer(Sdk_Exporter_Id exporter_id, uint32_t id) {
        Host_Instance* instance = find_instance(&Host_Registry::renderers, id);
        if (!instance || instance->exporter_id() != exporter_id || !instance->export_ ||
            !instance->export_->renderers.erase(id)) {
            if (Host_Instance* calling = calling_instance())
                calling->note_error("ReleaseAudioRenderer of an unknown renderer " + std::to_string(id));
            return kFail;
        }
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().renderers.erase(id);
        return kOk;
    }
    // The renderer an id names, in the export that made it.
    static Export_State::Renderer* renderer_of(uint32_t id, Host_Instance** instance) {
        *instance = find_instance(&Host_Registry::renderers, id);
        Export_State* s = *instance ? (*instance)->export_ : nullptr;
        if (!s) return nullptr;
        auto it = s->renderers.find(id);
        return it == s->renderers.end() ? nullptr : &it->second;
    }
    static Sdk_Status get_audio(uint32_t id, uint32_t count, float** planes, int32_t) {
        Host_Instance* instance = nullptr;
        Export_State::Renderer* r = renderer_of(id, &instance);
        if (!r || !planes) return kFail;
        Stand_In_Host& h = instance->host_;
        Export_State* s = instance->export_;
        const int64_t call = s->get_audio_calls++;
        if (call == h.config_.hold_at_audio_call) h.hold_until_cancelled(*instance, "audio block " + std::to_string(call));
        if (h.cancelled() || call == h.config_.fail_get_audio_at) return kFail;
        try {
            h.audio_source().samples(r->position, count, r->channels, r->sample_rate, planes);
        } catch (const std::exception& e) {
            note_source_error(s, e.what());
            return kFail;
        }
        if (h.config_.record_audio)
            for (uint32_t c = 0; c < r->channels; ++c)
                s->outcome.delivered_audio[c].insert(s->outcome.delivered_audio[c].end(), planes[c],
                                                     planes[c] + count);
        r->position += count;
        return kOk;
    }
    static Sdk_Status get_max_blip(uint32_t id, Sdk_Ticks, int32_t* max_frames) {
        Host_Instance* instance = nullptr;
        if (!renderer_of(id, &instance)) return kFail;
        *max_frames = config_of(*instance).max_blip;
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
    static Sdk_Status do_multi_pass_export_loop(Sdk_Exporter_Id id, const Sdk_Render_Loop_Params* params,
                                                uint32_t passes, Sdk_Frame_Completion callback, void* context) {
        Host_Instance* instance = by_id(id);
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
        Export_State* state = instance->export_;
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
                instance->note_error("the host could not allocate a frame of " + std::to_string(frame_bytes) +
                                     " bytes");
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
            if (state) show_progress(c, *state, "Rendering video", float(k + 1) / float(count));
        }
        if (state) end_progress(c, *state);
        return result;
    }
};

const void* Host_Suites::suite_table(const std::string& name, int32_t version) {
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
    for (const Entry& e : entries)
        if (name == e.name && version == e.version) return e.table;
    return nullptr;
}

// ---------------------------------------------------------------- instance

Host_Instance::Host_Instance(Stand_In_Host& host)
    : host_(host), exporter_id_(next_number(&Host_Registry::last_exporter_id)) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().instances[exporter_id_] = this;
}

Host_Instance::~Host_Instance() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().instances.erase(exporter_id_);
    for (auto& [block, owner] : registry().blocks)
        if (owner.instance == this) owner.instance = nullptr;
}

int32_t Host_Instance::call(int32_t selector, void* record) {
    host_.load();
    const Calling_Scope calling(*this);
    return host_.entry_(selector, &host_.standard_params_, record, nullptr);
}

int32_t Host_Instance::begin() {
    if (began_) throw std::logic_error("an instance begins once");
    began_ = true;
    record_ = {};
    record_.exporter_id = exporter_id_;
    record_.file_type = host_.startup_record().file_type;
    begin_result_ = call(Sdk_Sel_Begin_Instance, &record_);
    return begin_result_;
}

int32_t Host_Instance::end() {
    int32_t result = call(Sdk_Sel_End_Instance, &record_);
    record_.private_data = nullptr;
    ended_ = true;
    return result;
}

int32_t Host_Instance::generate_params() {
    int32_t selector;
    return generate_params(selector);
}

int32_t Host_Instance::generate_params(int32_t& selector) {
    params_.clear();
    Sdk_Generate_Params_Record record{exporter_id(), private_data()};
    selector = Sdk_Sel_Generate_Default_Params;
    int32_t result = call(selector, &record);
    if (result != 0) return result;
    selector = Sdk_Sel_Post_Process_Params;
    result = call(selector, &record);
    if (result != 0) return result;
    Sdk_Param_Changed_Record changed{};
    changed.exporter_id = exporter_id();
    changed.private_data = private_data();
    selector = Sdk_Sel_Validate_Param_Changed;
    return call(selector, &changed);
}

int32_t Host_Instance::change_param(const Param_Change& change) {
    Host_Param* p = params_.find(change.identifier);
    if (!p) throw Param_Refused(change.identifier, "the exporter has no parameter " + change.identifier);
    if (!host_.config_.unchecked_params) {
        std::string why = params_.refusal(change.identifier, change.value);
        if (!why.empty()) throw Param_Refused(change.identifier, why);
    }
    p->values.value = change.value;
    Sdk_Param_Changed_Record record{};
    record.exporter_id = exporter_id();
    record.private_data = private_data();
    snprintf(record.changed_identifier, sizeof record.changed_identifier, "%s", change.identifier.c_str());
    return call(Sdk_Sel_Validate_Param_Changed, &record);
}

size_t Host_Instance::outstanding_blocks() const {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return size_t(std::count_if(registry().blocks.begin(), registry().blocks.end(),
                                [this](const auto& block) { return block.second.instance == this; }));
}

std::map<std::string, int> Host_Instance::outstanding_suites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquired_;
}

std::vector<std::string> Host_Instance::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void Host_Instance::check_balance() {
    if (size_t n = outstanding_blocks()) note_error(std::to_string(n) + " Memory Manager block(s) never freed");
    for (const auto& [suite, count] : outstanding_suites()) note_error("suite never released: " + suite);
}

void Host_Instance::note_error(std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(message));
}

// ---------------------------------------------------------------- host

namespace {

Host_Config with_plugin_path(Host_Config config) {
    if (config.plugin_path.empty()) config.plugin_path = default_plugin_path();
    return config;
}

}  // namespace

Stand_In_Host::Stand_In_Host(Host_Config config)
    : config_(with_plugin_path(std::move(config))), own_(std::make_unique<Host_Instance>(*this)) {
    standard_params_.interface_version = 7;
    standard_params_.get_sp_basic_suite = Host_Suites::get_sp_basic;
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().hosts.insert(this);
}

Stand_In_Host::~Stand_In_Host() {
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().hosts.erase(this);
    }
    if (library_) {
        // Nothing follows from Shutdown's result: the plug-in is unloaded
        // whatever it answers (this exporter does not take the selector).
        if (startup_result_ == 0) {
            const Calling_Scope calling(*own_);
            entry_(Sdk_Sel_Shutdown, &standard_params_, nullptr, nullptr);
        }
        dlclose(library_);
    }
    own_.reset();
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& blocks = registry().blocks;
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->second.host != this) {
            ++it;
            continue;
        }
        free(it->first);
        it = blocks.erase(it);
    }
}

void Stand_In_Host::load() {
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (library_) return;
    library_ = dlopen(config_.plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("cannot load the exporter plug-in: ") + dlerror());
    entry_ = reinterpret_cast<Sdk_Export_Entry>(dlsym(library_, SDK_EXPORT_ENTRY_NAME));
    if (!entry_) {
        dlclose(library_);
        library_ = nullptr;
        throw std::runtime_error("the plug-in " + config_.plugin_path + " exports no " SDK_EXPORT_ENTRY_NAME);
    }
    const Calling_Scope calling(*own_);
    startup_result_ = entry_(Sdk_Sel_Startup, &standard_params_, &startup_record_, nullptr);
}

int32_t Stand_In_Host::startup_result() {
    load();
    return startup_result_;
}

const Sdk_Startup_Record& Stand_In_Host::startup_record() {
    load();
    return startup_record_;
}

int32_t Stand_In_Host::call(int32_t selector, void* record) { return own_->call(selector, record); }

Host_Instance& Stand_In_Host::fresh_own_instance() {
    if (!own_->began_) return *own_;
    if (own_->live()) throw std::logic_error("the host's own instance has begun and not ended");
    own_ = std::make_unique<Host_Instance>(*this);
    return *own_;
}

int32_t Stand_In_Host::begin_instance() { return fresh_own_instance().begin(); }

// ---------------------------------------------------------------- one export

Export_Conversation::Export_Conversation(Host_Instance& instance, const Export_Request& request)
    : instance_(instance), host_(instance.host()), request_(request),
      state_(std::make_unique<Host_Instance::Export_State>()), first_fault_(instance.errors().size()) {
    if (instance_.export_) throw std::logic_error("another conversation runs on this instance");
    state_->output_path = request.output_path;
    instance_.export_ = state_.get();
}

Export_Conversation::~Export_Conversation() {
    end_progress(host_.config_, *state_);  // a bar left open by a throw
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (const auto& [id, renderer] : state_->renderers) registry().renderers.erase(id);
    }
    instance_.export_ = nullptr;
}

bool Export_Conversation::going() const { return !state_->outcome.refusal; }

bool Export_Conversation::accepted(int32_t selector, int32_t result) {
    if (result == 0) return true;
    if (!state_->outcome.refusal) state_->outcome.refusal = Selector_Refusal{selector, result};
    return false;
}

// Startup was sent when the plug-in was loaded: its result stands for
// every conversation of this host.
bool Export_Conversation::begin() {
    if (!going() || !accepted(Sdk_Sel_Startup, host_.startup_result())) return false;
    return accepted(Sdk_Sel_Begin_Instance, instance_.begin());
}

bool Export_Conversation::parameters() {
    if (!going()) return false;
    int32_t selector;
    const int32_t result = instance_.generate_params(selector);
    return accepted(selector, result);
}

bool Export_Conversation::changes() {
    if (!going()) return false;
    for (const Param_Change& change : request_.changes)
        if (!accepted(Sdk_Sel_Validate_Param_Changed, instance_.change_param(change))) return false;
    if (request_.on_params_set) request_.on_params_set(instance_.params_);
    return true;
}

bool Export_Conversation::queries() {
    if (!going()) return false;
    Export_Outcome& outcome = state_->outcome;
    Sdk_Summary_Record summary{};
    summary.exporter_id = instance_.exporter_id();
    summary.private_data = instance_.private_data();
    summary.export_audio = request_.export_audio;
    summary.export_video = request_.export_video;
    if (!accepted(Sdk_Sel_Get_Param_Summary, instance_.call(Sdk_Sel_Get_Param_Summary, &summary))) return false;
    outcome.video_summary = text_of(summary.video_summary, SDK_TEXT_UNITS);
    outcome.audio_summary = text_of(summary.audio_summary, SDK_TEXT_UNITS);
    outcome.bitrate_summary = text_of(summary.bitrate_summary, SDK_TEXT_UNITS);

    Sdk_File_Extension_Record extension{};
    extension.exporter_id = instance_.exporter_id();
    extension.private_data = instance_.private_data();
    if (!accepted(Sdk_Sel_Query_File_Extension, instance_.call(Sdk_Sel_Query_File_Extension, &extension)))
        return false;

    Sdk_Output_Settings_Record& settings = outcome.output_settings;
    settings.exporter_id = instance_.exporter_id();
    settings.private_data = instance_.private_data();
    settings.export_video = request_.export_video;
    settings.export_audio = request_.export_audio;
    if (!accepted(Sdk_Sel_Query_Output_Settings, instance_.call(Sdk_Sel_Query_Output_Settings, &settings)))
        return false;

    Sdk_Validate_Output_Record validate{instance_.exporter_id(), instance_.private_data()};
    return accepted(Sdk_Sel_Validate_Output_Settings,
                    instance_.call(Sdk_Sel_Validate_Output_Settings, &validate));
}

bool Export_Conversation::export_movie() {
    if (!going()) return false;
    Sdk_Export_Record record{};
    record.exporter_id = instance_.exporter_id();
    record.private_data = instance_.private_data();
    record.file_type = host_.startup_record().file_type;
    record.export_audio = request_.export_audio;
    record.export_video = request_.export_video;
    record.start_time = 0;
    record.end_time = host_.duration();
    record.file_object = next_number(&Host_Registry::last_file_object);
    const Registered<uint32_t> file(&Host_Registry::file_objects, record.file_object, instance_);
    const auto start = Clock::now();
    state_->outcome.exported = true;
    const int32_t result = instance_.call(Sdk_Sel_Export, &record);
    state_->outcome.export_seconds = seconds_since(start);
    end_progress(host_.config_, *state_);
    if (!state_->renderers.empty()) instance_.note_error("audio renderer never released");
    return accepted(Sdk_Sel_Export, result);
}

bool Export_Conversation::end() {
    const bool ended = !instance_.live() || accepted(Sdk_Sel_End_Instance, instance_.end());
    instance_.check_balance();
    return ended;
}

Export_Outcome Export_Conversation::take_outcome() {
    Export_Outcome outcome = std::move(state_->outcome);
    const std::vector<std::string> faults = instance_.errors();
    outcome.host_errors.assign(faults.begin() + long(std::min(first_fault_, faults.size())), faults.end());
    return outcome;
}

Export_Outcome Export_Conversation::run(bool whole) {
    if (begin()) {
        try {
            if (parameters() && changes() && whole && queries()) export_movie();
        } catch (...) {
            instance_.end();
            throw;
        }
    }
    end();
    return take_outcome();
}

Export_Outcome Stand_In_Host::run_export(const Export_Request& request) {
    // The inputs open (and a raw file's frames are counted) before the plug-in is called.
    if (request.export_video && !config_.raw_video_path.empty()) video_source();
    if (request.export_audio && !config_.wav_path.empty()) audio_source();
    return Export_Conversation(fresh_own_instance(), request).run(true);
}

Declared_Params Stand_In_Host::declared_params() {
    const Export_Request no_changes;
    Host_Instance& instance = fresh_own_instance();
    Declared_Params declared;
    Export_Outcome query = Export_Conversation(instance, no_changes).run(false);
    declared.refusal = query.refusal;
    declared.host_errors = std::move(query.host_errors);
    if (!declared.refusal || declared.refusal->selector == Sdk_Sel_End_Instance) declared.params = instance.params();
    return declared;
}

void Stand_In_Host::hold_until_cancelled(Host_Instance& instance, const std::string& where) {
    if (!config_.cancel) {
        instance.note_error("asked to hold at " + where + " without a cancel flag to wait for");
        return;
    }
    FILE* out = config_.progress_stream ? config_.progress_stream : stderr;
    fprintf(out, "holding before %s until the export is cancelled\n", where.c_str());
    fflush(out);
    config_.cancel->wait();
}

Video_Source& Stand_In_Host::video_source() {
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    if (video_) return *video_;
    if (config_.raw_video_path.empty()) {
        video_ = make_synthetic_video();
    } else {
        video_ = make_raw_video(config_.raw_video_path, config_.width, config_.height, config_.frame_count,
                                cancel_fd());
    }
    return *video_;
}

uint32_t Stand_In_Host::frame_count() const {
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    return config_.frame_count == 0 && video_ ? video_->frame_count() : config_.frame_count;
}

Audio_Source& Stand_In_Host::audio_source() {
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    if (audio_) return *audio_;
    if (config_.wav_path.empty()) {
        audio_ = make_tone_audio();
    } else {
        // The export's length, once the frame count is known, bounds what is read of the WAV.
        Export_Span span;
        if (frame_count() > 0) span = {duration(), config_.ticks_per_second};
        audio_ = make_wav_audio(config_.wav_path, cancel_fd(), config_.spill_folder_fd, span);
    }
    return *audio_;
}
