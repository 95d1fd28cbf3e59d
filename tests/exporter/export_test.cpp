// Whole exports through the stand-in host: every video sample decodes to the
// texture a direct encode of the same rendered frame gives, in order;
// threaded and unthreaded exports give the same file; ffprobe and ffmpeg
// read the movie and its pixels and sound.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "dxt_enc.h"
#include "ffmpeg_reader.h"
#include "hap_frame.h"
#include "hap_walker.h"
#include "host_fixture.h"
#include "movie_walker.h"

namespace {

// Indexed directly by the codec's list value, which starts at 1, so slot 0 is a filler. These
// three tables and the one in expected_encoding have to keep the same order.
const char* const kCodecNames[] = {"", "hap", "hapa", "hapq", "hapqa", "alpha-luma", "alpha", "hapr", "hapra"};
// Values 5 and 6 share one code, as do 7 and 8, so the sample type alone cannot tell such a pair
// apart; the comparison with a direct encode does.
const char* const kSampleCodes[] = {"", "Hap1", "Hap5", "HapY", "HapM", "HapA", "HapA", "Hap7", "Hap7"};
// The format nibbles of each codec's texture sections, in frame order.
const std::vector<uint8_t> kTextureNibbles[] = {{}, {0xB}, {0xE}, {0xF}, {0xF, 0x1}, {0x1}, {0x1}, {0xC}, {0xC}};

// The case tables fill this by position: {1, 8, 64, 64, 4, 1} is codec 1 with 8 chunks, 64x64, 4
// frames and quality 1. A new member belongs at the end, with a default.
struct Video_Case {
    int32_t codec;      // list value 1 to 8
    int32_t chunks;     // 0: no snappy
    uint32_t width, height, frames;
    // The ComboboxQuality value. It is sent for each codec, but expected_encoding lets it count
    // for 1, 2, 7 and 8 alone.
    int32_t quality = 0;
    // The opposite of the CheckboxPremult setting.
    bool straight = false;
};

// The name serves both as a file name and, through param_name, as a GoogleTest parameter name,
// which allows only letters, digits and underscores. Codec 5 at 33x17 with one chunk and threading
// gives alpha_luma_33x17_c1_q0_mt.
std::string case_name(const Video_Case& c, bool threading) {
    std::string codec = kCodecNames[c.codec];
    for (char& ch : codec)
        if (ch == '-') ch = '_';
    return codec + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           "_c" + std::to_string(c.chunks) + "_q" + std::to_string(c.quality) + (c.straight ? "_straight" : "") +
           (threading ? "_mt" : "_st");
}

Export_Request video_request(const Video_Case& c, bool threading, const std::string& path) {
    Export_Request request;
    request.output_path = path;
    request.export_audio = false;
    request.changes = {{"ADBEVideoCodec", int_param(c.codec)},
                       {"ComboboxQuality", int_param(c.quality)},
                       {"checkboxFrameThreading", int_param(threading)},
                       {"CheckboxPremult", int_param(!c.straight)}};
    // Zero chunks is the table's way of switching Snappy off; the slider then keeps its default.
    // Otherwise the slider is set and the Snappy checkbox keeps its default.
    if (c.chunks == 0)
        request.changes.push_back({"CheckboxSnappy", int_param(0)});
    else
        request.changes.push_back({"SliderChunkCount", int_param(c.chunks)});
    return request;
}

Host_Config video_config(const Video_Case& c) {
    Host_Config config = quiet_config();
    config.width = c.width, config.height = c.height, config.frame_count = c.frames;
    return config;
}

// The settings under which a direct encode should give the same bytes as the export. ramp and
// premultiplied go to the host's renderer, the rest to the texture encoder.
struct Expected_Encoding {
    uint32_t dxt_codec;
    bool opaque;
    uint8_t quality;
    bool ramp;
    bool premultiplied;
};

// What the export should have asked of the host and the texture encoder,
// written out from the codec table rather than taken from the exporter.
Expected_Encoding expected_encoding(const Video_Case& c) {
    static const uint32_t dxt[] = {0, DXTENC_DXT1, DXTENC_DXT5, DXTENC_YCOCG_DXT5, DXTENC_YCOCG_DXT5_ALPHA,
                                   DXTENC_RGTC1_FROM_LUMA, DXTENC_RGTC1_FROM_ALPHA, DXTENC_BC7, DXTENC_BC7};
    // The codecs that carry an alpha channel. Value 5 takes its single channel from luma, so it
    // counts as opaque.
    const bool alpha = c.codec == 2 || c.codec == 4 || c.codec == 6 || c.codec == 8;
    // For these codecs the zero-based list value becomes the encoder quality plus one, so 0 gives
    // 1 and 2 gives 3. The others are encoded at 1 whatever the list says.
    const bool combo = c.codec == 1 || c.codec == 2 || c.codec == 7 || c.codec == 8;
    // Codec 6 expects straight pixels whatever the checkbox says, the other alpha codecs follow
    // it, and the opaque ones expect premultiplied. With straight set, codec 2 gives false and
    // codec 1 still gives true.
    const bool premultiplied = c.codec == 6 ? false : alpha ? !c.straight : true;
    return {dxt[c.codec], !alpha, uint8_t(combo ? c.quality + 1 : 1), alpha, premultiplied};
}

// Rows are packed without padding, width * 4 bytes each, which the strides given to the encoder
// rely on.
std::vector<uint8_t> host_frame(Video_Source& source, const Video_Case& c, uint32_t index, bool premultiplied,
                                bool ramp) {
    std::vector<uint8_t> pixels(size_t(c.width) * c.height * 4);
    // The renderer takes ramp before premultiplied, the reverse of this function's own order. Both
    // are bool, so the compiler would not notice a swap.
    render_host_frame(source, index, c.width, c.height, ramp, premultiplied, c.width * 4, pixels.data());
    return pixels;
}

// Each sample, decoded with the frame library, against a direct encode of
// the same frame.
void expect_samples_match_direct_encode(const Walked_Movie& movie, const Video_Case& c) {
    const Walked_Track* video = movie.track("vide");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->sample_sizes.size(), c.frames);
    ASSERT_EQ(video->chunk_offsets.size(), c.frames) << "one chunk per frame";
    const Expected_Encoding e = expected_encoding(c);
    // One context encodes all the frames of the case; only the pixels change between calls.
    DxtEnc context;
    memset(&context, 0, sizeof context);
    context.opaque_input = e.opaque;
    ASSERT_EQ(init_dxt_encoder(&context, uint16_t(c.width), uint16_t(c.height), e.dxt_codec, e.quality, 0,
                               PIX_FMT_BGRA8_BOTTOM_UP, PAD_REPLICATE, 1, SIMD_ALL),
              0);
    // Holds the whole encoding of a frame. For codec 4 that is two textures, one after the other,
    // which the loop below compares in turn.
    std::vector<uint8_t> direct(get_encoded_texture_size(uint16_t(c.width), uint16_t(c.height), e.dxt_codec,
                                                         PAD_REPLICATE));
    // A fresh source, separate from the one the host used, so equal textures also show that frame
    // i was rendered from index i.
    auto source = make_synthetic_video();
    for (uint32_t i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        std::vector<uint8_t> pixels = host_frame(*source, c, i, e.premultiplied, e.ramp);
        const uint8_t* const planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        const int64_t strides[4] = {int64_t(c.width) * 4, 0, 0, 0};
        dxt_encode_frame(&context, direct.data(), planes, strides);

        std::vector<uint8_t> sample = video_sample(movie, i);
        HAP_Frame frame{};
        set_hap_frame_from_memory(&frame, c.width, c.height, sample.data(), uint32_t(sample.size()));
        parse_hap_frame_header(&frame);
        // A frame is expected to hold at most two textures, and t indexes this array in the loop.
        uint32_t kinds[2] = {0, 0};
        get_hap_codec_dxt_codecs(frame.codec, &kinds[0], &kinds[1]);
        size_t at = 0;
        for (uint32_t t = 0; t < frame.texture_count; ++t) {
            DXT_Frame texture{};
            init_dxt_frame(&texture, c.width, c.height, kinds[t]);
            decode_hap_frame_texture(&frame, &texture, t);
            // Guards the memcmp below, which would otherwise read past the end of the direct
            // encoding if a sample held more texture data than expected.
            ASSERT_LE(at + texture.length, direct.size());
            // Not fatal, so a mismatch still reaches the frees and the remaining textures are
            // compared too.
            EXPECT_EQ(memcmp(texture.data, direct.data() + at, texture.length), 0) << "texture " << t;
            at += texture.length;
            free_dxt_frame(&texture);
        }
        // Catches a sample with a texture missing: what is there could match while part of the
        // direct encoding was left uncompared.
        EXPECT_EQ(at, direct.size()) << "the textures cover the whole encoding";
        free_hap_frame(&frame);
    }
}

