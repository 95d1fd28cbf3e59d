// A stand-in for the video-editing host: loads an exporter plug-in with
// dlopen, offers it the host suites of export_sdk.h and drives it through its
// selectors as the host does (startup, instance, parameters, summary, output
// settings, export, end of instance). What it renders is a synthetic sequence
// or raw BGRA frames, with a test tone or a WAV file as audio.
//
// One host is active in a process at a time: the suites are plain C function
// tables, so they reach their host through a process-wide pointer.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "export_cancel.h"
#include "export_sdk.h"
#include "host_params.h"
#include "host_sources.h"
#include "wav_audio.h"

// Everything about the sequence, the host's behaviour and the faults to inject.
struct Host_Config {
    std::string plugin_path;

    // The sequence (what GetExportSourceInfo and the render loop see).
    uint32_t width = 1280;
    uint32_t height = 720;
    Sdk_Ticks ticks_per_second = 254016000000;
    Sdk_Ticks ticks_per_frame = 254016000000 / 25;
    Sdk_Ratio pixel_aspect{1, 1};
    // The frames asked of the host; with raw video, 0 asks for every frame
    // the file holds (Stand_In_Host::frame_count() once it is opened).
    uint32_t frame_count = 50;
    // Key 19 answer: start time and frame duration of the source timecode.
    Sdk_Ticks timecode_start_time = 0;
    Sdk_Ticks timecode_frame_duration = 0;  // 0: ticks_per_frame

    // Pictures: synthetic unless a raw file (or "-" for standard input).
    std::string raw_video_path;
    Alpha_Pattern alpha = Alpha_Pattern::Auto;
    uint32_t row_padding = 0;  // extra bytes at the end of each rendered row
    // When not 0, only this many distinct frames are rendered, all before the
    // first one is handed over, and the loop cycles through them without any
    // per-frame work (benchmarks measure the exporter, not the host).
    uint32_t frame_cache = 0;

    // Sound: test tones unless a WAV file (or "-" for standard input).
    std::string wav_path;
    // Where a WAV read from a stream is drained while the export runs (a folder's descriptor; AT_FDCWD: the current folder).
    int spill_folder_fd = AT_FDCWD;
    std::string spill_folder_name = "the current directory";  // as messages name it
    // A WAV from a stream has its header read as it comes and waited for by
    // the first GetAudio, not before the export, so that a writer that sends
    // the pictures first is not waited for; the export's rate and layout are
    // then not taken from it (format() is {} until then).
    bool wav_header_waits = false;
    int32_t max_blip = 4000;  // GetMaxBlip answer

    // Faults.
    bool no_sp_basic = false;
    std::set<std::string> missing_suites;
    int64_t fail_allocation = -1;       // 0-based index of the Memory Manager allocation to refuse
    int64_t fail_get_pixels_at = -1;    // frame index
    int64_t fail_row_bytes_at = -1;
    int64_t fail_render_loop_after = -1;  // the loop returns an error after this many frames
    int64_t fail_get_audio_at = -1;     // GetAudio call index
    std::optional<int32_t> row_bytes_override;
    std::optional<Sdk_Rect> bounds_override;
    bool fail_platform_path = false;
    std::optional<std::u16string> platform_path_units;  // delivered as is, without a terminator added
    bool fail_ticks_per_video_frame = false;
    // Parameter changes are stored as given, even those the exporter's
    // declarations refuse (tests of the exporter's own handling of them).
    bool unchecked_params = false;

    // Cancelling, as the editing host's cancel button does it: once the
    // cancel is requested, the render loop's next step, GetPixels and
    // GetAudio fail with the host's error, and a source waiting on its input
    // wakes. A signal handler may request it.
    const Export_Cancel* cancel = nullptr;
    // Test support for cancelling: before rendering this frame (or answering
    // this GetAudio call, counted from 0) the host says so on the progress
    // stream and waits until the cancel is requested.
    int64_t hold_at_frame = -1;
    int64_t hold_at_audio_call = -1;

    // Given, while the export runs, a warning the host has (a long wait for
    // a frame that the sound explains); nothing is said without it.
    std::function<void(const std::string&)> warn;

