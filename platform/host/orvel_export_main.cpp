// orvel-export: exports a synthetic sequence, or raw BGRA frames, through the
// exporter plug-in into a Hap movie, driving it as the editing host would.
// The command line is read in orvel_export_options.cpp and the signals that
// cancel it are taken in export_signals.cpp; here the sound is chosen, the
// output checked and written.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "export_signals.h"
#include "host_files.h"
#include "host_words.h"
#include "orvel_export_options.h"
#include "output_file.h"
#include "signal_ending.h"
#include "stand_in_host.h"
#include "unicode_text.h"

namespace {

// ---------------------------------------------------------------- the sound

// Of the values a parameter lists, the one whose measure is nearest to want
// (the larger of two as near); fallback when it lists none the host can
// measure (a measure of 0: a value it does not know).
int64_t nearest_listed(const Host_Param_Store& declared, const char* identifier, int64_t want, int64_t fallback,
                       int64_t (*measure)(int64_t)) {
    const Host_Param* p = declared.find(identifier);
    if (!p) return fallback;
    int64_t best = fallback, best_measure = 0, best_distance = INT64_MAX;
    for (const auto& [value, label] : p->constrained) {
        const int64_t m = measure(value.int_value);
        if (m == 0) continue;
        const int64_t distance = std::abs(m - want);
        if (distance < best_distance || (distance == best_distance && m > best_measure))
            best = value.int_value, best_measure = m, best_distance = distance;
    }
    return best;
}

// Of the sample rates the exporter lists, the lowest at or above the WAV's,
// so that none of the sound's bandwidth is lost, else the highest; the WAV's
// own when none is listed.
int64_t rate_for(const Host_Param_Store& declared, int64_t wav_rate) {
    const Host_Param* p = declared.find("AudioSampleRate");
    if (!p || p->constrained.empty()) return wav_rate;
    int64_t above = INT64_MAX, highest = INT64_MIN;
    for (const auto& [value, label] : p->constrained) {
        highest = std::max<int64_t>(highest, value.int_value);
        if (value.int_value >= wav_rate) above = std::min<int64_t>(above, value.int_value);
    }
    return above != INT64_MAX ? above : highest;
}

// Without --audio-rate or --audio-channels the export takes the WAV's own
// rate and channel count, or what the exporter lists nearest (a rate at or
// above the WAV's where there is one), saying so: the changes join request,
// their identifiers chosen_for_wav. A layout the host cannot map into the
// export's is refused here, before anything is written. With both, a
// stream's header is not waited for (its format is {}): its layout is
// refused by the export.
void choose_export_sound(const Command_Line& cl, Stand_In_Host& host, const Host_Param_Store& declared,
                         Export_Request& request, std::set<std::string>& chosen_for_wav) {
    Audio_Source& sound = host.audio_source();
    const Sound_Format own = sound.format();
    if (own.rate == 0) return;
    const std::string wav = described_wav(input_name(cl.config.wav_path));
    const std::optional<int64_t> given_code = cl.requested("AudioChannels");
    const auto channels_of = [](int64_t code) { return int64_t(export_channels(code)); };
    const int64_t code =
        given_code ? *given_code : nearest_listed(declared, "AudioChannels", own.channels, 1, channels_of);
    const uint32_t channels = export_channels(code);
    sound.check_channels(channels);
    if (!given_code) {
        request.changes.push_back({"AudioChannels", int_value(code)});
        chosen_for_wav.insert("AudioChannels");
        if (channels != own.channels)
            fprintf(stderr, "orvel-export: %s is %s, which the exporter does not take: exporting %s\n", wav.c_str(),
                    layout_name(own.channels).c_str(), layout_name(channels).c_str());
    }
    if (!cl.requested("AudioSampleRate")) {
        const int64_t rate = rate_for(declared, own.rate);
        request.changes.push_back({"AudioSampleRate", int_value(rate)});
        chosen_for_wav.insert("AudioSampleRate");
        if (rate != own.rate)
            fprintf(stderr, "orvel-export: %s is at %u Hz, which the exporter does not take: exporting at %" PRId64
                            " Hz\n",
                    wav.c_str(), own.rate, rate);
    }
}

// ---------------------------------------------------------------- the output

// The exporter asks for the output path in at most 260 UTF-16 units, its
// terminating zero included.
void check_output_path(const std::string& path) {
    std::u16string units;
    if (!utf8_to_utf16(path.data(), path.size(), units))
        throw Usage_Error("the output path is not valid UTF-8: " + path);
    if (units.size() + 1 > SDK_PATH_UNITS)
        throw Usage_Error("the output path is " + std::to_string(units.size()) +
                          " UTF-16 units long; the exporter takes paths of at most " +
                          std::to_string(SDK_PATH_UNITS - 1));
}

// The output is a file of its own and none that the command line names,
// read or not (the plug-in too, and standard input where - names it), and
// standard input is there when it is read.
void check_output_target(const Command_Line& cl, const Standard_Streams& streams) {
    const std::pair<std::string, bool> named[] = {
        {cl.config.raw_video_path, cl.request.export_video},
        {cl.config.wav_path, cl.request.export_audio},
        {cl.config.plugin_path.empty() ? default_plugin_path() : cl.config.plugin_path, true},
    };
    const char* const options[] = {"--video", "--audio", "--plugin"};
    std::vector<std::pair<std::string, std::string>> inputs;
    for (size_t i = 0; i < std::size(named); ++i) {
        const auto& [path, read] = named[i];
        if (path.empty()) continue;
        if (path == "-" && read && streams.closed[STDIN_FILENO])
            throw Usage_Error(std::string(options[i]) + " -: standard input is closed, so there is nothing to read");
        inputs.emplace_back(options[i], path);
    }
    const std::string refusal = output_refusal(cl.request.output_path, streams, inputs);
    if (!refusal.empty()) throw Usage_Error(refusal);
}

// ---------------------------------------------------------------- the export

// What the host's checks found in the plug-in, a line each.
void say_host_checks(const std::vector<std::string>& faults) {
    for (const std::string& e : faults) fprintf(stderr, "orvel-export: host check: %s\n", e.c_str());
}

// "the host's checks found 2 faults", of those lines.
std::string faults_text(const std::vector<std::string>& faults) {
    return "the host's checks found " + counted(faults.size(), "fault");
}

// The tool's status for a cancelled export.
int cancelled_export() {
    fprintf(stderr, "orvel-export: the export was cancelled\n");
    return 130;
}

// Why the export failed, in the user's terms, when the host can tell: the
// input that ended or could not be read, a selector the plug-in refused
// before the export, the file-size limit reached, little room left on the
// output's file system, the host's own checks, the export's own result;
// empty when none of these.
std::string failure_cause(const Export_Outcome& outcome, const Output_File& output) {
    if (!outcome.source_error.empty()) return outcome.source_error;
    // A selector refused before the export ran: the movie was never written.
    if (outcome.refusal && !outcome.exported) return refusal_text(*outcome.refusal);
    struct stat st;
    struct rlimit limit;
    if (fstatat(output.folder_fd(), output.temporary_name().c_str(), &st, 0) == 0 &&
        getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(st.st_size) >= uint64_t(limit.rlim_cur))
        return "the movie reached the file-size limit of " + std::to_string(limit.rlim_cur) +
               " bytes set for this process (ulimit -f): " + strerror(EFBIG);
    // The exporter's writes fail where the host does not see them (the
    // host's own, of a stream's sound, say why they fail): what the host can
    // say is how much room it finds, when that is less than one of the
    // exporter's writes may take.
    constexpr uint64_t kLittleRoom = 1 << 20;
    uint64_t room = 0;
    if (free_room(output.folder_fd(), &room) && room < kLittleRoom) return room_text(output.folder_text(), room);
    if (!outcome.host_errors.empty()) return faults_text(outcome.host_errors) + " in the plug-in";
    // The export's own result, where nothing above says more (the plug-in's
    // own messages come before).
    if (outcome.refused(Sdk_Sel_Export)) return refusal_text(*outcome.refusal);
    return "";
}

// The tool's test of success: the export's own result says the movie is
// whole, and the host's checks found no fault in the plug-in; only then is
// the movie kept.
bool movie_is_whole(const Export_Outcome& outcome) { return outcome.export_whole() && outcome.host_errors.empty(); }

// One run of the tool in its steps: everything that can be refused before
// the movie's file is made, the export into that file, and the finish that
// says how it went and puts the movie in place.
class Export_Run {
public:
    // The steps before the movie's file is made, in their order; throws
    // Usage_Error for a command line the tool cannot run, and
    // std::runtime_error for an input or a plug-in it cannot use.
    Export_Run(const Command_Line& cl, const Export_Cancel& cancel);
    // The export into a new temporary file beside the output.
    Export_Outcome export_movie();
    // The messages and the tool's status, the cancel read once, and the
    // movie renamed over the output when the export succeeded.
    int finish(const Export_Outcome& outcome);

private:
    const Command_Line& cl_;
    const Export_Cancel& cancel_;
    Output_File output_;
    // The export's: the command line's, with the sound chosen for the WAV
    // where no option chose it.
    Export_Request request_;
    std::set<std::string> chosen_for_wav_;  // of request_'s parameters, those that follow the WAV
    const bool wav_;  // the sound is a WAV's
    std::unique_ptr<Stand_In_Host> host_;
    std::string length_note_;
    std::optional<Armed_Path> armed_;

