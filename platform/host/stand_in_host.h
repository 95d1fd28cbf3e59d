// A stand-in for the video-editing host: loads an exporter plug-in with
// dlopen, offers it the host suites of export_sdk.h and drives it through its
// selectors as the host does (startup, instance, parameters, summary, output
// settings, export, end of instance). What it renders is a synthetic sequence
// or raw BGRA frames, with a test tone or a WAV file as audio.
//
// Several hosts, and several instances of one host, may be alive at once on
// any threads, as an editing host holds several instances of a plug-in. Each
// instance has an exporter id that no other instance in the process has; a
// suite call reaches its instance by the exporter id, the audio renderer, the
// frame or the file object it is called with, and the calls that carry none
// of these (memory, suites, time) by the instance whose selector is running
// on the calling thread.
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

// A phase of the export as the plug-in reports its progress: the label it
// set and the fractions it gave under it, in order.
struct Progress_Phase {
    std::string label;
    std::vector<float> fractions;
};

struct Export_Outcome {
    // The selector the plug-in refused that stopped the conversation (an
    // instance that began was still ended). None when each one accepted.
    std::optional<Selector_Refusal> refusal;
    // EndInstance refused: the plug-in may not have released its instance,
    // which stops nothing, so it is kept apart from the refusal.
    std::optional<Selector_Refusal> release_refusal;
    bool exported = false;  // the export selector was sent, whatever it answered
    std::u16string video_summary, audio_summary, bitrate_summary;
    Sdk_Output_Settings_Record output_settings{};
    uint32_t frames_rendered = 0;
    uint32_t frames_accepted = 0;
    double export_seconds = 0;       // the export selector's call, host rendering included
    double host_render_seconds = 0;  // of which the host spent rendering pictures
    std::vector<std::vector<float>> delivered_audio;  // per channel, when recorded
    std::vector<Progress_Phase> progress;  // as the plug-in reported it
    std::vector<std::string> host_errors;  // leaks, double frees, unbalanced suites, ...
    std::string source_error;  // why a frame or a block of sound could not be delivered

    bool refused(int32_t selector) const { return refusal && refusal->selector == selector; }
    // The export selector's result: 0 when it accepted or was never sent.
    int32_t export_result() const { return refused(Sdk_Sel_Export) ? refusal->result : 0; }
    // The export's own result says whether what it wrote is whole: it ran
    // and accepted, with every frame and block of sound delivered. A refused
    // EndInstance after it leaves the export whole (and ok() false).
    bool export_whole() const { return exported && !refusal && source_error.empty(); }
    // Every selector accepted, and neither the sources nor the host's checks found a fault.
    bool ok() const { return !refusal && !release_refusal && host_errors.empty() && source_error.empty(); }
};

// The parameters an exporter declares, as a query of the host finds them.
struct Declared_Params {
    Host_Param_Store params;  // empty when a selector refused before the parameters were made
    std::optional<Selector_Refusal> refusal;          // the selector that stopped the query
    std::optional<Selector_Refusal> release_refusal;  // EndInstance refused
    std::vector<std::string> host_errors;  // what the host's checks found in the query's own instance
};

class Stand_In_Host;
class Export_Conversation;

// One instance of the exporter as the host holds it: the record of one
// BeginInstance, an exporter id of its own, its parameters, and the Memory
// Manager blocks, suites and faults the host counts for it. It begins once
// and ends once, and goes before its host.
class Host_Instance {
public:
    explicit Host_Instance(Stand_In_Host& host);
    ~Host_Instance();
    Host_Instance(const Host_Instance&) = delete;
    Host_Instance& operator=(const Host_Instance&) = delete;

    // BeginInstance (the plug-in loaded first), keeping the record; throws
    // std::logic_error when the instance has begun before.
    int32_t begin();
    int32_t end();
    int32_t generate_params();  // selectors 3 and 4, then the enable rules once
    int32_t change_param(const Param_Change& change);  // check and store, then selector 5
    // One call of the plug-in's entry; what it asks of the host meanwhile
    // on this thread is this instance's.
    int32_t call(int32_t selector, void* record);

