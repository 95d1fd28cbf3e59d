// orvel-export's sound, run as a process and read back by ffmpeg: a WAV's
// channels mapped by position into every layout and order, a rate change
// measured by its spectrum, the export's rate and layout taken from the WAV,
// a WAV from a pipe exported as from a file, its length against the video's
// said in one line, and headers that cannot be played refused before
// anything is written.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_reader.h"
#include "host_fixture.h"
#include "test_files.h"
#include "tool_process.h"
#include "wav_file.h"

namespace {

const Wav_Format kF32 = kWavFormats[4], kS16 = kWavFormats[1];

// A WAV of 32-bit floats whose channel c is a sine of amplitude at
// frequencies[c] Hz.
std::vector<uint8_t> tone_wav(uint32_t rate, double seconds, const std::vector<double>& frequencies, double amplitude,
                              const Wav_Layout& layout = {}) {
    const uint32_t channels = uint32_t(frequencies.size()), frames = uint32_t(std::lround(rate * seconds));
    std::vector<uint8_t> samples(size_t(frames) * channels * 4);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const float v = float(amplitude * std::sin(2 * M_PI * frequencies[c] * i / rate));
            memcpy(&samples[(size_t(i) * channels + c) * 4], &v, 4);
        }
    return wav_bytes(kF32, channels, rate, samples, layout);
}

// The movie's sound decoded as 32-bit floats, per channel.
std::vector<std::vector<float>> decoded_planes(const std::string& movie, uint32_t channels) {
    std::vector<uint8_t> bytes;
    if (!decode_raw(movie, "0:a:0", "f32le", bytes)) return {};
    const size_t frames = bytes.size() / 4 / channels;
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) memcpy(&planes[c][i], &bytes[(i * channels + c) * 4], 4);
    return planes;
}

// The amplitude of frequency in n samples from first on: one bin of a DFT
// whose window holds a whole number of its periods.
double amplitude_at(const std::vector<float>& x, size_t first, size_t n, double frequency, double rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2 * M_PI * frequency * double(i) / rate;
        re += x[first + i] * std::cos(phase);
        im -= x[first + i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(n);
}

Tool_Run export_sound(const std::string& wav, const std::string& movie, const std::string& options, int frames = 5) {
    return run_shell("ORVEL --quiet --size 16x16 --frames " + std::to_string(frames) + " --audio-format f32 " + options +
                     " --audio '" + wav + "' '" + movie + "'");
}

// Each channel of the WAV carries a tone of its own; each channel of the
// movie must hold the tones its position takes, at their gains.
TEST(Sound, ChannelsAreMappedByPositionInEveryLayoutAndOrder) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    const char* const host_order[] = {"L", "R", "C", "Lfe", "Ls", "Rs"};
    // The movie's channels of 5.1 by --audio-order.
    const std::vector<std::vector<std::string>> orders = {
        {"L", "R", "C", "Lfe", "Ls", "Rs"}, {"L", "R", "Ls", "Rs", "C", "Lfe"}, {"L", "C", "R", "Ls", "Rs", "Lfe"}};
    const double amplitude = 0.25;
    const size_t n = 9600;  // 0.2 s at 48 kHz: 5 frames at 25 fps, a whole number of periods of each tone
    for (uint32_t from : {1u, 2u, 6u}) {
        std::vector<double> tones;
        for (uint32_t c = 0; c < from; ++c) tones.push_back(500.0 * (c + 1));
        write_file(wav, tone_wav(48000, 0.2, tones, amplitude));
        for (uint32_t to : {1u, 2u, 6u}) {
            for (int order = 0; order < (to == 6 ? 3 : 1); ++order) {
                SCOPED_TRACE(testing::Message() << from << " channels as " << to << ", order " << order);
                const Tool_Run r = export_sound(wav, movie,
                                                "--audio-channels " + std::to_string(to) + " --audio-order " +
                                                    std::to_string(order));
                ASSERT_EQ(r.status, 0) << r.err;
                const auto planes = decoded_planes(movie, to);
                ASSERT_EQ(planes.size(), to);
                ASSERT_EQ(planes[0].size(), n);
                for (uint32_t p = 0; p < to; ++p) {
                    // The host channel at movie position p.
                    uint32_t k = p;
                    if (to == 6)
                        k = uint32_t(std::find(host_order, host_order + 6, orders[size_t(order)][p]) - host_order);
                    for (uint32_t c = 0; c < from; ++c)
                        EXPECT_NEAR(amplitude_at(planes[p], 0, n, tones[c], 48000),
                                    amplitude * host_mix_gain(from, to, k, c), 1e-4)
                            << "movie channel " << p << " (" << (to == 6 ? host_order[k] : "") << "), tone of channel "
                            << c;
                }
            }
        }
    }
    unlink(movie.c_str());
}

// A full-scale tone through a rate change: what the conversion adds at its
// aliases and images stays 90 dB below it.
TEST(Sound, ARateChangeKeepsAliasesAndImagesBelow90dB) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    struct Case {
        uint32_t from, to;
        double tone;                  // Hz, in the WAV
        bool kept;                    // below the lower rate's half: it passes at full scale
        std::vector<double> unwanted; // Hz, in the movie
    } const cases[] = {
        {44100, 48000, 15000, true, {48000 - (44100 - 15000)}},  // the alias at 18.9 kHz
        {48000, 44100, 23000, false, {44100 - 23000}},           // above the movie's half: removed
        {8000, 48000, 3000, true, {8000 - 3000, 8000 + 3000}},   // the first images
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tone << " Hz, " << c.from << " to " << c.to << " Hz");
        write_file(wav, tone_wav(c.from, 2, {c.tone}, 1.0));
        const Tool_Run r = export_sound(wav, movie, "--audio-rate " + std::to_string(c.to), 50);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto planes = decoded_planes(movie, 1);
        ASSERT_EQ(planes.size(), 1u);
        ASSERT_EQ(planes[0].size(), size_t(c.to) * 2);
        // One second from the middle: whole periods of every frequency asked.
        const size_t first = c.to / 2, n = c.to;
        if (c.kept) {
            EXPECT_NEAR(amplitude_at(planes[0], first, n, c.tone, c.to), 1.0, 0.001);
        }
        for (double f : c.unwanted) {
            const double db = 20 * std::log10(amplitude_at(planes[0], first, n, f, c.to) + 1e-30);
            EXPECT_LT(db, -90) << f << " Hz";
        }
    }
    unlink(movie.c_str());
}