    void refuse_long_temporary_path() const;
    void check_given_length() const;
    std::unique_ptr<Stand_In_Host> make_host() const;
    void open_video();
    Host_Param_Store query_params();
    void choose_sound(const Host_Param_Store& declared);
    void check_whole_length() const;
    void say_what_is_known();

    // Test support (--hold-at): at the place asked, says so and waits for a signal.
    void hold(Command_Line::Hold at, const char* words) const {
        if (cl_.hold != at) return;
        fprintf(stderr, "%s\n", words);
        cancel_.wait();
    }

    void say_warnings() {
        if (wav_)
            for (const std::string& w : host_->audio_source().take_warnings())
                fprintf(stderr, "orvel-export: warning: %s\n", w.c_str());
    }
};

Export_Run::Export_Run(const Command_Line& cl, const Export_Cancel& cancel)
    : cl_(cl), cancel_(cancel), output_(cl.request.output_path), request_(cl.request),
      wav_(!cl.config.wav_path.empty() && cl.request.export_audio) {
    refuse_long_temporary_path();
    check_given_length();
    host_ = make_host();
    open_video();
    const Host_Param_Store declared = query_params();
    check_param_changes(cl_, declared);
    choose_sound(declared);
    check_whole_length();
    say_what_is_known();
}

// The output's folder is opened before any source, for the sound saved from
// a stream; nothing is made there before every refusal is made.
void Export_Run::refuse_long_temporary_path() const {
    const std::string too_long = output_.path_refusal(SDK_PATH_UNITS - 1);
    if (!too_long.empty()) throw Usage_Error(too_long);
}

// Without --frames a raw file's frames are all exported: a given count is
// checked before the file is opened, a file's own once it is.
void Export_Run::check_given_length() const {
    if (!cl_.counted_by_file()) check_sequence_length(cl_, request_, cl_.config.frame_count);
}

// The host of the command line, cancelled by the run's signals, saving a
// stream's sound beside the movie and drawing progress unless --quiet.
std::unique_ptr<Stand_In_Host> Export_Run::make_host() const {
    Host_Config config = cl_.config;
    config.cancel = &cancel_;
    config.spill_folder_fd = output_.folder_fd() >= 0 ? output_.folder_fd() : AT_FDCWD;
    config.spill_folder_name = output_.folder_text();
    // With the export's rate and layout given, nothing waits for a streamed
    // WAV's header before the export, which takes every frame before the sound.
    config.wav_header_waits = cl_.requested("AudioSampleRate") && cl_.requested("AudioChannels");
    config.warn = [](const std::string& w) { fprintf(stderr, "orvel-export: warning: %s\n", w.c_str()); };
    config.show_progress = !cl_.quiet;
    return std::make_unique<Stand_In_Host>(config);
}

// A short or unreadable input is refused before the export starts; the
// host takes a file's frame count when it opens it.
void Export_Run::open_video() {
    if (!cl_.config.raw_video_path.empty() && request_.export_video) host_->video_source();
}

// The exporter's declarations, from a query that a refusal fails; a refused
// EndInstance only gets a warning.
Host_Param_Store Export_Run::query_params() {
    const Declared_Params query = host_->declared_params();
    if (query.refusal) throw std::runtime_error(refusal_text(*query.refusal));
    if (query.release_refusal)
        fprintf(stderr, "orvel-export: warning: %s: the plug-in may not have released the instance that gave its "
                        "parameters\n",
                refusal_text(*query.release_refusal).c_str());
    say_host_checks(query.host_errors);
    if (!query.host_errors.empty())
        throw std::runtime_error(faults_text(query.host_errors) + " in the plug-in's query of its parameters");
    return query.params;
}

// The options' values are refused before the WAV is opened, which saves a
// stream in the output's folder; the rate and layout then chosen for the WAV
// are values the exporter lists.
void Export_Run::choose_sound(const Host_Param_Store& declared) {
    if (!wav_) return;
    // A stream's sound is saved beside the movie: a folder that takes no new
    // file is said as the movie's would be, before the WAV is opened.
    if (input_nature(cl_.config.wav_path).kind == Input_Nature::Stream) output_.check_folder();
    choose_export_sound(cl_, *host_, declared, request_, chosen_for_wav_);
}

// A --video file's own count, and a WAV's rate, bound what the movie holds.
void Export_Run::check_whole_length() const {
    if (cl_.counted_by_file() || wav_) check_sequence_length(cl_, request_, host_->frame_count());
}

// What the tool knows before the export: the frame rate's rounding, the
// WAV's warnings and, for a file, its length against the video's.
void Export_Run::say_what_is_known() {
    if (cl_.fps_rounded() && request_.export_video)
        fprintf(stderr, "orvel-export: %s is not exact on the host's clock: each frame's duration is rounded by "
                        "less than 2 picoseconds\n",
                fps_text(cl_.fps).c_str());
    say_warnings();
    if (wav_ && request_.export_video)
        length_note_ = host_->audio_source().length_note(host_->duration(), host_->config().ticks_per_second);
    if (!length_note_.empty()) fprintf(stderr, "orvel-export: warning: %s\n", length_note_.c_str());
}

Export_Outcome Export_Run::export_movie() {
    {
        // A second signal between the making and the arming would leave the
        // file behind: its ending waits until the file is armed.
        const Ending_Deferred deferred;
        output_.create(SDK_PATH_UNITS - 1);
        hold(Command_Line::Hold::Made, "holding before the export, its temporary file made, until a signal comes");
        armed_.emplace(output_);
    }
    // A refused parameter change is said in its option's terms, and the
    // options left without effect are named before the export starts.
    request_.output_path = output_.temporary_path();
    request_.on_params_set = [this](const Host_Param_Store& params) {
        warn_of_ineffective_options(cl_, params, chosen_for_wav_);
    };
    try {
        return host_->run_export(request_);
    } catch (const Param_Refused& e) {
        const std::string refusal = option_refusal(cl_, host_->params(), e.identifier);
        if (refusal.empty()) throw;
        throw Usage_Error(refusal);
    }
}

int Export_Run::finish(const Export_Outcome& outcome) {
    // Read once, as the export has ended: a signal after this no longer
    // cancels it (a second one still ends the process until the rename).
    const bool cancelled = cancel_.requested();
    if (!cancelled)
        hold(Command_Line::Hold::Ended, "holding before the movie is put in place, the export ended, until a signal "
                                        "comes");
    const bool whole = movie_is_whole(outcome);
    if (!cancelled) {
        // A stream's length is known once the export has read it; what the
        // note finds on the way is warned of before it.
        std::string note;
        if (wav_ && request_.export_video && length_note_.empty() && whole)
            note = host_->audio_source().length_note(host_->duration(), host_->config().ticks_per_second);
        say_warnings();
        if (!note.empty()) fprintf(stderr, "orvel-export: warning: %s\n", note.c_str());
    }
    say_host_checks(outcome.host_errors);
    if (cancelled) return cancelled_export();
    if (outcome.export_whole() && outcome.release_refusal)
        fprintf(stderr, "orvel-export: warning: %s: the export is whole, though the plug-in may not have released "
                        "its instance\n",
                refusal_text(*outcome.release_refusal).c_str());
    // The plug-in has done its part: unloaded here, its Shutdown is said.
    if (const std::optional<Selector_Refusal> shutdown = host_->unload())
        fprintf(stderr, "orvel-export: warning: %s: the plug-in may not have released what it holds\n",
                refusal_text(*shutdown).c_str());
    // The summary of what is exported.
    if (!cl_.quiet) {
        if (request_.export_video) fprintf(stderr, "video: %s\n", to_utf8(outcome.video_summary).c_str());
        if (request_.export_audio) fprintf(stderr, "audio: %s\n", to_utf8(outcome.audio_summary).c_str());
    }
    // The last line says why, then that the export failed.
    if (!whole) {
        const std::string cause = failure_cause(outcome, output_);
        fprintf(stderr, "orvel-export: %s%sthe export failed\n", cause.c_str(), cause.empty() ? "" : "; ");
        return 1;
    }
    // Messages that could not be written (standard error closed by its
    // reader) fail the export: its user would not learn what happened.
    fflush(stdout);
    if (ferror(stdout) || ferror(stderr)) {
        fprintf(stderr, "orvel-export: standard error could not be written; the movie is not kept\n");
        return 1;
    }
    if (!request_.export_video) {
        if (!cl_.quiet) fprintf(stderr, "no video exported: nothing written\n");
        return 0;
    }
    // The cancel was read above: a failed rename is the export's failure.
    try {
        if (!commit_output(output_)) return cancelled_export();
    } catch (const std::exception& e) {
        fprintf(stderr, "orvel-export: %s\n", e.what());
        return 1;
    }
    hold(Command_Line::Hold::Placed, "holding with the movie in place until a signal comes");
    if (!cl_.quiet)
        fprintf(stderr, "wrote %s (%s)\n", cl_.request.output_path.c_str(),
                counted(outcome.frames_accepted, "frame").c_str());
    return 0;
}

int run(const Command_Line& cl, const Export_Cancel& cancel) {
    Export_Run run(cl, cancel);
    const Export_Outcome outcome = run.export_movie();
    return run.finish(outcome);
}

// A command line the tool cannot run: the reason, a pointer to the help, status 2.
int usage_failure(const std::string& reason) {
    fprintf(stderr, "orvel-export: %s\n(see orvel-export --help)\n", reason.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Standard_Streams streams = take_standard_streams();
    std::optional<Command_Line> cl;
    try {
        cl = parse_command_line(argc, argv);
        if (!cl) return 0;
        check_output_path(cl->request.output_path);
        check_output_target(*cl, streams);
    } catch (const Usage_Error& e) {
        return usage_failure(e.what());
    }

    // The exporter prints its messages on standard output: they join ours.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Made once the standard descriptors are taken; static, so that a signal
    // during the process's exit still finds it.
    static Export_Cancel cancel;
    install_cancel_signals(cancel);

    try {
        return run(*cl, cancel);
    } catch (const Param_Refused& e) {
        return usage_failure(e.what());
    } catch (const Usage_Error& e) {
        return usage_failure(e.what());
    } catch (const std::exception& e) {
        // Before the export's finish: a failure that a cancel brought about
        // (a wait on an input it ended) is the cancel.
        fprintf(stderr, "orvel-export: %s\n", e.what());
        return cancel.requested() ? cancelled_export() : 1;
    }
}
