#include "orvel_export_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>

#include "host_codecs.h"
#include "host_files.h"
#include "unicode_text.h"

namespace {

constexpr int64_t kMostRateTerm = 1000000;  // of N and D in --fps N/D
constexpr int64_t kDefaultFrames = 50, kMostFrames = 100000000;
constexpr int64_t kLeastSide = 4, kMostSide = 16384;  // of --size
constexpr int64_t kMostAspectTerm = 100000;           // of N and D in --aspect N/D
const char* const kUnbroken = "\x01";  // a space the help's lines do not break at
const Sdk_Ticks kTicksPerSecond = Host_Config{}.ticks_per_second;
// The longest sequence the host's 64-bit ticks hold, in whole seconds.
const int64_t kMostSeconds = INT64_MAX / kTicksPerSecond;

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

const Value_Names kCodecs = [] {
    Value_Names names{{}, kHostCodecs[0].value};
    for (const Host_Codec& c : kHostCodecs) names.names.push_back(c.name);
    return names;
}();
const Value_Names kQualities{{"fast", "normal", "slow"}, 0};
const Value_Names kAudioFormats{{"s16", "s24", "s32", "f32"}, 1};
const Value_Names kAudioChannels = [] {
    Value_Names names{{}, 0};
    for (uint32_t channels : kExportChannels) names.names.push_back(std::to_string(channels));
    return names;
}();
// The help's lists of what the exporter takes, printed without loading it;
// a test ties them to its declarations.
const int kExportRates[] = {8000, 16000, 32000, 44100, 48000, 88200, 96000};
const char* const kExportOrders[] = {"L R C Lfe Ls Rs", "L R Ls Rs C Lfe", "L C R Ls Rs Lfe"};  // from 0

std::string rates_list() {
    std::string text;
    for (int rate : kExportRates) text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text;
}

std::string orders_list() {
    std::string text;
    for (size_t i = 0; i < std::size(kExportOrders); ++i)
        text += (i ? ", " : "") + std::to_string(i) + " " + kExportOrders[i];
    return text;
}

// A file option's value. An empty one (a script's unset variable) is
// refused, as it would otherwise stand for the option left out.
std::string path_value(const char* option, const std::string& text, const char* takes) {
    if (text.empty()) throw Usage_Error(std::string(option) + " takes " + takes + ", not ''");
    return text;
}

int64_t pick(const std::string& option, const std::string& text, const Value_Names& values) {
    for (size_t i = 0; i < values.names.size(); ++i)
        if (text == values.names[i]) return values.first + int64_t(i);
    throw Usage_Error(option + " takes " + values.list() + ", not '" + text + "'");
}

// ---------------------------------------------------------------- the option table

// The help's sections; Tests holds the test hooks, which it leaves out.
enum class Section { Video, Audio, Host, Tests };

// The command line as it is read: the configuration so far, and the values
// made into it once every option is read, as they need each other (the
// frame count and the start timecode take the frame rate's ticks).
struct Parsed {
    Command_Line cl;
    std::optional<int64_t> frames;  // --frames
    int64_t start_timecode = 0;     // --start-timecode, in frames
    std::string fps_given = "25";   // --fps as written
};
// What an option shapes: --no-video leaves the pictures' options without
// effect, and --no-audio the sound's.
enum class Shapes { Pictures, Sound, Sequence };

struct Option {
    const char* name;
    const char* value;  // the value's name in the help; null for a switch
    Section section;
    Shapes shapes;
    const char* param = nullptr;  // the exporter's parameter it sets
    const Value_Names* names = nullptr;  // the parameter's values by name; null: a number or a switch
    int32_t switch_value = 0;  // what a switch sets its parameter to
    // The option whose setting can leave this one without effect: by the
    // exporter's enable rules when this one sets a parameter, else by its
    // absence.
    const char* off_by = nullptr;
    std::string help;
    // What the option does beyond setting its parameter.
    void (*take)(Parsed&, const Option&, const std::string& value) = nullptr;
};

const std::vector<Option>& option_table() {
    static const std::vector<Option> table = {
        {"--codec", "NAME", Section::Video, Shapes::Pictures, "ADBEVideoCodec", &kCodecs, 0, nullptr,
         kCodecs.list() + " (default hap)"},
        {"--quality", "Q", Section::Video, Shapes::Pictures, "ComboboxQuality", &kQualities, 0, "--codec",
         kQualities.list() + " (default fast), for hap, hapa, hapr and hapra"},
        {"--chunks", "N", Section::Video, Shapes::Pictures, "SliderChunkCount", nullptr, 0, "--no-compress",
         "chunks per texture, 1 to 64 (default 8)"},
        {"--no-compress", nullptr, Section::Video, Shapes::Pictures, "CheckboxSnappy", nullptr, 0, nullptr,
         "store the texture chunks without snappy (and so without chunks)"},
        {"--no-frame-threading", nullptr, Section::Video, Shapes::Pictures, "checkboxFrameThreading", nullptr, 0,
         nullptr, "encode one frame at a time, its rows in parallel"},
        {"--straight", nullptr, Section::Video, Shapes::Pictures, "CheckboxPremult", nullptr, 0, "--codec",
         "straight alpha for hapa, hapqa and hapra (default premultiplied)"},
        {"--timecode", nullptr, Section::Video, Shapes::Pictures, "CheckboxTcMetadata", nullptr, 1, nullptr,
         "write a timecode track"},
        {"--start-timecode", "N", Section::Video, Shapes::Pictures, nullptr, nullptr, 0, "--timecode",
         "the sequence's start timecode, in frames (default 0; 0 to 2147483647 and at most " +
             std::to_string(kMostSeconds) + " s: " + std::to_string(INT64_MAX / (kTicksPerSecond / 25)) +
             " at" + kUnbroken + "25" + kUnbroken + "fps)",
         [](Parsed& p, const Option& o, const std::string& v) { p.start_timecode = parse_integer(o.name, v); }},
        {"--size", "WxH", Section::Video, Shapes::Pictures, nullptr, nullptr, 0, nullptr,
         "frame size, " + std::to_string(kLeastSide) + " to " + std::to_string(kMostSide) + " each (default 1280x720)",
         [](Parsed& p, const Option&, const std::string& v) {
             const auto size = read_pair(v, 'x', kLeastSide, kMostSide, false);
             if (!size)
                 throw Usage_Error("--size takes WxH, each from " + std::to_string(kLeastSide) + " to " +
                                   std::to_string(kMostSide) + ", not '" + v + "'");
             p.cl.config.width = uint32_t(size->first), p.cl.config.height = uint32_t(size->second);
         }},
        {"--fps", "N[/D]", Section::Video, Shapes::Pictures, nullptr, nullptr, 0, nullptr,
         "frame rate, N and D whole numbers from 1 to " + std::to_string(kMostRateTerm) + ", the rate from 1 to " +
             std::to_string(kMostRateTerm) + " fps (default 25; 24000/1001 for 23.976)",
         [](Parsed& p, const Option&, const std::string& v) {
             p.fps_given = v;
             p.cl.fps = parse_frame_rate(v);
         }},
        {"--aspect", "N/D", Section::Video, Shapes::Pictures, nullptr, nullptr, 0, nullptr,
         "pixel aspect ratio, N and D 1 to " + std::to_string(kMostAspectTerm) + " (default 1/1)",
         [](Parsed& p, const Option&, const std::string& v) {
             const auto aspect = read_pair(v, '/', 1, kMostAspectTerm, false);
             if (!aspect)
                 throw Usage_Error("--aspect takes N/D, each from 1 to " + std::to_string(kMostAspectTerm) +
                                   ", not '" + v + "'");
             p.cl.config.pixel_aspect = {int32_t(aspect->first), int32_t(aspect->second)};
         }},
        {"--frames", "N", Section::Video, Shapes::Sequence, nullptr, nullptr, 0, nullptr,
         "frame count, 1 to " + std::to_string(kMostFrames) + " and at most " + std::to_string(kMostSeconds) +
             " s (default 50, or all frames of a --video file; needed when --video is a pipe or a FIFO)",
         [](Parsed& p, const Option& o, const std::string& v) { p.frames = parse_integer(o.name, v); }},
        {"--video", "FILE|-", Section::Video, Shapes::Pictures, nullptr, nullptr, 0, nullptr,
         "raw 8-bit BGRA frames of --size, rows top-down, from a file or standard input, read as the export goes "
         "(default the synthetic sequence)",
         [](Parsed& p, const Option& o, const std::string& v) {
             p.cl.config.raw_video_path = path_value(o.name, v, "a file of raw frames, or - for standard input");
         }},
        {"--no-video", nullptr, Section::Video, Shapes::Sequence, nullptr, nullptr, 0, nullptr,
         "export no video (the exporter then writes nothing)",
         [](Parsed& p, const Option&, const std::string&) { p.cl.request.export_video = false; }},

        {"--audio", "FILE.wav|-", Section::Audio, Shapes::Sound, nullptr, nullptr, 0, nullptr,
         "the sequence's sound, from a file or a pipe (default a test tone)",
         [](Parsed& p, const Option& o, const std::string& v) {
             p.cl.config.wav_path = path_value(o.name, v, "a WAV file, or - for standard input");
         }},
        {"--no-audio", nullptr, Section::Audio, Shapes::Sequence, nullptr, nullptr, 0, nullptr, "export no audio",
         [](Parsed& p, const Option&, const std::string&) { p.cl.request.export_audio = false; }},
        {"--audio-rate", "HZ", Section::Audio, Shapes::Sound, "AudioSampleRate", nullptr, 0, nullptr,
         rates_list() + " (default the WAV's, or the lowest of these above it; " +
             std::to_string(kDefaultAudioRate) + ")"},
        {"--audio-format", "F", Section::Audio, Shapes::Sound, "AudioQUANTIF", &kAudioFormats, 0, nullptr,
         kAudioFormats.list() + " (default s16)"},
        {"--audio-channels", "C", Section::Audio, Shapes::Sound, "AudioChannels", &kAudioChannels, 0, nullptr,
         kAudioChannels.list() + " (default the WAV's, or the nearest; 2)"},
        {"--audio-order", "O", Section::Audio, Shapes::Sound, "AudioOrders", nullptr, 0, "--audio-channels",
         "5.1 channel order: " + orders_list() + " (default 0)"},

        {"--plugin", "PATH", Section::Host, Shapes::Sequence, nullptr, nullptr, 0, nullptr,
         "the exporter plug-in, a bare name in the current folder (default the one built beside this)",
         [](Parsed& p, const Option& o, const std::string& v) {
             // A path like every other file option's, not a name to look
             // up on the library path.
             const std::string path = path_value(o.name, v, "the plug-in's file");
             p.cl.config.plugin_path = path.find('/') == std::string::npos ? "./" + path : path;
         }},
        {"--quiet", nullptr, Section::Host, Shapes::Sequence, nullptr, nullptr, 0, nullptr,
         "no summary and no progress (warnings and errors are still said)",
         [](Parsed& p, const Option&, const std::string&) { p.cl.quiet = true; }},
        {"--hold-at", "video:N|audio:N|made|ended|placed", Section::Tests, Shapes::Sequence, nullptr, nullptr, 0,
         nullptr,
         "before frame N (or audio block N) the host says so and waits until the export is cancelled; once "
         "the movie's temporary file is made, once the export has ended, or once the movie is in place, the tool "
         "waits for a signal",
         [](Parsed& p, const Option& o, const std::string& text) {
             using Hold = Command_Line::Hold;
             const Hold hold = text == "made"     ? Hold::Made
                             : text == "ended"  ? Hold::Ended
                             : text == "placed" ? Hold::Placed
                                                : Hold::None;
             if (hold != Hold::None) {
                 p.cl.hold = hold;
                 return;
             }
             const size_t colon = text.find(':');
             const std::string phase = text.substr(0, colon);
             const std::optional<int64_t> n =
                 colon == std::string::npos ? std::nullopt : read_integer(text.substr(colon + 1));
             if (!n || *n < 0 || (phase != "video" && phase != "audio"))
                 throw Usage_Error(std::string(o.name) + " expects video:N, audio:N, made, ended or placed, not '" +
                                   text + "'");
             (phase == "video" ? p.cl.config.hold_at_frame : p.cl.config.hold_at_audio_call) = *n;
         }},
        {"--help", nullptr, Section::Host, Shapes::Sequence, nullptr, nullptr, 0, nullptr, "this text"},
    };
    return table;
}

const Option* find_option(const std::string& name) {
    const std::string& wanted = name == "-h" ? "--help" : name;
    for (const Option& o : option_table())
        if (wanted == o.name) return &o;
    return nullptr;
}

// ---------------------------------------------------------------- the help

const char* const kIntroduction = R"(usage: orvel-export [options] [--] OUTPUT.mov

Exports a sequence through the Hap exporter plug-in. Without --video the
sequence is synthetic: moving colour bars and gradients with the frame number
drawn in (and an alpha ramp for the alpha codecs), with a test tone per
channel.

An option's value follows it (--fps 25) or is joined to it by '=' (--fps=25),
and is never empty. Each option may be given once; -- ends the options, for an
output whose name begins with '-'.
)";