// The integers of a mono WAV of bits, little-endian (8-bit offset binary),
// each left-justified in the bytes it fills (12 bits in 2, 20 in 3).
std::vector<uint8_t> integer_samples(uint32_t bits, const std::vector<int64_t>& codes) {
    const uint32_t bytes = (bits + 7) / 8;
    std::vector<uint8_t> out;
    for (int64_t k : codes) put_le(out, uint64_t(bits == 8 ? k + 128 : k) << (bytes * 8 - bits), int(bytes));
    return out;
}

// The movie's sound decoded by ffmpeg as signed integers of bits.
std::vector<int64_t> decoded_integers(const std::string& movie, uint32_t bits) {
    std::vector<uint8_t> bytes;
    if (!decode_raw(movie, "0:a:0", "s" + std::to_string(bits) + "le", bytes)) return {};
    const uint32_t size = bits / 8;
    std::vector<int64_t> codes(bytes.size() / size);
    for (size_t i = 0; i < codes.size(); ++i) {
        int64_t k = 0;
        for (uint32_t b = 0; b < size; ++b) k |= int64_t(bytes[i * size + b]) << (8 * b);
        if (k >= int64_t(1) << (bits - 1)) k -= int64_t(1) << bits;
        codes[i] = k;
    }
    return codes;
}

// Integer samples exported as integers at least as wide come back as the
// WAV's own codes, shifted to the wider format: every 16-bit and 12-bit
// code, the extremes of 8, 20 and 24 bits, and codes of 26 and 32 bits as
// far as the host's 32-bit float samples carry them (24 significant bits).
TEST(Sound, IntegerSamplesReachTheMovieUnchanged) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    std::vector<int64_t> every_s16, every_s12;
    for (int64_t k = -32768; k <= 32767; ++k) every_s16.push_back(k);
    for (int64_t k = -2048; k <= 2047; ++k) every_s12.push_back(k);
    std::vector<int64_t> s20_edges = {-524288, -524287, -1, 0, 1, 524286, 524287};
    const std::vector<int64_t> u8_edges = {-128, -127, -1, 0, 1, 126, 127};
    std::vector<int64_t> s24_edges = {-8388608, -8388607, -1, 0, 1, 8388606, 8388607};
    std::vector<int64_t> s32_exact = {INT32_MIN, INT32_MIN + 256, -16777215, -1, 0, 1, 16777215, 2147483392, INT32_MAX};
    const std::vector<int64_t> s26_exact = {-16777216, -16777215, -1, 0, 1, 16777215, 16777216};
    std::vector<int64_t> s32_random, s26_random = {-33554432, 33554429, 33554431};
    uint64_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        s24_edges.push_back(int64_t(state >> 40) - 8388608);
        s20_edges.push_back(int64_t(state >> 44) - 524288);
        s32_random.push_back(int64_t(uint32_t(state >> 32)) + INT32_MIN);
        s26_random.push_back(int64_t(state >> 38) - 33554432);
    }
    struct Case {
        uint32_t wav_bits;
        const std::vector<int64_t>& codes;
        uint32_t movie_bits;
        int64_t tolerance;  // 0: exact
    } const cases[] = {
        {16, every_s16, 16, 0}, {16, every_s16, 24, 0}, {16, every_s16, 32, 0}, {8, u8_edges, 16, 0},
        {8, u8_edges, 24, 0},   {8, u8_edges, 32, 0},   {24, s24_edges, 24, 0}, {24, s24_edges, 32, 0},
        {12, every_s12, 16, 0}, {12, every_s12, 24, 0}, {20, s20_edges, 24, 0}, {20, s20_edges, 32, 0},
        {32, s32_exact, 32, 0},
        {32, s32_random, 32, 64},  // half of a float's step at full scale
        {26, s26_exact, 32, 0},
        {26, s26_random, 32, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wav_bits << "-bit WAV as s" << c.movie_bits);
        write_file(wav, wav_bytes({"int", 1, uint16_t(c.wav_bits), false}, 1, 48000, integer_samples(c.wav_bits, c.codes)));
        const int frames = int(c.codes.size() / 1920) + 1;  // 1920 samples a frame at 25 fps
        const Tool_Run r = run_shell("ORVEL --quiet --size 16x16 --frames " + std::to_string(frames) +
                                     " --audio-format s" + std::to_string(c.movie_bits) + " --audio '" + wav + "' '" +
                                     movie + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int64_t> got = decoded_integers(movie, c.movie_bits);
        ASSERT_EQ(got.size(), size_t(frames) * 1920);
        const int shift = int(c.movie_bits - c.wav_bits);
        for (size_t i = 0; i < got.size(); ++i) {
            const int64_t expected = i < c.codes.size() ? c.codes[i] * (int64_t(1) << shift) : 0;
            if (c.tolerance == 0)
                ASSERT_EQ(got[i], expected) << "sample " << i << " of code " << (i < c.codes.size() ? c.codes[i] : 0);
            else
                ASSERT_LE(std::abs(got[i] - expected), c.tolerance) << "sample " << i;
        }
    }
    unlink(movie.c_str());
}

