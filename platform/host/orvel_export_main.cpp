// orvel-export: exports a synthetic sequence, or raw BGRA frames, through the
// exporter plug-in into a Hap movie, driving it as the editing host would.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_codecs.h"
#include "output_file.h"
#include "stand_in_host.h"
#include "unicode_text.h"

namespace {

const char* const kUsage = R"(usage: orvel-export [options] [--] OUTPUT.mov

Exports a sequence through the Hap exporter plug-in. Without --video the
sequence is synthetic: moving colour bars and gradients with the frame number
drawn in (and an alpha ramp for the alpha codecs), with a test tone per
channel.

An option's value follows it (--fps 25) or is joined to it by '=' (--fps=25).
Each option may be given once; -- ends the options, for an output whose name
begins with '-'.

video
  --codec NAME          hap, hapa, hapq, hapqa, alpha-luma, alpha, hapr, hapra
                        (default hap)
  --quality Q           fast, normal, slow (default fast), for hap, hapa, hapr
                        and hapra
  --chunks N            chunks per texture, 1 to 64 (default 8)
  --no-compress         store the texture chunks without snappy (and so
                        without chunks)
  --no-frame-threading  encode one frame at a time, its rows in parallel
  --straight            straight alpha for hapa, hapqa and hapra (default
                        premultiplied)
  --timecode            write a timecode track
  --start-timecode N    the sequence's start timecode, in frames (default 0;
                        0 to 2147483647, fewer at low frame rates)
  --size WxH            frame size, 4 to 16384 each (default 1280x720)
  --fps N[/D]           frame rate, 1 to 1000000 in whole numbers N and D
                        (default 25; 24000/1001 for 23.976)
  --aspect N/D          pixel aspect ratio, N and D 1 to 100000 (default 1/1)
  --frames N            frame count, 1 to 100000000, fewer at low frame rates
                        (default 50, or all frames of a --video file; needed
                        with --video -)
  --video FILE|-        raw 8-bit BGRA frames of --size, rows top-down, from a
                        file or standard input, read as the export goes
  --no-video            export no video (the exporter then writes nothing)

audio
  --audio FILE.wav|-    the sequence's sound, from a file or a pipe (default a
                        test tone)
  --no-audio            export no audio
  --audio-rate HZ       8000, 16000, 32000, 44100, 48000, 88200, 96000
                        (default the WAV's, or the nearest of these; 48000)
  --audio-format F      s16, s24, s32, f32 (default s16)
  --audio-channels C    1, 2, 6 (default the WAV's, or the nearest; 2)
  --audio-order O       5.1 channel order: 0 L R C Lfe Ls Rs, 1 L R Ls Rs C Lfe,
                        2 L C R Ls Rs Lfe (default 0)

host
  --plugin PATH         the exporter plug-in (default the one built beside this)
  --quiet               no summary and no progress
  --hold-at video:N|audio:N
                        test support: before frame N (or audio block N) the
                        host says so and waits until the export is cancelled
  --help                this text

A value the exporter's parameters do not take is refused with the values the
option takes. An option that has no effect with the codec or the other
settings chosen gets a warning, and the export goes on. Every message, the
exporter's included, goes to standard error, where the progress is drawn when
it is a terminal. Ctrl-C, SIGTERM or SIGHUP cancels the export; a second one
ends at once.

OUTPUT.mov is a regular file of its own: not -, a directory, a FIFO, a
device, a standard stream, nor one of the inputs. The movie is written under
a temporary name beside it and replaces it only when the export succeeds.

Exit status: 0 when the movie was written, 1 when the export failed (the
message gives the reason), 2 for a bad command line, 130 when the export was
cancelled.
)";

struct Usage_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int64_t kMostRateTerm = 1000000;  // of N and D in --fps N/D
constexpr int64_t kMostFrames = 100000000;

// A whole number, or nothing when the text is not one.
std::optional<int64_t> read_integer(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno) return std::nullopt;
    return v;
}

