/*
 * Offers a plug-in exporter the host's services as C-style tables of functions. The exporter
 * starts from host_sp_basic_suite, acquires a table by name and version, and calls through its
 * slots. Calls that carry an exporter id, file object, frame handle or renderer id find their
 * instance from it; memory, time and suite calls go by the calling instance. Fields of Host_Config
 * make chosen calls fail or answer with other values, so that the exporter's error paths can be
 * run. Block, frame and renderer lookups go through the shared registry, while progress, audio and
 * the output path need an export to be running (export_ not null).
 */
#include <cstdlib>
#include <cstring>

#include "host_export_state.h"
#include "host_render_loop.h"
#include "host_routing.h"
#include "host_suites.h"

// The suites the host offers, as the functions of their tables (the render
// loop's is in host_render_loop.cpp), each finding the instance it is called
// for (host_routing.h).
struct Host_Suites {
    using Export_State = Host_Instance::Export_State;

    static const Host_Config& config_of(const Host_Instance& instance) { return instance.host_.config_; }

    // ------------------------------------------------------------ SPBasic
    static Sdk_SPBasic_Suite* get_sp_basic() {
        // One table, built on the first call, serves all instances: its two functions look up the
        // calling instance afresh each time. The result is null when no instance is calling or
        // when no_sp_basic is set, so a caller has to test it before acquiring anything.
        static Sdk_SPBasic_Suite suite{acquire_suite, release_suite};
        const Host_Instance* instance = calling_instance();
        return !instance || config_of(*instance).no_sp_basic ? nullptr : &suite;
    }

    // Finds a table by name and exact version; null when no entry has both.
    static const void* suite_table(const std::string& name, int32_t version);