// Float samples become the nearest integer code, halves away from zero:
// (k + 0.5) / 2^15 is code k + 1 in 16 bits, -(k + 0.5) / 2^15 code -k - 1.
// A 64-bit float sample too, in 16 and 24 bits, where the nearest 32-bit
// float to one a quarter of a float's step short of a half-way point is that
// point, and would round to the next code.
TEST(Sound, FloatSamplesRoundToTheNearestCodeWithHalvesAwayFromZero) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    struct Case {
        const Wav_Format& kind;
        uint32_t bits;  // of the movie's codes
        std::vector<int64_t> codes;
    } const cases[] = {
        {kF32, 16, {0, 1, 2, 1000, 12345, 32766}},
        {kWavFormats[5], 16, {0, 1, 2, 1000, 12345, 29833, 32766}},
        {kWavFormats[5], 24, {0, 1, 2, 1000, 12345, 7637246, 8388606}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind.name << " as s" << c.bits);
        const double scale = std::ldexp(1.0, int(c.bits) - 1);
        // Each code's quarter and three quarters, its half-way point, and for
        // 64-bit samples a quarter of a float's step either side of it.
        std::vector<double> magnitudes;
        for (int64_t k : c.codes) {
            const double half = (double(k) + 0.5) / scale;
            magnitudes.insert(magnitudes.end(), {(double(k) + 0.25) / scale, half, (double(k) + 0.75) / scale});
            if (c.kind.bits == 64) {
                const float point = float(half);
                magnitudes.push_back(half - (point - std::nextafter(point, 0.0f)) / 4);
                magnitudes.push_back(half + (std::nextafter(point, 2.0f) - point) / 4);
            }
        }
        std::vector<uint8_t> samples;
        std::vector<int64_t> expected;
        for (double magnitude : magnitudes) {
            for (int sign : {1, -1}) {
                double v = sign * magnitude;
                if (c.kind.bits == 32) {
                    v = float(v);
                    put_le(samples, std::bit_cast<uint32_t>(float(v)), 4);
                } else {
                    put_le(samples, std::bit_cast<uint64_t>(v), 8);
                }
                expected.push_back(sign * int64_t(std::floor(std::fabs(v) * scale + 0.5)));
            }
        }
        write_file(wav, wav_bytes(c.kind, 1, 48000, samples));
        const Tool_Run r = run_shell("ORVEL --quiet --size 16x16 --frames 1 --audio-format s" + std::to_string(c.bits) +
                                     " --audio '" + wav + "' '" + movie + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int64_t> got = decoded_integers(movie, c.bits);
        ASSERT_GE(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << "sample " << i << ": " << std::hexfloat << (i % 2 ? -1 : 1) * magnitudes[i / 2];
    }
    unlink(movie.c_str());
}

// Without --audio-rate and --audio-channels the movie takes the WAV's rate
// and layout, or the nearest the exporter lists, in one line.
TEST(Sound, TheExportTakesTheWavsRateAndLayout) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    struct Case {
        uint32_t rate, channels;
        std::string options;
        uint32_t movie_rate, movie_channels;
        std::string line;  // empty: no line about the rate or layout
    } const cases[] = {
        {44100, 1, "", 44100, 1, ""},
        {96000, 6, "", 96000, 6, ""},
        {8000, 2, "", 8000, 2, ""},
        {22050, 2, "", 32000, 2, "is at 22050 Hz, which the exporter does not take: exporting at 32000 Hz"},
        {11025, 1, "", 16000, 1, "is at 11025 Hz, which the exporter does not take: exporting at 16000 Hz"},
        {192000, 1, "", 96000, 1, "is at 192000 Hz, which the exporter does not take: exporting at 96000 Hz"},
        {44100, 2, "--audio-rate 48000 --audio-channels 6", 48000, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels " << c.options);
        write_file(wav, tone_wav(c.rate, 0.12, std::vector<double>(c.channels, 440.0), 0.5));
        const Tool_Run r = export_sound(wav, movie, c.options, 3);
        ASSERT_EQ(r.status, 0) << r.err;
        auto fields = probe_stream(movie, "a:0");
        EXPECT_EQ(fields["sample_rate"], std::to_string(c.movie_rate));
        EXPECT_EQ(fields["channels"], std::to_string(c.movie_channels));
        if (c.line.empty()) {
            EXPECT_EQ(r.err.find("does not take"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("orvel-export: the WAV " + wav + " " + c.line + "\n"), std::string::npos) << r.err;
        }
    }
    unlink(movie.c_str());
}

// The same WAV from a pipe, with the sizes a streaming writer leaves or its
// true ones, and through every way of naming a pipe, makes the movie its
// file makes; here converted from 44.1 kHz, so that the resampler streams.
TEST(Sound, AWavFromAPipeMakesTheMovieOfItsFile) {
    const std::string wav = test_path("in.wav"), movie = test_path("file.mov"), piped = test_path("pipe.mov");
    const std::string options = " --size 16x16 --frames 10 --audio-rate 48000 --audio-channels 6 ";
    const std::vector<uint8_t> samples = wav_sample_bytes(kS16, 2, 44100 * 2 / 5);  // 0.4 s, the video's length
    write_file(wav, wav_bytes(kS16, 2, 44100, samples));
    const Tool_Run file = run_shell("ORVEL --quiet" + options + "--audio '" + wav + "' '" + movie + "'");
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string expected = read_file(movie);
    const struct {
        const char* name;
        Wav_Layout layout;
    } sizes[] = {{"true sizes", {}},
                 {"sizes 0xFFFFFFFF", streaming_sizes(0xFFFFFFFF)},
                 {"sizes 0", streaming_sizes(0)},
                 {"SoX's sizes on a pipe", sox_pipe_sizes()}};
    const char* const ways[] = {"ORVEL OPTIONS --audio 'WAV' 'OUT'", "cat 'WAV' | ORVEL OPTIONS --audio - 'OUT'",
                                "cat 'WAV' | ORVEL OPTIONS --audio /dev/stdin 'OUT'",
                                "ORVEL OPTIONS --audio <(cat 'WAV') 'OUT'"};
    for (const auto& size : sizes) {
        write_file(wav, wav_bytes(kS16, 2, 44100, samples, size.layout));
        for (const char* way : ways) {
            SCOPED_TRACE(std::string(size.name) + ": " + way);
            std::string command = way;
            const auto put = [&](const std::string& key, const std::string& value) {
                command.replace(command.find(key), key.size(), value);
            };
            put("ORVEL", "'" ORVEL_EXPORT_TOOL "' --quiet");
            put("OPTIONS", options);
            put("WAV", wav);
            put("OUT", piped);
            unlink(piped.c_str());
            const Tool_Run r = run_process({"/bin/bash", "-c", command});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find(" lasts "), std::string::npos) << "as long as the video: " << r.err;
            EXPECT_EQ(r.err.find("goes on"), std::string::npos) << "as long as the video: " << r.err;
            EXPECT_TRUE(read_file(piped) == expected) << "the movie differs from the file's";
        }
    }
    unlink(movie.c_str());
    unlink(piped.c_str());
}

// The read end of a pipe that holds bytes whole, its write end closed.
int pipe_holding(const std::vector<uint8_t>& bytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    fcntl(ends[1], F_SETPIPE_SZ, int(bytes.size()));
    const bool whole = write(ends[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(ends[1]);
    if (whole) return ends[0];
    close(ends[0]);
    return -1;
}

// A WAV shorter than the video ends in silence, a longer one is cut at the
// video's end, each in one line: a file's before the export, a stream's
// once the export has read it, and one that runs on without end as going on
// past the video. SoX's sizes on a pipe pass the end of its input: one more
// line says where the samples end.
TEST(Sound, AWavShorterOrLongerThanTheVideoIsSaidInOneLine) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    const std::string shorter = "lasts 0.3 s (13230 samples at 44100 Hz), less than the video's 0.4 s: its sound is "
                                "padded with silence to the video's end";
    const std::string longer = "lasts 0.5 s (22050 samples at 44100 Hz), more than the video's 0.4 s: its sound is cut "
                               "at the video's end";
    const std::string sox = "warning: NAME: its data size 2147479552 passes the end of its input, which holds ";
    enum Way { File, Pipe, Sox_File, Sox_Pipe, Endless };  // a pipe with streaming sizes; SoX's; zeros without end
    struct Case {
        double seconds;  // the video's are 0.4
        Way way;
        std::vector<std::string> lines;  // NAME: the WAV as the lines name it
    } const cases[] = {
        {0.3, File, {"warning: NAME " + shorter}},
        {0.5, File, {"warning: NAME " + longer}},
        {0.4, File, {}},
        {1.0 / 44100, File,
         {"warning: NAME lasts 2.26757e-05 s (1 sample at 44100 Hz), less than the video's 0.4 s: its sound is padded with "
          "silence to the video's end"}},
        {0.3, Pipe, {"warning: NAME " + shorter}},
        {0.5, Pipe, {"warning: NAME " + longer}},
        {0.4, Pipe, {}},
        {0.3, Sox_File, {sox + "52920 bytes of samples: 13230 samples are read", "warning: NAME " + shorter}},
        {0.5, Sox_File, {sox + "88200 bytes of samples: 22050 samples are read", "warning: NAME " + longer}},
        {0.3, Sox_Pipe, {sox + "52920 bytes of samples: 13230 samples are read", "warning: NAME " + shorter}},
        {0.5, Sox_Pipe, {sox + "88200 bytes of samples: 22050 samples are read", "warning: NAME " + longer}},
        // A writer that never ends: the stream is kept only as far as the export needs.
        {0.5, Endless, {"warning: NAME goes on past the video's 0.4 s: its sound is cut at the video's end"}},
    };
    for (const Case& c : cases) {
        const bool stream = c.way == Pipe || c.way == Sox_Pipe || c.way == Endless;
        SCOPED_TRACE(testing::Message() << c.seconds << " s, way " << int(c.way));
        const Wav_Layout layout = c.way == Sox_File || c.way == Sox_Pipe ? sox_pipe_sizes()
                                  : stream                               ? streaming_sizes(0xFFFFFFFF)
                                                                         : Wav_Layout{};
        const std::vector<uint8_t> bytes = tone_wav(44100, c.seconds, {1000}, 0.5, layout);
        write_file(wav, bytes);
        const std::string name = stream ? "the WAV on standard input" : "the WAV " + wav;
        const std::string tool = "'" ORVEL_EXPORT_TOOL "' --quiet --size 16x16 --frames 10 --audio-format f32 --audio ";
        // A pipe whose writer has sent all and gone before the export reads
        // it, so that its end has come by the time its length is said.
        Tool_Options options;
        if (c.way == Pipe || c.way == Sox_Pipe) {
            options.standard_input = pipe_holding(bytes);
            ASSERT_GE(options.standard_input, 0) << "no pipe holds the WAV";
        }
        const std::string command = c.way == Endless ? "{ cat '" + wav + "'; cat /dev/zero; } | " + tool + "-"
                                    : stream         ? tool + "-"
                                                     : tool + "'" + wav + "'";
        const Tool_Run r = run_process({"/bin/sh", "-c", command + " '" + movie + "'"}, options);
        if (options.standard_input >= 0) close(options.standard_input);
        ASSERT_EQ(r.status, 0) << r.err;
        for (std::string line : c.lines) {
            line.replace(line.find("NAME"), 4, name);
            EXPECT_NE(r.err.find("orvel-export: " + line + "\n"), std::string::npos) << r.err;
        }
        EXPECT_EQ(size_t(std::count(r.err.begin(), r.err.end(), '\n')), c.lines.size()) << r.err;
        const auto planes = decoded_planes(movie, 1);
        ASSERT_EQ(planes.size(), 1u);
        ASSERT_EQ(planes[0].size(), 17640u) << "the sound lasts as long as the video";
        const size_t end = std::min<size_t>(17640, size_t(std::lround(44100 * c.seconds)));
        if (end >= 4410) {
            EXPECT_NEAR(amplitude_at(planes[0], 0, 4410, 1000, 44100), 0.5, 1e-4);
        }
        for (size_t i = end; i < 17640; ++i) ASSERT_EQ(planes[0][i], 0.0f) << "sample " << i;
    }
    unlink(movie.c_str());
}

// A WAV's bytes with a chunk appended and its RIFF size set again.
std::vector<uint8_t> with_chunk(std::vector<uint8_t> bytes, const char* id, const std::vector<uint8_t>& body) {
    bytes.insert(bytes.end(), id, id + 4);
    put_le(bytes, body.size(), 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() & 1) bytes.push_back(0);
    patch_le(bytes, 4, bytes.size() - 8, 4);
    return bytes;
}

// Runs the shell command with standard input from a pipe whose writer sends
// bytes and then keeps it open until the command has ended, as a writer that
// has more to send may.
Tool_Run run_beside_an_open_writer(const std::string& command, const std::vector<uint8_t>& bytes) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    signal(SIGPIPE, SIG_IGN);  // the writer's write fails once the command has gone
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        write_all(ends[1], bytes.data(), bytes.size());
        while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        close(ends[1]);
    });
    Tool_Options options;
    options.standard_input = ends[0];
    options.on_start = [&](pid_t) { close(ends[0]); };  // the command holds the only read end
    const Tool_Run r = run_process({"/bin/sh", "-c", command}, options);
    ended = true;
    writer.join();
    signal(SIGPIPE, SIG_DFL);
    return r;
}