// Ranges are checked where the value is used, most by the host against the
// exporter's declarations.
int64_t parse_integer(const std::string& option, const std::string& text) {
    const std::optional<int64_t> v = read_integer(text);
    if (!v) throw Usage_Error(option + " expects a whole number, not '" + text + "'");
    return *v;
}

// "A<sep>B" as two whole numbers from min to max, or "A" alone as A<sep>1
// when the second may be left out; nothing when the text is not that.
std::optional<std::pair<int64_t, int64_t>> read_pair(const std::string& text, char sep, int64_t min, int64_t max,
                                                     bool second_optional) {
    const size_t at = text.find(sep);
    if (at == std::string::npos && !second_optional) return std::nullopt;
    const std::optional<int64_t> a = read_integer(text.substr(0, at));
    const std::optional<int64_t> b = at == std::string::npos ? 1 : read_integer(text.substr(at + 1));
    if (!a || !b || *a < min || *a > max || *b < min || *b > max) return std::nullopt;
    return std::pair{*a, *b};
}

std::string rate_text(int64_t n, int64_t d) {
    const int64_t g = std::gcd(n, d);
    return std::to_string(n / g) + (d == g ? "" : "/" + std::to_string(d / g));
}

std::string fps_text(const std::pair<int64_t, int64_t>& fps) { return rate_text(fps.first, fps.second) + " fps"; }

// The N/D to write for a decimal frame rate: the NTSC rates for their usual
// decimals (23.976 or 23.98 for 24000/1001), any other decimal as its exact
// fraction when that fits --fps.
std::optional<std::string> fraction_for_decimal(const std::string& text) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point), part = text.substr(point + 1);
    const auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(whole) || !digits(part) || whole.size() + part.size() == 0 || whole.size() > 9 || part.size() > 9)
        return std::nullopt;
    int64_t n = whole.empty() ? 0 : std::stoll(whole), d = 1;
    for (char c : part) n = n * 10 + (c - '0'), d *= 10;
    for (int64_t base : {24, 30, 60})
        if (std::abs(double(n) / double(d) - double(base) * 1000.0 / 1001.0) < 0.005)
            return std::to_string(base * 1000) + "/1001";
    const int64_t g = std::gcd(n, d);
    if (n == 0 || n / g > kMostRateTerm || d / g > kMostRateTerm) return std::nullopt;
    return rate_text(n, d);
}

std::pair<int64_t, int64_t> parse_frame_rate(const std::string& text) {
    if (auto rate = read_pair(text, '/', 1, kMostRateTerm, true)) return *rate;
    if (text.find('.') != std::string::npos) {
        const std::optional<std::string> fraction = fraction_for_decimal(text);
        throw Usage_Error("--fps takes N or N/D in whole numbers, not '" + text +
                          (fraction ? "': write " + *fraction : "': write the rate as N/D"));
    }
    throw Usage_Error("--fps takes N or N/D, whole numbers from 1 to " + std::to_string(kMostRateTerm) + ", not '" +
                      text + "'");
}

// The command line's names for a parameter's values, from the first.
struct Value_Names {
    std::vector<const char*> names;
    int64_t first;

    std::string name_of(int64_t value) const {
        return value >= first && value - first < int64_t(names.size()) ? names[size_t(value - first)]
                                                                        : std::to_string(value);
    }
    std::string list() const {
        std::string text;
        for (const char* name : names) text += std::string(text.empty() ? "" : ", ") + name;
        return text;
    }
};

const Value_Names kCodecs = [] {
    Value_Names names{{}, kHostCodecs[0].value};
    for (const Host_Codec& c : kHostCodecs) names.names.push_back(c.name);
    return names;
}();
const Value_Names kQualities{{"fast", "normal", "slow"}, 0};
const Value_Names kAudioFormats{{"s16", "s24", "s32", "f32"}, 1};
const Value_Names kAudioChannels{{"1", "2", "6"}, 0};

int64_t pick(const std::string& option, const std::string& text, const Value_Names& values) {
    for (size_t i = 0; i < values.names.size(); ++i)
        if (text == values.names[i]) return values.first + int64_t(i);
    throw Usage_Error(option + " takes " + values.list() + ", not '" + text + "'");
}