// With snappy off, every texture section of every sample has the
// uncompressed type: the texture's bytes, without decode instructions.
void expect_samples_stored_uncompressed(const Walked_Movie& movie, const Video_Case& c) {
    const std::vector<uint8_t>& nibbles = kTextureNibbles[c.codec];
    for (uint32_t i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const std::vector<uint8_t> sample = video_sample(movie, i);
        const Walked_Frame frame = walk_hap_frame(sample.data(), sample.size());
        ASSERT_EQ(frame.error, "");
        // Keeps textures[t] within range below, and fails when codec 4 has anything other than its
        // two sections.
        ASSERT_EQ(frame.textures.size(), nibbles.size());
        // The high nibble 0xA marks an uncompressed section and the low one the format: codec 1
        // expects 0xAB, and codec 4 expects 0xAF followed by 0xA1.
        for (size_t t = 0; t < nibbles.size(); ++t)
            EXPECT_EQ(frame.textures[t].type, 0xA0 | nibbles[t]) << "texture " << t;
    }
}

// A file that cannot be opened gives an empty vector rather than an error, so the exports have to
// be checked before two results are compared.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exports the case twice, then decodes only the threaded file. The byte comparison at the end
// extends what was found there to the unthreaded one.
void run_video_case(const Video_Case& c) {
    // Indexed by the threading flag: paths[1] is the threaded export and paths[0] the unthreaded
    // one.
    std::string paths[2];
    for (bool threading : {true, false}) {
        const std::string path = test_path("export_") + case_name(c, threading) + ".mov";
        paths[threading] = path;
        // Each pass gets its own host, destroyed before the movies are read.
        Stand_In_Host host(video_config(c));
        Export_Outcome outcome = host.run_export(video_request(c, threading, path));
        ASSERT_EQ(outcome.export_result(), 0);
        ASSERT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
        EXPECT_EQ(outcome.frames_accepted, c.frames);
    }
    Walked_Movie movie = walk_movie(paths[true]);
    EXPECT_EQ(movie.track("vide")->sample_type, kSampleCodes[c.codec]);
    expect_samples_match_direct_encode(movie, c);
    // Decoding succeeds for both kinds of section, so the decode check alone would not notice that
    // Snappy had been left on.
    if (c.chunks == 0) expect_samples_stored_uncompressed(movie, c);
    EXPECT_TRUE(file_bytes(paths[true]) == file_bytes(paths[false]))
        << "threaded and unthreaded exports differ: " << paths[true] << " " << paths[false];
}

