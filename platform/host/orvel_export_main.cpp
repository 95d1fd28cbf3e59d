// orvel-export: exports a synthetic sequence, or raw BGRA frames, through the
// exporter plug-in into a Hap movie, driving it as the editing host would.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "stand_in_host.h"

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
  --start-timecode N    the sequence's start timecode, in frames (default 0)
  --size WxH            frame size, 4 to 16384 each (default 1280x720)
  --fps N[/D]           frame rate (default 25)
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
  --help                this text

Exit status: 0 when the movie was written, 1 when the export failed (the
message gives the host result code), 2 for a bad command line.
)";

struct Usage_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int64_t parse_integer(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < min || v > max)
        throw Usage_Error(option + " expects a whole number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", not '" + text + "'");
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

}  // namespace

int main(int argc, char** argv) {
    Host_Config config;
    Export_Request request;
    bool quiet = false, frames_given = false;
    int64_t start_timecode = 0;
    std::pair<int64_t, int64_t> fps{25, 1};
    std::vector<Param_Change>& changes = request.changes;

    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        std::string output;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= args.size()) throw Usage_Error(a + " needs a value");
                return args[++i];
            };
            if (a == "--help" || a == "-h") {
                fputs(kUsage, stdout);
                return 0;
            } else if (a == "--codec") {
                int64_t v = pick(a, next(), {"hap", "hapa", "hapq", "hapqa", "alpha-luma", "alpha", "hapr", "hapra"}, 1);
                changes.push_back({"ADBEVideoCodec", int_value(v)});
            } else if (a == "--quality") {
                changes.push_back({"ComboboxQuality", int_value(pick(a, next(), {"fast", "normal", "slow"}, 0))});
            } else if (a == "--chunks") {
                changes.push_back({"SliderChunkCount", int_value(parse_integer(a, next(), 1, 64))});
            } else if (a == "--no-compress") {
                changes.push_back({"CheckboxSnappy", int_value(0)});
            } else if (a == "--no-frame-threading") {
                changes.push_back({"checkboxFrameThreading", int_value(0)});
            } else if (a == "--straight") {
                changes.push_back({"CheckboxPremult", int_value(0)});
            } else if (a == "--timecode") {
                changes.push_back({"CheckboxTcMetadata", int_value(1)});
            } else if (a == "--start-timecode") {
                start_timecode = parse_integer(a, next(), 0, 0xFFFFFFFELL);
            } else if (a == "--size") {
                auto [w, h] = parse_pair(a, next(), 'x', 4, 16384, false);
                config.width = uint32_t(w), config.height = uint32_t(h);
            } else if (a == "--fps") {
                fps = parse_pair(a, next(), '/', 1, 1000000, true);
            } else if (a == "--aspect") {
                auto [n, d] = parse_pair(a, next(), '/', 1, 100000, false);
                config.pixel_aspect = {int32_t(n), int32_t(d)};
            } else if (a == "--frames") {
                config.frame_count = uint32_t(parse_integer(a, next(), 1, 100000000));
                frames_given = true;
            } else if (a == "--video") {
                config.raw_video_path = next();
            } else if (a == "--no-video") {
                request.export_video = false;
            } else if (a == "--audio") {
                config.wav_path = next();
            } else if (a == "--no-audio") {
                request.export_audio = false;
            } else if (a == "--audio-rate") {
                std::string text = next();
                int64_t rate = pick(a, text, {"8000", "16000", "32000", "44100", "48000", "88200", "96000"}, 0);
                static const int32_t rates[] = {8000, 16000, 32000, 44100, 48000, 88200, 96000};
                changes.push_back({"AudioSampleRate", int_value(rates[rate])});
            } else if (a == "--audio-format") {
                changes.push_back({"AudioQUANTIF", int_value(pick(a, next(), {"s16", "s24", "s32", "f32"}, 1))});
            } else if (a == "--audio-channels") {
                changes.push_back({"AudioChannels", int_value(pick(a, next(), {"1", "2", "6"}, 0))});
            } else if (a == "--audio-order") {
                changes.push_back({"AudioOrders", int_value(pick(a, next(), {"0", "1", "2"}, 0))});
            } else if (a == "--plugin") {
                config.plugin_path = next();
            } else if (a == "--quiet") {
                quiet = true;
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
        if (config.raw_video_path == "-" && !frames_given && request.export_video)
            throw Usage_Error("--video - needs --frames: standard input is read as the export goes");
        if (!config.raw_video_path.empty() && !frames_given) config.frame_count = 0;
    } catch (const Usage_Error& e) {
        fprintf(stderr, "orvel-export: %s\n(see orvel-export --help)\n", e.what());
        return 2;
    }

    // The sequence runs at the requested rate; the export parameters follow it.
    const Sdk_Ticks ticks = config.ticks_per_second;
    if ((ticks * fps.second) % fps.first != 0)
        fprintf(stderr, "orvel-export: %" PRId64 "/%" PRId64 " fps is not a whole number of host ticks per "
                        "frame; rounding\n", fps.first, fps.second);
    config.ticks_per_frame = (ticks * fps.second + fps.first / 2) / fps.first;
    config.timecode_start_time = start_timecode * config.ticks_per_frame;
    config.show_progress = !quiet;
    Sdk_Param_Value fps_value{};
    fps_value.ticks_value = config.ticks_per_frame;
    changes.insert(changes.begin(), {"ADBEVideoFPS", fps_value});

    try {
        Stand_In_Host host(config);
        // A short or unreadable input is refused before the export starts.
        if (!config.raw_video_path.empty() && request.export_video)
            host.config().frame_count = host.video_source().frame_count();
        if (!config.wav_path.empty() && request.export_audio) host.audio_source();
        Export_Outcome outcome = host.run_export(request);
        if (!quiet) {
            printf("video: %s\n", to_utf8(outcome.video_summary).c_str());
            if (request.export_audio) printf("audio: %s\n", to_utf8(outcome.audio_summary).c_str());
        }
        if (!outcome.source_error.empty()) fprintf(stderr, "orvel-export: %s\n", outcome.source_error.c_str());
        for (const std::string& e : outcome.host_errors) fprintf(stderr, "orvel-export: host check: %s\n", e.c_str());
        if (outcome.export_result != 0) {
            fprintf(stderr, "orvel-export: the export failed (host result %d)\n", outcome.export_result);
            return 1;
        }
        if (!outcome.host_errors.empty() || !outcome.source_error.empty()) return 1;
        if (!quiet) {
            if (request.export_video)
                printf("wrote %s (%u frames)\n", request.output_path.c_str(), outcome.frames_accepted);
            else
                printf("no video exported: nothing written\n");
        }
        return 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "orvel-export: %s\n", e.what());
        return 1;
    }
}