Sdk_Param_Value int_value(int64_t v) {
    Sdk_Param_Value value{};
    value.int_value = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return value;
}

// ---------------------------------------------------------------- the command line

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
    bool frames_given = false;
    int64_t frames = 50;
    int64_t start_timecode = 0;
    std::pair<int64_t, int64_t> fps{25, 1};
    std::string fps_given = "25";
    int64_t audio_rate = 48000;
    int64_t audio_channels_code = -1;  // the AudioChannels value given, -1: none
    std::vector<std::string> given;  // the options, in their order
    std::map<std::string, Param_Option> option_of;  // by parameter identifier

    bool has(const std::string& option) const { return std::find(given.begin(), given.end(), option) != given.end(); }
    bool counted_by_file() const { return !frames_given && !config.raw_video_path.empty(); }
};

// Parses argv into the sequence, the host and the export's parameter
// changes; false after printing the help.
bool parse_command_line(int argc, char** argv, Command_Line& cl) {
    Host_Config& config = cl.config;
    Export_Request& request = cl.request;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string output;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (options_ended || a.size() < 2 || a[0] != '-') {
            if (!output.empty())
                throw Usage_Error("only one output file may be given ('" + output + "' and '" + a + "')");
            output = a;
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        std::optional<std::string> joined;  // the value of --option=value
        if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            joined = a.substr(eq + 1);
            a.resize(eq);
        }
        if (cl.has(a)) throw Usage_Error(a + " is given twice");
        cl.given.push_back(a);
        auto next = [&]() -> std::string {
            if (joined) return *std::exchange(joined, std::nullopt);
            if (i + 1 >= args.size()) throw Usage_Error(a + " needs a value");
            return args[++i];
        };
        auto change = [&](const char* identifier, int64_t v, const std::string& given = "",
                          const Value_Names* names = nullptr) {
            request.changes.push_back({identifier, int_value(v)});
            cl.option_of[identifier] = {a, given, names};
        };
        auto choose = [&](const char* identifier, const Value_Names& names) {
            const std::string v = next();
            change(identifier, pick(a, v, names), v, &names);
        };
        auto set_number = [&](const char* identifier) {
            const std::string v = next();
            const int64_t n = parse_integer(a, v);
            change(identifier, n, v);
            return n;
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return false;
        } else if (a == "--codec") {
            choose("ADBEVideoCodec", kCodecs);
        } else if (a == "--quality") {
            choose("ComboboxQuality", kQualities);
        } else if (a == "--chunks") {
            set_number("SliderChunkCount");
        } else if (a == "--no-compress") {
            change("CheckboxSnappy", 0);
        } else if (a == "--no-frame-threading") {
            change("checkboxFrameThreading", 0);
        } else if (a == "--straight") {
            change("CheckboxPremult", 0);
        } else if (a == "--timecode") {
            change("CheckboxTcMetadata", 1);
        } else if (a == "--start-timecode") {
            cl.start_timecode = parse_integer(a, next());
        } else if (a == "--size") {
            const std::string v = next();
            const auto size = read_pair(v, 'x', 4, 16384, false);
            if (!size) throw Usage_Error("--size takes WxH, each from 4 to 16384, not '" + v + "'");
            config.width = uint32_t(size->first), config.height = uint32_t(size->second);
        } else if (a == "--fps") {
            cl.fps_given = next();
            cl.fps = parse_frame_rate(cl.fps_given);
        } else if (a == "--aspect") {
            const std::string v = next();
            const auto aspect = read_pair(v, '/', 1, 100000, false);
            if (!aspect) throw Usage_Error("--aspect takes N/D, each from 1 to 100000, not '" + v + "'");
            config.pixel_aspect = {int32_t(aspect->first), int32_t(aspect->second)};
        } else if (a == "--frames") {
            cl.frames = parse_integer(a, next());
            cl.frames_given = true;
        } else if (a == "--video") {
            config.raw_video_path = next();
        } else if (a == "--no-video") {
            request.export_video = false;
        } else if (a == "--audio") {
            config.wav_path = next();
        } else if (a == "--no-audio") {
            request.export_audio = false;
        } else if (a == "--audio-rate") {
            cl.audio_rate = set_number("AudioSampleRate");
        } else if (a == "--audio-format") {
            choose("AudioQUANTIF", kAudioFormats);
        } else if (a == "--audio-channels") {
            choose("AudioChannels", kAudioChannels);
            cl.audio_channels_code = request.changes.back().value.int_value;
        } else if (a == "--audio-order") {
            set_number("AudioOrders");
        } else if (a == "--plugin") {
            config.plugin_path = next();
        } else if (a == "--quiet") {
            cl.quiet = true;
        } else if (a == "--hold-at") {
            const std::string text = next();
            const size_t colon = text.find(':');
            const std::string phase = text.substr(0, colon);
            const std::optional<int64_t> n =
                colon == std::string::npos ? std::nullopt : read_integer(text.substr(colon + 1));
            if (!n || *n < 0 || (phase != "video" && phase != "audio"))
                throw Usage_Error(a + " expects video:N or audio:N, not '" + text + "'");
            (phase == "video" ? config.hold_at_frame : config.hold_at_audio_call) = *n;
        } else {
            throw Usage_Error("unknown option " + a);
        }
        if (joined) throw Usage_Error(a + " takes no value, not '" + args[i] + "'");
    }
    if (output.empty()) throw Usage_Error("no output file given");
    request.output_path = output;
    if (config.raw_video_path == "-" && !cl.frames_given && request.export_video)
        throw Usage_Error("--video - needs --frames: standard input is read as the export goes");
    config.frame_count = cl.counted_by_file() ? 0 : uint32_t(std::clamp<int64_t>(cl.frames, 0, UINT32_MAX));
    const auto standard_input = [](const std::string& path) { return path == "-" || path == "/dev/stdin"; };
    if (request.export_video && request.export_audio && standard_input(config.raw_video_path) &&
        standard_input(config.wav_path))
        throw Usage_Error("--video " + config.raw_video_path + " and --audio " + config.wav_path +
                          ": only one of them can be read from standard input");
    return true;
}