const char* const kClosing = R"(
A value the exporter's parameters do not take is refused with the values the
option takes. An option that has no effect with the codec or the other
settings chosen gets a warning, and the export goes on. Every message, the
exporter's included, goes to standard error, where the progress is drawn when
it is a terminal. Ctrl-C, SIGTERM or SIGHUP cancels the export; a second one
ends at once. Once the finished movie is being put in place, a signal changes
nothing.

OUTPUT.mov is a regular file of its own: not -, a directory, a FIFO, a
device, a standard stream, nor a file the command line names. The movie is
written under a temporary name beside it and replaces it, taking its
permissions, only when the export succeeds; through a symbolic link it becomes
the file the link names.

Exit status: 0 when the export succeeded (the movie was written, or with
--no-video there was none to write), 1 when it failed (the last line gives
the reason), 2 for a bad command line, 130 when it was cancelled.
)";

// The options of a section, each with its help wrapped beside it; a help
// text keeps the words joined by kUnbroken on one line.
std::string help_of(Section section) {
    constexpr size_t kColumn = 24, kWidth = 80;
    std::string text;
    for (const Option& o : option_table()) {
        if (o.section != section) continue;
        std::string line = "  " + std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        if (line.size() + 2 > kColumn) {
            text += line + "\n";
            line.clear();
        }
        size_t start = 0;
        while (start < o.help.size()) {
            size_t end = std::min(o.help.size(), start + (kWidth - kColumn));
            if (end < o.help.size()) end = o.help.rfind(' ', end) > start ? o.help.rfind(' ', end) : end;
            line.resize(kColumn, ' ');
            std::string words = o.help.substr(start, end - start);
            std::replace(words.begin(), words.end(), kUnbroken[0], ' ');
            text += line + words + "\n";
            line.clear();
            start = end + (end < o.help.size() && o.help[end] == ' ');
        }
    }
    return text;
}

