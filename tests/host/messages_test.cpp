// orvel-export's words, run as a process: refusals that say what the option
// takes, warnings for options without effect, --option=value and --, and
// progress drawn only on a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../exporter/host_fixture.h"
#include "host_codecs.h"
#include "stand_in_host.h"
#include "test_files.h"
#include "tool_process.h"
#include "wav_file.h"

namespace {

// "OUT" stands for the path given.
std::vector<std::string> with_output(std::vector<std::string> args, const std::string& out) {
    for (std::string& a : args)
        if (a == "OUT") a = out;
    return args;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each refusal says what its option takes, in the command line's terms and
// none of the exporter's parameter identifiers; status 2, nothing on
// standard output, no file.
TEST(Messages, RefusalsSayWhatTheOptionTakes) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        {{"--fps", "1/100", "OUT"}, "--fps takes 1 to 1000000, not 1/100\n"},
        {{"--fps", "23.976", "OUT"}, "--fps takes N or N/D in whole numbers, not '23.976': write 24000/1001\n"},
        {{"--fps", "23.98", "OUT"}, "write 24000/1001\n"},
        {{"--fps", "29.97", "OUT"}, "write 30000/1001\n"},
        {{"--fps", "59.94", "OUT"}, "write 60000/1001\n"},
        {{"--fps", "12.5", "OUT"}, "write 25/2\n"},
        {{"--fps", "1.0000001", "OUT"}, "not '1.0000001': write the rate as N/D\n"},
        {{"--fps", "0", "OUT"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not '0'\n"},
        {{"--size", "64", "OUT"}, "--size takes WxH, each from 4 to 16384, not '64'\n"},
        {{"--size", "64x16385", "OUT"}, "--size takes WxH, each from 4 to 16384, not '64x16385'\n"},
        {{"--aspect", "0/1", "OUT"}, "--aspect takes N/D, each from 1 to 100000, not '0/1'\n"},
        {{"--frames", "-3", "OUT"}, "--frames takes 1 to 100000000, not -3\n"},
        {{"--frames", "100000001", "--no-audio", "OUT"}, "--frames takes 1 to 100000000, not 100000001\n"},
        {{"--chunks", "99999999999", "OUT"}, "--chunks takes 1 to 64, not 99999999999\n"},
        {{"--audio-format", "s8", "OUT"}, "--audio-format takes s16, s24, s32, f32, not 's8'\n"},
        {{"--audio-channels", "4", "OUT"}, "--audio-channels takes 1, 2, 6, not '4'\n"},
        {{"--codec", "hap", "--codec", "hapq", "OUT"}, "--codec is given twice\n"},
        {{"--no-audio", "OUT", "--no-audio"}, "--no-audio is given twice\n"},
        {{"--frames=2", "--frames", "2", "OUT"}, "--frames is given twice\n"},
        {{"--quiet=yes", "OUT"}, "--quiet takes no value, not '--quiet=yes'\n"},
        {{"--chunks=65", "OUT"}, "--chunks takes 1 to 64, not 65\n"},
        {{"--audio-rate=", "OUT"}, "--audio-rate expects a whole number, not ''\n"},
        // An empty value, as a script's unset variable gives, is no value left out.
        {{"--codec", "", "OUT"}, "--codec takes hap, hapa, hapq, hapqa, alpha-luma, alpha, hapr, hapra, not ''\n"},
        {{"--quality=", "OUT"}, "--quality takes fast, normal, slow, not ''\n"},
        {{"--chunks", "", "OUT"}, "--chunks expects a whole number, not ''\n"},
        {{"--start-timecode=", "OUT"}, "--start-timecode expects a whole number, not ''\n"},
        {{"--size", "", "OUT"}, "--size takes WxH, each from 4 to 16384, not ''\n"},
        {{"--fps=", "OUT"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not ''\n"},
        {{"--aspect", "", "OUT"}, "--aspect takes N/D, each from 1 to 100000, not ''\n"},
        {{"--frames=", "OUT"}, "--frames expects a whole number, not ''\n"},
        {{"--video", "", "OUT"}, "--video takes a file of raw frames, or - for standard input, not ''\n"},
        {{"--video=", "OUT"}, "--video takes a file of raw frames, or - for standard input, not ''\n"},
        {{"--audio=", "OUT"}, "--audio takes a WAV file, or - for standard input, not ''\n"},
        {{"--audio", "", "--no-audio", "OUT"}, "--audio takes a WAV file, or - for standard input, not ''\n"},
        {{"--audio-format", "", "OUT"}, "--audio-format takes s16, s24, s32, f32, not ''\n"},
        {{"--audio-channels=", "OUT"}, "--audio-channels takes 1, 2, 6, not ''\n"},
        {{"--audio-order", "", "OUT"}, "--audio-order expects a whole number, not ''\n"},
        {{"--plugin=", "OUT"}, "--plugin takes the plug-in's file, not ''\n"},
        {{"--plugin", "", "OUT"}, "--plugin takes the plug-in's file, not ''\n"},
        {{"--hold-at=", "OUT"}, "--hold-at expects video:N, audio:N, made, ended or placed, not ''\n"},
        {{"--", "OUT", "--quiet"}, "only one output file may be given"},
        {{"--fps=25", "--fps=30", "OUT"}, "--fps is given twice\n"},
        {{"--fps", "25", "--fps=30", "OUT"}, "--fps is given twice\n"},
        {{"--help=x", "OUT"}, "--help takes no value, not '--help=x'\n"},
        // Refused by the exporter's declaration, with no word of the rounding before.
        {{"--fps", "1001/1000000", "OUT"}, "--fps takes 1 to 1000000, not 1001/1000000\n"},
        // Streams are read as the export goes, so their length is not known.
        {{"--video", "/dev/stdin", "OUT"},
         "--video /dev/stdin needs --frames: it is a stream, read as the export goes\n"},
        {{"--video", "FIFO", "OUT"}, "needs --frames: it is a stream, read as the export goes\n"},
        {{"--video", "/dev/zero", "OUT"}, "--video /dev/zero needs --frames: it is a stream, read as the export goes\n"},
        {{"--video", "-", "OUT"}, "--video - needs --frames: standard input is read as the export goes\n"},
        // One file named two ways is one input.
        {{"--video", "/dev/fd/0", "--frames", "2", "--audio", "-", "OUT"},
         "--video /dev/fd/0 and --audio -: only one of them can be read from standard input\n"},
        {{"--video", "FIFO", "--frames", "2", "--audio", "FIFO", "OUT"},
         " are the same stream: only one of them can read it\n"},
    };
    const char* const identifiers[] = {"ADBE",        "SliderChunkCount", "ComboboxQuality", "Checkbox",
                                       "checkbox",    "AudioSampleRate",  "AudioQUANTIF",    "AudioChannels",
                                       "AudioOrders", "ticks per frame"};
    const std::string out = test_path("refused.mov"), fifo = test_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        std::vector<std::string> args = with_output(c.args, out);
        std::replace(args.begin(), args.end(), std::string("FIFO"), fifo);
        args.insert(args.begin(), {"--size", "64x64"});
        if (c.args[0] == "--size") args.erase(args.begin(), args.begin() + 2);
        SCOPED_TRACE(testing::PrintToString(args));
        const Tool_Run r = run_tool(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 2u) << "the refusal and the pointer to the help, nothing before:\n" << r.err;
        for (const char* identifier : identifiers) EXPECT_EQ(r.err.find(identifier), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
    }
    std::remove(fifo.c_str());
}

// A FIFO opened for writing once it has a reader; -1 when stop comes first.
int open_once_read(const std::string& fifo, const std::atomic<bool>& stop) {
    for (; !stop; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
    }
    return -1;
}

// A stream that another option leaves unread is refused, status 2: never
// opened, it would hold its writer for good. One writer feeds both inputs,
// as one program with two outputs does: it opens the pictures' FIFO, then
// the sound, and sends half a second of sound (more than a pipe holds)
// before each frame, so that an export reading one input only would wait as
// long as the writer; a tool still running after 10 s is killed (status
// 137). A file left unread keeps its warning (in the next test's table).
TEST(Messages, AStreamThatAnotherOptionLeavesUnreadIsRefused) {
    struct Case {
        std::vector<std::string> args;  // VF and AF: the FIFOs; - : the writer's pipe
        std::string message;
    } const cases[] = {
        {{"--frames", "2", "--video", "VF", "--audio", "AF", "--no-audio"},
         "--audio AF is a stream, which --no-audio leaves unread: its writer would wait on it for good\n"},
        {{"--no-video", "--video", "VF", "--audio", "AF"},
         "--video VF is a stream, which --no-video leaves unread: its writer would wait on it for good\n"},
        {{"--frames", "2", "--video", "VF", "--no-audio", "--audio", "-"},
         "--audio - is a stream, which --no-audio leaves unread: its writer would wait on it for good\n"},
    };
    const std::string vf = test_path("vf"), af = test_path("af"), out = test_path("unread.mov");
    const std::vector<uint8_t> frame(64 * 64 * 4, 0x40),
        sound = wav_bytes(kWavFormats[0], 2, 48000, wav_sample_bytes(kWavFormats[0], 2, 48000), streaming_sizes(0));
    ASSERT_EQ(mkfifo(vf.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(af.c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);  // the writer ends when the tool has gone
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const bool piped = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int v = open_once_read(vf, stop), a = piped ? feed[1] : open_once_read(af, stop);
            const auto put = [](int fd, const uint8_t* bytes, size_t n) { return fd >= 0 && write_all(fd, bytes, n); };
            const size_t half = sound.size() / 2;
            for (size_t k = 0; k < 2; ++k)
                if (!put(a, sound.data() + k * half, half) || !put(v, frame.data(), frame.size())) break;
            if (v >= 0) close(v);
            if (a >= 0 && !piped) close(a);
        });
        std::vector<std::string> words{ORVEL_EXPORT_TOOL, "--size", "64x64"};
        for (const std::string& a : c.args) words.push_back(a == "VF" ? vf : a == "AF" ? af : a);
        words.push_back(out);
        Tool_Options options;
        options.time_limit = std::chrono::seconds(10);  // a tool waiting on the unread stream is killed
        if (piped) options.standard_input = feed[0];
        const Tool_Run r = run_process(words, options);
        stop = true;
        close(feed[0]);
        writer.join();
        close(feed[1]);
        std::string message = c.message;
        for (const auto& [name, path] : {std::pair{"VF", vf}, std::pair{"AF", af}})
            if (const size_t at = message.find(name); at != std::string::npos) message.replace(at, 2, path);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("orvel-export: " + message), std::string::npos) << r.err;
        EXPECT_FALSE(path_exists(out));
    }
    signal(SIGPIPE, SIG_DFL);
    std::remove(vf.c_str());
    std::remove(af.c_str());
}

// An option without effect gets one warning line and the export goes on:
// --quality for the codecs that have no quality choice, --straight for those
// without premultiplied alpha, and the options other settings leave out.
TEST(Messages, OptionsWithoutEffectWarnAndTheExportGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;  // each after "orvel-export: warning: "
        std::string result = "wrote OUT (2 frames)";  // the last line
        std::string note = "";  // a line that is no warning
        const char* refusal = nullptr;  // the refusing plug-in's, as selector:call:result
    } const cases[] = {
        {{"--codec", "hap", "--quality", "slow", "--straight"}, {"--straight has no effect with --codec hap"}},
        {{"--codec", "hapa", "--quality", "slow", "--straight"}, {}},
        {{"--codec", "hapq", "--quality", "slow", "--straight"},
         {"--quality has no effect with --codec hapq", "--straight has no effect with --codec hapq"}},
        {{"--codec", "hapqa", "--quality", "slow", "--straight"}, {"--quality has no effect with --codec hapqa"}},
        {{"--codec", "alpha-luma", "--quality", "slow", "--straight"},
         {"--quality has no effect with --codec alpha-luma", "--straight has no effect with --codec alpha-luma"}},
        {{"--codec", "alpha", "--quality", "slow", "--straight"},
         {"--quality has no effect with --codec alpha", "--straight has no effect with --codec alpha"}},
        {{"--codec", "hapr", "--quality", "fast", "--straight"}, {"--straight has no effect with --codec hapr"}},
        {{"--codec", "hapra", "--quality", "fast", "--straight"}, {}},
        // The codec decides, wherever it stands.
        {{"--quality", "slow", "--codec", "hapq"}, {"--quality has no effect with --codec hapq"}},
        {{"--start-timecode", "90"}, {"--start-timecode has no effect without --timecode"}},
        {{"--start-timecode", "90", "--timecode"}, {}},
        {{"--chunks", "4", "--no-compress"}, {"--chunks has no effect with --no-compress"}},
        {{"--audio-order", "1"}, {"--audio-order has no effect with --audio-channels 2"}},
        {{"--audio-order", "1", "--audio-channels", "6"}, {}},
        {{"--no-audio", "--audio-rate", "44100", "--audio-format", "s24", "--audio-channels", "6", "--audio-order",
          "1"},
         {"--audio-rate has no effect with --no-audio", "--audio-format has no effect with --no-audio",
          "--audio-channels has no effect with --no-audio", "--audio-order has no effect with --no-audio"}},
        {{"--audio", "/nonexistent-orvel-dir/in.wav", "--no-audio"}, {"--audio has no effect with --no-audio"}},
        {{"--audio", "WAV", "--no-audio"}, {"--audio has no effect with --no-audio"}},
        // The channel count the WAV gave is said as the WAV's.
        {{"--audio", "WAV", "--audio-order", "1"}, {"--audio-order has no effect with --audio-channels 2 (the WAV's)"}},
        {{"--no-video", "--video", "/nonexistent-orvel-dir/in.raw", "--codec", "hapq", "--timecode", "--chunks", "4",
          "--fps", "30"},
         {"--video has no effect with --no-video", "--codec has no effect with --no-video",
          "--timecode has no effect with --no-video", "--chunks has no effect with --no-video",
          "--fps has no effect with --no-video", "--size has no effect with --no-video"},
         "no video exported: nothing written"},
        // A rate the host's clock does not hold exactly is said without its ticks.
        {{"--fps", "11"}, {}, "wrote OUT (2 frames)", "orvel-export: 11 fps is not exact on the host's clock"},
        {{"--frames", "1"}, {}, "wrote OUT (1 frame)"},
        // --quiet leaves out the summary and the result, not the warnings.
        {{"--quiet", "--codec", "hapq", "--quality", "slow"}, {"--quality has no effect with --codec hapq"},
         "orvel-export: warning: --quality has no effect with --codec hapq"},
        // A plug-in that refuses to end an instance has failed to release it:
        // the export goes on, and what it wrote is whole.
        {{"--plugin", ORVEL_REFUSING_PLUGIN_PATH},
         {"the plug-in refused EndInstance (result 3: internal error): the plug-in may not have released the "
          "instance that gave its parameters"},
         "wrote OUT (2 frames)", "", "8:1:3"},
        {{"--plugin", ORVEL_REFUSING_PLUGIN_PATH},
         {"the plug-in refused EndInstance (result 3: internal error): the export is whole, though the plug-in may "
          "not have released its instance"},
         "wrote OUT (2 frames)", "", "8:2:3"},
        // So has a plug-in that refuses its Shutdown, sent as it is unloaded.
        {{"--plugin", ORVEL_REFUSING_PLUGIN_PATH},
         {"the plug-in refused Shutdown (result 3: internal error): the plug-in may not have released what it holds"},
         "wrote OUT (2 frames)", "", "1:1:3"},
        {{"--no-video", "--plugin", ORVEL_REFUSING_PLUGIN_PATH},
         {"--size has no effect with --no-video",
          "the plug-in refused Shutdown (result 7: out of memory): the plug-in may not have released what it holds"},
         "no video exported: nothing written", "", "1:1:7"},
    };
    const std::string out = test_path("warned.mov"), wav = test_path("stereo.wav");
    // As long as the 2 frames, so that no line says its length.
    write_file(wav, wav_bytes(kWavFormats[0], 2, 48000, wav_sample_bytes(kWavFormats[0], 2, 3840)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("WAV"), wav);
        args.insert(args.begin(), {"--size", "64x64"});
        if (std::find(args.begin(), args.end(), "--frames") == args.end()) args.insert(args.begin(), {"--frames", "2"});
        args.push_back(out);
        Tool_Options options;
        if (c.refusal) options.environment = {std::string("TEST_PLUGIN_REFUSAL=") + c.refusal};
        const Tool_Run r = run_tool(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& w : c.warnings)
            EXPECT_EQ(count_of(r.err, "orvel-export: warning: " + w + "\n"), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, "warning:"), c.warnings.size()) << r.err;
        EXPECT_EQ(r.err.find("tick"), std::string::npos) << r.err;
        if (!c.note.empty()) {
            EXPECT_EQ(count_of(r.err, c.note), 1u) << r.err;
        }
        std::string result = c.result;
        if (const size_t at = result.find("OUT"); at != std::string::npos) result.replace(at, 3, out);
        EXPECT_TRUE(r.err.ends_with(result + "\n")) << r.err;
        EXPECT_EQ(r.out, "");
        const auto given = [&](const char* option) {
            return std::find(args.begin(), args.end(), option) != args.end();
        };
        EXPECT_EQ(path_exists(out), !given("--no-video"));
        // The summary says what is exported.
        EXPECT_EQ(count_of("\n" + r.err, "\nvideo: "), given("--quiet") || given("--no-video") ? 0u : 1u) << r.err;
        EXPECT_EQ(count_of("\n" + r.err, "\naudio: "), given("--quiet") || given("--no-audio") ? 0u : 1u) << r.err;
        std::remove(out.c_str());
    }
    std::remove(wav.c_str());
}

