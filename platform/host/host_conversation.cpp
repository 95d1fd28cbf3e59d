/*
 * Drives one export dialogue with a plug-in instance, selector by selector: begin, parameters,
 * changes, queries, export, end. Each step passes its result through accepted(), and the first
 * refusal makes the later steps return at once, except the ending. The state hangs on the instance
 * while the conversation lives, where the suites reach it, so an instance can hold only one
 * conversation at a time. The outcome is moved out last.
 */
#include <algorithm>
#include <stdexcept>

#include "host_export_state.h"
#include "host_routing.h"
#include "host_suites.h"

// Remembers how many errors the instance already had, so that the outcome reports only those added
// by this conversation.
Export_Conversation::Export_Conversation(Host_Instance& instance, const Export_Request& request)
    : instance_(instance), host_(instance.host()), request_(request),
      state_(std::make_unique<Host_Instance::Export_State>()), first_fault_(instance.errors().size()) {
    // Thrown before export_ is set; the destructor does not run for a failed constructor, so the
    // other conversation's state stays attached.
    if (instance_.export_) throw std::logic_error("another conversation runs on this instance");
    state_->output_path = request.output_path;
    instance_.export_ = state_.get();
}

Export_Conversation::~Export_Conversation() {
    state_->bar.end(host_.config_);  // a bar left open by a throw
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        // Drops the ids of renderers the plug-in did not release, before the state that describes
        // them is destroyed.
        for (const auto& [id, renderer] : state_->renderers) registry().renderers.erase(id);
    }
    instance_.export_ = nullptr;
}

bool Export_Conversation::going() const { return !state_->outcome.refusal; }

// Zero is the only success. Only the first refusal is stored, with the selector that caused it.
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
    // generate_params() sets this to the selector whose result it returns, so that a refusal names
    // the right call.
    int32_t selector;
    const int32_t result = instance_.generate_params(selector);
    return accepted(selector, result);
}

bool Export_Conversation::changes() {
    if (!going()) return false;
    // Applied in the request's order, stopping at the first one refused; the callback below then
    // does not run.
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

    // A reference into the outcome: the plug-in's answer lands there directly, and stays even if
    // the call is refused.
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
    // Set before the call, so it tells that the export was attempted, not that it succeeded.
    state_->outcome.exported = true;
    const int32_t result = instance_.call(Sdk_Sel_Export, &record);
    state_->outcome.export_seconds = seconds_since(start);
    state_->bar.end(host_.config_);
    // Checked while the state still lists them; the destructor unregisters them later.
    if (!state_->renderers.empty()) instance_.note_error("audio renderer never released");
    return accepted(Sdk_Sel_Export, result);
}

// A refused EndInstance stops nothing: it is kept apart from the refusal.
bool Export_Conversation::end() {
    // An instance that is not live is not ended again, and counts as a success here.
    const int32_t result = instance_.live() ? instance_.end() : 0;
    if (result != 0) state_->outcome.release_refusal = Selector_Refusal{Sdk_Sel_End_Instance, result};
    instance_.check_balance();
    return result == 0;
}

// Call it once, at the end: it leaves the stored outcome moved-from.
Export_Outcome Export_Conversation::take_outcome() {
    Export_Outcome outcome = std::move(state_->outcome);
    const std::vector<std::string> faults = instance_.errors();
    // With 2 errors before the conversation and 5 now, the last 3 are copied. The min keeps the
    // start within the list should it have shrunk.
    outcome.host_errors.assign(faults.begin() + long(std::min(first_fault_, faults.size())), faults.end());
    return outcome;
}

// With whole false it stops after the parameter changes, without queries or export. end() runs
// even when begin() was refused.
Export_Outcome Export_Conversation::run(bool whole) {
    if (begin()) {
        try {
            if (parameters() && changes() && whole && queries()) export_movie();
        } catch (...) {
            // An exception skips the end() below, so the instance is ended here before the
            // exception goes on to the caller.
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

// Runs a conversation without changes or export, just to learn the parameters; they are copied
// only if nothing was refused.
Declared_Params Stand_In_Host::declared_params() {
    const Export_Request no_changes;
    Host_Instance& instance = fresh_own_instance();
    Declared_Params declared;
    Export_Outcome query = Export_Conversation(instance, no_changes).run(false);
    declared.refusal = query.refusal;
    declared.release_refusal = query.release_refusal;
    declared.host_errors = std::move(query.host_errors);
    if (!declared.refusal) declared.params = instance.params();
    return declared;
}