// A sample of codec x chunks x size; each case is exported with frame
// threading on and off.
const Video_Case kSmallCases[] = {
    {1, 0, 33, 17, 5},  {1, 8, 64, 64, 4, 1},  {1, 64, 64, 64, 3, 2},
    {2, 1, 33, 17, 5},  {2, 64, 64, 64, 4, 0, true}, {2, 8, 64, 64, 3, 2},
    {3, 8, 33, 17, 5},  {3, 0, 64, 64, 4},
    {4, 64, 33, 17, 5}, {4, 1, 64, 64, 4, 0, true},
    {5, 1, 33, 17, 5},  {5, 8, 64, 64, 4},
    {6, 0, 33, 17, 5},  {6, 64, 64, 64, 4},
    {7, 8, 33, 17, 5},  {7, 0, 64, 64, 3, 1},
    {8, 64, 33, 17, 5}, {8, 1, 64, 64, 3},
};

class Video_Export : public testing::TestWithParam<Video_Case> {};

TEST_P(Video_Export, SamplesAreTheDirectEncodeInOrderAndThreadingChangesNoByte) { run_video_case(GetParam()); }

std::string param_name(const testing::TestParamInfo<Video_Case>& info) {
    std::string name = case_name(info.param, true);
    // Drops the three characters of "_mt", since one test covers both threading modes. GoogleTest
    // requires unique names, so two cases have to differ in something case_name prints.
    return name.substr(0, name.size() - 3);
}

