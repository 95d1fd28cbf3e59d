// orvel-export's words, run as a process: refusals that say what the option
// takes, warnings for options without effect, --option=value and --, and
// progress drawn only on a terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"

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
        {{"--", "OUT", "--quiet"}, "only one output file may be given"},
    };
    const char* const identifiers[] = {"ADBE",        "SliderChunkCount", "ComboboxQuality", "Checkbox",
                                       "checkbox",    "AudioSampleRate",  "AudioQUANTIF",    "AudioChannels",
                                       "AudioOrders", "ticks per frame"};
    const std::string out = test_path("refused.mov");
    for (const Case& c : cases) {
        std::vector<std::string> args = with_output(c.args, out);
        args.insert(args.begin(), {"--size", "64x64"});
        if (c.args[0] == "--size") args.erase(args.begin(), args.begin() + 2);
        SCOPED_TRACE(testing::PrintToString(args));
        const Tool_Run r = run_tool(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const char* identifier : identifiers) EXPECT_EQ(r.err.find(identifier), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
    }
}

// An option without effect gets one warning line and the export goes on:
// --quality for the codecs that have no quality choice, --straight for those
// without premultiplied alpha, and the options other settings leave out.
TEST(Messages, OptionsWithoutEffectWarnAndTheExportGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;  // each after "orvel-export: warning: "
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
    };
    const std::string out = test_path("warned.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--size", "64x64", "--frames", "2"});
        args.push_back(out);
        const Tool_Run r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& w : c.warnings)
            EXPECT_EQ(count_of(r.err, "orvel-export: warning: " + w + "\n"), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, "warning:"), c.warnings.size()) << r.err;
        EXPECT_NE(r.err.find("wrote " + out + " (2 frames)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(path_exists(out));
        std::remove(out.c_str());
    }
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
    };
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
    rmdir(folder.c_str());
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
