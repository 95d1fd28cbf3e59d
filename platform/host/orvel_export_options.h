// orvel-export's command line: one table of its options drives the parsing,
// the help, the refusals in the options' own terms and the warnings for
// options that other settings leave without effect.
#pragma once

#include <cstdint>
#include <iterator>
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
// The channel count of an AudioChannels value; 0 for one the host does not know.
inline uint32_t export_channels(int64_t code) {
    return code >= 0 && code < int64_t(std::size(kExportChannels)) ? kExportChannels[code] : 0;
}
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

// What the command line asks for, made once by parse_command_line: the
// sequence and the host, the export's parameter changes, and what the
// messages say of the options.
struct Command_Line {
    // The frame rate, the frame count (0: all frames of a --video file) and
    // the start timecode on the host's clock.
    Host_Config config;
    // Every option's parameter change, the frame rate's first.
    Export_Request request;
    bool quiet = false;
    // Test support (--hold-at made|ended|placed): where the tool waits for a signal.
    enum class Hold { None, Made, Ended, Placed } hold = Hold::None;
    // The frame rate as given, which config.ticks_per_frame holds to the
    // clock's step where fps_rounded().
    std::pair<int64_t, int64_t> fps{25, 1};
    std::vector<std::string> given;  // the options, in their order
    std::map<std::string, Param_Option> option_of;  // by parameter identifier

    bool has(const std::string& option) const;
    // The value the request's changes leave a parameter with, if they change it.
    std::optional<int64_t> requested(const std::string& identifier) const;
    // Without --frames a --video file's frames are all exported, counted
    // once it is opened.
    bool counted_by_file() const { return config.frame_count == 0; }
    // Whether the host's clock holds the frame duration only to a step.
    bool fps_rounded() const { return config.ticks_per_second * fps.second % fps.first != 0; }
};

// The value request's changes leave a parameter with, if they change it.
std::optional<int64_t> requested(const Export_Request& request, const std::string& identifier);

// Parses argv into the sequence, the host and the export's parameter
// changes, with every check of the values given that needs no input nor
// plug-in; nothing after printing the help. Throws Usage_Error.
std::optional<Command_Line> parse_command_line(int argc, char** argv);

// What the movie can hold of a sequence of this many frames, exported with
// request (its sample rate, or the exporter's default).
void check_sequence_length(const Command_Line& cl, const Export_Request& request, uint32_t frames);

// Every parameter change as the export dialog would take it, from the
// exporter's declarations, refused in its option's terms.
void check_param_changes(const Command_Line& cl, const Host_Param_Store& declared);
// A change the host refused during the export, in its option's terms.
std::string option_refusal(const Command_Line& cl, const Host_Param_Store& params, const std::string& identifier);

// One warning on standard error for each option given that the others leave
// without effect, from the parameters as the exporter's enable rules left
// them; chosen_for_wav holds the parameters set to follow the WAV, by
// identifier.
void warn_of_ineffective_options(const Command_Line& cl, const Host_Param_Store& params,
                                 const std::set<std::string>& chosen_for_wav);

Sdk_Param_Value int_value(int64_t v);
std::string fps_text(const std::pair<int64_t, int64_t>& fps);
