// orvel-export run as a process on streamed inputs: a pipe export is the
// file export byte for byte; short files are refused before anything is
// written; a pipe that ends early fails the export; WAV input of every
// format reaches the movie as the file holds it; one writer feeding both
// pipes does not hang the export.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "ffmpeg_reader.h"
#include "host_fixture.h"
#include "raw_frames.h"
#include "test_files.h"
#include "tool_process.h"
#include "wav_file.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360;  // frames of 921,600 bytes, each within one read
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
const std::string kSize = " --size 640x360 ";

TEST(OrvelExportStream, PipeExportEqualsFileExport) {
    const uint32_t n = 12;
    const std::string raw = test_path("frames.raw"), from_file = test_path("file.mov"),
                      from_pipe = test_path("pipe.mov"), from_redirect = test_path("redirect.mov");
    write_file(raw, photo_frames(kWidth, kHeight, n));
    for (const char* codec : {"hap", "hapq"}) {
        SCOPED_TRACE(codec);
        const std::string options = kSize + "--codec " + codec + " --timecode ";
        const Tool_Run file = run_shell("ORVEL" + options + "--video '" + raw + "' '" + from_file + "'");
        ASSERT_EQ(file.status, 0) << file.err;
        EXPECT_NE(file.err.find("(12 frames)"), std::string::npos) << file.err;
        const Tool_Run pipe = run_shell("cat '" + raw + "' | ORVEL" + options + "--frames 12 --video - '" + from_pipe + "'");
        ASSERT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_TRUE(read_file(from_pipe) == read_file(from_file)) << "the pipe export differs from the file export";
        // Standard input redirected from the file is read as the file is.
        const Tool_Run redirect = run_shell("ORVEL" + options + "--video - --frames 12 '" + from_redirect + "' < '" + raw + "'");
        ASSERT_EQ(redirect.status, 0) << redirect.err;
        EXPECT_TRUE(read_file(from_redirect) == read_file(from_file)) << "the redirected export differs from the file export";
    }
}

TEST(OrvelExportStream, ShortInputsAreRefusedOrFailTheExport) {
    const std::string raw = test_path("frames.raw"), wav = test_path("empty.wav"), movie = test_path("out.mov");
    const std::vector<uint8_t> frames = photo_frames(kWidth, kHeight, 3);
    write_file(wav, wav_bytes(kWavFormats[1], 2, 48000, {}));
    struct Case {
        const char* name;
        size_t bytes;         // of the raw file
        std::string command;  // RAW: the raw file, OUT: the movie
        int status;
        std::string message;   // on standard error
        bool refused_before;   // no movie file was created
    } const cases[] = {
        {"one byte short of 3 frames", 3 * kFrameBytes - 1, "ORVEL" + kSize + "--video RAW OUT", 1,
         "holds 2 whole frames of 640x360 and 921599 bytes more: its size is no whole number of frames", true},
        {"exactly 3 frames", 3 * kFrameBytes, "ORVEL" + kSize + "--video RAW OUT", 0, "", false},
        {"3 frames and --frames 4", 3 * kFrameBytes, "ORVEL" + kSize + "--frames 4 --video RAW OUT", 1,
         "holds 3 whole frames of 640x360, fewer than the 4 to export", true},
        {"a pipe whose writer stops after 3 frames", 3 * kFrameBytes,
         "cat RAW | ORVEL" + kSize + "--frames 4 --video - OUT", 1,
         "standard input ended after 3 whole frames of 640x360, of the 4 to export", false},
        {"a pipe whose writer stops inside a frame", 3 * kFrameBytes,
         "head -c 1843300 RAW | ORVEL" + kSize + "--frames 4 --video - OUT", 1,
         "standard input ended after 2 whole frames of 640x360 and 100 bytes, of the 4 to export", false},
        {"a pipe without --frames", 3 * kFrameBytes, "cat RAW | ORVEL" + kSize + "--video - OUT", 2,
         "--video - needs --frames", true},
        {"an empty WAV", 3 * kFrameBytes, "ORVEL" + kSize + "--video RAW --audio '" + wav + "' OUT", 1,
         "holds no sample to play", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(raw, {frames.begin(), frames.begin() + ptrdiff_t(std::min(c.bytes, frames.size()))});
        std::string command = c.command;
        command.replace(command.find("RAW"), 3, "'" + raw + "'");
        command.replace(command.find("OUT"), 3, "'" + movie + "'");
        unlink(movie.c_str());
        const Tool_Run r = run_shell(command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.err.find("(3 frames)"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("wrote"), std::string::npos) << "a failed export reported as written: " << r.err;
        }
        if (c.status != 0) {
            EXPECT_FALSE(path_exists(movie)) << (c.refused_before ? "refused, yet a movie file was created"
                                                                  : "failed, yet its movie file was left");
        }
    }
    unlink(movie.c_str());
}

// Every WAV format, exported as 32-bit float samples at the WAV's own rate
// and layout, decodes in ffmpeg to the file's own samples, silent after its
// end until the video's.
TEST(OrvelExportStream, WavOfEveryFormatReachesTheMovie) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("audio.mov");
    for (const Wav_Format& kind : kWavFormats) {
        for (const auto& [channels, rate] : {std::pair{2u, 48000u}, {1u, 44100u}}) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << channels << " channels at " << rate << " Hz");
            const int64_t total = int64_t(rate) * 12 / 25;  // 12 frames at 25 fps
            const std::vector<uint8_t> samples = wav_sample_bytes(kind, channels, rate * 3 / 10);  // 0.3 s
            write_file(wav, wav_bytes(kind, channels, rate, samples));
            const Tool_Run r = run_shell("ORVEL --quiet --size 32x16 --frames 12 --audio-format f32 --audio '" + wav + "' '" +
                                    movie + "'");
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(decode_raw(movie, "0:a:0", "f32le", decoded));
            ASSERT_EQ(decoded.size(), size_t(total) * channels * 4);
            const auto planes = wav_planes(kind, channels, samples);
            for (int64_t p = 0; p < total; ++p)
                for (uint32_t c = 0; c < channels; ++c) {
                    float got;
                    memcpy(&got, &decoded[size_t(p * channels + c) * 4], 4);
                    const Mixed_Sample m = host_mixed_sample(planes, channels, c, p);
                    ASSERT_NEAR(got, m.value, m.tolerance) << "channel " << c << " sample " << p;
                }
        }
    }
    unlink(movie.c_str());
}