std::string usage() {
    return kIntroduction + ("\nvideo\n" + help_of(Section::Video)) + "\naudio\n" + help_of(Section::Audio) +
           "\nhost\n" + help_of(Section::Host) + kClosing;
}

// A stream that another option leaves unread is never opened, so its
// writer waits on it for good, and a writer that feeds the other input too
// holds the export with it; a file left unread only gets the warning.
void refuse_unread_stream(const char* option, const std::string& path, const Input_Nature& nature, bool read,
                          const char* leaving_it) {
    if (read || path.empty() || nature.kind != Input_Nature::Stream) return;
    throw Usage_Error(std::string(option) + " " + path + " is a stream, which " + leaving_it +
                      " leaves unread: its writer would wait on it for good");
}

}  // namespace

std::string Value_Names::name_of(int64_t value) const {
    return value >= first && value - first < int64_t(names.size()) ? names[size_t(value - first)]
                                                                    : std::to_string(value);
}

std::string Value_Names::list() const {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool Command_Line::has(const std::string& option) const {
    return std::find(given.begin(), given.end(), option) != given.end();
}

std::optional<int64_t> requested(const Export_Request& request, const std::string& identifier) {
    std::optional<int64_t> value;
    for (const Param_Change& change : request.changes)
        if (change.identifier == identifier) value = change.value.int_value;
    return value;
}

std::optional<int64_t> Command_Line::requested(const std::string& identifier) const {
    return ::requested(request, identifier);
}

Sdk_Param_Value int_value(int64_t v) {
    Sdk_Param_Value value{};
    value.int_value = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return value;
}

std::string fps_text(const std::pair<int64_t, int64_t>& fps) { return rate_text(fps.first, fps.second) + " fps"; }

namespace {

// ---------------------------------------------------------------- the parsing

// The options into p, each once, and the output's path; false after the
// help is printed.
bool read_options(const std::vector<std::string>& args, Parsed& p) {
    Command_Line& cl = p.cl;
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
        std::optional<std::string> joined;  // the value of --option=value: all after the first '='
        if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
            joined = a.substr(eq + 1);
            a.resize(eq);
        }
        const Option* o = find_option(a);
        if (!o) throw Usage_Error("unknown option " + a);
        if (cl.has(o->name)) throw Usage_Error(std::string(o->name) + " is given twice");
        cl.given.push_back(o->name);
        if (!o->value && joined) throw Usage_Error(a + " takes no value, not '" + args[i] + "'");
        std::string value;
        if (o->value) {
            if (!joined && i + 1 >= args.size()) throw Usage_Error(a + " needs a value");
            value = joined ? *joined : args[++i];
        }
        if (o->name == std::string("--help")) {
            fputs(usage().c_str(), stdout);
            return false;
        }
        if (o->param) {
            const int64_t v = !o->value ? o->switch_value
                              : o->names ? pick(o->name, value, *o->names)
                                         : parse_integer(o->name, value);
            cl.request.changes.push_back({o->param, int_value(v)});
            cl.option_of[o->param] = {o->name, value, o->names};
        }
        if (o->take) o->take(p, *o, value);
    }
    if (output.empty()) throw Usage_Error("no output file given");
    cl.request.output_path = output;
    return true;
}