    // The result is cleared first, so each way of failing leaves the caller a null table. A suite
    // listed in missing_suites fails without a note, since the configuration asked for that,
    // whereas a name or version the host does not know is recorded as an error of the instance.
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
        // Counted per name and version, the key being both joined by a space. release_suite must
        // build the same key, or it finds nothing to release.
        ++instance->acquired_[std::string(name) + " " + std::to_string(version)];
        return kOk;
    }

    // Takes one acquisition back. An entry is erased when its count reaches 0, so what stays in
    // acquired_ is what is still held: after two acquisitions and one release the count is 1, a
    // second release removes the entry, and a third is noted as an error and fails.
    static Sdk_Status release_suite(const char* name, int32_t version) {
        Host_Instance* instance = calling_instance();
        if (!instance) return kFail;
        {
            // The lock ends with this block, before note_error is called below, so mutex_ is not
            // held while the error is noted.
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
        // The count starts before the test and covers all instances of the host, so
        // fail_allocation is a zero-based position: 0 fails the first allocation, 2 the third. The
        // failed one is counted too, and later ones go through again. The block made for the start
        // timecode counts as well.
        if (int64_t(h.allocation_count_++) == h.config_.fail_allocation) return nullptr;
        // malloc(0) may return null, which the exporter would take for a lack of memory; a request
        // of 0 bytes therefore gets a block of 1, recorded with its size of 0.
        void* block = malloc(bytes ? bytes : 1);
        if (!block) return nullptr;
        // Uncleared blocks hold garbage, as a real allocator's may.
        memset(block, cleared ? 0 : 0xA5, bytes);
        // The registry entry is what lets free_block recognise the block later; a block handed out
        // without it would be refused there and leak.
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().blocks[block] = {bytes, &h, instance};
        return block;
    }
    // The suite's functions take a size and nothing else, so the instance to charge comes from the
    // calling instance; without one the result is null.
    static void* allocate_block(uint32_t bytes) { return allocate(calling_instance(), bytes, false); }
    static void* allocate_cleared_block(uint32_t bytes) { return allocate(calling_instance(), bytes, true); }
    // A block is freed whichever instance frees it.
    static void free_block(void* block) {
        // Null is accepted silently, as free does.
        if (!block) return;
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
            // The entry goes and the memory is freed under one lock. A pointer without an entry is
            // not passed to free; it is noted against the calling instance, if there is one.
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
        // Null when the id names no instance; the callers below turn that into kFail.
        Host_Instance* instance = instance_by_id(id);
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
    // The unnamed integer is ignored here and in the other parameter functions, so a parameter is
    // found by its identifier alone. The instance is looked up directly rather than through
    // params_of because a refusal by the store is noted on it.
    static Sdk_Status add_param(Sdk_Exporter_Id id, int32_t, const char* group, const Sdk_New_Param* param) {
        Host_Instance* instance = instance_by_id(id);
        if (!instance) return kFail;
        if (instance->params_.add_param(group, *param)) return kOk;
        instance->note_error(std::string("AddParam refused: ") + param->identifier + " in " + group);
        return kFail;
    }
    static Sdk_Status add_param_group(Sdk_Exporter_Id id, int32_t, const char* parent, const char* identifier,
                                      const Sdk_Utf16* name, int32_t, int32_t, int32_t) {
        Host_Instance* instance = instance_by_id(id);
        if (!instance) return kFail;
        if (instance->params_.add_group(parent, identifier, text_of(name))) return kOk;
        instance->note_error(std::string("AddParamGroup refused: ") + identifier + " in " + parent);
        return kFail;
    }
    // Null both for an unknown exporter and for an unknown identifier, so callers cannot tell the
    // two apart and answer kFail to either.
    static Host_Param* param_of(Sdk_Exporter_Id id, const char* identifier) {
        Host_Param_Store* params = params_of(id);
        return params ? params->find(identifier) : nullptr;
    }
    static Sdk_Status change_param(Sdk_Exporter_Id id, int32_t, const char* identifier,
                                   const Sdk_Param_Values* values) {
        Host_Param* p = param_of(id, identifier);
        if (!p) return kFail;
        // The whole set of values is replaced, not just the field that changed, so a caller that
        // wants to keep the rest reads it with get_param_value first.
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
        // Pairs are appended in the order of the calls, and a repeated value is added again. To
        // replace a list, the exporter calls clear_constrained_values first.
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
        // A text that is not empty opens a phase: it gets its own record in outcome.progress,
        // which the following fractions join. An empty text closes the phase and ends the bar
        // without adding a record.
        Host_Instance* instance = instance_by_id(id);
        if (!instance) return kFail;
        // Outside an export there is no bar to label.
        if (Export_State* s = instance->export_) {
            std::string label = to_utf8(text_of(text));
            s->phase_open = !label.empty();
            if (label.empty()) {
                s->bar.end(config_of(*instance));
            } else {
                s->progress_label = label;
                s->bar.shown = -1;
                s->outcome.progress.push_back({label, {}});
            }
        }
        return kOk;
    }
    static Sdk_Status update_progress_percent(Sdk_Exporter_Id id, float fraction) {
        Host_Instance* instance = instance_by_id(id);
        if (!instance) return kFail;
        if (Export_State* s = instance->export_) {
            // Fractions that arrive with no phase open get a record without a label, so that
            // back() below has an element and a closed phase gains no more fractions. For example
            // the label "A", 0.5, an empty label and then 0.2 give two records: "A" with 0.5, and
            // an unlabelled one with 0.2.
            if (!s->phase_open) s->outcome.progress.push_back({});
            s->phase_open = true;
            s->outcome.progress.back().fractions.push_back(fraction);
            s->bar.show(config_of(*instance), s->progress_label, fraction);
        }
        return kOk;
    }

    // ------------------------------------------------------------ file
    static Sdk_Status get_platform_path(uint32_t file_object, int32_t* length, Sdk_Utf16* path) {
        // The path belongs to the running export, so a file object whose instance is not exporting
        // fails here.
        Host_Instance* instance = find_instance(&Host_Registry::file_objects, file_object);
        if (!instance || !instance->export_) return kFail;
        const Host_Config& c = config_of(*instance);
        // On entry length is the room in path, in UTF-16 units; on success it becomes the number
        // of units written.
        if (c.fail_platform_path || !length || *length <= 0) return kFail;
        // Configured units replace the real path and are copied as they are, cut to the room and
        // with no terminator added: 5 units into a room of 3 write 3 and set length to 3.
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
        // The terminating zero needs room and is counted in the length handed back: a path of 10
        // units needs a room of 11 and reports 11. With a room of 10 the call fails and leaves
        // path and length as they were.
        if (int32_t(units.size()) + 1 > *length) return kFail;
        memcpy(path, units.data(), units.size() * 2);
        path[units.size()] = 0;
        *length = int32_t(units.size()) + 1;
        return kOk;
    }

    // ------------------------------------------------------------ source information
    static Sdk_Status get_export_source_info(Sdk_Exporter_Id id, int32_t key, Sdk_Source_Info_Value* value) {
        // The type set beside each value tells the exporter which field of the result to read.
        // Keys without a case fail.
        Host_Instance* instance = instance_by_id(id);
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
        // This answer is a block of memory rather than a plain value. It is registered like any
        // other allocation, so the exporter owns it and gives it back through the memory suite's
        // free function.
        case Sdk_Source_Start_Timecode: {
            auto* block = static_cast<Sdk_Start_Timecode*>(allocate(instance, sizeof(Sdk_Start_Timecode), false));
            if (!block) return kFail;
            block->start_time = c.timecode_start_time;
            // A configured duration of 0 stands for the sequence's own frame duration.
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
        // The handle is looked up as a mere address and cast to a frame once the registry has
        // confirmed it, so a stale or foreign handle is not dereferenced. The host is set on
        // success alone, which is why callers test the frame before they touch the host.
        const Host_Instance* instance = find_instance(&Host_Registry::frames, static_cast<const void*>(handle));
        if (!instance) return nullptr;
        *host = &instance->host_;
        return reinterpret_cast<Host_PPix*>(handle);
    }
    static Sdk_Status get_pixels(Sdk_PPix_Handle handle, int32_t mode, char** pixels) {
        const Stand_In_Host* h = nullptr;
        Host_PPix* p = frame_of(handle, &h);
        // The test of p comes first because h is still null when the lookup fails. Access other
        // than reading is refused, and a cancelled host refuses pixels even for a valid frame.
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
        // fail_row_bytes_at is compared with the frame's index, not with a count of calls, so
        // asking again for the same frame fails again.
        if (!p || p->index == h->config_.fail_row_bytes_at) return kFail;
        *row_bytes = h->config_.row_bytes_override.value_or(p->row_bytes);
        return kOk;
    }

    // ------------------------------------------------------------ time
    static const Host_Config* calling_config() {
        // Time calls carry no exporter id, so their configuration is that of the calling instance;
        // null when there is none.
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
        // The codes handled are the three rates of the form N / 1001; the others leave 0 and fail.
        int64_t rate = code == Sdk_Rate_24000_1001 ? 24000 : code == Sdk_Rate_30000_1001 ? 30000
                     : code == Sdk_Rate_60000_1001 ? 60000 : 0;
        // A frame lasts 1001 / rate seconds. Dividing before multiplying keeps the product small
        // and is exact when the rate divides ticks_per_second: at 240000 ticks a second, 24000 /
        // 1001 gives 10 x 1001 = 10010 ticks.
        if (!rate) return kFail;
        *ticks = c->ticks_per_second / rate * 1001;
        return kOk;
    }
    static Sdk_Status get_ticks_per_audio_sample(float rate, Sdk_Ticks* ticks) {
        const Host_Config* c = calling_config();
        // Written as !(rate > 0) so that not-a-number is refused along with zero and negative
        // rates. The quotient below drops its fraction: 100000 ticks a second at 48000 Hz give 2,
        // not 2.08.
        if (!c || !(rate > 0)) return kFail;
        *ticks = Sdk_Ticks(double(c->ticks_per_second) / double(rate));
        return kOk;
    }

    // ------------------------------------------------------------ sequence audio
    static Sdk_Status make_audio_renderer(Sdk_Exporter_Id exporter_id, Sdk_Ticks start, int32_t channel_type,
                                          int32_t sample_type, float rate, uint32_t* id) {
        // A renderer is a read position within the running export, so without an export, or with a
        // channel layout or sample type the host does not serve, none is made.
        Host_Instance* instance = instance_by_id(exporter_id);
        Export_State* s = instance ? instance->export_ : nullptr;
        uint32_t channels = channel_type == Sdk_Channels_Mono ? 1 : channel_type == Sdk_Channels_Stereo ? 2
                          : channel_type == Sdk_Channels_51 ? 6 : 0;
        if (!channels || sample_type != Sdk_Audio_Sample_Float32 || !(rate > 0) || !s) return kFail;
        const Host_Config& c = config_of(*instance);
        uint32_t sample_rate = uint32_t(rate);
        // Ticks become sample frames, with the fraction dropped: a start of 500000 at 1000000
        // ticks a second and 48000 Hz is position 24000. The product is taken in double because
        // ticks times rate could overflow 64 bits.
        int64_t position = int64_t(double(start) * sample_rate / double(c.ticks_per_second));
        *id = next_number(&Host_Registry::last_renderer_id);
        {
            // The id is kept twice: the registry leads from it to the instance, and the export
            // holds the renderer's state. renderer_of needs both, and release_audio_renderer
            // removes both.
            std::lock_guard<std::mutex> lock(registry().mutex);
            registry().renderers[*id] = instance;
        }
        s->renderers[*id] = {position, channels, sample_rate};
        // Each new renderer starts the recording over, with one empty list per channel for
        // get_audio to append to.
        if (c.record_audio) s->outcome.delivered_audio.assign(channels, {});
        return kOk;
    }
    static Sdk_Status release_audio_renderer(Sdk_Exporter_Id exporter_id, uint32_t id) {
        Host_Instance* instance = find_instance(&Host_Registry::renderers, id);
        // The erase stands last in the chain, so a renderer asked for under another exporter's id
        // is refused and stays in place. Erasing also serves as the test that the export still has
        // it: a second release erases nothing and fails.
        if (!instance || instance->exporter_id() != exporter_id || !instance->export_ ||
            !instance->export_->renderers.erase(id)) {
            // Noted on the calling instance, because the lookup may have found none, or one that
            // belongs to another exporter.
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
        // Once the export is over its renderers are out of reach, even if an id is still in the
        // registry.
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
        // Calls are numbered from 0 across all renderers of the export, and a call that fails
        // below has used its number too.
        const int64_t call = s->get_audio_calls++;
        if (call == h.config_.hold_at_audio_call)
            h.hold_until_cancelled(*instance, "audio block " + std::to_string(call));
        // Tested after the hold, so that a cancellation that ends the hold makes this same call
        // fail instead of delivering sound.
        if (h.cancelled() || call == h.config_.fail_get_audio_at) return kFail;
        // A source reports trouble by throwing, while the exporter expects a status; the exception
        // is turned into a noted error and kFail here so that it does not pass through the
        // exporter's code.
        try {
            h.audio_source().samples(r->position, count, r->channels, r->sample_rate, planes);
        } catch (const std::exception& e) {
            note_source_error(s, e.what());
            return kFail;
        }
        // Recorded after the source has filled the planes, so the record holds what the exporter
        // was given and nothing from failed calls.
        if (h.config_.record_audio)
            for (uint32_t c = 0; c < r->channels; ++c)
                s->outcome.delivered_audio[c].insert(s->outcome.delivered_audio[c].end(), planes[c],
                                                     planes[c] + count);
        // Successive calls read on without a gap: from 24000, a call for 1024 moves to 25024.
        // Failed calls return earlier and leave the position, so a repeated call asks for the same
        // samples.
        r->position += count;
        return kOk;
    }
    // The answer is the configured max_blip whatever the ticks passed; the id is used to check
    // that the renderer exists and to find its host.
    static Sdk_Status get_max_blip(uint32_t id, Sdk_Ticks, int32_t* max_frames) {
        Host_Instance* instance = nullptr;
        if (!renderer_of(id, &instance)) return kFail;
        *max_frames = config_of(*instance).max_blip;
        return kOk;
    }

    // ------------------------------------------------------------ audio conversion
    static Sdk_Status to_16(float** planes, void* out, uint32_t channels, uint32_t count) {
        // The three conversions look up no instance and report success whatever the samples. The
        // output must hold channels x count samples, here of 2 bytes each.
        convert_interleave_int16(planes, out, channels, count);
        return kOk;
    }
    static Sdk_Status to_24(float** planes, void* out, uint32_t channels, uint32_t count) {
        // Samples are packed at 3 bytes with no padding: 1024 stereo frames take 6144 bytes.
        convert_interleave_int24(planes, out, channels, count);
        return kOk;
    }
    static Sdk_Status to_32(float** planes, void* out, uint32_t channels, uint32_t count) {
        convert_interleave_int32(planes, out, channels, count);
        return kOk;
    }
};

// The tables are static, so a pointer handed out stays valid after release_suite. Slots go by
// position: a null keeps the functions after it at their places in the SDK's layout, and a new
// function has to replace the null of its own slot, not be inserted.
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
    static const Sdk_Exporter_Utility_Suite utility{Host_Render_Loop::do_multi_pass_export_loop};
    // Suites the exporter acquires but never calls: a table of empty slots.
    static const Sdk_Unused_Slot opaque[32] = {};

    // The tables have different types, so an entry holds an untyped pointer; the name and version
    // are what tell the exporter which type to read it as.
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
    // Both must match exactly: the memory suite is found as version 4, and a request for version 3
    // or 5 gets null, which acquire_suite reports as unknown.
    for (const Entry& e : entries)
        if (name == e.name && version == e.version) return e.table;
    return nullptr;
}

// The way in for code outside, which needs no knowledge of Host_Suites; the result may be null, as
// in get_sp_basic.
Sdk_SPBasic_Suite* host_sp_basic_suite() { return Host_Suites::get_sp_basic(); }
