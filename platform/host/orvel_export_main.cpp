// orvel-export: exports a synthetic sequence, or raw BGRA frames, through the
// exporter plug-in into a Hap movie, driving it as the editing host would.

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "output_file.h"
#include "stand_in_host.h"
#include "unicode_text.h"

namespace {

const char* const kUsage = R"(usage: orvel-export [options] OUTPUT.mov

Exports a sequence through the Hap exporter plug-in. Without --video the
sequence is synthetic: moving colour bars and gradients with the frame number
drawn in (and an alpha ramp for the alpha codecs), with a test tone per
channel.

video
  --codec NAME          hap, hapa, hapq, hapqa, alpha-luma, alpha, hapr, hapra
                        (default hap)
  --quality Q           fast, normal, slow (default fast)
  --chunks N            chunks per texture, 1 to 64 (default 8)
  --no-compress         store the texture chunks without snappy
  --no-frame-threading  encode one frame at a time, its rows in parallel
  --straight            straight alpha (default premultiplied)
  --timecode            write a timecode track
  --start-timecode N    the sequence's start timecode, in frames (default 0;
                        at most 2147483647, fewer at low frame rates)
  --size WxH            frame size, 4 to 16384 each (default 1280x720)
  --fps N[/D]           frame rate, at least 1 (default 25)
  --aspect N/D          pixel aspect ratio (default 1/1)
  --frames N            frame count (default 50, or all frames of a --video
                        file; needed with --video -)
  --video FILE|-        raw 8-bit BGRA frames of --size, rows top-down, from a
                        file or standard input, read as the export goes
  --no-video            export no video (the exporter then writes nothing)

audio
  --audio FILE.wav      the sequence's sound (default a test tone)
  --no-audio            export no audio
  --audio-rate HZ       8000, 16000, 32000, 44100, 48000, 88200, 96000
                        (default 48000)
  --audio-format F      s16, s24, s32, f32 (default s16)
  --audio-channels C    1, 2, 6 (default 2)
  --audio-order O       5.1 channel order: 0 L R C Lfe Ls Rs, 1 L R Ls Rs C Lfe,
                        2 L C R Ls Rs Lfe (default 0)

host
  --plugin PATH         the exporter plug-in (default the one built beside this)
  --quiet               no summary and no progress
  --hold-at video:N|audio:N
                        test support: before frame N (or audio block N) the
                        host says so and waits until the export is cancelled
  --help                this text

Values the exporter's parameters do not take are refused with the values they
do take. Every message, the exporter's included, goes to standard error.
Ctrl-C, SIGTERM or SIGHUP cancels the export; a second one ends at once.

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

// Values whose range the exporter declares are parsed as any 32-bit number
// and left to the host's check.
int64_t parse_integer(const std::string& option, const std::string& text, int64_t min = INT32_MIN,
                      int64_t max = INT32_MAX) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < min || v > max) {
        std::string range = min == INT32_MIN && max == INT32_MAX ? ""
                          : max == INT64_MAX                     ? " from " + std::to_string(min)
                                                                 : " from " + std::to_string(min) + " to " +
                                                                       std::to_string(max);
        throw Usage_Error(option + " expects a whole number" + range + ", not '" + text + "'");
    }
    return v;
}

// "A<sep>B" as two whole numbers.
std::pair<int64_t, int64_t> parse_pair(const std::string& option, const std::string& text, char sep,
                                       int64_t min, int64_t max, bool second_optional) {
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        if (!second_optional) throw Usage_Error(option + " expects A" + sep + "B, not '" + text + "'");
        return {parse_integer(option, text, min, max), 1};
    }
    return {parse_integer(option, text.substr(0, at), min, max),
            parse_integer(option, text.substr(at + 1), min, max)};
}

int64_t pick(const std::string& option, const std::string& text, std::initializer_list<const char*> names,
             int64_t first_value) {
    int64_t value = first_value;
    std::string list;
    for (const char* name : names) {
        if (text == name) return value;
        list += std::string(list.empty() ? "" : ", ") + name;
        ++value;
    }
    throw Usage_Error(option + " expects one of " + list + ", not '" + text + "'");
}

Sdk_Param_Value int_value(int64_t v) {
    Sdk_Param_Value value{};
    value.int_value = int32_t(v);
    return value;
}

// ---------------------------------------------------------------- the command line

struct Command_Line {
    Host_Config config;
    Export_Request request;
    bool quiet = false;
    bool frames_given = false;
    int64_t start_timecode = 0;
    std::pair<int64_t, int64_t> fps{25, 1};
    int64_t audio_rate = 48000;
    // The option behind each parameter change, for the host's refusals.
    std::map<std::string, std::string> option_of;
};