INSTANTIATE_TEST_SUITE_P(Small, Video_Export, testing::ValuesIn(kSmallCases), param_name);

const Video_Case kLargeCases[] = {{1, 8, 1920, 1080, 3}, {4, 0, 1920, 1080, 2}};
// A separate prefix lets a test filter leave out the slower 1920x1080 cases.
INSTANTIATE_TEST_SUITE_P(Large, Video_Export, testing::ValuesIn(kLargeCases), param_name);

// A host that cycles a cache of three pictures hands over the same three
// frames again and again, rendered as an uncached host renders them, and
// keeps its rendering time apart from the export's.
TEST(Export, CachedHostFramesCycle) {
    // Seven frames over a cache of three run 0, 1, 2, 0, 1, 2, 0: two full rounds and the start of
    // a third.
    const Video_Case c{1, 8, 64, 48, 7};
    const std::string cached_path = test_path("cached.mov"), plain_path = test_path("plain.mov");
    Host_Config config = video_config(c);
    config.frame_cache = 3;
    Export_Outcome cached;
    {
        Stand_In_Host host(config);
        cached = host.run_export(video_request(c, true, cached_path));
    }
    ASSERT_TRUE(cached.ok()) << cached.export_result();
    EXPECT_EQ(cached.frames_accepted, c.frames);
    EXPECT_GT(cached.host_render_seconds, 0);
    // The rendering time has to be a part of the export's time, so subtracting it cannot give a
    // negative figure.
    EXPECT_GE(cached.export_seconds, cached.host_render_seconds);
    {
        Stand_In_Host host(video_config(c));
        ASSERT_TRUE(host.run_export(video_request(c, true, plain_path)).ok());
    }
    const Walked_Movie movie = walk_movie(cached_path), plain = walk_movie(plain_path);
    for (size_t i = 0; i < c.frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        // The plain movie renders each index afresh, so its first three samples are the reference:
        // cached frame 5 has to equal plain frame 2, and frame 6 plain frame 0.
        EXPECT_EQ(video_sample(movie, i), video_sample(plain, i % 3));
    }
    // Without these two checks a host repeating one picture could pass, provided the plain movie's
    // first three samples were alike as well.
    EXPECT_NE(video_sample(movie, 0), video_sample(movie, 1));
    EXPECT_NE(video_sample(movie, 1), video_sample(movie, 2));
}

