// orvel-export's command line: one table of its options drives the parsing,
// the help, the refusals in the options' own terms and the warnings for
// options that other settings leave without effect.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_params.h"
#include "stand_in_host.h"

// A command line the tool cannot run (status 2).
struct Usage_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The channel counts of the exporter's AudioChannels values 0, 1 and 2.
inline constexpr uint32_t kExportChannels[] = {1, 2, 6};
// The exporter's default sample rate, for the checks made before it is loaded.
inline constexpr int64_t kDefaultAudioRate = 48000;

// The command line's names for a parameter's values, from the first.
struct Value_Names {
    std::vector<std::string> names;
    int64_t first;

    std::string name_of(int64_t value) const;
    std::string list() const;
};

// The option that set a parameter, for its refusals and warnings.
struct Param_Option {
    std::string option;
    std::string given;  // its value as written; empty for a switch
    const Value_Names* names = nullptr;
};

struct Command_Line {
    Host_Config config;
    Export_Request request;
    bool quiet = false;
    bool hold_when_made = false;  // --hold-at made
    bool hold_in_place = false;   // --hold-at placed
    bool frames_given = false;
    int64_t frames = 50;
    int64_t start_timecode = 0;
    std::pair<int64_t, int64_t> fps{25, 1};
    std::string fps_given = "25";
    bool fps_rounded = false;  // the host's clock holds the frame duration only to a step
    std::set<std::string> chosen_for_wav;  // parameters set to follow the WAV, by identifier
    std::vector<std::string> given;  // the options, in their order
    std::map<std::string, Param_Option> option_of;  // by parameter identifier

    bool has(const std::string& option) const;
    // The value the request's changes leave a parameter with, if they change it.
    std::optional<int64_t> requested(const std::string& identifier) const;
    // The export's sample rate as the request sets it, or the exporter's default.
    int64_t audio_rate() const { return requested("AudioSampleRate").value_or(kDefaultAudioRate); }
    bool counted_by_file() const { return !frames_given && !config.raw_video_path.empty(); }
};

// Parses argv into the sequence, the host and the export's parameter
// changes; false after printing the help. Throws Usage_Error.
bool parse_command_line(int argc, char** argv, Command_Line& cl);

// The checks of the values given that need no input nor plug-in, each
// throwing Usage_Error: the sequence runs at the requested rate and the
// export parameters follow it; the start timecode fits the timecode track;
// the frame count (unless a --video file counts it) fits the host's ticks.
void apply_frame_rate(Command_Line& cl);
void apply_start_timecode(Command_Line& cl);
void check_frame_count(const Command_Line& cl);
// What the movie can hold of a sequence of this many frames.
void check_sequence_length(const Command_Line& cl, uint32_t frames);

// Every parameter change as the export dialog would take it, from the
// exporter's declarations, refused in its option's terms.
void check_param_changes(const Command_Line& cl, const Host_Param_Store& declared);
// A change the host refused during the export, in its option's terms.
std::string option_refusal(const Command_Line& cl, const Host_Param_Store& params, const std::string& identifier);

// One warning on standard error for each option given that the others leave
// without effect, from the parameters as the exporter's enable rules left them.
void warn_of_ineffective_options(const Command_Line& cl, const Host_Param_Store& params);

Sdk_Param_Value int_value(int64_t v);
std::string fps_text(const std::pair<int64_t, int64_t>& fps);