// Parses argv into the sequence, the host and the export's parameter
// changes; false after printing the help.
bool parse_command_line(int argc, char** argv, Command_Line& cl) {
    Host_Config& config = cl.config;
    Export_Request& request = cl.request;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) throw Usage_Error(a + " needs a value");
            return args[++i];
        };
        auto change = [&](const char* identifier, int64_t v) {
            request.changes.push_back({identifier, int_value(v)});
            cl.option_of[identifier] = a;
        };
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return false;
        } else if (a == "--codec") {
            change("ADBEVideoCodec",
                   pick(a, next(), {"hap", "hapa", "hapq", "hapqa", "alpha-luma", "alpha", "hapr", "hapra"}, 1));
        } else if (a == "--quality") {
            change("ComboboxQuality", pick(a, next(), {"fast", "normal", "slow"}, 0));
        } else if (a == "--chunks") {
            change("SliderChunkCount", parse_integer(a, next()));
        } else if (a == "--no-compress") {
            change("CheckboxSnappy", 0);
        } else if (a == "--no-frame-threading") {
            change("checkboxFrameThreading", 0);
        } else if (a == "--straight") {
            change("CheckboxPremult", 0);
        } else if (a == "--timecode") {
            change("CheckboxTcMetadata", 1);
        } else if (a == "--start-timecode") {
            cl.start_timecode = parse_integer(a, next(), 0, INT64_MAX);
        } else if (a == "--size") {
            auto [w, h] = parse_pair(a, next(), 'x', 4, 16384, false);
            config.width = uint32_t(w), config.height = uint32_t(h);
        } else if (a == "--fps") {
            cl.fps = parse_pair(a, next(), '/', 1, 1000000, true);
        } else if (a == "--aspect") {
            auto [n, d] = parse_pair(a, next(), '/', 1, 100000, false);
            config.pixel_aspect = {int32_t(n), int32_t(d)};
        } else if (a == "--frames") {
            config.frame_count = uint32_t(parse_integer(a, next(), 0, 100000000));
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
            cl.audio_rate = parse_integer(a, next());
            change("AudioSampleRate", cl.audio_rate);
        } else if (a == "--audio-format") {
            change("AudioQUANTIF", pick(a, next(), {"s16", "s24", "s32", "f32"}, 1));
        } else if (a == "--audio-channels") {
            change("AudioChannels", pick(a, next(), {"1", "2", "6"}, 0));
        } else if (a == "--audio-order") {
            change("AudioOrders", parse_integer(a, next()));
        } else if (a == "--plugin") {
            config.plugin_path = next();
        } else if (a == "--quiet") {
            cl.quiet = true;
        } else if (a == "--hold-at") {
            std::string text = next();
            size_t colon = text.find(':');
            std::string phase = text.substr(0, colon);
            if (colon == std::string::npos || (phase != "video" && phase != "audio"))
                throw Usage_Error(a + " expects video:N or audio:N, not '" + text + "'");
            int64_t n = parse_integer(a, text.substr(colon + 1), 0, INT64_MAX);
            (phase == "video" ? config.hold_at_frame : config.hold_at_audio_call) = n;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw Usage_Error("unknown option " + a);
        } else if (output.empty()) {
            output = a;
        } else {
            throw Usage_Error("only one output file may be given ('" + output + "' and '" + a + "')");
        }
    }
    if (output.empty()) throw Usage_Error("no output file given");
    request.output_path = output;
    if (config.raw_video_path == "-" && !cl.frames_given && request.export_video)
        throw Usage_Error("--video - needs --frames: standard input is read as the export goes");
    if (!config.raw_video_path.empty() && !cl.frames_given) config.frame_count = 0;
    return true;
}

std::string fps_text(const std::pair<int64_t, int64_t>& fps) {
    return std::to_string(fps.first) + (fps.second == 1 ? "" : "/" + std::to_string(fps.second)) + " fps";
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
    cl.option_of["ADBEVideoFPS"] = "--fps";
}

// The start timecode reaches the exporter in host ticks (64 bits) and the
// timecode track holds it as a signed 32-bit frame number.
void apply_start_timecode(Command_Line& cl) {
    const int64_t most = std::min<int64_t>(INT32_MAX, INT64_MAX / cl.config.ticks_per_frame);
    if (cl.start_timecode > most)
        throw Usage_Error("--start-timecode " + std::to_string(cl.start_timecode) +
                          ": the timecode track holds start frames from 0 to " + std::to_string(most) + " at " +
                          fps_text(cl.fps));
    cl.config.timecode_start_time = cl.start_timecode * cl.config.ticks_per_frame;
}