// The sequence runs at the requested rate; the export parameters follow it.
void apply_frame_rate(Command_Line& cl) {
    Host_Config& config = cl.config;
    const Sdk_Ticks ticks = config.ticks_per_second;
    const auto [n, d] = cl.fps;
    if ((ticks * d) % n != 0)
        fprintf(stderr, "orvel-export: %s is not a whole number of host ticks per frame; rounding\n",
                fps_text(cl.fps).c_str());
    config.ticks_per_frame = (ticks * d + n / 2) / n;
    Sdk_Param_Value fps_value{};
    fps_value.ticks_value = config.ticks_per_frame;
    cl.request.changes.insert(cl.request.changes.begin(), {"ADBEVideoFPS", fps_value});
    cl.option_of["ADBEVideoFPS"] = {"--fps", cl.fps_given};
}

// The start timecode reaches the exporter in host ticks (64 bits) and the
// timecode track holds it as a signed 32-bit frame number.
void apply_start_timecode(Command_Line& cl) {
    const int64_t most = std::min<int64_t>(INT32_MAX, INT64_MAX / cl.config.ticks_per_frame);
    if (cl.start_timecode < 0 || cl.start_timecode > most)
        throw Usage_Error("--start-timecode " + std::to_string(cl.start_timecode) +
                          ": the timecode track holds start frames from 0 to " + std::to_string(most) + " at " +
                          fps_text(cl.fps));
    cl.config.timecode_start_time = cl.start_timecode * cl.config.ticks_per_frame;
}

// A given (or the default) frame count: at least one frame, as a movie
// cannot be closed without a video frame, and a length that fits in the
// host's 64-bit ticks. A --video file's own count is checked once it is open.
void check_frame_count(const Command_Line& cl) {
    if (cl.counted_by_file()) return;
    const int64_t most = std::min<int64_t>(kMostFrames, INT64_MAX / cl.config.ticks_per_frame);
    if (cl.frames >= 1 && cl.frames <= most) return;
    throw Usage_Error("--frames takes 1 to " + std::to_string(most) +
                      (most < kMostFrames ? " at " + fps_text(cl.fps) : "") + ", not " + std::to_string(cl.frames) +
                      (cl.frames_given ? "" : " (the default)"));
}