    Sdk_Exporter_Id exporter_id() const { return exporter_id_; }
    void* private_data() const { return record_.private_data; }
    // Begun, accepted and not ended.
    bool live() const { return began_ && begin_result_ == 0 && !ended_; }
    Host_Param_Store& params() { return params_; }
    Stand_In_Host& host() const { return host_; }

    // Memory Manager blocks allocated for this instance and not freed.
    size_t outstanding_blocks() const;
    // Suites this instance acquired and did not release, by name.
    std::map<std::string, int> outstanding_suites() const;
    // Problems found so far (double frees, releases of suites never acquired, ...).
    std::vector<std::string> errors() const;
    // Adds the leak and suite-balance checks to errors(); call after end of instance.
    void check_balance();
    // Adds a problem found in what the plug-in asked for this instance.
    void note_error(std::string message);

    struct Export_State;

private:
    friend class Stand_In_Host;
    friend struct Host_Suites;
    friend struct Host_Render_Loop;
    friend class Export_Conversation;
    // The parameters' generation: the first result that is not 0, or 0,
    // with the selector that gave it.
    int32_t generate_params(int32_t& selector);

    Stand_In_Host& host_;
    const Sdk_Exporter_Id exporter_id_;
    Sdk_Instance_Record record_{};
    bool began_ = false, ended_ = false;
    int32_t begin_result_ = 0;
    Host_Param_Store params_;
    mutable std::mutex mutex_;  // guards acquired_ and errors_
    std::map<std::string, int> acquired_;
    std::vector<std::string> errors_;
    // What the running conversation keeps, set by it; null between them.
    Export_State* export_ = nullptr;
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
    // Sends Shutdown (if Startup was accepted) and unloads the plug-in, as
    // the host's destruction does otherwise; nothing once it is unloaded.
    // Shutdown's refusal, if it gave a result other than 0 or unsupported
    // (the answer of a plug-in that does not take the selector).
    std::optional<Selector_Refusal> unload();
    // Startup's result and record (the plug-in loaded first).
    int32_t startup_result();
    const Sdk_Startup_Record& startup_record();
    // One call of the plug-in's entry, as the host's own instance's.
    int32_t call(int32_t selector, void* record);
    Sdk_Standard_Params* standard_params() { return &standard_params_; }

    // The whole conversation of one export on a new instance of the host's
    // own (Export_Conversation::run), a refused EndInstance recorded apart
    // from the refusal that stops it. Throws Param_Refused, after ending the
    // instance, when a change is refused, and std::runtime_error, before the
    // plug-in is called, when the raw video or the WAV file cannot be read or
    // is too short. Once it returns or throws, the host keeps nothing of the
    // export but its sources, opened once and read by every export it runs,
    // and the instance, whose parameters params() shows.
    Export_Outcome run_export(const Export_Request& request);

    // The parameters as the exporter declares them, with their defaults and
    // lists, from an instance of their own, as the export dialog shows them:
    // the export's steps up to its parameters (startup, instance, default
    // parameters and the enable rules, end of instance), a refusal recorded
    // as the export records it. Throws std::runtime_error when the plug-in
    // cannot be loaded.
    Declared_Params declared_params();

    // The host's own instance, for tests that drive the selectors
    // themselves: begin_instance() makes a new one (throwing
    // std::logic_error while the last one is live) and the others act on it.
    int32_t begin_instance();
    int32_t end_instance() { return own_->end(); }
    int32_t generate_params() { return own_->generate_params(); }
    int32_t change_param(const Param_Change& change) { return own_->change_param(change); }
    Sdk_Exporter_Id exporter_id() const { return own_->exporter_id(); }
    void* instance() const { return own_->private_data(); }
    Host_Param_Store& params() { return own_->params(); }
    Host_Instance& own_instance() { return *own_; }

    // As the host was made; nothing changes it.
    const Host_Config& config() const { return config_; }
    // The frames an export runs: those asked (config().frame_count), or all
    // of a raw video file's once it is opened (video_source()).
    uint32_t frame_count() const;
    // The sequence an export runs, in ticks: frame_count() frames.
    Sdk_Ticks duration() const { return Sdk_Ticks(frame_count()) * config_.ticks_per_frame; }