// Each header field that cannot be played, and a layout the host does not
// map, is refused with its field: a file's before the export, a pipe's
// (which the rows marked both also run, with the same bytes) once its bytes
// show it, and for the rows marked so by a writer that keeps its pipe open
// after them too. A file that was at the output path keeps its bytes, and
// none is created where there was none.
TEST(Sound, BadHeadersAreRefusedBeforeAnythingIsWritten) {
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    const std::vector<uint8_t> stereo = wav_bytes(kS16, 2, 48000, wav_sample_bytes(kS16, 2, 4800));
    const std::vector<uint8_t> extensible = wav_bytes(kWavFormats[6], 2, 48000, wav_sample_bytes(kS16, 2, 4800));
    const auto patched = [](std::vector<uint8_t> bytes, size_t offset, uint64_t v, int size) {
        patch_le(bytes, offset, v, size);
        return bytes;
    };
    const auto cut = [](const std::vector<uint8_t>& bytes, size_t n) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(n));
    };
    const Wav_Layout streamed = streaming_sizes(0xFFFFFFFF);
    Wav_Layout padded_junk;
    padded_junk.chunk_before_fmt = true;
    // The odd-sized chunk before fmt without its pad byte.
    std::vector<uint8_t> unpadded = wav_bytes(kS16, 2, 48000, wav_sample_bytes(kS16, 2, 4800), padded_junk);
    unpadded.erase(unpadded.begin() + 23);
    patch_le(unpadded, 4, unpadded.size() - 8, 4);
    // A chunk of one byte before fmt without its pad byte.
    std::vector<uint8_t> one_byte = stereo;
    one_byte.insert(one_byte.begin() + 12, {'j', 'u', 'n', 'k', 1, 0, 0, 0, 0x42});
    patch_le(one_byte, 4, one_byte.size() - 8, 4);
    // Two fmt chunks before the samples.
    std::vector<uint8_t> two_formats = stereo;
    two_formats.insert(two_formats.begin() + 36, stereo.begin() + 12, stereo.begin() + 36);
    patch_le(two_formats, 4, two_formats.size() - 8, 4);
    std::vector<uint8_t> mono_96k(stereo.begin() + 20, stereo.begin() + 36);
    patch_le(mono_96k, 2, 1, 2);
    patch_le(mono_96k, 4, 96000, 4);
    std::vector<uint8_t> junk_guid = extensible;
    std::fill(junk_guid.begin() + 46, junk_guid.begin() + 60, 0x11);
    // The GUID of PCM but for one byte of the 14 after its code.
    const std::vector<uint8_t> guid_first = patched(extensible, 46, 1, 1), guid_last = patched(extensible, 59, 0x72, 1);
    // The RIFF size does not bound the chunks that are checked.
    const auto riff_size = [&](std::vector<uint8_t> bytes, uint32_t size) { return patched(bytes, 4, size, 4); };
    std::vector<uint8_t> short_extensible = cut(extensible, 46);
    patch_le(short_extensible, 16, 26, 4);
    short_extensible = with_chunk(short_extensible, "data", wav_sample_bytes(kS16, 2, 100));
    // An odd number of 8-bit samples without the pad byte after them, then a second data chunk.
    std::vector<uint8_t> unpadded_samples = wav_bytes(kWavFormats[0], 1, 48000, wav_sample_bytes(kWavFormats[0], 1, 4801));
    unpadded_samples.pop_back();
    unpadded_samples = with_chunk(unpadded_samples, "data", {1, 2});
    // Data size 0, then metadata that ends where the export's reading does
    // (2 s and 98304 frames of stereo s16: 777260 bytes), or runs past it.
    const std::vector<uint8_t> empty = wav_bytes(kS16, 2, 48000, {});
    const auto metadata = [](size_t n) { return std::vector<uint8_t>(n, 0x40); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string command;  // IN and OUT stand for the paths; empty: from the file and from a pipe alike
        int status;
        std::string message;  // IN stands for the WAV's path, NAME for it or standard input
        bool open_writer = false;  // also from a pipe whose writer stays open after the bytes
    } const cases[] = {
        {"block align", patched(stereo, kWavBlockAlign, 6, 2), "ORVEL --audio IN OUT", 1,
         "WAV: IN: block align 6 is not channels x bytes per sample (2 x 2 = 4)"},
        {"block align, from a pipe", patched(stereo, kWavBlockAlign, 6, 2), "cat IN | ORVEL --audio - OUT", 1,
         "WAV: standard input: block align 6 is not channels x bytes per sample (2 x 2 = 4)"},
        // With the export's rate and layout given, a stream's header is read as the export asks for the sound.
        {"block align, from a pipe, at the export's rate and layout", patched(stereo, kWavBlockAlign, 6, 2),
         "cat IN | ORVEL --audio-rate 48000 --audio-channels 2 --audio - OUT", 1,
         "WAV: standard input: block align 6 is not channels x bytes per sample (2 x 2 = 4); the export failed"},
        {"4 channels from a pipe, at the export's rate and layout",
         wav_bytes(kS16, 4, 48000, wav_sample_bytes(kS16, 4, 4800)),
         "cat IN | ORVEL --audio-rate 48000 --audio-channels 2 --audio - OUT", 1,
         "WAV: standard input: 4 channels cannot be exported as stereo: the host maps mono, stereo and 5.1 to one "
         "another; the export failed"},
        {"channel count", patched(stereo, kWavChannels, 65535, 2), "ORVEL --audio IN OUT", 1,
         "WAV: IN: channel count 65535 above what the format holds"},
        {"4 channels", wav_bytes(kS16, 4, 48000, wav_sample_bytes(kS16, 4, 4800)), "ORVEL --audio IN OUT", 1,
         "WAV: IN: 4 channels cannot be exported as 5.1: the host maps mono, stereo and 5.1 to one another"},
        {"4 channels as mono", wav_bytes(kS16, 4, 48000, wav_sample_bytes(kS16, 4, 4800)),
         "ORVEL --audio-channels 1 --audio IN OUT", 1, "WAV: IN: 4 channels cannot be exported as mono"},
        {"sound and pictures on standard input", stereo, "cat IN | ORVEL --frames 3 --video - --audio - OUT", 2,
         "--video - and --audio -: only one of them can be read from standard input"},
        // One reading by every way in.
        {"a second data chunk", with_chunk(stereo, "data", {1, 2, 3, 4}), "", 1,
         "WAV: NAME: a second data chunk at byte 19244, after the samples at byte 44: a WAV has one"},
        {"a second data chunk past a RIFF size of 4", riff_size(with_chunk(stereo, "data", {1, 2, 3, 4}), 4), "", 1,
         "WAV: NAME: a second data chunk at byte 19244, after the samples at byte 44: a WAV has one"},
        {"a second fmt chunk past a RIFF size of 100", riff_size(with_chunk(stereo, "fmt ", mono_96k), 100), "", 1,
         "WAV: NAME: a second fmt chunk at byte 19244, after the samples at byte 44: a WAV has one"},
        {"a second fmt chunk after the samples", with_chunk(stereo, "fmt ", mono_96k), "", 1,
         "WAV: NAME: a second fmt chunk at byte 19244, after the samples at byte 44: a WAV has one"},
        {"a second data chunk after odd-sized samples without their pad byte", unpadded_samples, "", 1,
         "WAV: NAME: a second data chunk at byte 4845, after the samples at byte 44: a WAV has one"},
        {"two fmt chunks", two_formats, "", 1, "WAV: NAME: a second fmt chunk at byte 36, after the one at byte 12"},
        {"data size 0 and metadata", wav_bytes(kS16, 2, 48000, {}, {false, true, 0}), "", 1,
         "WAV: NAME holds no sample to play"},
        {"data size 0 and metadata to where the export's reading ends", with_chunk(empty, "LIST", metadata(777208)),
         "", 1, "WAV: NAME holds no sample to play", true},
        {"data size 0 and metadata past where the export's reading ends", with_chunk(empty, "LIST", metadata(2000000)),
         "", 1, "WAV: NAME holds no sample to play", true},
        {"data size 0, then the samples in a second data chunk",
         with_chunk(wav_bytes(kS16, 2, 48000, {}), "data", wav_sample_bytes(kS16, 2, 4800)), "", 1,
         "WAV: NAME: a second data chunk at byte 44, after the samples at byte 44: a WAV has one"},
        {"streaming sizes and no sample", cut(wav_bytes(kS16, 2, 48000, {1, 2, 3, 4}, streamed), 44), "", 1,
         "WAV: NAME holds no sample to play"},
        {"less than a sample frame to the end", cut(wav_bytes(kS16, 2, 48000, {1, 2, 3, 4}, streamed), 46), "", 1,
         "WAV: NAME holds no sample to play"},
        {"a sub-format that is no GUID of PCM", junk_guid, "", 1,
         "WAV: NAME has no PCM or float samples this host reads (sub-format 11110001-1111-1111-1111-111111111111)"},
        {"PCM's sub-format but for its first byte after the code", guid_first, "", 1,
         "WAV: NAME has no PCM or float samples this host reads (sub-format 00010001-0000-0010-8000-00AA00389B71)"},
        {"PCM's sub-format but for its last byte", guid_last, "", 1,
         "WAV: NAME has no PCM or float samples this host reads (sub-format 00000001-0000-0010-8000-00AA00389B72)"},
        {"an extensible fmt cut short of its sub-format", short_extensible, "", 1,
         "WAV: NAME: its extensible fmt chunk of 26 bytes is shorter than the 40 that hold its sub-format"},
        {"an extension too short for a sub-format", patched(extensible, 36, 10, 2), "", 1,
         "WAV: NAME: its extensible fmt chunk gives 10 bytes of extension, fewer than the 22 that hold its sub-format"},
        {"an extension that passes its fmt chunk", patched(extensible, 36, 23, 2), "", 1,
         "WAV: NAME: its extensible fmt chunk of 40 bytes gives 23 bytes of extension, more than the 22 that follow "
         "its size"},
        {"valid bits above the sample size", patched(extensible, 38, 20, 2), "", 1,
         "WAV: NAME: valid bits 20 above the 16 bits of its samples"},
        {"a rate of 1 Hz", patched(stereo, kWavRate, 1, 4), "", 1,
         "WAV: NAME: sample rate 1 Hz, outside the 1000 to 768000 Hz the host reads"},
        {"a rate of 4294967295 Hz", patched(stereo, kWavRate, 4294967295u, 4), "", 1,
         "WAV: NAME: sample rate 4294967295 Hz, outside the 1000 to 768000 Hz the host reads"},
        {"the input ends inside the fmt chunk", cut(stereo, 30), "", 1,
         "WAV: NAME ends at byte 30, inside its 'fmt ' chunk of 16 bytes at byte 12"},
        {"a fmt size past the end", patched(stereo, 16, 0x7FFFFFFF, 4), "", 1,
         "WAV: NAME ends at byte 19244, inside its 'fmt ' chunk of 2147483647 bytes at byte 12"},
        {"an odd-sized chunk without its pad byte", unpadded, "", 1,
         "WAV: NAME: its 'junk' chunk of 3 bytes at byte 12 lacks the pad byte that follows a chunk of odd size"},
        {"a chunk of one byte without its pad byte", one_byte, "", 1,
         "WAV: NAME: its 'junk' chunk of 1 byte at byte 12 lacks the pad byte that follows a chunk of odd size"},
    };
    const auto put = [](std::string& text, const std::string& key, const std::string& value) {
        const size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), value);
    };
    for (const Case& c : cases) {
        write_file(wav, c.bytes);
        std::vector<std::string> commands = c.command.empty() ? std::vector<std::string>{"ORVEL --audio IN OUT",
                                                                                          "cat IN | ORVEL --audio - OUT"}
                                                               : std::vector<std::string>{c.command};
        const std::string beside_the_writer = "ORVEL --audio - OUT";
        if (c.open_writer) commands.push_back(beside_the_writer);
        for (std::string command : commands) {
            const bool piped = command.find("--audio -") != std::string::npos;
            const bool open_writer = command == beside_the_writer;
            SCOPED_TRACE(std::string(c.name) + ": " + command);
            std::string message = c.message;
            put(command, "IN", "'" + wav + "'");
            put(command, "OUT", "'" + movie + "'");
            put(command, "ORVEL", "'" ORVEL_EXPORT_TOOL "' --size 16x16");
            put(message, "IN", wav);
            put(message, "NAME", piped ? "standard input" : wav);
            for (bool existed : {false, true}) {
                if (existed)
                    write_file(movie, std::string("a movie that was here"));
                else
                    unlink(movie.c_str());
                const Tool_Run r = open_writer ? run_beside_an_open_writer(command, c.bytes) : run_shell(command);
                EXPECT_EQ(r.status, c.status) << r.err;
                EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("padded"), std::string::npos) << "only the failure is said: " << r.err;
                if (existed)
                    EXPECT_EQ(read_file(movie), "a movie that was here");
                else
                    EXPECT_FALSE(path_exists(movie));
            }
        }
    }
    unlink(movie.c_str());
}