// What each input is, as its reader takes it (a missing one and a folder
// are refused when they are opened): a stream is read as the export goes,
// so its length is not known, and it is read by one reader or none.
void check_inputs(const Parsed& p) {
    const Host_Config& config = p.cl.config;
    const Export_Request& request = p.cl.request;
    const Input_Nature video = input_nature(config.raw_video_path), sound = input_nature(config.wav_path);
    refuse_unread_stream("--video", config.raw_video_path, video, request.export_video, "--no-video");
    refuse_unread_stream("--audio", config.wav_path, sound, request.export_audio, "--no-audio");
    if (!p.frames && request.export_video && !config.raw_video_path.empty() && video.kind == Input_Nature::Stream)
        throw Usage_Error(config.raw_video_path == "-"
                              ? "--video - needs --frames: standard input is read as the export goes"
                              : "--video " + config.raw_video_path +
                                    " needs --frames: it is a stream, read as the export goes");
    // One file named by both: two readers of one stream would each take a
    // part of it, and standard input is one open file, however it is named.
    if (request.export_video && request.export_audio && !config.raw_video_path.empty() &&
        !config.wav_path.empty() && video.same_file(sound)) {
        const std::string both = "--video " + config.raw_video_path + " and --audio " + config.wav_path;
        if (names_standard_input(config.raw_video_path))
            throw Usage_Error(both + ": only one of them can be read from standard input");
        if (video.kind == Input_Nature::Stream)
            throw Usage_Error(both + " are the same stream: only one of them can read it");
    }
}