    // Memory Manager bookkeeping, of the host's own instance but for the
    // count, which counts every allocation the host was asked for.
    size_t outstanding_blocks() const { return own_->outstanding_blocks(); }
    size_t allocation_count() const { return allocation_count_; }
    std::map<std::string, int> outstanding_suites() const { return own_->outstanding_suites(); }
    std::vector<std::string> errors() const { return own_->errors(); }
    void check_balance() { own_->check_balance(); }

    // Rendering, shared with tests that reproduce what the plug-in received.
    // Every instance of the host reads the same sources, made at the first
    // call: the synthetic pictures and the tones by any number of exports at
    // once, a raw video or a WAV by one at a time.
    Video_Source& video_source();
    Audio_Source& audio_source();

private:
    friend class Host_Instance;
    friend struct Host_Suites;
    friend struct Host_Render_Loop;
    friend class Export_Conversation;
    // The own instance a conversation or begin_instance() runs on: the
    // current one while it has not begun, else a new one.
    Host_Instance& fresh_own_instance();
    bool cancelled() const { return config_.cancel && config_.cancel->requested(); }
    int cancel_fd() const { return config_.cancel ? config_.cancel->fd() : -1; }
    void hold_until_cancelled(Host_Instance& instance, const std::string& where);

    const Host_Config config_;
    Sdk_Standard_Params standard_params_{};
    void* library_ = nullptr;
    Sdk_Export_Entry entry_ = nullptr;
    int32_t startup_result_ = 0;
    Sdk_Startup_Record startup_record_{};  // the file type of every instance and export
    std::mutex load_mutex_;
    std::unique_ptr<Host_Instance> own_;
    std::atomic<size_t> allocation_count_{0};

    // Recursive: making the WAV's source asks the frame count.
    mutable std::recursive_mutex sources_mutex_;
    std::unique_ptr<Video_Source> video_;
    std::unique_ptr<Audio_Source> audio_;
};

// The conversation of one export with an instance, in steps, so that a
// caller may interleave the steps of several instances or run several
// exports on one: begin (Startup's result, then BeginInstance), parameters
// (defaults, post-processing, the enable rules), changes (the request's, then
// its on_params_set), queries (summary, file extension, output settings and
// their validation), the export, and end (EndInstance, then the balance
// checks). A step returns false when its selector refuses, or when an
// earlier one refused, calling nothing then but end(), which ends an instance
// that began. changes() throws Param_Refused when a change is refused.
class Export_Conversation {
public:
    // On an instance that has not begun, or that an earlier conversation
    // left live; throws std::logic_error while another conversation runs on it.
    Export_Conversation(Host_Instance& instance, const Export_Request& request);
    ~Export_Conversation();
    Export_Conversation(const Export_Conversation&) = delete;
    Export_Conversation& operator=(const Export_Conversation&) = delete;

    bool begin();
    bool parameters();
    bool changes();
    bool queries();
    bool export_movie();
    bool end();
    // What the conversation found, with the faults found since it started.
    Export_Outcome take_outcome();

    // The whole conversation, or only as far as the parameters (a query of
    // what the exporter declares), on an instance that has not begun; an
    // instance that began is ended, also when a step throws.
    Export_Outcome run(bool whole);

private:
    // False when the selector refused; the first refusal is kept.
    bool accepted(int32_t selector, int32_t result);
    bool going() const;

    Host_Instance& instance_;
    Stand_In_Host& host_;
    const Export_Request& request_;
    std::unique_ptr<Host_Instance::Export_State> state_;
    size_t first_fault_;
};

// A selector's name as the SDK gives it (Sdk_Sel_Validate_Output_Settings:
// "ValidateOutputSettings"); its number for a selector the SDK does not name.
std::string selector_name(int32_t selector);
// A refusal as messages say it: "the plug-in refused BeginInstance (result
// 7: out of memory)", the result named where the SDK names it.
std::string refusal_text(const Selector_Refusal& refusal);

// Default location of the exporter plug-in built beside the host.
std::string default_plugin_path();