    bool record_audio = false;  // keep every float plane GetAudio delivered
    bool show_progress = true;  // a bar on progress_stream, drawn when it is a terminal
    FILE* progress_stream = stderr;
};

// A parameter change as the export dialog would make it.
struct Param_Change {
    std::string identifier;
    Sdk_Param_Value value;
};

// A change the export dialog would not take: a value outside the parameter's
// declared range or list, or a parameter the exporter does not declare.
struct Param_Refused : std::invalid_argument {
    Param_Refused(std::string id, const std::string& why) : std::invalid_argument(why), identifier(std::move(id)) {}
    std::string identifier;
};

struct Export_Request {
    std::string output_path;
    bool export_video = true;
    bool export_audio = true;
    std::vector<Param_Change> changes;
    // Called once the changes are made, before the export: the parameters as
    // the exporter's enable rules left them.
    std::function<void(const Host_Param_Store&)> on_params_set;
};

// A selector the plug-in refused, and the result it gave.
struct Selector_Refusal {
    int32_t selector = 0;
    int32_t result = 0;
};

struct Export_Outcome {
    // The first selector the plug-in refused: the conversation stopped there
    // (an instance that began was still ended). None when each one accepted.
    std::optional<Selector_Refusal> refusal;
    bool exported = false;  // the export selector was sent, whatever it answered
    std::u16string video_summary, audio_summary, bitrate_summary;
    Sdk_Output_Settings_Record output_settings{};
    uint32_t frames_rendered = 0;
    uint32_t frames_accepted = 0;
    double export_seconds = 0;       // the export selector's call, host rendering included
    double host_render_seconds = 0;  // of which the host spent rendering pictures
    std::vector<std::vector<float>> delivered_audio;  // per channel, when recorded
    std::vector<std::string> host_errors;  // leaks, double frees, unbalanced suites, ...
    std::string source_error;  // why a frame or a block of sound could not be delivered

    bool refused(int32_t selector) const { return refusal && refusal->selector == selector; }
    // The export selector's result: 0 when it accepted or was never sent.
    int32_t export_result() const { return refused(Sdk_Sel_Export) ? refusal->result : 0; }
    // The export's own result says whether what it wrote is whole: it ran
    // and accepted, with every frame and block of sound delivered. A refused
    // EndInstance after it is the plug-in failing to release its instance,
    // which leaves the export whole (and ok() false).
    bool export_whole() const { return exported && !refused(Sdk_Sel_Export) && source_error.empty(); }
    // Every selector accepted, and neither the sources nor the host's checks found a fault.
    bool ok() const { return !refusal && host_errors.empty() && source_error.empty(); }
};

// The parameters an exporter declares, as a query of the host finds them.
struct Declared_Params {
    Host_Param_Store params;  // empty when a selector refused before the parameters were made
    std::optional<Selector_Refusal> refusal;  // the first selector that refused
};

class Stand_In_Host {
public:
    explicit Stand_In_Host(Host_Config config);
    ~Stand_In_Host();
    Stand_In_Host(const Stand_In_Host&) = delete;
    Stand_In_Host& operator=(const Stand_In_Host&) = delete;

    // Loads the plug-in and sends it Startup, once; throws
    // std::runtime_error when it cannot be loaded. Shutdown follows once,
    // when the host unloads it, if Startup was accepted.
    void load();
    // Startup's result (the plug-in loaded first).
    int32_t startup_result();
    // One call of the plug-in's entry.
    int32_t call(int32_t selector, void* record);
    Sdk_Standard_Params* standard_params() { return &standard_params_; }

    // The whole conversation of one export, in steps: begin (startup and
    // instance), parameters (defaults, the request's changes, the enable
    // rules), queries (summary, file extension, output settings and their
    // validation), the export, and end (end of instance and the balance
    // checks). The first selector that refuses stops it, named in the
    // outcome; an instance that began is always ended. Throws Param_Refused,
    // after ending the instance, when a change is refused, and
    // std::runtime_error, before the plug-in is called, when the raw video or
    // the WAV file cannot be read or is too short. Once it returns or throws,
    // the host keeps nothing of the export but its sources, opened once and
    // read by every export it runs.
    Export_Outcome run_export(const Export_Request& request);