// What the movie can hold of a sequence of this many frames: a --video
// file's count in a range that fits in the host's ticks, and audio of at
// least one sample.
void check_sequence_length(const Command_Line& cl, uint32_t frames) {
    const Host_Config& config = cl.config;
    if (!cl.request.export_video) return;
    const int64_t most = INT64_MAX / config.ticks_per_frame;
    if (frames > most)
        throw Usage_Error(config.raw_video_path + " holds " + std::to_string(frames) + " frames; at " +
                          fps_text(cl.fps) + " the host's 64-bit tick count holds at most " + std::to_string(most));
    // The audio track lasts the video's duration rounded to whole samples.
    const __int128 twice_samples_times_second =
        __int128(2) * cl.audio_rate * frames * config.ticks_per_frame;
    if (cl.request.export_audio && cl.audio_rate > 0 && twice_samples_times_second < config.ticks_per_second)
        throw Usage_Error(std::to_string(frames) + " frames at " + fps_text(cl.fps) +
                          " last less than one audio sample at " + std::to_string(cl.audio_rate) +
                          " Hz, and the movie's audio track needs one: export more frames or use --no-audio");
}

// ---------------------------------------------------------------- the sound

// The channel counts of the exporter's AudioChannels values 0, 1 and 2.
const uint32_t kChannelsOfValue[] = {1, 2, 6};

// Of the values a parameter lists, the one whose measure is nearest to want
// (the larger of two as near); fallback when it lists none.
int64_t nearest_listed(const Host_Param_Store& declared, const char* identifier, int64_t want, int64_t fallback,
                       int64_t (*measure)(int64_t)) {
    const Host_Param* p = declared.find(identifier);
    if (!p || p->constrained.empty()) return fallback;
    int64_t best = fallback, best_measure = 0, best_distance = INT64_MAX;
    for (const auto& [value, label] : p->constrained) {
        const int64_t m = measure(value.int_value), distance = std::abs(m - want);
        if (distance < best_distance || (distance == best_distance && m > best_measure))
            best = value.int_value, best_measure = m, best_distance = distance;
    }
    return best;
}

// Without --audio-rate or --audio-channels the export takes the WAV's own
// rate and channel count, or the nearest the exporter lists, saying so; a
// layout the host cannot map into the export's is refused here, before
// anything is written.
void choose_export_sound(Command_Line& cl, Stand_In_Host& host) {
    Audio_Source& sound = host.audio_source();
    const Sound_Format own = sound.format();
    if (own.rate == 0) return;
    const std::string wav = "the WAV " + (cl.config.wav_path == "-" ? "on standard input" : cl.config.wav_path);
    Host_Param_Store declared;
    const bool rate_given = cl.has("--audio-rate");
    if (!rate_given || cl.audio_channels_code < 0) declared = host.declared_params();
    const int64_t code = cl.audio_channels_code >= 0
                             ? cl.audio_channels_code
                             : nearest_listed(declared, "AudioChannels", own.channels, 1, [](int64_t v) {
                                   return v >= 0 && v < 3 ? int64_t(kChannelsOfValue[v]) : INT32_MIN;
                               });
    const uint32_t channels = kChannelsOfValue[code];
    sound.check_channels(channels);
    if (cl.audio_channels_code < 0) {
        cl.request.changes.push_back({"AudioChannels", int_value(code)});
        if (channels != own.channels)
            fprintf(stderr, "orvel-export: %s is %s, which the exporter does not take: exporting %s\n", wav.c_str(),
                    layout_name(own.channels).c_str(), layout_name(channels).c_str());
    }
    if (!rate_given) {
        cl.audio_rate = nearest_listed(declared, "AudioSampleRate", own.rate, own.rate, [](int64_t v) { return v; });
        cl.request.changes.push_back({"AudioSampleRate", int_value(cl.audio_rate)});
        if (cl.audio_rate != own.rate)
            fprintf(stderr, "orvel-export: %s is at %u Hz, which the exporter does not take: exporting at %" PRId64
                            " Hz\n",
                    wav.c_str(), own.rate, cl.audio_rate);
    }
}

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

