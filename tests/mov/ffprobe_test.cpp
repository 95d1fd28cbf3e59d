// The matrix's movies as an independent reader sees them: ffprobe for the
// container's account of every stream, ffmpeg for the audio decoded back
// bit for bit. Skipped when the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>

#include "movie_cases.h"

namespace movtest {
namespace {

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

using Stream = std::map<std::string, std::string>;

// "streams.stream.N.key=value" lines, quotes removed.
std::vector<Stream> probe_streams(const std::string& path) {
    const std::string out = run("ffprobe -v error -show_streams -of flat '" + path + "'");
    std::vector<Stream> streams;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos) eol = out.size();
        const std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        const std::string prefix = "streams.stream.";
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t dot = line.find('.', prefix.size()), eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos) continue;
        const size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        if (streams.size() <= index) streams.resize(index + 1);
        streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
    }
    return streams;
}

std::string reduced(const Mov_Frame_Rate& r) {
    const uint32_t g = std::gcd(r.numerator, r.denominator);
    return std::to_string(r.numerator / g) + "/" + std::to_string(r.denominator / g);
}

// Non-drop timecode of the start frame at the track's nominal frame count.
std::string timecode_text(const Movie_Case& c) {
    const uint32_t n = c.written_rate.numerator, d = c.written_rate.denominator;
    const uint32_t fps = d == 1 ? n : n / 1000;
    const uint32_t f = c.timecode_start;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", f / (fps * 3600), f / (fps * 60) % 60, f / fps % 60,
                  f % fps);
    return text;
}

struct Pcm_Reading {
    const char* codec;   // what ffprobe names the track's codec
    const char* format;  // raw output format of ffmpeg for the same samples
};

Pcm_Reading pcm_reading(const Movie_Case& c) {
    if (c.audio.is_float) return {"pcm_f32le", "f32le"};
    if (c.audio.bits == 8) return {"pcm_u8", "u8"};
    if (c.audio.bits == 16) return {"pcm_s16le", "s16le"};
    if (c.audio.bits == 24) return {"pcm_s24le", "s24le"};
    return {"pcm_s32le", "s32le"};
}

// The movie's first audio track decoded by ffmpeg into raw samples.
std::vector<uint8_t> decode_audio(const std::string& path, const Pcm_Reading& as) {
    const std::string raw = path + "." + as.format;
    run("ffmpeg -v error -nostdin -y -i '" + path + "' -map 0:a:0 -c:a " + as.codec + " -f " + as.format + " '" + raw +
        "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    return decoded;
}

// The layout a reader can name: mono and stereo carry a layout only in
// version 2 descriptions (above 48 kHz), where mono's label has no name in
// the reader; of the six-channel orders only L R C Lfe Ls Rs is its "5.1".
std::string expected_layout(const Movie_Case& c) {
    if (c.channels == 2 && c.sample_rate > 48000) return "stereo";
    if (c.channels == 6 && c.layout_code != 2 && c.layout_code != 3) return "5.1";
    return "unknown";
}

class Movie_Read_By_Ffprobe : public testing::TestWithParam<Movie_Case> {};

TEST_P(Movie_Read_By_Ffprobe, streams_and_audio_match) {
    if (!have_tool("ffprobe") || !have_tool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const Movie_Case& c = GetParam();
    const std::string path = temp_path(c.name() + ".mov");
    testing::internal::CaptureStdout();
    write_movie(c, path);
    testing::internal::GetCapturedStdout();

    const std::vector<Stream> streams = probe_streams(path);
    ASSERT_EQ(streams.size(), 1u + c.has_audio() + c.timecode_track());
    Stream video = streams[0];
    EXPECT_EQ(video["codec_type"], "video");
    EXPECT_EQ(video["codec_tag_string"], c.sample_code);
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "180");
    EXPECT_EQ(video["nb_frames"], std::to_string(c.frames));
    EXPECT_EQ(video["r_frame_rate"], reduced(c.written_rate));
    EXPECT_EQ(video["avg_frame_rate"], reduced(c.written_rate));

    if (c.has_audio()) {
        Stream audio = streams[1];
        EXPECT_EQ(audio["codec_type"], "audio");
        EXPECT_EQ(audio["codec_name"], pcm_reading(c).codec);
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.sample_rate));
        EXPECT_EQ(audio["channels"], std::to_string(c.channels));
        EXPECT_EQ(audio["duration_ts"], std::to_string(c.expected_audio_samples()));
        EXPECT_EQ(audio["channel_layout"], expected_layout(c));

        const std::vector<uint8_t> decoded = decode_audio(path, pcm_reading(c));
        const std::vector<uint8_t> expected = expected_track_audio(c);
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected) << "decoded audio differs from what was delivered";
        if (c.audio.bits == 8) {
            // As signed 16-bit samples: the silence 0x80 plays as 0, every
            // byte b as (b - 0x80) * 256.
            const std::vector<uint8_t> wide = decode_audio(path, {"pcm_s16le", "s16le"});
            ASSERT_EQ(wide.size(), 2 * expected.size());
            size_t differing = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                differing += int16_t(wide[2 * i] | wide[2 * i + 1] << 8) != (int(expected[i]) - 0x80) * 256;
            EXPECT_EQ(differing, 0u) << "8-bit samples that do not play as delivered";
        }
    }

    if (c.timecode_track()) {
        Stream timecode = streams.back();
        EXPECT_EQ(timecode["codec_tag_string"], "tmcd");
        EXPECT_EQ(timecode["tags.timecode"], timecode_text(c));
        EXPECT_EQ(video["tags.timecode"], timecode_text(c));
    } else {
        for (const Stream& s : streams) EXPECT_EQ(s.count("tags.timecode"), 0u);
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sampled_Matrix, Movie_Read_By_Ffprobe, testing::ValuesIn(ffprobe_subset()),
                         [](const testing::TestParamInfo<Movie_Case>& info) { return info.param.name(); });

}  // namespace
}  // namespace movtest