// --option=value is --option value, and -- ends the options: each command
// line writes the movie the first one writes.
TEST(Messages, JoinedValuesAndTheEndOfOptions) {
    const std::string folder = test_path("dir");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string reference = folder + "/reference.mov";
    ASSERT_EQ(run_tool({"--size", "32x32", "--frames", "2", "--codec", "hapq", "--chunks", "4", "--fps", "30000/1001",
                        "--audio-rate", "44100", "--quiet", reference})
                  .status,
              0);
    const std::string joined =
        "--size=32x32 --frames=2 --codec=hapq --chunks=4 --fps=30000/1001 --audio-rate=44100 --quiet";
    struct Case {
        std::string command;  // ORVEL: the tool, run in the folder
        std::string output;   // the movie it writes there
    } const cases[] = {
        {"ORVEL " + joined + " joined.mov", "joined.mov"},
        {"ORVEL --size 32x32 --frames=2 --codec hapq --chunks=4 --fps 30000/1001 --audio-rate=44100 --quiet mixed.mov",
         "mixed.mov"},
        {"ORVEL " + joined + " -- --dash.mov", "--dash.mov"},
        // A bare name is a file in the current folder, not a library on the search path.
        {"ORVEL " + joined + " --plugin plugin.so plugin.mov", "plugin.mov"},
    };
    std::filesystem::copy_file(default_plugin_path(), folder + "/plugin.so");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Tool_Run r = run_shell("cd '" + folder + "' && " + c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string movie = folder + "/" + c.output;
        EXPECT_TRUE(read_file(movie) == read_file(reference)) << c.output << " differs from the reference";
        std::remove(movie.c_str());
    }
    std::remove(reference.c_str());
    std::remove((folder + "/plugin.so").c_str());
    rmdir(folder.c_str());
}