// ffprobe reads tags, size, pixel aspect, rate, frame count and timecode;
// ffmpeg decodes what it supports to pixels near the frames the host
// rendered. A pixel aspect other than 1 gives a display width of the width
// times the ratio, rounded and made even, in the pixel aspect atom (display
// width to width) and the track's clean and production apertures.
TEST(Export, FfprobeAndFfmpegReadTheMovie) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    struct Case {
        int32_t codec;
        // When false, the container's fields are still checked and only the pixel comparison is
        // skipped.
        bool ffmpeg_decodes;
        double tolerance;  // mean absolute difference per byte
        uint32_t width = 96, height = 64;
        Sdk_Ratio pixel_aspect = {1, 1};
        // Worked for the last case: 720 * 10 / 11 is 654.5, rounded to 655 and made even as 656.
        // The sample aspect is then 656:720 = 41:45 and the display aspect 656:480 = 41:30.
        uint32_t display_width = 96;
        const char* sample_aspect = "1:1";
        const char* display_aspect = "3:2";
    } cases[] = {{1, true, 6}, {2, true, 6}, {3, true, 6}, {4, true, 6}, {6, true, 6}, {7, false, 0},
                 {1, true, 6, 720, 480, {10, 11}, 656, "41:45", "41:30"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << kCodecNames[k.codec] << " " << k.width << "x" << k.height << " at "
                                        << k.pixel_aspect.numerator << "/" << k.pixel_aspect.denominator);
        const Video_Case c{k.codec, 8, k.width, k.height, 6};
        const std::string path = test_path("probe_") + kCodecNames[k.codec] + "_" + std::to_string(k.width) + ".mov";
        Host_Config config = video_config(c);
        config.pixel_aspect = k.pixel_aspect;
        // Dividing first is exact: 254016000000 / 30000 is 8467200, and times 1001 gives
        // 8475667200 ticks per frame.
        config.ticks_per_frame = config.ticks_per_second / 30000 * 1001;
        // Ninety frames counted at 30 to the second read as 00:00:03:00, although they last 3.003
        // seconds at 30000/1001.
        config.timecode_start_time = 90 * config.ticks_per_frame;
        Export_Request request = video_request(c, true, path);
        request.changes.push_back({"CheckboxTcMetadata", int_param(1)});
        {
            // The host's scope closes before the movie is walked and probed.
            Stand_In_Host host(config);
            Export_Outcome outcome = host.run_export(request);
            ASSERT_EQ(outcome.export_result(), 0);
        }
        const Walked_Movie movie = walk_movie(path);
        ASSERT_NE(movie.track("vide"), nullptr);
        const Walked_Track& track = *movie.track("vide");
        EXPECT_EQ(track.pixel_aspect, std::make_pair(k.display_width, k.width));
        using Size = std::pair<double, double>;
        // Only the encoded size keeps the stored width: in the last case enof is 720x480 while
        // clef and prof are 656x480.
        EXPECT_EQ(track.aperture, (std::map<std::string, Size>{{"clef", {k.display_width, k.height}},
                                                               {"prof", {k.display_width, k.height}},
                                                               {"enof", {k.width, k.height}}}));
        auto v = probe_stream(path, "v:0");
        EXPECT_EQ(v["codec_tag_string"], kSampleCodes[k.codec]);
        EXPECT_EQ(v["width"], std::to_string(k.width));
        EXPECT_EQ(v["height"], std::to_string(k.height));
        EXPECT_EQ(v["sample_aspect_ratio"], k.sample_aspect);
        EXPECT_EQ(v["display_aspect_ratio"], k.display_aspect);
        EXPECT_EQ(v["r_frame_rate"], "30000/1001");
        EXPECT_EQ(v["nb_frames"], "6");
        EXPECT_EQ(v["TAG:timecode"], "00:00:03:00") << "90 frames, non-drop";

        if (!k.ffmpeg_decodes) continue;
        // Codec 6 stores nothing but alpha, which ffmpeg returns as a single gray plane.
        const bool gray = k.codec == 6;
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(decode_raw(path, "0:v:0", gray ? "gray" : "bgra", decoded));
        const size_t pixels = size_t(c.width) * c.height, frame_bytes = pixels * (gray ? 1 : 4);
        // Fatal, because the row pointers below are computed from this size without further
        // checks.
        ASSERT_EQ(decoded.size(), frame_bytes * c.frames);
        const Expected_Encoding e = expected_encoding(c);
        auto source = make_synthetic_video();
        for (uint32_t i = 0; i < c.frames; ++i) {
            std::vector<uint8_t> rendered = host_frame(*source, c, i, e.premultiplied, e.ramp);
            double total = 0;
            for (uint32_t y = 0; y < c.height; ++y) {
                // The host's rows run bottom to top and ffmpeg's top to bottom. At height 64,
                // decoded row 0 is compared with rendered row 63.
                const uint8_t* src = rendered.data() + size_t(c.height - 1 - y) * c.width * 4;  // bottom-up
                const uint8_t* dec = decoded.data() + i * frame_bytes + size_t(y) * c.width * (gray ? 1 : 4);
                for (uint32_t x = 0; x < c.width; ++x) {
                    if (gray) {
                        // Byte 3 of a BGRA pixel is its alpha, the one channel this codec keeps.
                        total += std::abs(int(dec[x]) - int(src[x * 4 + 3]));
                    } else {
                        // An opaque codec does not keep the host's alpha, so only blue, green and
                        // red are compared. Dividing by the channel count lets one tolerance serve
                        // both kinds.
                        const int channels = e.opaque ? 3 : 4;
                        for (int ch = 0; ch < channels; ++ch)
                            total += std::abs(int(dec[x * 4 + ch]) - int(src[x * 4 + ch])) / double(channels);
                    }
                }
            }
            // Each pixel added the mean over its channels, so dividing by the pixel count gives
            // the mean difference per byte. Block compression loses detail, which is why this is a
            // limit and not an equality.
            EXPECT_LT(total / double(pixels), k.tolerance) << "frame " << i;
        }
    }
}

