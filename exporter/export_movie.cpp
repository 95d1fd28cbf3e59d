// The export: set-up from the parameters, then the host's render loop feeding
// the frame pipeline, the audio pulled in blocks, and the closing of the
// movie. Everything here runs on the host's thread.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "export_settings.h"
#include "exporter_handlers.h"
#include "hap_movie_encoder.h"
#include "unicode_text.h"

namespace {

// Everything the set-up derives, handed on to the phases.
struct Export_Plan {
    int64_t ticks_per_second = 0;
    // A zero or negative duration from the parameters is not caught here; export_frame_rate throws
    // on it before an encoder exists.
    int64_t ticks_per_frame = 0;
    Frame_Rate rate{};
    bool timecode = false;
    uint32_t start_frame = 0;
    float pixel_aspect = 1.0f;
    Codec_Settings codec{};
    uint8_t quality = 1;
    // Zero when the Snappy box is unticked, whatever the slider holds.
    uint16_t chunk_count = 0;
    int32_t frame_threading = 2;
    bool premultiply = true;
    bool audio = false;
    Audio_Format audio_format{};
    std::string path;
};

// Holds a reference to the instance, so a reader must not outlive the export call that made it.
// Both plan_export and export_movie build a short-lived one.
struct Param_Reader {
    const Exporter_Instance& instance;
    Sdk_Exporter_Id id;
    Sdk_Param_Values read(const char* identifier) const {
        Sdk_Param_Values values;
        // Cleared first, so a field that get_param leaves untouched reads as zero instead of stack
        // garbage.
        memset(&values, 0, sizeof values);
        get_param(instance, id, identifier, values);
        return values;
    }
    int32_t int_value(const char* identifier) const { return read(identifier).value.int_value; }
};

// A Memory Manager block, freed when it goes.
struct Host_Block {
    const Sdk_Memory_Suite* memory;
    void* block = nullptr;
    Host_Block(const Sdk_Memory_Suite* m, uint32_t bytes) : memory(m), block(m->allocate_cleared_block(bytes)) {
        // A throwing constructor means the destructor does not run, so free_block is not called
        // for the null pointer. export_movie turns the exception into a memory error result.
        if (!block) throw std::bad_alloc();
    }
    ~Host_Block() { memory->free_block(block); }
    // A copy would free the same block twice. Since this also rules out moving, owners keep these
    // blocks behind unique_ptr.
    Host_Block(const Host_Block&) = delete;
    Host_Block& operator=(const Host_Block&) = delete;
};

void set_progress_text(const Exporter_Instance& instance, Sdk_Exporter_Id id, const wchar_t* text) {
    // The progress suite is optional: has_export_suites does not ask for it, so its absence just
    // means no text.
    if (!instance.progress) return;
    Sdk_Utf16 units[SDK_TEXT_UNITS];
    copy_wide_to_utf16(text, units);
    instance.progress->SetProgressString(id, units);
}

// Any failure gives frame 0, so a host without a start timecode costs the export a warning and not
// the movie.
uint32_t start_timecode_frame(const Exporter_Instance& instance, Sdk_Exporter_Id id) {
    Sdk_Source_Info_Value value{};
    if (!instance.info || instance.info->GetExportSourceInfo(id, Sdk_Source_Start_Timecode, &value) != 0 ||
        value.type != Sdk_Info_Memory || !value.memory_value) {
        // The block is not read after a failed query.
        printf("Warning : no start timecode from the host\n");
        return 0;
    }
    const auto* block = static_cast<const Sdk_Start_Timecode*>(value.memory_value);
    const uint32_t frame = timecode_start_frame(block->start_time, block->frame_duration);
    // The returned block belongs to the caller. It is freed after the division above, which is the
    // last use of its two fields.
    instance.memory->free_block(value.memory_value);
    return frame;
}

// The output path as UTF-8. The host's buffer is scanned only within its 260
// units, and a path that is not exact UTF-16 is refused rather than written
// to a different name.
bool output_path(const Exporter_Instance& instance, uint32_t file_object, std::string& path) {
    Sdk_Utf16 units[SDK_PATH_UNITS];
    memset(units, 0, sizeof units);
    // Passed in as the buffer's capacity. The value the host leaves in it is not used; the length
    // is found again by scanning for the zero.
    int32_t length = SDK_PATH_UNITS;
    if (instance.file->GetPlatformPath(file_object, &length, units) != 0) {
        printf("Path error : GetPlatformPath failed\n");
        return false;
    }
    const size_t n = utf16_length(units, SDK_PATH_UNITS);
    // A length equal to the capacity means the scan met no terminator, so the path may have been
    // cut short.
    if (n == SDK_PATH_UNITS) {
        printf("Path error : no terminating zero within %d units\n", int(SDK_PATH_UNITS));
        return false;
    }
    if (n == 0 || !utf16_to_utf8(units, n, path)) {
        printf("Path conversion error\n");
        return false;
    }
    return true;
}

// Reads the parameters and turns them into values the encoder takes. Throws when the frame rate
// cannot be expressed. The order matters in two places: the tick counts must be known before the
// rate, and the codec settings before the quality that depends on them.
Export_Plan plan_export(const Exporter_Instance& instance, const Sdk_Export_Record& record) {
    const Param_Reader params{instance, record.exporter_id};
    Export_Plan plan;
    instance.time->GetTicksPerSecond(&plan.ticks_per_second);

    const int32_t width = params.int_value("ADBEVideoWidth");
    const int32_t height = params.int_value("ADBEVideoHeight");
    const Sdk_Ratio aspect = params.read("ADBEVideoAspect").value.ratio_value;
    plan.ticks_per_frame = params.read("ADBEVideoFPS").value.ticks_value;
    const int32_t codec = params.int_value("ADBEVideoCodec");
    const int32_t snappy = params.int_value("CheckboxSnappy");
    const int32_t chunks = params.int_value("SliderChunkCount");
    const int32_t quality = params.int_value("ComboboxQuality");
    const int32_t threading = params.int_value("checkboxFrameThreading");
    plan.premultiply = params.int_value("CheckboxPremult") != 0;
    plan.timecode = params.int_value("CheckboxTcMetadata") == 1;
    (void)width, (void)height;

    // The host is asked for its start timecode only if one will be written; otherwise the frame
    // stays 0.
    if (plan.timecode) plan.start_frame = start_timecode_frame(instance, record.exporter_id);

    plan.audio = record.export_audio != 0;
    if (plan.audio) {
        const int32_t rate = params.int_value("AudioSampleRate");
        const int32_t channels = params.int_value("AudioChannels");
        const int32_t orders = params.int_value("AudioOrders");
        const int32_t quantif = params.int_value("AudioQUANTIF");
        plan.audio_format = audio_format(rate, channels, orders, quantif);
    }

    // Equal terms skip the division, which gives exactly 1.0 and also covers 0/0. A ratio of 10/11
    // gives about 0.909.
    plan.pixel_aspect = aspect.numerator == aspect.denominator ? 1.0f
                                                              : float(aspect.numerator) / float(aspect.denominator);

    int64_t ntsc[3] = {0, 0, 0};
    // The host's own NTSC durations are needed only when a second is not a whole number of frames.
    // The two tests for positive values come first because the remainder would otherwise divide by
    // zero. A failed query leaves 0, which export_frame_rate skips.
    if (plan.ticks_per_second > 0 && plan.ticks_per_frame > 0 && plan.ticks_per_second % plan.ticks_per_frame != 0) {
        const int32_t codes[3] = {Sdk_Rate_24000_1001, Sdk_Rate_30000_1001, Sdk_Rate_60000_1001};
        for (int i = 0; i < 3; ++i)
            if (instance.time->GetTicksPerVideoFrame(codes[i], &ntsc[i]) != 0) ntsc[i] = 0;
    }
    plan.rate = export_frame_rate(plan.ticks_per_second, plan.ticks_per_frame, ntsc);

    plan.codec = codec_settings(codec, plan.premultiply);
    // Codecs that ignore the quality list get 1, the same value that its first entry maps to.
    plan.quality = plan.codec.quality_from_combo ? quality_from_combo(quality) : 1;
    plan.chunk_count = snappy != 0 ? uint16_t(chunks) : 0;
    plan.frame_threading = threading == 0 ? 1 : 2;
    return plan;
}

// Must pass before export_movie casts the sizes to uint16_t: a width of 65536 would otherwise wrap
// to 0.
void check_export_size(int32_t width, int32_t height) {
    // The movie and the texture encoder hold sizes in 16 bits.
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw std::runtime_error("Invalid export size : " + std::to_string(width) + "x" + std::to_string(height));
}

// Control passes to the host here: it renders the range and calls frame_completion_callback, which
// reaches the encoder through the context. The host's nonzero result becomes an exception, so
// export_movie closes the movie by its error path.
void run_video_phase(const Exporter_Instance& instance, const Sdk_Export_Record& record, const Export_Plan& plan,
                     Hap_Movie_Encoder& encoder) {
    // The callback receives the address of this local, so it has to live until the loop returns.
    Frame_Callback_Context context{instance.ppix, &encoder};
    Sdk_Render_Loop_Params params{};
    params.record_size = sizeof params;
    params.version = 1;
    params.pixel_format = plan.codec.pixel_format;
    params.start_time = record.start_time;
    params.end_time = record.end_time;
    if (instance.exporter_utility->DoMultiPassExportLoop(record.exporter_id, &params, 1, frame_completion_callback,
                                                         &context) != 0)
        throw std::runtime_error("video export failed");
    // Runs after the last callback and before any audio is written, so that frames still held in
    // the pipeline are in the movie first.
    encoder.flush_frames();
}

// The audio of the export's range, in blocks of at most one second.
class Audio_Phase {
public:
    Audio_Phase(const Exporter_Instance& instance, const Sdk_Export_Record& record, const Export_Plan& plan)
        : instance_(instance), id_(record.exporter_id), format_(plan.audio_format),
          renderer_(instance, record, plan.audio_format) {
        const float rate = float(format_.sample_rate);
        Sdk_Ticks ticks_per_sample = 0;
        instance.time->GetTicksPerAudioSample(rate, &ticks_per_sample);
        if (ticks_per_sample <= 0) throw std::runtime_error("invalid ticks per audio sample");
        // Counted in samples per channel, with a partial last sample dropped. Two seconds at 48000
        // Hz come to 96000.
        total_ = (record.end_time - record.start_time) / ticks_per_sample;
        // run loops until the remainder is exactly 0, so a range that ends before it starts has to
        // become empty here.
        if (total_ < 0) total_ = 0;

        const uint32_t r = uint32_t(format_.sample_rate), c = format_.channels;
        // One second of output. For 5.1 at 48000 Hz and 24 bits this is 48000 * 24 * 6 / 8 =
        // 864000 bytes. run caps its blocks at the sample rate to stay within it, so the two must
        // change together.
        const uint32_t interleaved_bytes = r * format_.bits * c / 8;
        buffer_a_ = std::make_unique<Host_Block>(instance.memory, interleaved_bytes);
        buffer_b_ = std::make_unique<Host_Block>(instance.memory, interleaved_bytes);
        for (uint32_t k = 0; k < c; ++k) {
            // The renderer delivers one plane of 32-bit floats per channel, hence four bytes a
            // sample whatever the output size is.
            planes_[k] = std::make_unique<Host_Block>(instance.memory, r * 4);
            plane_pointers_[k] = static_cast<float*>(planes_[k]->block);
        }
    }

