// orvel-export's command line, run as a process: refusals with their exit
// status and message, failures that leave no file behind, only standard
// error written, and start timecodes that read back as asked.

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../exporter/ffmpeg_reader.h"
#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"

namespace {

// Small, quick exports unless a case says otherwise.
std::vector<std::string> with_defaults(std::vector<std::string> args) {
    for (const char* option : {"--frames", "--size"})
        if (std::find(args.begin(), args.end(), option) == args.end())
            args.insert(args.begin(), {option, option == std::string("--size") ? "64x64" : "3"});
    return args;
}

// The last line of standard error.
std::string last_line(const std::string& text) {
    const size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// Every refusal and failure: its status and message, which a failure's last
// line gives, nothing on standard output, and no file at the output path.
// "OUT" stands for a fresh path.
TEST(Cli, RefusalsAndFailuresLeaveNoFile) {
    const std::string missing_dir = "/nonexistent-orvel-dir";
    const std::string not_wav = test_path("not_a.wav");
    write_file(not_wav, "RIFX this is no WAVE file");
    // 259 units is the longest path the exporter takes; this one is longer.
    const std::string long_folder = test_path("long");
    ASSERT_EQ(mkdir(long_folder.c_str(), 0755), 0);
    const std::string long_path = long_folder + "/" + std::string(259 - long_folder.size(), 'a') + ".mov";
    // A path of 259 units whose name is shorter than the short temporary name.
    const std::string deep_folder = long_folder + "/" + std::string(259 - long_folder.size() - 7, 'd');
    ASSERT_EQ(mkdir(deep_folder.c_str(), 0755), 0);
    const std::string short_name_path = deep_folder + "/a.mov";
    // 260 UTF-16 units in 518 bytes and 131 code points: characters past
    // U+FFFF take two units each.
    std::string two_unit_path = "/x";
    for (int i = 0; i < 129; ++i) two_unit_path += "\xF0\x9F\x8E\xAC";  // U+1F3AC
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
        const char* refusal = nullptr;  // the refusing plug-in's, as selector:call:result
        const char* leak = nullptr;     // the refusing plug-in's, as selector:call:what (0 a block, 1 a suite)
    } cases[] = {
        {"unknown option", {"--bogus", "OUT"}, 2, "unknown option --bogus"},
        {"option without its value", {"OUT", "--codec"}, 2, "--codec needs a value"},
        {"codec name", {"--codec", "dxt9", "OUT"}, 2, "--codec takes hap, hapa, hapq"},
        {"no output", {"--quiet"}, 2, "no output file given"},
        {"two outputs", {"OUT", "OUT"}, 2, "only one output file may be given"},
        {"size", {"--size", "2x2", "OUT"}, 2, "--size takes WxH, each from 4 to 16384, not '2x2'"},
        {"chunks above the slider", {"--chunks", "65", "OUT"}, 2,
         "--chunks takes 1 to 64, not 65"},
        {"chunks below the slider", {"--chunks", "0", "OUT"}, 2, "--chunks takes 1 to 64, not 0"},
        {"chunks not a number", {"--chunks", "many", "OUT"}, 2, "--chunks expects a whole number, not 'many'"},
        {"negative timecode", {"--start-timecode", "-1", "OUT"}, 2,
         "--start-timecode -1: the timecode track holds start frames from 0 to 907755026 at 25 fps"},
        {"sample rate off the list", {"--audio-rate", "22050", "OUT"}, 2,
         "--audio-rate takes 8000, 16000, 32000, 44100, 48000, 88200, 96000, not 22050"},
        {"channel order off the list", {"--audio-order", "3", "OUT"}, 2,
         "--audio-order takes 0 (L, R, C, Lfe, Ls, Rs), 1 (L, R, Ls, Rs, C, Lfe), 2 (L, C, R, Ls, Rs, Lfe), not 3"},
        {"frame rate below one per second", {"--fps", "1/1000", "OUT"}, 2,
         "--fps takes 1 to 1000000, not 1/1000"},
        {"zero-length export", {"--frames", "0", "OUT"}, 2, "--frames takes 1 to 100000000, not 0"},
        {"length beyond the host's ticks", {"--fps", "1", "--frames", "36310202", "--no-audio", "OUT"}, 2,
         "--frames takes 1 to 36310201 at 1 fps, not 36310202"},
        {"timecode beyond the ticks at 25 fps", {"--start-timecode", "907755027", "OUT"}, 2,
         "--start-timecode 907755027: the timecode track holds start frames from 0 to 907755026 at 25 fps"},
        {"timecode beyond 32 bits", {"--fps", "240", "--start-timecode", "2147483648", "OUT"}, 2,
         "the timecode track holds start frames from 0 to 2147483647 at 240 fps"},
        {"audio shorter than a sample", {"--fps", "1000000", "OUT"}, 2,
         "3 frames at 1000000 fps last less than one audio sample at 48000 Hz"},
        {"path over 259 units", {long_path}, 2,
         "the output path is " + std::to_string(long_path.size()) +
             " UTF-16 units long; the exporter takes paths of at most 259"},
        {"path over 259 units, counted in UTF-16", {two_unit_path}, 2,
         "the output path is 260 UTF-16 units long; the exporter takes paths of at most 259"},
        {"temporary path over 259 units", {short_name_path}, 2,
         "the movie " + short_name_path + " is written under a temporary name beside it, which would be 267 "
         "UTF-16 units long; the exporter takes paths of at most 259"},
        {"unreadable raw video", {"--video", missing_dir + "/in.raw", "OUT"}, 1, missing_dir + "/in.raw"},
        {"unreadable WAV", {"--audio", missing_dir + "/in.wav", "OUT"}, 1, missing_dir + "/in.wav"},
        {"not a WAV", {"--audio", not_wav, "OUT"}, 1, not_wav},
        {"raw video that is a folder", {"--video", long_folder, "OUT"}, 1,
         "raw video: " + long_folder + " is a directory, not a file to read"},
        {"WAV that is a folder", {"--audio", long_folder, "OUT"}, 1,
         "WAV: " + long_folder + " is a directory, not a file to read"},
        {"missing plug-in", {"--plugin", missing_dir + "/p.so", "OUT"}, 1, "cannot load the exporter plug-in"},
        {"output folder missing", {missing_dir + "/out.mov"}, 1,
         "cannot write the movie " + missing_dir + "/out.mov: no new file can be made in " + missing_dir +
             ": No such file or directory"},
        // The exporter's ranges are checked before the output's folder is.
        {"chunks refused before the missing folder", {"--chunks", "65", missing_dir + "/out.mov"}, 2,
         "--chunks takes 1 to 64, not 65"},
        {"sample rate refused before the missing folder", {"--audio-rate", "22050", missing_dir + "/out.mov"}, 2,
         "--audio-rate takes 8000, 16000"},
        {"frame rate refused before the missing folder", {"--fps", "1/2", missing_dir + "/out.mov"}, 2,
         "--fps takes 1 to 1000000, not 1/2"},
        // and before a stream's sound is saved in the output's folder, where no file can be made.
        {"chunks refused before a stream is saved", {"--chunks", "65", "--audio", "/dev/null", "/proc/orvel-out.mov"},
         2, "--chunks takes 1 to 64, not 65"},
        // A joined value is all that follows the first '='.
        {"joined value holding '='", {"--audio=" + missing_dir + "/a=b.wav", "OUT"}, 1, missing_dir + "/a=b.wav"},
        // A selector refused to the query of the exporter's parameters, before
        // the options' values are checked against them.
        {"Startup refused", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "--chunks", "65", "OUT"}, 1,
         "orvel-export: the plug-in refused Startup (result 3: internal error)\n", "0:1:3"},
        {"BeginInstance refused to the query", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "--fps", "30", "OUT"}, 1,
         "orvel-export: the plug-in refused BeginInstance (result 3: internal error)\n", "2:1:3"},
        {"GenerateDefaultParams refused to the query", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: the plug-in refused GenerateDefaultParams (result 7: out of memory)\n", "3:1:7"},
        {"the enable rules refused to the query", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: the plug-in refused ValidateParamChanged (result 42)\n", "5:1:42"},
        // A selector refused during the export, once its file is made: the file goes.
        {"BeginInstance refused to the export", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: the plug-in refused BeginInstance (result 3: internal error); the export failed", "2:2:3"},
        {"GetParamSummary refused", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: the plug-in refused GetParamSummary (result 3: internal error); the export failed", "6:1:3"},
        // The export's own result, said when nothing says more.
        {"Export refused", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: the plug-in refused Export (result 3: internal error); the export failed\n", "9:1:3"},
        // A fault the host's checks find fails the export: in the query of
        // the parameters before the movie's file is made, said once.
        {"a block leaked by the query", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "orvel-export: host check: 1 Memory Manager block(s) never freed\norvel-export: the host's checks found 1 "
         "fault in the plug-in's query of its parameters\n",
         nullptr, "3:1:0"},
        {"a suite leaked by the export", {"--plugin", ORVEL_REFUSING_PLUGIN_PATH, "OUT"}, 1,
         "the host's checks found 1 fault in the plug-in; the export failed\n", nullptr, "9:1:1"},
    };
    // A folder that takes no new file: the movie's is refused, and so the
    // file a WAV from a stream is saved in, said alike, before the WAV is read.
    const std::string read_only = test_path("read-only"), wav = test_path("in.wav");
    ASSERT_EQ(mkdir(read_only.c_str(), 0755), 0);
    Mounted_Tmpfs read_only_tmpfs(read_only, MS_RDONLY, "size=64k");
    const bool mounted = read_only_tmpfs.mounted();
    if (!mounted) chmod(read_only.c_str(), 0555);
    std::string stereo = "RIFF";
    for (uint32_t v : {36u + 4800u, 0x45564157u, 0x20746d66u, 16u, 0x00020001u, 48000u, 192000u, 0x00100004u,
                       0x61746164u, 4800u})
        stereo.append(reinterpret_cast<const char*>(&v), 4);  // little-endian on this machine, as a WAV is
    stereo.resize(44 + 4800, '\x10');
    write_file(wav, stereo);
    const std::string not_made = "cannot write the movie " + read_only + "/out.mov: no new file can be made in " +
                                 read_only + ": " + strerror(mounted ? EROFS : EACCES) + "\n";
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (mounted || geteuid() != 0) {
        all.push_back({"a WAV file into a read-only folder", {"--audio", wav, read_only + "/out.mov"}, 1, not_made});
        all.push_back({"a WAV stream into a read-only folder", {"--audio", "/dev/null", read_only + "/out.mov"}, 1,
                       not_made});
    } else {
        std::cout << "[ SKIPPED  ] a read-only folder: root writes in any folder it has not mounted read-only\n";
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const std::string out = test_path("refused.mov");
        std::vector<std::string> args = with_defaults(c.args);
        for (std::string& a : args)
            if (a == "OUT") a = out;
        Tool_Options options;
        if (c.refusal) options.environment.push_back(std::string("TEST_PLUGIN_REFUSAL=") + c.refusal);
        if (c.leak) options.environment.push_back(std::string("TEST_PLUGIN_LEAK=") + c.leak);
        const Tool_Run r = run_tool(args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.leak) {
            EXPECT_EQ(r.err.find("host check:"), r.err.rfind("host check:")) << "one fault said once";
        }
        // A failure's last line says why; a refusal's is the pointer to the help.
        EXPECT_NE(last_line(r.err).find(c.status == 1 ? last_line(c.message) : "(see orvel-export --help)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
        EXPECT_FALSE(path_exists(long_path));
        EXPECT_FALSE(path_exists(short_name_path));
    }
    EXPECT_TRUE(std::filesystem::is_empty(read_only));
    read_only_tmpfs.unmount();
    rmdir(read_only.c_str());
    std::remove(wav.c_str());
    rmdir(deep_folder.c_str());
    rmdir(long_folder.c_str());
    std::remove(not_wav.c_str());
}

// An input is a file, counted and read at offsets, or a stream, read as it
// comes, by what it is rather than by how it is named: a block device, and
// standard input redirected from one or from a file, are files, so need no
// --frames.
TEST(Cli, InputsAreFilesOrStreamsByWhatTheyAre) {
    const std::string raw = test_path("in.raw"), out = test_path("read.mov");
    write_file(raw, std::string(64 * 64 * 4 * 3, '\x50'));
    // A block device over the file, where the test may attach one, detached
    // however the test ends.
    struct Loop_Device {
        std::string path;
        ~Loop_Device() {
            std::string detached;
            if (!path.empty()) run_command("losetup -d " + path, detached);
        }
    } loop;
    if (geteuid() == 0 && run_command("losetup -f --show '" + raw + "' 2>/dev/null", loop.path) && !loop.path.empty())
        loop.path.pop_back();
    const std::string& device = loop.path;
    struct Case {
        const char* name;
        std::string command;  // OUT stands for the output
        int status;
        std::string said;
    } const cases[] = {
        {"standard input from a file", "ORVEL --size 64x64 --video - OUT < '" + raw + "'", 0, "wrote OUT (3 frames)"},
        {"standard input from a file, named", "ORVEL --size 64x64 --video /dev/stdin OUT < '" + raw + "'", 0,
         "wrote OUT (3 frames)"},
        {"a pipe named twice", "cat '" + raw + "' | ORVEL --size 64x64 --frames 3 --video /dev/fd/0 --audio - OUT",
         2, "--video /dev/fd/0 and --audio -: only one of them can be read from standard input"},
        {"a block device", device.empty() ? "" : "ORVEL --size 64x64 --video " + device + " OUT", 0,
         "wrote OUT (3 frames)"},
        {"standard input from a block device", device.empty() ? "" : "ORVEL --size 64x64 --video - OUT < " + device, 0,
         "wrote OUT (3 frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": attaching a loop device needs root and losetup\n";
            continue;
        }
        std::string command = c.command, said = c.said;
        command.replace(command.find("OUT"), 3, "'" + out + "'");
        if (const size_t at = said.find("OUT"); at != std::string::npos) said.replace(at, 3, out);
        const Tool_Run r = run_shell(command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(path_exists(out), c.status == 0);
        std::remove(out.c_str());
    }
    std::remove(raw.c_str());
}

// A file-size limit or a disk that fills up, while frames are written and at
// the close, and a pipe that ends early: the file the export created goes,
// each failure is reported once, and the last line says the cause.
TEST(Cli, FailedWritesRemoveTheFileTheExportCreated) {
    const std::string out = test_path("full.mov");
    const std::vector<std::string> args = with_defaults({"--quiet", out});
    const Tool_Run whole = run_tool(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const rlim_t size = rlim_t(read_file(out).size());
    ASSERT_EQ(std::remove(out.c_str()), 0);
    for (rlim_t limit : {rlim_t(4096), size - 1}) {
        SCOPED_TRACE(limit);
        Tool_Options options;
        options.file_size_limit = limit;
        const Tool_Run r = run_tool(args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("; the export failed\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Invalid file pointer"), std::string::npos) << "the close is reported once:\n" << r.err;
        EXPECT_EQ(last_line(r.err), "orvel-export: the movie reached the file-size limit of " + std::to_string(limit) +
                                        " bytes set for this process (ulimit -f): File too large; the export failed");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(path_exists(out));
    }

    const Tool_Run ended = run_shell("head -c 20000 /dev/zero | ORVEL --size 64x64 --frames 3 --video - '" + out + "'");
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_EQ(last_line(ended.err), "orvel-export: raw video: standard input ended after 1 whole frame of 64x64 and "
                                    "3616 bytes, of the 3 to export; the export failed");
    EXPECT_FALSE(path_exists(out));

    // A file system smaller than the movie, on a tmpfs of the test's own.
    const std::string mount_point = test_path("tmpfs");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    Mounted_Tmpfs small(mount_point, 0, "size=" + std::to_string(std::max<rlim_t>(4096, size / 2 / 4096 * 4096)));
    if (!small.mounted()) {
        rmdir(mount_point.c_str());
        GTEST_SKIP() << "a full file system needs a tmpfs of the test's own, which only root can mount: not run";
    }
    const Tool_Run full = run_tool(with_defaults({"--quiet", mount_point + "/m.mov"}));
    EXPECT_EQ(full.status, 1) << full.err;
    // The room the host finds, not a cause it cannot see.
    const std::string said = last_line(full.err), room = "orvel-export: the file system of " + mount_point + " has ";
    EXPECT_TRUE(said.starts_with(room)) << said;
    EXPECT_TRUE(said.ends_with(" bytes free; the export failed")) << said;
    const size_t free_bytes = std::stoul(said.substr(room.size()));
    EXPECT_LT(free_bytes, size_t(size) / 2) << said;
    EXPECT_TRUE(std::filesystem::is_empty(mount_point)) << "a file was left on the full file system";
    small.unmount();
    rmdir(mount_point.c_str());
}

// The exporter prints its messages on standard output; the tool sends them
// and its summary to standard error, and keeps the movie.
TEST(Cli, ExportWritesOnlyToStandardError) {
    const std::string out = test_path("ok.mov");
    const Tool_Run r = run_tool(with_defaults({"--timecode", "--fps", "256", out}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Warning unsupported fps (256/1), for tc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("video: 64x64, 256.00 fps"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wrote " + out + " (3 frames)"), std::string::npos) << r.err;
    EXPECT_TRUE(path_exists(out));
    std::remove(out.c_str());
}

// ffprobe prints the frames of a timecode with as many digits as the largest
// frame number within a second.
std::string timecode_text(int64_t frame, int64_t per_second) {
    const int digits = int(std::to_string(std::max<int64_t>(per_second - 1, 0)).size());
    char text[64];
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%0*lld", (long long)(frame / per_second / 3600),
             (long long)(frame / per_second / 60 % 60), (long long)(frame / per_second % 60), digits,
             (long long)(frame % per_second));
    return text;
}

// Every start timecode the tool accepts is the one ffprobe reads, up to the
// largest at each rate (the refusal of the next one is in the table above).
TEST(Cli, AcceptedStartTimecodesReadBack) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe is not installed";
    struct Case {
        const char* fps;
        int64_t per_second;  // frames per second of the timecode's count
        int64_t start;
    } cases[] = {
        {"25", 25, 0},           {"25", 25, 2159999},       {"25", 25, 907755026},
        {"1", 1, 36310201},      {"240", 240, 2147483647},  {"30000/1001", 30, 1088217814},
        {"24000/1001", 24, 86399},
        // A whole rate whose frame the host's clock holds only rounded.
        {"11", 11, 12345},      {"254", 254, 1000000},
    };
    const std::string out = test_path("timecode.mov");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " fps from " + std::to_string(c.start));
        const Tool_Run r = run_tool({"--quiet", "--no-audio", "--size", "16x16", "--frames", "1", "--timecode",
                                     "--fps", c.fps, "--start-timecode", std::to_string(c.start), out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string probed;
        ASSERT_TRUE(run_command("ffprobe -v error -select_streams d:0 -show_entries stream_tags=timecode "
                                "-of default=nw=1:nk=1 '" + out + "'",
                                probed));
        EXPECT_EQ(probed, timecode_text(c.start, c.per_second) + "\n");
    }
    std::remove(out.c_str());
}

}  // namespace