// The sequence runs at the requested rate, on the host's clock to its step,
// and the export's frame rate follows it, its change before the others.
void apply_frame_rate(Parsed& p) {
    Command_Line& cl = p.cl;
    Host_Config& config = cl.config;
    const Sdk_Ticks ticks = config.ticks_per_second;
    const auto [n, d] = cl.fps;
    config.ticks_per_frame = (ticks * d + n / 2) / n;
    Sdk_Param_Value fps_value{};
    fps_value.ticks_value = config.ticks_per_frame;
    cl.request.changes.insert(cl.request.changes.begin(), {"ADBEVideoFPS", fps_value});
    cl.option_of["ADBEVideoFPS"] = {"--fps", p.fps_given};
}

// The frames asked of the host: without --frames, all of a --video file's
// (0), else at least one, as a movie cannot be closed without a video
// frame, and a length that fits in the host's 64-bit ticks.
void apply_frame_count(Parsed& p) {
    Host_Config& config = p.cl.config;
    if (!p.frames && !config.raw_video_path.empty()) {
        config.frame_count = 0;
        return;
    }
    const int64_t frames = p.frames.value_or(kDefaultFrames);
    const int64_t most = std::min<int64_t>(kMostFrames, INT64_MAX / config.ticks_per_frame);
    if (frames < 1 || frames > most)
        throw Usage_Error("--frames takes 1 to " + std::to_string(most) +
                          (most < kMostFrames ? " at " + fps_text(p.cl.fps) : "") + ", not " +
                          std::to_string(frames) + (p.frames ? "" : " (the default)"));
    config.frame_count = uint32_t(frames);
}

// The start timecode reaches the exporter in host ticks (64 bits) and the
// timecode track holds it as a signed 32-bit frame number.
void apply_start_timecode(Parsed& p) {
    Host_Config& config = p.cl.config;
    const int64_t most = std::min<int64_t>(INT32_MAX, INT64_MAX / config.ticks_per_frame);
    if (p.start_timecode < 0 || p.start_timecode > most)
        throw Usage_Error("--start-timecode " + std::to_string(p.start_timecode) +
                          ": the timecode track holds start frames from 0 to " + std::to_string(most) + " at " +
                          fps_text(p.cl.fps));
    config.timecode_start_time = p.start_timecode * config.ticks_per_frame;
}

}  // namespace