// The alpha user data follows the premultiply setting for the alpha codecs
// and is absent for the others.
TEST(Export, AlphaUserData) {
    struct Case {
        int32_t codec;
        bool straight;
        // 1 stands for premultiplied and 2 for straight. Codec 6 records the checkbox like the
        // others, even though expected_encoding has its pixels rendered straight either way.
        int alpha_mode;  // 0: no user data
    } cases[] = {{1, false, 0}, {2, false, 1}, {2, true, 2}, {6, false, 1}, {6, true, 2}, {8, true, 2}};
    for (const Case& k : cases) {
        const Video_Case c{k.codec, 1, 16, 16, 1, 0, k.straight};
        const std::string path = test_path("udta.mov");
        {
            Stand_In_Host host(video_config(c));
            ASSERT_EQ(host.run_export(video_request(c, true, path)).export_result(), 0);
        }
        Walked_Movie movie = walk_movie(path);
        auto orvl = movie.user_data.find("ORVL");
        if (k.alpha_mode == 0) {
            EXPECT_EQ(orvl, movie.user_data.end()) << k.codec;
        } else {
            ASSERT_NE(orvl, movie.user_data.end()) << k.codec;
            // Asserted before the third byte, which holds the mode, is read.
            ASSERT_GE(orvl->second.size(), 3u);
            EXPECT_EQ(orvl->second[2], k.alpha_mode) << k.codec << " straight " << k.straight;
        }
    }
}

struct Audio_Case {
    // Passed to ffmpeg as the raw output format. It has to agree with quantif, or the decoded
    // bytes would be converted samples and not the stored ones.
    const char* format;  // s16, s24, s32, f32
    // 1 is 16-bit, 2 is 24-bit and 3 is 32-bit integer; 4 is 32-bit float.
    int32_t quantif;
    int32_t channels;    // list value 0, 1, 2
    // Picks a row of the channel orders and has an effect with six channels only.
    int32_t order;
    int32_t rate = 48000;
};

// Sound through the host's converters as the exporter must have laid it out.
std::vector<uint8_t> expected_audio(const Audio_Case& c, const std::vector<std::vector<float>>& planes) {
    // Position k of a row names the host channel that lands in output slot k. Row 1 puts channels
    // 4 and 5 in slots 2 and 3, and moves channels 2 and 3 to the end.
    static const uint8_t orders[3][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 4, 5, 2, 3}, {0, 2, 1, 4, 5, 3}};
    const uint32_t channels = uint32_t(planes.size());
    // The first plane's length is used for all of them, so the planes have to be non-empty and
    // equally long.
    const size_t n = planes[0].size();
    const uint8_t* order = channels == 6 ? orders[c.order] : orders[0];
    const uint32_t bytes = c.quantif == 2 ? 3 : c.quantif == 1 ? 2 : 4;
    std::vector<const float*> pointers;
    for (const auto& p : planes) pointers.push_back(p.data());
    std::vector<uint8_t> interleaved(n * channels * bytes);
    // Floats are copied bit for bit, with the reordering done while reading. They return here
    // because the pass below would reorder them a second time.
    if (c.quantif == 4) {
        for (size_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < channels; ++k)
                memcpy(&interleaved[(i * channels + k) * 4], &planes[order[k]][i], 4);
        return interleaved;
    }
    // Integers are first converted in the host's channel order and reordered afterwards. Four
    // bytes can only mean 32-bit integers here, since float has already returned.
    if (bytes == 2) convert_interleave_int16(pointers.data(), interleaved.data(), channels, uint32_t(n));
    if (bytes == 3) convert_interleave_int24(pointers.data(), interleaved.data(), channels, uint32_t(n));
    if (bytes == 4) convert_interleave_int32(pointers.data(), interleaved.data(), channels, uint32_t(n));
    // A second buffer is needed because reordering in place would overwrite channels that have not
    // been read yet.
    std::vector<uint8_t> out(interleaved.size());
    for (size_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < channels; ++k)
            memcpy(&out[(i * channels + k) * bytes], &interleaved[(i * channels + order[k]) * bytes], bytes);
    return out;
}