// Of a WAV the export reads the header, the samples it plays and 98304
// frames more, where the resampler reads ahead, and nothing further, by a
// file and a pipe alike: a second data chunk after 4 s of samples is not
// seen by an export of 0.2 s, which makes the same movie both ways, and is
// refused by one of 4 s; nor is one after samples that end inside the part
// read, past a chunk that crosses its end. After the samples only a second
// fmt or data chunk is looked for: a chunk there cut short by the input's end
// is taken.
TEST(Sound, NothingPastWhatTheExportReadsIsRead) {
    const std::string wav = test_path("in.wav"), movie = test_path("file.mov"), piped = test_path("pipe.mov");
    const std::vector<uint8_t> long_samples = wav_bytes(kS16, 2, 48000, wav_sample_bytes(kS16, 2, 4 * 48000)),
                               short_samples = wav_bytes(kS16, 2, 48000, wav_sample_bytes(kS16, 2, 4800));
    // Of 0.2 s the export reads 431660 bytes; the LIST chunk runs from byte 19244 to 519252.
    const std::vector<uint8_t> crossing =
        with_chunk(with_chunk(short_samples, "LIST", std::vector<uint8_t>(500000, 0x40)), "data", {1, 2, 3, 4});
    std::vector<uint8_t> cut_short = with_chunk(short_samples, "LIST", std::vector<uint8_t>(1000, 0x40));
    cut_short.resize(cut_short.size() - 500);
    struct Case {
        const char* name;
        const std::vector<uint8_t> bytes;
        const char* frames;
        std::string refusal;  // after the WAV's name; empty: the movies of both ways are one
    } const cases[] = {
        {"a second data chunk after 4 s of samples", with_chunk(long_samples, "data", {1, 2, 3, 4}), "5", ""},
        {"a second data chunk after 4 s of samples", with_chunk(long_samples, "data", {1, 2, 3, 4}), "100",
         ": a second data chunk at byte 768044, after the samples at byte 44"},
        {"a second data chunk after a chunk that crosses the end of the part read", crossing, "5", ""},
        {"a chunk after the samples cut short", cut_short, "5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", --frames " + c.frames);
        write_file(wav, c.bytes);
        const std::string options = std::string("ORVEL --quiet --size 16x16 --frames ") + c.frames + " --audio ";
        const Tool_Run file = run_shell(options + "'" + wav + "' '" + movie + "'");
        const Tool_Run pipe = run_shell("cat '" + wav + "' | " + options + "- '" + piped + "'");
        if (c.refusal.empty()) {
            ASSERT_EQ(file.status, 0) << file.err;
            ASSERT_EQ(pipe.status, 0) << pipe.err;
            EXPECT_TRUE(read_file(piped) == read_file(movie)) << "the movie differs from the file's";
        } else {
            EXPECT_EQ(file.status, 1);
            EXPECT_NE(file.err.find("WAV: " + wav + c.refusal), std::string::npos) << file.err;
            EXPECT_EQ(pipe.status, 1);
            EXPECT_NE(pipe.err.find("WAV: standard input" + c.refusal), std::string::npos) << pipe.err;
            EXPECT_FALSE(path_exists(movie) || path_exists(piped));
        }
        unlink(movie.c_str());
        unlink(piped.c_str());
    }
}

// Fields the host does not use that disagree with the rest, and a data size
// past the input's end, get one warning each, by every way in, and the
// export goes on.
TEST(Sound, FieldsThatDisagreeAndAreIgnoredAreWarnedOnce) {
    const std::string wav = test_path("in.wav"), movie = test_path("out.mov");
    std::vector<uint8_t> extensible = wav_bytes(kWavFormats[6], 2, 48000, wav_sample_bytes(kS16, 2, 4800));
    std::vector<uint8_t> byte_rate = extensible, mask = extensible;
    patch_le(byte_rate, 28, 1000, 4);
    patch_le(mask, 40, 0x3F, 4);
    Wav_Layout long_data;
    long_data.data_size_delta = 2;
    const std::vector<uint8_t> stereo = wav_bytes(kS16, 2, 48000, wav_sample_bytes(kS16, 2, 4800), long_data);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string warning;  // NAME: the WAV's path or standard input
    } const cases[] = {
        {"byte rate", byte_rate,
         "warning: the WAV NAME: its byte rate 1000 is not sample rate x block align (48000 x 4 = 192000); it is "
         "ignored"},
        {"channel mask", mask, "warning: the WAV NAME: its channel mask names 6 channels for its 2; the channels are "
                               "taken by position"},
        {"data size past the end", stereo,
         "warning: the WAV NAME: its data size 19202 passes the end of its input, which holds 19200 bytes of samples: "
         "4800 samples are read"},
        {"samples cut inside a sample frame", {stereo.begin(), stereo.begin() + 1002},
         "warning: the WAV NAME: its data size 19202 passes the end of its input, which holds 958 bytes of samples: "
         "239 samples are read, and the 2 bytes of a partial last sample dropped"},
    };
    for (const Case& c : cases) {
        write_file(wav, c.bytes);
        for (bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (piped ? " from a pipe" : ""));
            const Tool_Run r = run_shell(piped ? "cat '" + wav + "' | ORVEL --size 16x16 --frames 5 --audio - '" + movie + "'"
                                               : "ORVEL --size 16x16 --frames 5 --audio '" + wav + "' '" + movie + "'");
            EXPECT_EQ(r.status, 0) << r.err;
            std::string warning = c.warning;
            warning.replace(warning.find("NAME"), 4, piped ? "on standard input" : wav);
            const size_t at = r.err.find("orvel-export: " + warning + "\n");
            ASSERT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(warning, at + 14 + warning.size()), std::string::npos) << "warned twice: " << r.err;
        }
    }
    unlink(movie.c_str());
}