// The output is a file of its own that no input reads, and standard input
// is there when it is read.
void check_output_target(const Command_Line& cl, const Standard_Streams& streams) {
    std::vector<std::pair<std::string, std::string>> inputs;
    if (cl.request.export_video && !cl.config.raw_video_path.empty())
        inputs.emplace_back("--video", cl.config.raw_video_path);
    if (cl.request.export_audio && !cl.config.wav_path.empty()) inputs.emplace_back("--audio", cl.config.wav_path);
    for (const auto& [option, path] : inputs)
        if (path == "-" && streams.closed[STDIN_FILENO])
            throw Usage_Error(option + " -: standard input is closed, so there is nothing to read");
    const std::string refusal = output_refusal(cl.request.output_path, streams, inputs);
    if (!refusal.empty()) throw Usage_Error(refusal);
}

// ---------------------------------------------------------------- in the options' terms

// What a refused option takes, from its parameter's declaration: a range of
// frame rates from one of ticks per frame (the longest frame is the lowest
// rate, and --fps's own terms bound the highest), a range, or a list (by
// the command line's names, or with the exporter's label where that says
// more than the number).
std::string option_refusal(const Host_Param* p, const Param_Option& o, Sdk_Ticks ticks_per_second) {
    if (!p) return o.option + " is not a setting of this exporter plug-in";
    const bool rate = p->type == Sdk_Param_Ticks_Per_Frame;
    const auto text = [&](const Sdk_Param_Value& v) {
        return rate ? rate_text(ticks_per_second, v.ticks_value)
                    : o.names ? o.names->name_of(v.int_value) : std::to_string(v.int_value);
    };
    const Sdk_Param_Values& v = p->values;
    std::string takes;
    if (rate && v.min_value.ticks_value > 0 && v.max_value.ticks_value >= v.min_value.ticks_value) {
        const bool capped = __int128(ticks_per_second) > __int128(kMostRateTerm) * v.min_value.ticks_value;
        takes = text(v.max_value) + " to " + (capped ? std::to_string(kMostRateTerm) : text(v.min_value));
    } else if (p->type == Sdk_Param_Int && (v.min_value.int_value != 0 || v.max_value.int_value != 0)) {
        takes = text(v.min_value) + " to " + text(v.max_value);
    } else if ((rate || p->type == Sdk_Param_Int) && !p->constrained.empty()) {
        for (const auto& [value, label] : p->constrained) {
            std::string choice = text(value);
            const std::string said = to_utf8(label);
            if (!rate && !o.names && !said.starts_with(choice)) choice += " (" + said + ")";
            takes += (takes.empty() ? "" : ", ") + choice;
        }
    } else {
        return o.option + (o.given.empty() ? "" : " " + o.given) + " is not taken by this exporter plug-in";
    }
    return o.option + " takes " + takes + ", not " + o.given;
}

// The setting that turns a parameter off, in the command line's words.
std::string governing_setting(const std::string& identifier, const Host_Param_Store& params) {
    if (identifier == "ComboboxQuality" || identifier == "CheckboxPremult")
        return "--codec " + kCodecs.name_of(params.int_value("ADBEVideoCodec"));
    if (identifier == "SliderChunkCount") return "--no-compress";
    if (identifier == "AudioOrders")
        return "--audio-channels " + kAudioChannels.name_of(params.int_value("AudioChannels"));
    return "these settings";
}