// One program writing both FIFOs, as one program with two outputs does: the
// video's pipe is read while the sound's writer goes on, since the WAV is
// saved as it arrives and, past what the export reads, read and thrown away,
// so that the writer never waits on a full sound pipe while the export waits
// for pictures: with sound as long as the video, a minute of sound, sound
// that runs on without end after the pictures, and a minute of sound sent
// before the pictures; and, with the export's rate and layout given, all of
// the pictures sent before the sound, whose header then waits for the export
// to ask for the sound, and a header that cannot be played, which then fails
// the export there, the minute of sound sent in turn with the pictures read
// on meanwhile. The movie is the one the same pictures and sound make from
// files. A tool that does not end is killed (status 137), so a hang fails
// instead of stalling the tests.
TEST(OrvelExportStream, OneWriterFeedsBothPipes) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string folder = test_path("two_pipes");
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string in_folder = "cd '" + folder + "' && ";
    // 100 frames and a minute of the sound, as files.
    ASSERT_EQ(run_shell(in_folder +
                        "ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 100 -f rawvideo -pix_fmt "
                        "bgra v.raw && ffmpeg -v error -f lavfi -t 60 -i sine=r=48000 a.wav")
                  .status,
              0);
    const std::string tool = "timeout -s KILL 90 '" ORVEL_EXPORT_TOOL "' --quiet --size 640x360 ";
    ASSERT_EQ(run_shell(in_folder + tool + "--video v.raw --audio a.wav files.mov").status, 0);
    const std::string from_files = read_file(folder + "/files.mov"), frames = read_file(folder + "/v.raw"),
                      sound = read_file(folder + "/a.wav");
    const auto bytes = [](const std::string& s, size_t at) { return reinterpret_cast<const uint8_t*>(s.data()) + at; };
    // The writer fails once the tool has gone, with EPIPE rather than the signal.
    signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> warned{false};  // the tool has said it waits for a frame
    const std::string waits = "orvel-export: warning: the export has waited 10 s for frame 99 of vf while the WAV "
                              "af goes on past what the export reads";
    struct Case {
        const char* name;
        std::string ffmpeg;                  // the writer into the FIFOs vf and af, else write
        std::function<void(int vf, int af)> write;
        const char* frames;                  // --frames
        bool as_the_files;                   // the movie is the files' one
        std::string options = "";
        std::string failure = "";            // the last line of an export that fails
        bool waited = false;                 // the tool warns once that it waits for the last frame
    } const cases[] = {
        {"sound as long as the video",
         "ffmpeg -v error -y -f lavfi -t 30 -i testsrc2=size=640x360:rate=25 -f lavfi -t 30 -i sine=r=48000 -map 0:v "
         "-f rawvideo -pix_fmt bgra vf -map 1:a -f wav af",
         nullptr, "750", false},
        {"a minute of sound",
         "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=r=48000:d=60 -map 0:v "
         "-frames:v 100 -f rawvideo -pix_fmt bgra vf -map 1:a -f wav af",
         nullptr, "100", true},
        // Each frame and its 40 ms of sound, then the rest of the sound and zeros without end.
        {"sound without end after the pictures", "",
         [&](int vf, int af) {
             const size_t header = sound.size() - 60 * 48000 * 2, frame = size_t(kWidth) * kHeight * 4;
             if (!write_all(af, bytes(sound, 0), header)) return;
             for (size_t k = 0; k < 100; ++k)
                 if (!write_all(vf, bytes(frames, k * frame), frame) ||
                     !write_all(af, bytes(sound, header + k * 3840), 3840))
                     return;
             close(vf);
             if (!write_all(af, bytes(sound, header + 100 * 3840), sound.size() - header - 100 * 3840)) return;
             const std::vector<uint8_t> zeros(1 << 16);
             while (write_all(af, zeros.data(), zeros.size())) {
             }
         },
         "100", true},
        // As ffmpeg does beside an endless sound: the last frame held back, for 7 s with no sound past what the
        // export reads, which is no cause of the wait, then with sound without end until the tool says it waits
        // for the frame (at 10 s), and 6 s more, in which it says so no more.
        {"the last frame held back while the sound goes on", "",
         [&](int vf, int af) {
             const size_t header = sound.size() - 60 * 48000 * 2, frame = size_t(kWidth) * kHeight * 4;
             const std::vector<uint8_t> zeros(1 << 16);
             if (!write_all(af, bytes(sound, 0), header)) return;
             for (size_t k = 0; k < 99; ++k)
                 if (!write_all(vf, bytes(frames, k * frame), frame) ||
                     !write_all(af, bytes(sound, header + k * 3840), 3840))
                     return;
             std::this_thread::sleep_for(std::chrono::seconds(7));
             if (!write_all(af, bytes(sound, header + 99 * 3840), sound.size() - header - 99 * 3840)) return;
             auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             for (bool seen = false; std::chrono::steady_clock::now() < until;) {
                 if (!seen && warned) until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
                 seen = seen || warned;
                 if (!write_all(af, zeros.data(), zeros.size())) return;
             }
             if (!write_all(vf, bytes(frames, 99 * frame), frame)) return;
             close(vf);
             while (write_all(af, zeros.data(), zeros.size())) {
             }
         },
         "100", true, "", "", true},
        {"a minute of sound before the pictures", "",
         [&](int vf, int af) {
             if (write_all(af, bytes(sound, 0), sound.size())) write_all(vf, bytes(frames, 0), frames.size());
         },
         "100", true},
        {"the pictures before the sound", "",
         [&](int vf, int af) {
             if (write_all(vf, bytes(frames, 0), frames.size())) write_all(af, bytes(sound, 0), sound.size());
         },
         "100", true, "--audio-rate 48000 --audio-channels 1 "},
        {"a header that cannot be played, then the pictures and the sound in turn", "",
         [&](int vf, int af) {
             const size_t header = sound.size() - 60 * 48000 * 2, frame = size_t(kWidth) * kHeight * 4, part = 28800 * 2;
             std::string bad = sound.substr(0, header);
             bad[32] = 4;  // block align 4 for one channel of 16 bits
             if (!write_all(af, bytes(bad, 0), header)) return;
             for (size_t k = 0; k < 100; ++k)
                 if (!write_all(vf, bytes(frames, k * frame), frame) ||
                     !write_all(af, bytes(sound, header + k * part), part))
                     return;
         },
         "100", false, "--audio-rate 48000 --audio-channels 1 ",
         "orvel-export: WAV: af: block align 4 is not channels x bytes per sample (1 x 2 = 2); the export failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = folder + "/two.mov", vf = folder + "/vf", af = folder + "/af";
        unlink(movie.c_str());
        unlink(vf.c_str());
        unlink(af.c_str());
        ASSERT_EQ(mkfifo(vf.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(af.c_str(), 0600), 0);
        std::thread writer;
        if (c.write)
            writer = std::thread([&] {
                const int v = open(vf.c_str(), O_WRONLY | O_CLOEXEC), a = open(af.c_str(), O_WRONLY | O_CLOEXEC);
                if (v >= 0 && a >= 0) c.write(v, a);
                close(v);
                close(a);
            });
        const std::string background = c.write ? "" : "timeout -s KILL 150 " + c.ffmpeg + " & ";
        warned = false;
        Tool_Options options;
        options.time_limit = std::chrono::seconds(160);  // past the writer's own bound
        options.on_error_output = [&](pid_t, const std::string& err) { warned = err.find("waited") != std::string::npos; };
        const Tool_Run r = run_process({"/bin/sh", "-c",
                                        in_folder + "{ " + background + tool + c.options + "--frames " + c.frames +
                                            " --video vf --audio af two.mov; status=$?; wait; exit $status; }"},
                                       options);
        if (writer.joinable()) writer.join();
        if (!c.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(r.err.ends_with(c.failure)) << r.err;
            EXPECT_FALSE(path_exists(movie));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.as_the_files) {
            // The one line that says the sound is longer than the video, after the one that says the wait.
            const size_t wait_line = c.waited && r.err.starts_with(waits) ? r.err.find('\n') + 1 : 0;
            EXPECT_TRUE(r.err.find("orvel-export: warning: the WAV af ", wait_line) == wait_line &&
                        r.err.ends_with(" 4 s: its sound is cut at the video's end\n") &&
                        std::count(r.err.begin(), r.err.end(), '\n') == (c.waited ? 2 : 1))
                << r.err;
            EXPECT_TRUE(read_file(movie) == from_files) << "the movie differs from the files' one";
            continue;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(probe_stream(movie, "v:0")["nb_read_frames"], c.frames);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(decode_raw(movie, "0:a:0", "s16le", decoded));
        ASSERT_EQ(decoded.size(), size_t(30 * 48000) * 2) << "30 s of mono sound";
        // The tone goes on to the end: the last tenth of a second is not silent.
        double energy = 0;
        for (size_t i = decoded.size() - 9600; i < decoded.size(); i += 2) {
            const int16_t v = int16_t(decoded[i] | (decoded[i + 1] << 8));
            energy += double(v) * v;
        }
        EXPECT_GT(std::sqrt(energy / 4800), 1000.0) << "the sound ends in silence";
    }
    signal(SIGPIPE, SIG_DFL);
    std::filesystem::remove_all(folder);
}

// The folder's entries, "." and ".." left out.
std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// A streamed WAV is saved in the output's folder in a file without a name,
// so that even a process killed outright leaves nothing of it behind (the
// movie's own temporary file, which the plug-in opens by its name, stays).
TEST(OrvelExportStream, AStreamedWavIsSavedInAFileWithoutAName) {
    const std::string folder = test_path("spill"), movie = folder + "/out.mov";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::vector<uint8_t> wav = wav_bytes(kWavFormats[1], 2, 48000, wav_sample_bytes(kWavFormats[1], 2, 48000));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The header and a quarter of a second, within the pipe's buffer, then a
    // writer that holds the pipe open.
    ASSERT_EQ(write(ends[1], wav.data(), 44 + 4 * 12000), ssize_t(44 + 4 * 12000));
    Tool_Options options;
    options.standard_input = ends[0];
    bool seen = false;
    std::thread watcher;
    options.on_start = [&](pid_t pid) {
        watcher = std::thread([&, pid] {
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            for (int i = 0; i < 1000 && !seen; ++i) {
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
                    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
                    if (target.rfind(folder + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) seen = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(pid, SIGKILL);
        });
    };
    const Tool_Run r = run_process({"/bin/sh", "-c",
                                    "cd '" + folder + "' && exec '" ORVEL_EXPORT_TOOL "' --size 16x16 --frames 50 --audio - '" +
                                        movie + "'"},
                                   options);
    watcher.join();
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(seen) << "no unnamed file of the folder was open";
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    std::vector<std::string> left = entries_of(folder);
    std::erase_if(left, [](const std::string& name) { return name.starts_with(".out.mov.partial-"); });
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    std::filesystem::remove_all(folder);
}

// The size of the unnamed file in folder that process pid holds open, or -1.
int64_t saved_size(pid_t pid, const std::string& folder) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        struct stat st;
        if (target.rfind(folder + "/", 0) == 0 && target.find("(deleted)") != std::string::npos &&
            stat(entry.path().c_str(), &st) == 0)
            return int64_t(st.st_size);
    }
    return -1;
}

// A stream is saved only as far as the export reads it (2 s of 48 kHz stereo
// and 98304 frames of look-ahead, 777260 bytes with the header), whatever its
// header declares, and read on and thrown away past it: from a writer that
// sends zeros as fast as it can, into a pipe it has filled to 1 MiB before
// the tool reads, the saved file stops growing within 64 KiB of that size
// while the export holds before its sound, though the tool's first read could
// take the whole mebibyte before the header is known; and a writer that
// declares 2 GB and sends them in real time holds the export no longer than
// the sound it reads (a tool still waiting after 30 s is killed, status 137).
TEST(OrvelExportStream, AStreamIsSavedOnlyAsFarAsTheExportReads) {
    const std::string folder = test_path("bounded"), movie = folder + "/out.mov";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    constexpr int64_t kRead = 44 + (2 * 48000 + 98304) * 4;
    signal(SIGPIPE, SIG_IGN);  // the writers end when the tool has gone
    struct Case {
        const char* name;
        Wav_Layout sizes;
        bool real_time;
    } const cases[] = {
        {"sizes 0xFFFFFFFF", streaming_sizes(0xFFFFFFFF), false},
        {"SoX's sizes", sox_pipe_sizes(), false},
        {"a data size of 0x7FFFFFF0", [] {
             Wav_Layout l;
             l.data_size = 0x7FFFFFF0;
             return l;
         }(), false},
        {"a data size of 0x7FFFFFF0 in real time", [] {
             Wav_Layout l;
             l.data_size = 0x7FFFFFF0;
             return l;
         }(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        if (!c.real_time) {
            ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
        }
        const std::vector<uint8_t> header = wav_bytes(kWavFormats[1], 2, 48000, {}, c.sizes);
        std::thread writer([&, fd = ends[1]] {
            const std::vector<uint8_t> zeros(c.real_time ? 19200 : 1 << 16);  // 0.1 s of sound, or as much as fits
            if (write_all(fd, header.data(), header.size()))
                for (int i = 0; i < (c.real_time ? 600 : INT32_MAX) && write_all(fd, zeros.data(), zeros.size()); ++i)
                    if (c.real_time) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            close(fd);
        });
        Tool_Options options;
        options.standard_input = ends[0];
        if (c.real_time) options.time_limit = std::chrono::seconds(40);  // past the tool's own bound
        std::vector<int64_t> sizes;
        if (!c.real_time)
            options.on_error_output = [&](pid_t pid, const std::string& err) {
                if (!sizes.empty() || err.find("holding before") == std::string::npos) return;
                for (int i = 0; i < 500 && saved_size(pid, folder) < kRead; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sizes.push_back(saved_size(pid, folder));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sizes.push_back(saved_size(pid, folder));
                kill(pid, SIGTERM);
            };
        // Held, the tool is the process whose files are looked at; in real time, one that is killed if it waits on.
        const std::string run = c.real_time ? "timeout -s KILL 30 '" ORVEL_EXPORT_TOOL "' "
                                            : "'" ORVEL_EXPORT_TOOL "' --hold-at audio:0 ";
        const Tool_Run r = run_process({"/bin/sh", "-c",
                                        "cd '" + folder + "' && exec " + run +
                                            "--quiet --size 16x16 --frames 50 --audio - out.mov"},
                                       options);
        close(ends[0]);
        writer.join();
        if (c.real_time) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(path_exists(movie));
        } else {
            EXPECT_EQ(r.status, 130) << r.err;
            ASSERT_EQ(sizes.size(), 2u) << r.err;
            EXPECT_GE(sizes[0], kRead) << "the export's part is saved";
            EXPECT_EQ(sizes[1], sizes[0]) << "the saving goes on past it";
            EXPECT_LE(sizes[1], kRead + (64 << 10)) << "the saving went further than 64 KiB past what the export reads";
        }
        unlink(movie.c_str());
    }
    signal(SIGPIPE, SIG_DFL);
    std::filesystem::remove_all(folder);
}

// A pipe whose buffer holds 1 MiB, filled by a writer thread before its
// reader starts, so that a reader's first read may take a whole mebibyte;
// the writer ends once it has written all or the reader has gone (SIGPIPE
// ignored), which closing read_end brings about.
class Filled_Pipe {
public:
    explicit Filled_Pipe(std::string bytes) {
        if (pipe2(ends_, O_CLOEXEC) != 0) return;
        fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            write_all(ends_[1], reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            close(ends_[1]);
        });
    }
    ~Filled_Pipe() {
        close(ends_[0]);
        if (writer_.joinable()) writer_.join();
    }
    int read_end() const { return ends_[0]; }

private:
    int ends_[2] = {-1, -1};
    std::thread writer_;
};

// A stream's sound is saved in the output's folder only as far as the export
// reads it (64 KiB more at most), so that where the folder has room for the
// movie and that part, but not 1 MiB more (a file-size limit; a small file
// system, which a test run as root mounts), the same WAV makes the same movie
// by file and by a pipe that holds 1 MiB before the tool reads. Where it
// cannot be saved the export fails with the cause and leaves nothing; a file
// system without room is said in the same words by file and by pipe. The
// export of 0.2 s at 48 kHz in stereo reads 431660 bytes of the minute's WAV;
// that of 10 s at 8 kHz in mono reads 2.3 MB and writes 160 kB of sound.
TEST(OrvelExportStream, AStreamIsSavedWhereThereIsRoomForWhatTheExportReads) {
    const std::string folder = test_path("room"), wav = test_path("in.wav"), movie = folder + "/out.mov";
    write_file(wav, wav_bytes(kWavFormats[1], 2, 48000, wav_sample_bytes(kWavFormats[1], 2, 48000 * 60)));
    const std::string sound = read_file(wav);
    const rlim_t kNoLimit = RLIM_INFINITY, kReadAndMore = 431660 + (64 << 10);
    const std::string short_export = "--frames 5", long_export = "--frames 250 --audio-rate 8000 --audio-channels 1";
    const std::string room = "orvel-export: the file system of " + folder + " has ";
    struct Case {
        const char* name;
        const char* file_system;  // the size of a file system mounted on the folder, or none
        rlim_t file_size_limit;
        const std::string& options;
        bool by_file;              // the WAV also as a file
        std::string last_line;     // the start of the last line on standard error; empty: the export succeeds
    } const cases[] = {
        {"a file-size limit of what the export reads and 64 KiB", nullptr, kReadAndMore, short_export, true, ""},
        {"a file system of 640 KiB", "size=640k", kNoLimit, short_export, true, ""},
        {"a file-size limit of 1 MiB", nullptr, 1 << 20, long_export, false,
         "orvel-export: WAV: cannot save standard input in its temporary file as it arrives: File too large"},
        {"a file system of 1 MiB", "size=1m", kNoLimit, long_export, false, room},
        {"a file system of 64 KiB", "size=64k", kNoLimit, long_export, true, room},
    };
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Mounted_Tmpfs> small;
        if (c.file_system) {
            small.emplace(folder, 0, c.file_system);
            if (!small->mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": mounting a small file system needs root\n";
                continue;
            }
        }
        Tool_Options options;
        options.file_size_limit = c.file_size_limit;
        const std::string tool = "cd '" + folder + "' && exec '" ORVEL_EXPORT_TOOL "' --size 16x16 " + c.options;
        std::string by_file;
        for (bool piped : {false, true}) {
            if (!piped && !c.by_file) continue;
            SCOPED_TRACE(piped ? "by pipe" : "by file");
            const Filled_Pipe pipe(piped ? sound : std::string());
            options.standard_input = piped ? pipe.read_end() : -1;
            const Tool_Run r = run_process(
                {"/bin/sh", "-c", tool + " --audio " + (piped ? "-" : "'" + wav + "'") + " '" + movie + "'"}, options);
            const size_t last = r.err.rfind('\n', r.err.size() - 2);
            const std::string last_line = r.err.substr(last == std::string::npos ? 0 : last + 1);
            if (c.last_line.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                if (!piped) by_file = read_file(movie);
                EXPECT_TRUE(!piped || read_file(movie) == by_file) << "the piped movie differs from the file's";
                unlink(movie.c_str());
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(last_line.starts_with(c.last_line)) << r.err;
            }
            EXPECT_TRUE(entries_of(folder).empty()) << testing::PrintToString(entries_of(folder));
        }
    }
    signal(SIGPIPE, SIG_DFL);
    std::filesystem::remove_all(folder);
    unlink(wav.c_str());
}

}  // namespace