    // Each pass asks the host for its largest block, fetches planar floats, interleaves them in
    // the movie's channel order and hands them to the encoder. An empty range writes nothing and
    // returns normally.
    void run(Hap_Movie_Encoder& encoder, int64_t ticks_per_frame) {
        set_progress_text(instance_, id_, L"Processing audio...");
        const int64_t r = format_.sample_rate;
        const uint32_t c = format_.channels, sample_bytes = format_.bits / 8;
        const uint8_t* permutation = channel_permutation(format_);
        auto* a = static_cast<uint8_t*>(buffer_a_->block);
        auto* b = static_cast<uint8_t*>(buffer_b_->block);
        int64_t remaining = total_, done = 0;
        while (remaining != 0) {
            int32_t blip = 0;
            if (instance_.sequence_audio->GetMaxBlip(renderer_.renderer, ticks_per_frame, &blip) != 0 || blip <= 0)
                throw std::runtime_error("Invalid audio block size : " + std::to_string(blip));
            // The smallest of three limits: what the host can deliver, what the one-second buffers
            // hold, and what is left. With a blip of 1600, a rate of 48000 and 500 samples left,
            // the block is 500.
            const int64_t n = std::min<int64_t>({int64_t(blip), r, remaining});
            // A failed read ends the audio but not the export: blocks already written stay, and
            // the movie is closed in the normal way.
            if (instance_.sequence_audio->GetAudio(renderer_.renderer, uint32_t(n), plane_pointers_, 0) != 0) break;
            const uint8_t* out = a;
            // Float output needs no conversion, so interleaving and reordering happen in one step
            // from the planes. Without a reorder the permutation is the identity.
            if (format_.is_float) {
                auto* f = reinterpret_cast<float*>(b);
                for (int64_t i = 0; i < n; ++i)
                    for (uint32_t k = 0; k < c; ++k) f[i * c + k] = plane_pointers_[permutation[k]][i];
                out = b;
            } else {
                const Sdk_Audio_Suite& audio = *instance_.audio;
                if (format_.bits == 16)
                    audio.ConvertAndInterleaveTo16BitInteger(plane_pointers_, a, c, uint32_t(n));
                else if (format_.bits == 24)
                    audio.ConvertAndInterleaveTo24BitInteger(plane_pointers_, a, c, uint32_t(n));
                else
                    audio.ConvertAndInterleaveTo32BitInteger(plane_pointers_, a, c, uint32_t(n));
                // The host's converters interleave in plane order, so a different order takes a
                // second pass from a to b.
                if (format_.reorder) {
                    if (c != 6) throw std::runtime_error("invalid 51 mode");
                    // Entry k of the permutation names the source channel for output slot k. For
                    // layout 2 it is 0, 1, 4, 5, 2, 3, so slot 2 takes channel 4. Samples are
                    // copied as bytes because a 24-bit one is three bytes wide.
                    for (int64_t i = 0; i < n; ++i)
                        for (uint32_t k = 0; k < 6; ++k)
                            memcpy(b + (i * 6 + k) * sample_bytes, a + (i * 6 + permutation[k]) * sample_bytes,
                                   sample_bytes);
                    out = b;
                }
            }
            encoder.write_audio_samples(out, n, 0);
            done += n;
            remaining -= n;
            // total_ cannot be zero here, as the loop is entered only with samples remaining.
            if (instance_.progress) instance_.progress->UpdateProgressPercent(id_, float(done) / float(total_));
        }
        set_progress_text(instance_, id_, L"");
    }

private:
    // The host's renderer, released however the phase ends.
    struct Renderer {
        const Exporter_Instance& instance;
        Sdk_Exporter_Id id;
        uint32_t renderer = 0;
        Renderer(const Exporter_Instance& i, const Sdk_Export_Record& record, const Audio_Format& format)
            : instance(i), id(record.exporter_id) {
            // Float samples are requested for every output format; run does the conversion
            // afterwards.
            i.sequence_audio->MakeAudioRenderer(id, record.start_time, format.channel_type,
                                                Sdk_Audio_Sample_Float32, float(format.sample_rate), &renderer);
        }
        ~Renderer() { instance.sequence_audio->ReleaseAudioRenderer(id, renderer); }
        Renderer(const Renderer&) = delete;
        Renderer& operator=(const Renderer&) = delete;
    };

