// What orvel-export does around the movie's file, run as a process: an
// output that is one of the inputs or no regular file is refused; a file
// that was there keeps its bytes unless the export succeeds, and takes their
// permissions when it does; closed standard descriptors and a standard error
// without a reader.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../exporter/ffmpeg_reader.h"
#include "../exporter/host_fixture.h"
#include "test_files.h"
#include "tool_process.h"
#include "wav_file.h"

namespace {

// A folder of the test's own, removed with what it holds.
class Test_Folder {
public:
    explicit Test_Folder(const std::string& name) : path_(test_path(name)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    ~Test_Folder() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder: a temporary file left behind shows here.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

std::vector<std::string> small_export(std::vector<std::string> args) {
    args.insert(args.begin(), {"--size", "64x64", "--frames", "3"});
    return args;
}

constexpr size_t kFrameBytes = 64 * 64 * 4;

TEST(OutputFile, AnOutputThatIsAnInputIsRefused) {
    const Test_Folder folder("inputs");
    const std::string video = folder / "in.bgra", wav = folder / "in.wav";
    const std::string video_bytes(kFrameBytes * 3, '\x40');
    const std::vector<uint8_t> wav_file = wav_bytes(kWavFormats[0], 2, 48000, wav_sample_bytes(kWavFormats[0], 2, 4800));
    const std::string plugin = folder / "p.so", plugin_bytes = "not loaded before the output is checked";
    write_file(video, video_bytes);
    write_file(wav, wav_file);
    write_file(plugin, plugin_bytes);
    ASSERT_EQ(symlink(video.c_str(), (folder / "video-link").c_str()), 0);
    ASSERT_EQ(link(wav.c_str(), (folder / "wav-link").c_str()), 0);
    const std::set<std::string> names = folder.entries();
    struct Case {
        const char* option;
        std::string input, output;
        std::vector<std::string> more = {};  // options that leave the input unread
    } cases[] = {
        {"--video", video, video},
        {"--video", video, folder / "video-link"},
        {"--video", folder / "video-link", video},
        {"--audio", wav, wav},
        {"--audio", wav, folder / "wav-link"},
        // Named, even if not read.
        {"--audio", wav, wav, {"--no-audio"}},
        {"--video", video, video, {"--no-video"}},
        {"--plugin", plugin, plugin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.input + " to " + c.output + " " + testing::PrintToString(c.more));
        std::vector<std::string> args = small_export({c.option, c.input, c.output});
        args.insert(args.begin(), c.more.begin(), c.more.end());
        const Tool_Run r = run_tool(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("the output " + c.output + " is the same file as the " + c.option + " input " + c.input),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(video), video_bytes);
        EXPECT_EQ(read_file(wav), std::string(wav_file.begin(), wav_file.end()));
        EXPECT_EQ(read_file(plugin), plugin_bytes);
        EXPECT_EQ(folder.entries(), names);
    }
}

TEST(OutputFile, OutputsThatAreNoFileAreRefused) {
    const Test_Folder folder("targets");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir");
    const std::string redirected = folder / "so.mov", loop = folder / "loop1";
    // Each line says the tool's status on standard error.
    const std::string tool = "ORVEL --size 64x64 --frames 3 ";
    const std::string status = "; echo status $? >&2";
    struct Case {
        const char* name;
        std::string command;
        std::string message;
    } cases[] = {
        {"dash", tool + "-" + status, "the output '-' would be standard output"},
        {"standard output to a file", tool + "/dev/stdout > '" + redirected + "'" + status,
         "the output /dev/stdout is the tool's standard output"},
        {"standard output to a pipe", "{ " + tool + "/dev/stdout" + status + "; } | cat",
         "the output /dev/stdout is a FIFO, and a movie needs a regular file"},
        {"standard error to a file", tool + "/dev/stderr 2>> '" + redirected + "'" + status + "; cat '" + redirected + "' >&2",
         "the output /dev/stderr is the tool's standard error"},
        {"FIFO", tool + "'" + folder / "fifo" + "'" + status, "is a FIFO"},
        {"directory", tool + "'" + folder / "dir" + "'" + status, "is a directory"},
        {"character device", tool + "/dev/null" + status, "the output /dev/null is a character device"},
        // Standard input named by an option that leaves it unread.
        {"standard input named and not read",
         tool + "--no-audio --audio - '" + redirected + "' < '" + redirected + "'" + status,
         "the output " + redirected + " is the tool's standard input"},
        {"a loop of symbolic links",
         "ln -s loop2 '" + loop + "'; ln -s loop1 '" + folder / "loop2" + "'; " + tool + "'" + loop + "'" + status +
             "; rm '" + loop + "' '" + folder / "loop2" + "'",
         "the output " + loop + " cannot be followed to a file: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(redirected, "");
        const Tool_Run r = run_shell(c.command);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("status 2"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(redirected).find("ftyp"), std::string::npos) << "no movie in the redirected stream";
        EXPECT_EQ(folder.entries(), (std::set<std::string>{"dir", "fifo", "so.mov"}));
    }
}

// Sends signal_number to the tool once it holds before a frame, twice when
// asked to.
Tool_Options signal_at_hold(int signal_number, bool twice) {
    Tool_Options options;
    options.on_error_output = [signal_number, twice, sent = false](pid_t pid, const std::string& err) mutable {
        if (sent || err.find("holding before") == std::string::npos) return;
        kill(pid, signal_number);
        if (twice) kill(pid, signal_number);
        sent = true;
    };
    return options;
}

TEST(OutputFile, AFileThatWasThereKeepsItsBytesUnlessTheExportSucceeds) {
    const Test_Folder folder("existing");
    const std::string out = folder / "there.mov";
    ASSERT_EQ(run_tool(small_export({"--quiet", out})).status, 0);
    const std::string before = read_file(out);
    ASSERT_FALSE(before.empty());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        Tool_Options options;
        std::set<int> statuses;
        const char* shell;  // a shell line instead of args
    } cases[] = {
        {"a refused value", small_export({"--chunks", "99", out}), {}, {2}, nullptr},
        {"a pipe that ends early", {}, {}, {1}, "head -c 20000 /dev/zero | ORVEL --size 64x64 --frames 3 --video - "},
        {"a disk that fills up", small_export({"--quiet", out}), {}, {1}, nullptr},
        {"a cancel", small_export({"--hold-at", "video:1", out}), signal_at_hold(SIGTERM, false), {130}, nullptr},
        {"two interrupts", small_export({"--hold-at", "video:1", out}), signal_at_hold(SIGINT, true),
         {130, 128 + SIGINT}, nullptr},
        {"a hang-up", small_export({"--hold-at", "video:1", out}), signal_at_hold(SIGHUP, false), {130}, nullptr},
    };
    cases[2].options.file_size_limit = 4096;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tool_Run r = c.shell ? run_shell(std::string(c.shell) + "'" + out + "'") : run_tool(c.args, c.options);
        EXPECT_TRUE(c.statuses.count(r.status)) << r.status << "\n" << r.err;
        EXPECT_TRUE(read_file(out) == before) << "the file that was there changed";
        EXPECT_EQ(folder.entries(), std::set<std::string>{"there.mov"});
    }

    // A successful export replaces it, with its permission bits and, where
    // the process may set it, its group, as the shell's '>' keeps them, but
    // without set-user-ID, set-group-ID and sticky bits; through a symbolic
    // link, the file the link names.
    const mode_t mask = umask(022);
    umask(mask);
    // A group other than the process's own that it may give a file: any for
    // root, else one it is a member of; none where it has no other.
    gid_t group = getegid();
    if (geteuid() == 0) {
        group = getegid() + 4321;
    } else {
        gid_t groups[64];
        const int n = getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != getegid()) group = groups[i];
    }
    struct Replaced {
        mode_t mode, kept;
        const char* codec;
        const char* fourcc;
        bool through_link;
    } const replacements[] = {
        {0600, 0600, "hapq", "HapY", false}, {0755, 0755, "hapqa", "HapM", false},
        {0640, 0640, "hapa", "Hap5", true},  {04755, 0755, "hap", "Hap1", false},
        {02750, 0750, "hapr", "Hap7", false}, {01644, 0644, "hapq", "HapY", true}};
    const std::string link_path = folder / "link.mov";
    ASSERT_EQ(symlink("there.mov", link_path.c_str()), 0);
    std::string previous = before;
    for (const Replaced& c : replacements) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.through_link ? " through a link" : ""));
        // The group first: changing it clears set-user-ID and set-group-ID.
        ASSERT_EQ(chown(out.c_str(), uid_t(-1), group), 0);
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, c.mode);
        const std::string given = c.through_link ? link_path : out;
        const Tool_Run r = run_tool(small_export({"--codec", c.codec, given}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("wrote " + given + " (3 frames)"), std::string::npos) << r.err;
        const std::string replaced = read_file(out);
        EXPECT_NE(replaced, previous);
        EXPECT_NE(replaced.find(c.fourcc), std::string::npos);
        previous = replaced;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.kept) << std::oct << "mode 0" << (st.st_mode & 07777);
        EXPECT_EQ(st.st_gid, group);
        ASSERT_EQ(lstat(link_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(folder.entries(), (std::set<std::string>{"link.mov", "there.mov"}));
    }
    struct stat st;

    // A link to a file not there yet: as the shell's '>' does, the movie
    // becomes that file and the link stays; a link into a folder that does
    // not exist is refused, naming where it points.
    // A new file has the usual mode under the umask.
    const std::string dangling = folder / "dangling.mov";
    ASSERT_EQ(symlink("new.mov", dangling.c_str()), 0);
    Tool_Run r = run_tool(small_export({"--quiet", dangling}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(folder / "new.mov").substr(4, 4), "ftyp");
    ASSERT_EQ(stat((folder / "new.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    const std::string astray = folder / "astray.mov";
    ASSERT_EQ(symlink("nowhere/x.mov", astray.c_str()), 0);
    r = run_tool(small_export({astray}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the output " + astray + " is a symbolic link to " + (folder / "nowhere/x.mov") +
                         ", in a folder that does not exist"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(folder.entries(),
              (std::set<std::string>{"astray.mov", "dangling.mov", "link.mov", "new.mov", "there.mov"}));
}

// Every name the folder takes is a name the movie can have: past the length
// where the temporary name beside it would not fit, that name is a short one.
// Run in the folder, so that the paths stay within what the exporter takes.
TEST(OutputFile, EveryNameTheFolderTakesIsWritten) {
    const Test_Folder folder("names");
    const long most = pathconf((folder / "").c_str(), _PC_NAME_MAX);
    ASSERT_GT(most, 40);
    std::string cjk;
    for (int i = 0; i < 80; ++i) cjk += "\xE6\x96\x87";  // 80 three-byte characters, 240 bytes
    struct Case {
        std::string name;
        int status;
    } const cases[] = {
        {std::string(size_t(most) - 16 - 4, 'b') + ".mov", 0},  // the long temporary name just fits
        {std::string(size_t(most) - 15 - 4, 'b') + ".mov", 0},  // just does not
        {std::string(size_t(most) - 14 - 4, 'b') + ".mov", 0},
        {std::string(size_t(most) - 4, 'b') + ".mov", 0},
        {std::string(size_t(most) + 1 - 4, 'b') + ".mov", 2},
        {cjk + ".mov", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
        const Tool_Run r =
            run_shell("cd '" + (folder / "") + "' && ORVEL --quiet --size 16x16 --frames 2 '" + c.name + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(folder.entries(), std::set<std::string>{c.name});
            EXPECT_EQ(read_file(folder / c.name).substr(4, 4), "ftyp");
        } else {
            EXPECT_NE(r.err.find("is " + std::to_string(c.name.size()) + " bytes long; the current directory takes "
                                 "names of at most " + std::to_string(most)),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(folder.entries().empty());
        }
        if (c.status == 0) std::filesystem::remove(folder / c.name);
    }
}

// The temporary file is named after the output, ".NAME.partial-" and six
// letters or digits, unless that name would pass the folder's limit or make
// the path too long for the exporter: then it is ".orvel-" and six. Seen
// while the tool holds once the file is made; the cancel then removes it.
TEST(OutputFile, TheTemporaryFileIsNamedAfterTheOutputWhereThatFits) {
    const Test_Folder folder("temporary");
    const size_t most = size_t(pathconf((folder / "").c_str(), _PC_NAME_MAX));
    ASSERT_GT(most, 40u);
    // Run in the folder: "DEEP/m.mov" is 248 UTF-16 units, which the long
    // name would make 264 and the short one 256.
    const std::string deep(242, 'd');
    ASSERT_EQ(mkdir((folder / deep).c_str(), 0755), 0);
    const std::string fits(most - 16, 'b'), passes(most - 15, 'b');
    struct Case {
        std::string output, temporary;  // the output in the folder, its temporary name's start
    } const cases[] = {
        {"m.mov", ".m.mov.partial-"},
        {fits, "." + fits + ".partial-"},
        {passes, ".orvel-"},
        {deep + "/m.mov", ".orvel-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output.size()) + " bytes");
        const std::string where = folder / c.output.substr(0, c.output.rfind('/') + 1);
        std::vector<std::string> made;
        Tool_Options options;
        options.on_error_output = [&](pid_t pid, const std::string& err) {
            if (!made.empty() || err.find("holding before the export") == std::string::npos) return;
            for (const auto& entry : std::filesystem::directory_iterator(where))
                if (entry.path().filename().string()[0] == '.') made.push_back(entry.path().filename());
            kill(pid, SIGTERM);
        };
        const Tool_Run r = run_shell(
            "cd '" + (folder / "") + "' && exec ORVEL --size 16x16 --frames 2 --hold-at made '" + c.output + "'",
            options);
        EXPECT_EQ(r.status, 130) << r.err;
        ASSERT_EQ(made.size(), 1u) << testing::PrintToString(made);
        EXPECT_EQ(made[0].size(), c.temporary.size() + 6) << made[0];
        EXPECT_TRUE(made[0].starts_with(c.temporary)) << made[0];
        EXPECT_EQ(made[0].substr(c.temporary.size()).find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                  std::string::npos)
            << made[0];
        EXPECT_EQ(folder.entries(), std::set<std::string>{deep});
        EXPECT_TRUE(std::filesystem::is_empty(folder / deep));
    }
}

// The output's folder moved away during the export: the movie is put in
// place, or its temporary file removed, wherever the folder went.
TEST(OutputFile, AFolderMovedDuringTheExportKeepsNoTemporaryFile) {
    const Test_Folder place("moved");
    struct Case {
        size_t frames_sent;  // of 3, before the pipe closes
        int status;
        std::set<std::string> left;
    } const cases[] = {{3, 0, {"m.mov"}}, {2, 1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames_sent);
        std::filesystem::create_directory(place / "d");
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        const std::string frame(kFrameBytes, '\x60');
        ASSERT_EQ(write(feed[1], frame.data(), frame.size()), ssize_t(frame.size()));
        std::atomic<bool> ended{false}, rendering{false};
        std::thread mover([&] {
            // Once the exporter has taken the first frame (its file is open
            // then), the folder moves; then the rest of the frames come.
            for (int i = 0; i < 10000 && !ended && !rendering; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::filesystem::rename(place / "d", place / "d2");
            for (size_t f = 1; f < c.frames_sent; ++f) {
                const ssize_t n = write(feed[1], frame.data(), frame.size());
                EXPECT_EQ(n, ssize_t(frame.size()));
            }
            close(feed[1]);
        });
        Tool_Options options;
        options.standard_input = feed[0];
        // The progress, drawn on a terminal, shows the first frame taken.
        options.error_on_terminal = true;
        options.on_error_output = [&](pid_t, const std::string& err) {
            if (err.find("Rendering video") != std::string::npos) rendering = true;
        };
        const Tool_Run r = run_tool({"--size", "64x64", "--frames", "3", "--video", "-", place / "d/m.mov"}, options);
        ended = true;
        mover.join();
        close(feed[0]);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_TRUE(std::filesystem::exists(place / "d2"));
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(place / "d2"))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(place.entries(), std::set<std::string>{"d2"});
        std::filesystem::remove_all(place / "d2");
    }
}

// A closed standard descriptor is no place for the movie or the reader's
// wake-up: the tool opens it on /dev/null, and refuses to read a closed
// standard input.
TEST(OutputFile, ClosedStandardDescriptors) {
    const bool probe = have_ffmpeg();
    const Test_Folder folder("closed");
    const std::string out = folder / "c.mov";
    struct Case {
        std::vector<int> closed;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{2}, small_export({out}), 0, nullptr},
        {{1, 2}, small_export({out}), 0, nullptr},
        {{0}, small_export({out}), 0, nullptr},
        {{0}, small_export({"--video", "-", out}), 2, "--video -: standard input is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "closed " << testing::PrintToString(c.closed) << " "
                                        << testing::PrintToString(c.args));
        Tool_Options options;
        options.closed_descriptors = c.closed;
        const Tool_Run r = run_tool(c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        if (c.status != 0) {
            EXPECT_FALSE(path_exists(out));
            continue;
        }
        EXPECT_EQ(read_file(out).substr(4, 4), "ftyp");
        if (probe) {
            EXPECT_EQ(probe_stream(out, "v:0")["nb_read_frames"], "3");
        }
        std::filesystem::remove(out);
    }
}

// Messages that cannot be written (standard error's reader has gone) fail
// the export, which leaves no file; with nothing to say, the movie stays,
// and so it does when the reader goes only once the movie is in place, for
// the last line, which says it was written.
TEST(OutputFile, StandardErrorWithoutAReader) {
    const Test_Folder folder("unread");
    const std::string out = folder / "p.mov";
    Tool_Options options;
    options.standard_error_reader_gone = true;
    Tool_Run r = run_tool(small_export({out}), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(folder.entries().empty());
    r = run_tool(small_export({"--quiet", out}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"p.mov"});
    std::filesystem::remove(out);

    // Standard error a FIFO whose reader closes it once the tool holds with
    // the movie in place, and then lets the tool go on.
    const std::string fifo = test_path("err.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<pid_t> tool{0};
    std::string said;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        ssize_t n;
        while (said.find("holding with the movie in place") == std::string::npos &&
               (n = read(fd, buffer, sizeof buffer)) > 0)
            said.append(buffer, size_t(n));
        close(fd);
        if (tool != 0) kill(tool, SIGTERM);
    });
    Tool_Options placed;
    placed.on_start = [&](pid_t pid) { tool = pid; };
    r = run_shell("exec ORVEL --size 64x64 --frames 3 --hold-at placed '" + out + "' 2>'" + fifo + "'", placed);
    reader.join();
    EXPECT_EQ(r.status, 0) << said;
    EXPECT_TRUE(said.starts_with("video: ")) << said;
    EXPECT_EQ(said.find("wrote "), std::string::npos) << said;
    EXPECT_EQ(folder.entries(), std::set<std::string>{"p.mov"});
    EXPECT_EQ(read_file(out).substr(4, 4), "ftyp");
    std::remove(fifo.c_str());
}

}  // namespace