// An option's text in the help, its lines joined.
std::string option_help(const std::string& help, const std::string& option) {
    constexpr size_t kColumn = 24;
    std::istringstream lines(help);
    std::string text, line;
    while (std::getline(lines, line) && !line.starts_with("  " + option + " ")) {
    }
    if (line.size() > kColumn) text = line.substr(kColumn);
    while (std::getline(lines, line) && line.starts_with(std::string(kColumn, ' ')))
        text += (text.empty() ? "" : " ") + line.substr(kColumn);
    return text;
}

// --help (or -h) lists every option once, at the start of its line, with
// the bounds the tool holds it to, on standard output; --help=x is refused
// in the table above.
TEST(Messages, TheHelpListsEveryOptionWithItsBounds) {
    const char* const options[] = {
        "--codec NAME",      "--quality Q",      "--chunks N",         "--no-compress",       "--no-frame-threading",
        "--straight",        "--timecode",       "--start-timecode N", "--size WxH",          "--fps N[/D]",
        "--aspect N/D",      "--frames N",       "--video FILE|-",     "--no-video",          "--audio FILE.wav|-",
        "--no-audio",        "--audio-rate HZ",  "--audio-format F",   "--audio-channels C",  "--audio-order O",
        "--plugin PATH",     "--quiet",          "--help",
    };
    const Tool_Run help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : options) EXPECT_EQ(count_of(help.out, std::string("\n  ") + option), 1u) << option;
    EXPECT_EQ(count_of(help.out, "\n  --"), std::size(options)) << help.out;
    // Each option that takes a value says its default.
    for (const std::string option : options) {
        const size_t space = option.find(' ');
        if (space == std::string::npos) continue;
        EXPECT_NE(option_help(help.out, option.substr(0, space)).find("(default "), std::string::npos) << option;
    }
    // The tests' hook, which would leave a user's export waiting, is no option for users.
    EXPECT_EQ(help.out.find("--hold-at"), std::string::npos) << help.out;
    // The start timecode's bound at the default rate is the one the refusal gives.
    EXPECT_NE(help.out.find("907755026\n                        at 25 fps"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("hap, hapa, hapq, hapqa, alpha-luma, alpha, hapr, hapra"), std::string::npos);
    EXPECT_NE(help.out.find("--audio-channels C    1, 2, 6 "), std::string::npos);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(run_tool({"-h"}).out, help.out);

    // The help's lists are the tool's own, printed without loading the
    // plug-in: each lists what the exporter declares, in its order.
    Stand_In_Host host(quiet_config());
    const Declared_Params declared = host.declared_params();
    ASSERT_FALSE(declared.refusal);
    const auto listed = [&](const char* identifier, const auto& name_of) {
        std::string text;
        for (const auto& [value, label] : declared.params.find(identifier)->constrained)
            text += (text.empty() ? "" : ", ") + name_of(value.int_value, utf8(label));
        return text;
    };
    const auto codec = [](int64_t v, const std::string&) -> std::string {
        const Host_Codec* c = host_codec(v);
        return c ? c->name : "(no name for " + std::to_string(v) + ")";
    };
    EXPECT_EQ(declared.params.find("ADBEVideoCodec")->constrained.size(), std::size(kHostCodecs));
    const auto number = [](int64_t v, const std::string&) { return std::to_string(v); };
    const auto channels = [](int64_t, const std::string& label) {
        return label == "Mono" ? "1" : label == "Stereo" ? "2" : label == "5.1" ? "6" : "(" + label + ")";
    };
    const auto order = [](int64_t v, std::string label) {
        std::erase(label, ',');
        return std::to_string(v) + " " + label;
    };
    const struct {
        const char* option;
        std::string values;
    } lists[] = {
        {"--codec", listed("ADBEVideoCodec", codec)},
        {"--audio-rate", listed("AudioSampleRate", number)},
        {"--audio-channels", listed("AudioChannels", channels)},
        {"--audio-order", "5.1 channel order: " + listed("AudioOrders", order)},
    };
    for (const auto& list : lists)
        EXPECT_TRUE(option_help(help.out, list.option).starts_with(list.values + " (default "))
            << option_help(help.out, list.option) << "\nnot " << list.values;
}