// Float samples that are not numbers are read as 0, infinite ones as 1 or
// -1 and finite ones beyond 65536 as that bound, before mixing and
// converting, so that no sample of the movie is a non-number and a rate
// change does not spread them; one line counts those within the video's
// length, however the WAV is read.
TEST(Sound, SamplesThatAreNoNumbersAreReadAsNumbers) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string wav = test_path("in.wav"), numbers = test_path("numbers.wav"), movie = test_path("out.mov"),
                      expected = test_path("expected.mov");
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<std::pair<size_t, float>> large = {{30000, 1e37f}, {30001, 2e38f}, {30002, 3e38f}, {30003, -3e38f}};
    for (size_t i = 20000; i < 20400; ++i) large.push_back({i, 1e36f});
    struct Case {
        const char* name;
        uint32_t channels, rate;
        size_t frames;
        std::vector<std::pair<size_t, float>> odd;  // at interleaved sample positions
        std::vector<std::string> options;           // each run, with --frames 5 (0.2 s)
        std::string line;
    } const cases[] = {
        // The last past the video's end: neither read there nor read ahead by a rate change, it is not counted.
        {"not numbers and infinities", 1, 48000, 12000,
         {{100, nan}, {2000, nan}, {5000, nan}, {7000, inf}, {8000, -inf}, {10000, nan}},
         {"--audio-rate 48000 --audio-format f32", "--audio-rate 48000 --audio-format s16",
          "--audio-rate 44100 --audio-format f32", "--audio-rate 44100 --audio-format s16"},
         "holds 3 samples that are not a number, read as 0, and 2 infinite samples, read as 1 or -1 by their sign"},
        {"large finite samples through a rate change", 1, 44100, 44100, large,
         {"--audio-rate 48000 --audio-format f32 --frames 25"},
         "holds 404 samples of a magnitude above 65536, read as 65536 or -65536 by their sign"},
        {"large finite samples in a mix", 6, 48000, 9600, {{600, 3e38f}, {602, 3e38f}},
         {"--audio-channels 2 --audio-format f32"},
         "holds 2 samples of a magnitude above 65536, read as 65536 or -65536 by their sign"},
    };
    for (const Case& c : cases) {
        // The WAV, and the same with the numbers the host reads in the odd samples' places.
        std::vector<uint8_t> samples(c.frames * c.channels * 4), replaced(samples.size());
        for (size_t i = 0; i < c.frames * c.channels; ++i) {
            float v = 0.25f * float(std::sin(2 * M_PI * 1000.0 * double(i / c.channels) / c.rate)), number = v;
            for (const auto& [at, value] : c.odd)
                if (i == at)
                    v = value, number = std::isnan(value)   ? 0.0f
                                        : std::isinf(value) ? std::copysign(1.0f, value)
                                                            : std::copysign(std::min(std::fabs(value), 65536.0f), value);
            memcpy(&samples[i * 4], &v, 4);
            memcpy(&replaced[i * 4], &number, 4);
        }
        write_file(wav, wav_bytes(kF32, c.channels, c.rate, samples));
        write_file(numbers, wav_bytes(kF32, c.channels, c.rate, replaced));
        for (const std::string& option : c.options) {
            SCOPED_TRACE(std::string(c.name) + ": " + option);
            std::string command = "ORVEL --quiet --size 16x16 " + option;
            if (option.find("--frames") == std::string::npos) command += " --frames 5";
            command += " --audio '";
            const Tool_Run r = run_shell(command + wav + "' '" + movie + "'");
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string warning = "orvel-export: warning: the WAV " + wav + " " + c.line + "\n";
            EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
            // Said once; the only other line says that the WAV lasts longer than the video.
            EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "warned twice: " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), r.err.find(" lasts ") == std::string::npos ? 1 : 2)
                << r.err;
            ASSERT_EQ(run_shell(command + numbers + "' '" + expected + "'").status, 0);
            const uint32_t out_channels = c.channels == 6 ? 2 : 1;
            const auto planes = decoded_planes(movie, out_channels), wanted = decoded_planes(expected, out_channels);
            ASSERT_EQ(planes.size(), out_channels);
            ASSERT_FALSE(planes[0].empty());
            for (const std::vector<float>& plane : planes)
                for (size_t i = 0; i < plane.size(); ++i) ASSERT_TRUE(std::isfinite(plane[i])) << "sample " << i;
            EXPECT_TRUE(planes == wanted) << "the movie differs from that of the WAV with numbers in their place";
        }
    }
    unlink(expected.c_str());
    unlink(movie.c_str());
}

}  // namespace