// One warning for each option given that the others leave without effect:
// --start-timecode without --timecode, the sound's options with --no-audio,
// and an option whose parameter the exporter's enable rules turned off.
void warn_of_ineffective_options(const Command_Line& cl, const Host_Param_Store& params) {
    for (const std::string& option : cl.given) {
        std::string why;
        if (option == "--start-timecode" && !cl.has("--timecode")) {
            why = "without --timecode";
        } else if (option.starts_with("--audio") && !cl.request.export_audio) {
            why = "with --no-audio";
        } else {
            for (const auto& [identifier, o] : cl.option_of) {
                const Host_Param* p = params.find(identifier);
                if (o.option == option && p && p->values.disabled)
                    why = "with " + governing_setting(identifier, params);
            }
        }
        if (!why.empty()) fprintf(stderr, "orvel-export: warning: %s has no effect %s\n", option.c_str(), why.c_str());
    }
}

// The export into movie_path, with a refused parameter change said in its
// option's terms and the options left without effect named before it starts.
Export_Outcome export_sequence(Stand_In_Host& host, Command_Line& cl, const std::string& movie_path) {
    Export_Request request = cl.request;
    request.output_path = movie_path;
    request.on_params_set = [&cl](const Host_Param_Store& params) { warn_of_ineffective_options(cl, params); };
    try {
        return host.run_export(request);
    } catch (const Param_Refused& e) {
        const auto o = cl.option_of.find(e.identifier);
        if (o == cl.option_of.end()) throw;
        throw Usage_Error(option_refusal(host.params().find(e.identifier), o->second, cl.config.ticks_per_second));
    }
}

// ---------------------------------------------------------------- cancelling and the output file

// Set before the signal handlers are installed.
Export_Cancel* g_cancel = nullptr;
// The temporary file the exporter writes, removed by a second signal.
char g_temporary_path[PATH_MAX];
volatile sig_atomic_t g_temporary_path_armed = 0;