// Every numeric option at each bound its help states, and one step past:
// taken at the bound (the export runs, or for a length too long to run goes
// on to the output's folder, which is missing), refused past it with what the
// option takes. Frames are tiny and few, unless the row says otherwise.
TEST(Messages, EveryNumericOptionAtItsBoundsAndOneStepPast) {
    struct Step {
        std::vector<std::string> args;
        std::string refusal = "";  // empty: taken
    };
    const std::string missing = "/nonexistent-orvel-dir/out.mov";
    struct Bound {
        const char* option;
        const char* stated;  // in its help
        std::vector<Step> steps;
    } const bounds[] = {
        {"--size", "4 to 16384 each",
         {{{"--size", "4x4"}},
          {{"--size", "16384x4"}},
          {{"--size", "4x16384"}},
          {{"--size", "3x4"}, "--size takes WxH, each from 4 to 16384, not '3x4'"},
          {{"--size", "4x3"}, "--size takes WxH, each from 4 to 16384, not '4x3'"},
          {{"--size", "16385x4"}, "--size takes WxH, each from 4 to 16384, not '16385x4'"},
          {{"--size", "4x16385"}, "--size takes WxH, each from 4 to 16384, not '4x16385'"}}},
        {"--fps", "N and D whole numbers from 1 to 1000000, the rate from 1 to 1000000 fps",
         {{{"--fps", "1"}},
          {{"--fps", "1000000", "--no-audio"}},
          {{"--fps", "1000000/1000000"}},
          {{"--fps", "0"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not '0'"},
          {{"--fps", "1000001"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not '1000001'"},
          {{"--fps", "0/1"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not '0/1'"},
          {{"--fps", "1/1000001"}, "--fps takes N or N/D, whole numbers from 1 to 1000000, not '1/1000001'"},
          {{"--fps", "999999/1000000"}, "--fps takes 1 to 1000000, not 999999/1000000"}}},
        {"--aspect", "N and D 1 to 100000",
         {{{"--aspect", "1/100000"}},
          {{"--aspect", "100000/1"}},
          {{"--aspect", "0/1"}, "--aspect takes N/D, each from 1 to 100000, not '0/1'"},
          {{"--aspect", "1/0"}, "--aspect takes N/D, each from 1 to 100000, not '1/0'"},
          {{"--aspect", "100001/1"}, "--aspect takes N/D, each from 1 to 100000, not '100001/1'"},
          {{"--aspect", "1/100001"}, "--aspect takes N/D, each from 1 to 100000, not '1/100001'"}}},
        {"--frames", "1 to 100000000 and at most 36310201 s",
         {{{"--frames", "1"}},
          {{"--frames", "100000000", missing}},
          {{"--fps", "1", "--frames", "36310201", missing}},
          {{"--frames", "0"}, "--frames takes 1 to 100000000, not 0"},
          {{"--frames", "100000001"}, "--frames takes 1 to 100000000, not 100000001"},
          {{"--fps", "1", "--frames", "36310202"}, "--frames takes 1 to 36310201 at 1 fps, not 36310202"}}},
        {"--chunks", "1 to 64",
         {{{"--chunks", "1"}},
          {{"--chunks", "64"}},
          {{"--chunks", "0"}, "--chunks takes 1 to 64, not 0"},
          {{"--chunks", "65"}, "--chunks takes 1 to 64, not 65"}}},
        {"--start-timecode", "0 to 2147483647 and at most 36310201 s: 907755026 at 25 fps",
         {{{"--timecode", "--start-timecode", "0"}},
          {{"--timecode", "--start-timecode", "907755026"}},
          {{"--timecode", "--fps", "240", "--start-timecode", "2147483647"}},
          {{"--timecode", "--start-timecode", "-1"},
           "--start-timecode -1: the timecode track holds start frames from 0 to 907755026 at 25 fps"},
          {{"--timecode", "--start-timecode", "907755027"},
           "--start-timecode 907755027: the timecode track holds start frames from 0 to 907755026 at 25 fps"},
          {{"--timecode", "--fps", "240", "--start-timecode", "2147483648"},
           "--start-timecode 2147483648: the timecode track holds start frames from 0 to 2147483647 at 240 fps"}}},
        {"--audio-rate", "8000, 16000, 32000, 44100, 48000, 88200, 96000",
         {{{"--audio-rate", "8000"}},
          {{"--audio-rate", "96000"}},
          {{"--audio-rate", "7999"}, "--audio-rate takes 8000, 16000, 32000, 44100, 48000, 88200, 96000, not 7999"},
          {{"--audio-rate", "96001"}, "--audio-rate takes 8000, 16000, 32000, 44100, 48000, 88200, 96000, not 96001"}}},
        {"--audio-channels", "1, 2, 6",
         {{{"--audio-channels", "1"}},
          {{"--audio-channels", "6"}},
          {{"--audio-channels", "0"}, "--audio-channels takes 1, 2, 6, not '0'"},
          {{"--audio-channels", "7"}, "--audio-channels takes 1, 2, 6, not '7'"}}},
        {"--audio-order", "0 L R C Lfe Ls Rs, 1 L R Ls Rs C Lfe, 2 L C R Ls Rs Lfe",
         {{{"--audio-channels", "6", "--audio-order", "0"}},
          {{"--audio-channels", "6", "--audio-order", "2"}},
          {{"--audio-channels", "6", "--audio-order", "-1"},
           "--audio-order takes 0 (L, R, C, Lfe, Ls, Rs), 1 (L, R, Ls, Rs, C, Lfe), 2 (L, C, R, Ls, Rs, Lfe), not -1"},
          {{"--audio-channels", "6", "--audio-order", "3"},
           "--audio-order takes 0 (L, R, C, Lfe, Ls, Rs), 1 (L, R, Ls, Rs, C, Lfe), 2 (L, C, R, Ls, Rs, Lfe), not 3"}}},
    };
    const std::string help = run_tool({"--help"}).out;
    const std::string out = test_path("bound.mov");
    for (const Bound& bound : bounds) {
        EXPECT_NE(option_help(help, bound.option).find(bound.stated), std::string::npos)
            << bound.option << ": " << option_help(help, bound.option);
        for (const Step& step : bound.steps) {
            std::vector<std::string> args = step.args;
            for (const char* option : {"--size", "--frames"})
                if (std::find(args.begin(), args.end(), option) == args.end())
                    args.insert(args.begin(), {option, option == std::string("--size") ? "8x8" : "1"});
            const bool runs = args.back() != missing;
            if (runs) args.push_back(out);
            SCOPED_TRACE(testing::PrintToString(args));
            const Tool_Run r = run_tool(args);
            if (!step.refusal.empty()) {
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find("orvel-export: " + step.refusal + "\n"), std::string::npos) << r.err;
            } else if (runs) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.err.find("wrote " + out + " (1 frame)"), std::string::npos) << r.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find("no new file can be made in /nonexistent-orvel-dir"), std::string::npos) << r.err;
            }
            EXPECT_EQ(path_exists(out), runs && step.refusal.empty());
            std::remove(out.c_str());
        }
    }
}

// Progress is a bar redrawn on a terminal; in a pipe (a log) only the summary
// and the result are written.
TEST(Messages, ProgressOnlyOnATerminal) {
    struct Case {
        bool terminal;
        bool quiet;
        bool bar;
    } const cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    const std::string out = test_path("progress.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "pipe") + (c.quiet ? ", quiet" : ""));
        Tool_Options options;
        options.error_on_terminal = c.terminal;
        std::vector<std::string> args{"--size", "64x64", "--frames", "20", out};
        if (c.quiet) args.insert(args.begin(), "--quiet");
        const Tool_Run r = run_tool(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find('%') != std::string::npos, c.bar) << r.err;
        if (c.bar) {
            EXPECT_NE(r.err.find("\rRendering video"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("video: 64x64, 25.00 fps") != std::string::npos, !c.quiet) << r.err;
        EXPECT_EQ(r.err.find("wrote " + out + " (20 frames)") != std::string::npos, !c.quiet) << r.err;
        if (!c.terminal) {
            EXPECT_EQ(r.err, "video: 64x64, 25.00 fps, 1.0000 PAR, HAP, fast, Chunks 8\n"
                             "audio: PCM 16 bits, Stereo, 48000 Hz)\n"
                             "wrote " + out + " (20 frames)\n");
        }
        EXPECT_TRUE(path_exists(out));
        std::remove(out.c_str());
    }
}

}  // namespace