// Each step takes what the ones before it made: the inputs' checks the
// options, the frame count and the start timecode the frame rate's ticks.
std::optional<Command_Line> parse_command_line(int argc, char** argv) {
    Parsed p;
    if (!read_options(std::vector<std::string>(argv + 1, argv + argc), p)) return std::nullopt;
    check_inputs(p);
    apply_frame_rate(p);
    apply_frame_count(p);
    apply_start_timecode(p);
    return std::move(p.cl);
}

// A --video file's count in a range that fits in the host's ticks, and audio
// of at least one sample.
void check_sequence_length(const Command_Line& cl, const Export_Request& request, uint32_t frames) {
    const Host_Config& config = cl.config;
    if (!request.export_video) return;
    const int64_t most = INT64_MAX / config.ticks_per_frame;
    if (frames > most)
        throw Usage_Error(config.raw_video_path + " holds " + std::to_string(frames) + " frames; at " +
                          fps_text(cl.fps) + " the host's clock holds at most " + std::to_string(most) + " frames");
    // The audio track lasts the video's duration rounded to whole samples.
    const int64_t rate = requested(request, "AudioSampleRate").value_or(kDefaultAudioRate);
    const __int128 twice_samples_times_second = __int128(2) * rate * frames * config.ticks_per_frame;
    if (request.export_audio && rate > 0 && twice_samples_times_second < config.ticks_per_second)
        throw Usage_Error(std::to_string(frames) + " frames at " + fps_text(cl.fps) +
                          " last less than one audio sample at " + std::to_string(rate) +
                          " Hz, and the movie's audio track needs one: export more frames or use --no-audio");
}

namespace {

// What a refused option takes, from its parameter's declaration: a range of
// frame rates from one of ticks per frame (the longest frame is the lowest
// rate, and --fps's own terms bound the highest), a range, or a list (by
// the command line's names, or with the exporter's label where that says
// more than the number).
std::string what_option_takes(const Host_Param* p, const Param_Option& o, Sdk_Ticks ticks_per_second) {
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

// An option's setting as the command line would write it: a switch by its
// name, a choice with the value the parameter holds, and where that value
// follows the WAV, said so.
std::string setting_text(const Option& o, const Host_Param_Store& params,
                         const std::set<std::string>& chosen_for_wav) {
    std::string text = o.name;
    if (o.value && o.param && o.names) text += " " + o.names->name_of(params.int_value(o.param));
    if (o.param && chosen_for_wav.count(o.param)) text += " (the WAV's)";
    return text;
}

}  // namespace

void check_param_changes(const Command_Line& cl, const Host_Param_Store& declared) {
    for (const Param_Change& change : cl.request.changes) {
        const Host_Param* p = declared.find(change.identifier);
        const std::string why = p ? declared.refusal(change.identifier, change.value) : "not declared";
        if (why.empty()) continue;
        const std::string said = option_refusal(cl, declared, change.identifier);
        throw Usage_Error(said.empty() ? why : said);
    }
}

std::string option_refusal(const Command_Line& cl, const Host_Param_Store& params, const std::string& identifier) {
    const auto o = cl.option_of.find(identifier);
    if (o == cl.option_of.end()) return "";
    return what_option_takes(params.find(identifier), o->second, cl.config.ticks_per_second);
}

// The pictures' options with --no-video, the sound's with --no-audio, an
// option whose parameter the exporter's enable rules turned off with the
// setting that did, and one that needs another without it.
void warn_of_ineffective_options(const Command_Line& cl, const Host_Param_Store& params,
                                 const std::set<std::string>& chosen_for_wav) {
    for (const std::string& name : cl.given) {
        const Option& o = *find_option(name);
        std::string why;
        if (o.shapes == Shapes::Pictures && !cl.request.export_video) {
            why = "with --no-video";
        } else if (o.shapes == Shapes::Sound && !cl.request.export_audio) {
            why = "with --no-audio";
        } else if (o.off_by && !o.param && !cl.has(o.off_by)) {
            why = std::string("without ") + o.off_by;
        } else if (o.off_by && o.param) {
            const Host_Param* p = params.find(o.param);
            if (p && p->values.disabled)
                why = "with " + setting_text(*find_option(o.off_by), params, chosen_for_wav);
        }
        if (!why.empty()) fprintf(stderr, "orvel-export: warning: %s has no effect %s\n", o.name, why.c_str());
    }
}