const int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal asks the host to cancel; a second one ends the process at
// once, as the default action would. Only async-signal-safe calls here.
void on_cancel_signal(int signal_number) {
    if (g_cancel->request()) return;
    if (g_temporary_path_armed) unlink(g_temporary_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Interrupts and hang-ups cancel the export; a signal ignored when the tool
// starts (a background job, nohup) stays ignored. A closed pipe or a full
// file-size limit fails the write in question instead of ending the process,
// so the export fails through its own path and its file is removed.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_cancel_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kCancelSignals) {
        struct sigaction inherited {};
        if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// The temporary file's path for the signal handler while it exists.
class Armed_Path {
public:
    explicit Armed_Path(const std::string& path) {
        if (path.size() >= sizeof g_temporary_path) return;
        memcpy(g_temporary_path, path.c_str(), path.size() + 1);
        g_temporary_path_armed = 1;
    }
    ~Armed_Path() { g_temporary_path_armed = 0; }
    Armed_Path(const Armed_Path&) = delete;
    Armed_Path& operator=(const Armed_Path&) = delete;
};

// Renames the finished movie over the output with the cancel signals held
// back, so that a second signal cannot remove it half-way; false, leaving
// the output as it was, when the export was cancelled first.
bool commit_output(Output_File& output) {
    sigset_t held, old;
    sigemptyset(&held);
    for (int signal_number : kCancelSignals) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &old);
    try {
        if (!g_cancel->requested()) output.commit();
    } catch (...) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    const bool committed = !g_cancel->requested();
    if (committed) g_temporary_path_armed = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return committed;
}

// The tool's status for a cancelled export.
int cancelled_export() {
    fprintf(stderr, "orvel-export: the export was cancelled\n");
    return 130;
}

// ---------------------------------------------------------------- the export

int run(Command_Line& cl) {
    const Export_Request& request = cl.request;
    cl.config.cancel = g_cancel;
    // Without --frames a raw file's frames are all exported: a given count is
    // checked before the file is opened, a file's own once it is.
    const bool counted_by_file = cl.counted_by_file();
    if (!counted_by_file) check_sequence_length(cl, cl.config.frame_count);
    Stand_In_Host host(cl.config);
    // A short or unreadable input is refused before the export starts.
    if (!cl.config.raw_video_path.empty() && request.export_video)
        host.config().frame_count = host.video_source().frame_count();
    const bool wav = !cl.config.wav_path.empty() && request.export_audio;
    if (wav) choose_export_sound(cl, host);
    if (counted_by_file || wav) check_sequence_length(cl, host.config().frame_count);
    const int64_t duration = int64_t(host.config().frame_count) * cl.config.ticks_per_frame;
    if (wav) host.audio_source().set_export_duration(duration, cl.config.ticks_per_second);
    const auto say_warnings = [&] {
        if (wav)
            for (const std::string& w : host.audio_source().take_warnings())
                fprintf(stderr, "orvel-export: warning: %s\n", w.c_str());
    };
    say_warnings();
    const std::string length_note = wav && request.export_video
                                        ? host.audio_source().length_note(duration, cl.config.ticks_per_second)
                                        : "";
    if (!length_note.empty()) fprintf(stderr, "orvel-export: %s\n", length_note.c_str());

    Output_File output(request.output_path, SDK_PATH_UNITS - 1);
    const Armed_Path armed(output.temporary_path());
    const Export_Outcome outcome = export_sequence(host, cl, output.temporary_path());
    // A stream's length is known once the export has read it.
    if (wav && request.export_video && length_note.empty() && outcome.ok() && !outcome.cancelled) {
        const std::string note = host.audio_source().length_note(duration, cl.config.ticks_per_second);
        if (!note.empty()) fprintf(stderr, "orvel-export: %s\n", note.c_str());
    }
    if (!outcome.cancelled) say_warnings();
    if (!outcome.source_error.empty() && !outcome.cancelled) fprintf(stderr, "orvel-export: %s\n", outcome.source_error.c_str());
    for (const std::string& e : outcome.host_errors) fprintf(stderr, "orvel-export: host check: %s\n", e.c_str());
    if (outcome.cancelled || g_cancel->requested()) return cancelled_export();
    if (!cl.quiet) {
        fprintf(stderr, "video: %s\n", to_utf8(outcome.video_summary).c_str());
        if (request.export_audio) fprintf(stderr, "audio: %s\n", to_utf8(outcome.audio_summary).c_str());
    }
    if (outcome.export_result != 0) {
        fprintf(stderr, "orvel-export: the export failed (host result %d)\n", outcome.export_result);
        return 1;
    }
    if (!outcome.host_errors.empty() || !outcome.source_error.empty()) return 1;
    // Messages that could not be written (standard error closed by its
    // reader) fail the export: its user would not learn what happened.
    fflush(stdout);
    if (ferror(stdout) || ferror(stderr)) {
        fprintf(stderr, "orvel-export: standard error could not be written; the movie is not kept\n");
        return 1;
    }
    if (!request.export_video) {
        if (!cl.quiet) fprintf(stderr, "no video exported: nothing written\n");
        return 0;
    }
    if (!commit_output(output)) return cancelled_export();
    if (!cl.quiet) fprintf(stderr, "wrote %s (%u frames)\n", request.output_path.c_str(), outcome.frames_accepted);
    return 0;
}

// A command line the tool cannot run: the reason, a pointer to the help, status 2.
int usage_failure(const std::string& reason) {
    fprintf(stderr, "orvel-export: %s\n(see orvel-export --help)\n", reason.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Standard_Streams streams = take_standard_streams();
    Command_Line cl;
    try {
        if (!parse_command_line(argc, argv, cl)) return 0;
        apply_frame_rate(cl);
        check_frame_count(cl);
        apply_start_timecode(cl);
        check_output_path(cl.request.output_path);
        check_output_target(cl, streams);
    } catch (const Usage_Error& e) {
        return usage_failure(e.what());
    }
    cl.config.show_progress = !cl.quiet;

    // The exporter prints its messages on standard output: they join ours.
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Made once the standard descriptors are taken; static, so that a signal
    // during the process's exit still finds it.
    static Export_Cancel cancel;
    g_cancel = &cancel;
    install_signal_handlers();

    try {
        return run(cl);
    } catch (const Param_Refused& e) {
        return usage_failure(e.what());
    } catch (const Usage_Error& e) {
        return usage_failure(e.what());
    } catch (const std::exception& e) {
        fprintf(stderr, "orvel-export: %s\n", e.what());
        return g_cancel->requested() ? cancelled_export() : 1;
    }
}