// What the movie can hold of a sequence of this many frames: at least one
// video frame, a range that fits in the host's ticks, and audio of at least
// one sample.
void check_sequence_length(const Command_Line& cl, uint32_t frames) {
    const Host_Config& config = cl.config;
    if (!cl.request.export_video) return;
    if (frames == 0)
        throw Usage_Error("--frames 0: an export needs at least one frame (a movie cannot be closed without a "
                          "video frame)");
    const int64_t most = INT64_MAX / config.ticks_per_frame;
    if (frames > most)
        throw Usage_Error(std::to_string(frames) + " frames at " + fps_text(cl.fps) +
                          " do not fit in the host's 64-bit tick count: at most " + std::to_string(most));
    // The audio track lasts the video's duration rounded to whole samples.
    const __int128 twice_samples_times_second =
        __int128(2) * cl.audio_rate * frames * config.ticks_per_frame;
    if (cl.request.export_audio && cl.audio_rate > 0 && twice_samples_times_second < config.ticks_per_second)
        throw Usage_Error(std::to_string(frames) + " frames at " + fps_text(cl.fps) +
                          " last less than one audio sample at " + std::to_string(cl.audio_rate) +
                          " Hz, and the movie's audio track needs one: export more frames or use --no-audio");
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

// ---------------------------------------------------------------- cancelling and the output file

std::atomic<bool> g_cancel{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the cancel flag is set from a signal handler");
// The temporary file the exporter writes, removed by a second signal.
char g_temporary_path[PATH_MAX];
volatile sig_atomic_t g_temporary_path_armed = 0;
// Readable once the export is cancelled, so that waits on an input wake.
int g_cancel_fd = -1;

const int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal asks the host to cancel; a second one ends the process at
// once, as the default action would. Only async-signal-safe calls here.
void on_cancel_signal(int signal_number) {
    const int saved_errno = errno;
    if (!g_cancel.exchange(true)) {
        const uint64_t one = 1;
        if (g_cancel_fd >= 0) (void)!write(g_cancel_fd, &one, sizeof one);
        errno = saved_errno;
        return;
    }
    if (g_temporary_path_armed) unlink(g_temporary_path);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Interrupts and hang-ups cancel the export; a signal ignored when the tool
// starts (a background job, nohup) stays ignored. A closed pipe or a full
// file-size limit fails the write in question instead of ending the process,
// so the export fails through its own path and its file is removed.
void install_signal_handlers() {
    g_cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
// back, so that a second signal cannot remove it half-way.
void commit_output(Output_File& output) {
    sigset_t held, old;
    sigemptyset(&held);
    for (int signal_number : kCancelSignals) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &old);
    try {
        output.commit();
    } catch (...) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    g_temporary_path_armed = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// ---------------------------------------------------------------- the export

int run(Command_Line& cl) {
    const Export_Request& request = cl.request;
    cl.config.cancel = &g_cancel;
    cl.config.cancel_fd = g_cancel_fd;
    // Without --frames a raw file's frames are all exported: a given count is
    // checked before the file is opened, a file's own once it is.
    const bool counted_by_file = !cl.frames_given && !cl.config.raw_video_path.empty();
    if (!counted_by_file) check_sequence_length(cl, cl.config.frame_count);
    Stand_In_Host host(cl.config);
    // A short or unreadable input is refused before the export starts.
    if (!cl.config.raw_video_path.empty() && request.export_video)
        host.config().frame_count = host.video_source().frame_count();
    if (!cl.config.wav_path.empty() && request.export_audio) host.audio_source();
    if (counted_by_file) check_sequence_length(cl, host.config().frame_count);

    Output_File output(request.output_path, SDK_PATH_UNITS - 1);
    const Armed_Path armed(output.temporary_path());
    Export_Request to_host = request;
    to_host.output_path = output.temporary_path();
    const Export_Outcome outcome = host.run_export(to_host);
    if (!outcome.source_error.empty() && !outcome.cancelled) fprintf(stderr, "orvel-export: %s\n", outcome.source_error.c_str());
    for (const std::string& e : outcome.host_errors) fprintf(stderr, "orvel-export: host check: %s\n", e.c_str());
    if (outcome.cancelled || g_cancel) {
        fprintf(stderr, "orvel-export: the export was cancelled\n");
        return 130;
    }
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
    if (g_cancel) {
        fprintf(stderr, "orvel-export: the export was cancelled\n");
        return 130;
    }
    commit_output(output);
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
    install_signal_handlers();

    try {
        return run(cl);
    } catch (const Param_Refused& e) {
        auto option = cl.option_of.find(e.identifier);
        return usage_failure((option == cl.option_of.end() ? "" : option->second + ": ") + e.what());
    } catch (const Usage_Error& e) {
        return usage_failure(e.what());
    } catch (const std::exception& e) {
        fprintf(stderr, "orvel-export: %s\n", e.what());
        if (!g_cancel) return 1;
        fprintf(stderr, "orvel-export: the export was cancelled\n");
        return 130;
    }
}