    const Exporter_Instance& instance_;
    Sdk_Exporter_Id id_;
    Audio_Format format_;
    // Built before the constructor's body runs, so a throw there, from bad tick counts or a failed
    // allocation, still releases the renderer.
    Renderer renderer_;
    int64_t total_ = 0;
    std::unique_ptr<Host_Block> buffer_a_, buffer_b_, planes_[6];
    // Entries beyond the channel count stay null. Mono and stereo use the identity permutation,
    // which keeps run from reaching them.
    float* plane_pointers_[6] = {};
};

// Which suites an export calls; a missing one ends it before anything is made.
bool has_export_suites(const Exporter_Instance& instance, bool audio) {
    // The info and progress suites are left out because the code tests for them where it uses
    // them.
    if (!instance.param || !instance.time || !instance.file || !instance.ppix || !instance.memory ||
        !instance.exporter_utility)
        return false;
    return !audio || (instance.sequence_audio && instance.audio);
}

}  // namespace

// Failures split at the end of set-up: before it the function returns at once, after it the movie
// is still closed so that written frames survive. No exception leaves towards the host.
int32_t export_movie(Sdk_Export_Record* record) {
    if (!record) return Sdk_Result_Internal_Error;
    // Without video there is nothing to do, even if audio was requested; no file is made.
    if (record->export_video == 0) return Sdk_Result_Ok;
    Exporter_Instance* instance = instance_of(record);
    if (!instance || !has_export_suites(*instance, record->export_audio != 0)) {
        printf("Memory error init : a host suite the export needs is missing\n");
        return Sdk_Result_Memory_Error;
    }

    // Set-up.
    Export_Plan plan;
    // Declared outside the try block because the later phases use it; an early return from set-up
    // destroys it.
    std::unique_ptr<Hap_Movie_Encoder> encoder;
    try {
        plan = plan_export(*instance, *record);
        if (!output_path(*instance, record->file_object, plan.path)) return Sdk_Result_Internal_Error;
        const Param_Reader params{*instance, record->exporter_id};
        // Read again, since the plan does not carry the size.
        const int32_t width = params.int_value("ADBEVideoWidth"), height = params.int_value("ADBEVideoHeight");
        check_export_size(width, height);
        encoder = std::make_unique<Hap_Movie_Encoder>(
            plan.path.c_str(), uint16_t(width), uint16_t(height), plan.codec.bits_per_pixel,
            pack_frame_rate(plan.rate), 0, plan.chunk_count, plan.timecode, plan.start_frame, 0,
            plan.codec.movie_codec, plan.frame_threading, plan.quality, 0, SIMD_ALL, plan.pixel_aspect);
        // Audio format and alpha mode are given to the encoder between its construction and
        // open_encoders.
        if (plan.audio) {
            const Audio_Format& a = plan.audio_format;
            encoder->configure_audio(1, uint32_t(a.sample_rate), a.bits, a.channels, a.is_float, a.layout);
        }
        if (plan.codec.alpha_metadata) {
            if (plan.premultiply)
                encoder->set_alpha_premultiplied();
            else
                encoder->set_alpha_straight();
        }
        encoder->open_encoders(PIX_FMT_BGRA8_BOTTOM_UP, plan.codec.bits_per_pixel, PAD_REPLICATE, 0);
    } catch (const std::bad_alloc&) {
        printf("Memory error init\n");
        return Sdk_Result_Memory_Error;
    } catch (const std::exception& e) {
        printf("Runtime error init%s\n", e.what());
        return Sdk_Result_Internal_Error;
    } catch (...) {
        printf("Runtime error init (unknown failure)\n");
        return Sdk_Result_Internal_Error;
    }

    // Render, audio and closing phases.
    std::unique_ptr<Audio_Phase> audio;
    int32_t result = Sdk_Result_Ok;
    std::string failure;
    try {
        run_video_phase(*instance, *record, plan, *encoder);
        if (plan.audio) {
            audio = std::make_unique<Audio_Phase>(*instance, *record, plan);
            audio->run(*encoder, plan.ticks_per_frame);
            // Gives the host its renderer and buffers back before the movie is closed.
            audio.reset();
        }
        encoder->close_movie();
        return Sdk_Result_Ok;
    } catch (const std::bad_alloc& e) {
        // The handlers only record the result and the text, so that one closing sequence below
        // serves every kind of failure. bad_alloc comes first because it is itself a
        // std::exception.
        result = Sdk_Result_Memory_Error;
        failure = std::string("Memory error : ") + e.what();
    } catch (const std::exception& e) {
        result = Sdk_Result_Internal_Error;
        failure = e.what();
    } catch (...) {
        result = Sdk_Result_Internal_Error;
        failure = "Unknown failure";
    }
    // Keep what was written: the movie is finalised as far as it goes.
    try {
        // A second failure here is reported but does not replace the first one, whose result is
        // returned.
        encoder->close_movie_after_error();
    } catch (...) {
        printf("close : failure while closing after an error\n");
    }
    audio.reset();
    encoder.reset();
    printf("%s\n", failure.c_str());
    return result;
}