// The plug-in's progress: the sound's phase alone, its fractions never
// falling and ending at 1.
void expect_progress_rises_to_one(const Export_Outcome& outcome) {
    ASSERT_EQ(outcome.progress.size(), 1u);
    EXPECT_EQ(outcome.progress[0].label, "Processing audio...");
    const std::vector<float>& fractions = outcome.progress[0].fractions;
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    // Repeated values are accepted; only a drop fails.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << "the progress falls";
    EXPECT_EQ(fractions.back(), 1.0f);
}

TEST(Export, AudioDecodesToWhatTheHostDelivered) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    std::vector<Audio_Case> cases;
    // Each format gets mono, stereo and three six-channel orders, 4 * 5 = 20 cases, and the 44100
    // Hz one below makes 21.
    const std::pair<const char*, int32_t> formats[] = {{"s16le", 1}, {"s24le", 2}, {"s32le", 3}, {"f32le", 4}};
    for (auto [format, quantif] : formats) {
        cases.push_back({format, quantif, 0, 0});
        cases.push_back({format, quantif, 1, 0});
        for (int32_t order : {0, 1, 2}) cases.push_back({format, quantif, 2, order});
    }
    cases.push_back({"s16le", 1, 1, 0, 44100});
    for (const Audio_Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " channels " << c.channels << " order " << c.order << " rate "
                                        << c.rate);
        const std::string path = test_path("audio.mov");
        Host_Config config = quiet_config();
        config.width = 16, config.height = 16, config.frame_count = 30;  // 1.2 s at 25 fps
        config.record_audio = true;
        // At 48 kHz the 57600 sample frames make 19 blocks of 3001 and 581 more, so a short last
        // block is covered.
        config.max_blip = 3001;  // blocks that do not divide the second
        Export_Request request;
        request.output_path = path;
        request.changes = {{"AudioQUANTIF", int_param(c.quantif)},
                           {"AudioChannels", int_param(c.channels)},
                           {"AudioOrders", int_param(c.order)},
                           {"AudioSampleRate", int_param(c.rate)}};
        // Declared outside the host's scope because the recorded audio is still needed after the
        // host has gone.
        Export_Outcome outcome;
        {
            Stand_In_Host host(config);
            outcome = host.run_export(request);
        }
        ASSERT_EQ(outcome.export_result(), 0);
        ASSERT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
        const uint32_t channels = c.channels == 0 ? 1 : c.channels == 1 ? 2 : 6;
        ASSERT_EQ(outcome.delivered_audio.size(), channels);
        // 30 frames at 25 per second last 6/5 of a second: 57600 sample frames at 48000 Hz and
        // 52920 at 44100. Multiplying before dividing keeps both exact.
        ASSERT_EQ(outcome.delivered_audio[0].size(), size_t(c.rate) * 6 / 5);
        expect_progress_rises_to_one(outcome);

        auto a = probe_stream(path, "a:0");
        EXPECT_EQ(a["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(a["channels"], std::to_string(channels));
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(decode_raw(path, "0:a:0", c.format, decoded));
        // Built from the samples the host recorded as delivered, so the comparison covers
        // conversion, channel order and block joins together.
        std::vector<uint8_t> expected = expected_audio(c, outcome.delivered_audio);
        ASSERT_EQ(decoded.size(), expected.size()) << "the track lasts as long as the video";
        EXPECT_TRUE(decoded == expected);
    }
}

}  // namespace