    // The parameters as the exporter declares them, with their defaults and
    // lists, from an instance of their own, as the export dialog shows them:
    // the export's steps up to its parameters (startup, instance, default
    // parameters and the enable rules, end of instance), a refusal recorded
    // as the export records it. Throws std::runtime_error when the plug-in
    // cannot be loaded.
    Declared_Params declared_params();

    // Pieces of the conversation for tests that drive the selectors themselves.
    int32_t begin_instance();  // keeps the instance record
    int32_t end_instance();
    int32_t generate_params();  // selectors 3 and 4, then the enable rules once
    int32_t change_param(const Param_Change& change);  // check and store, then selector 5
    Sdk_Exporter_Id exporter_id() const { return 1; }
    void* instance() const { return instance_record_.private_data; }

    Host_Param_Store& params() { return params_; }
    // As the host was made; nothing changes it.
    const Host_Config& config() const { return config_; }
    // The frames an export runs: those asked (config().frame_count), or all
    // of a raw video file's once it is opened (video_source()).
    uint32_t frame_count() const;
    // The sequence an export runs, in ticks: frame_count() frames.
    Sdk_Ticks duration() const { return Sdk_Ticks(frame_count()) * config_.ticks_per_frame; }

    // Memory Manager bookkeeping.
    size_t outstanding_blocks() const;
    size_t allocation_count() const { return allocation_count_; }
    // Suites acquired and not yet released, by name.
    std::map<std::string, int> outstanding_suites() const;
    // Problems found so far (double frees, releases of suites never acquired, ...).
    std::vector<std::string> errors() const;
    // Adds the leak and suite-balance checks to errors(); call after end of instance.
    void check_balance();

    // Rendering, shared with tests that reproduce what the plug-in received.
    Video_Source& video_source();
    Audio_Source& audio_source();

    struct Impl;

private:
    const Host_Config config_;
    Host_Param_Store params_;
    Sdk_Standard_Params standard_params_{};
    Sdk_Instance_Record instance_record_{};
    void* library_ = nullptr;
    Sdk_Export_Entry entry_ = nullptr;
    int32_t startup_result_ = 0;

    mutable std::mutex memory_mutex_;
    std::map<void*, size_t> blocks_;
    size_t allocation_count_ = 0;
    std::map<std::string, int> acquired_;
    std::vector<std::string> errors_;

    std::unique_ptr<Video_Source> video_;
    std::unique_ptr<Audio_Source> audio_;
    std::string progress_label_;
    int progress_shown_ = -1;
    uint32_t next_renderer_id_ = 1;
    struct Renderer {
        int64_t position;  // sample frames
        uint32_t channels;
        uint32_t sample_rate;
    };
    // What one export keeps while it runs, reached through export_ (null
    // between exports).
    struct Export_State {
        Export_Outcome outcome;
        std::string output_path;
        std::map<uint32_t, Renderer> renderers;
        int64_t get_audio_calls = 0;
    };
    Export_State* export_ = nullptr;
    // Sets export_ for one conversation (an export, or a query of the
    // parameters), clears it when it ends, and holds its steps.
    class Export_Scope;

    friend struct Impl;
    // The parameters' generation (selectors 3 and 4, then the enable rules
    // once): the first result that is not 0, or 0, with the selector that gave it.
    int32_t generate_params(int32_t& selector);
    void note_error(std::string message);
    bool cancelled() const { return config_.cancel && config_.cancel->requested(); }
    int cancel_fd() const { return config_.cancel ? config_.cancel->fd() : -1; }
    void hold_until_cancelled(const std::string& where);
    void note_source_error(const std::string& message);
    void show_progress(const std::string& label, float fraction);
    void end_progress();
};

// A selector's name as the SDK gives it (Sdk_Sel_Validate_Output_Settings:
// "ValidateOutputSettings"); its number for a selector the SDK does not name.
std::string selector_name(int32_t selector);
// A refusal as messages say it: "the plug-in refused BeginInstance (result
// 7: out of memory)", the result named where the SDK names it.
std::string refusal_text(const Selector_Refusal& refusal);

// Default location of the exporter plug-in built beside the host.
std::string default_plugin_path();
