// The host's WAV source: every format it reads, asked for in blocks of
// several sizes, at the file's rate and resampled, gives the samples of a
// whole-file reading; files it cannot play are refused with a message.

#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "host_fixture.h"
#include "test_files.h"
#include "wav_file.h"

namespace {

// Asks the source for positions 0 .. total in blocks cycling through sizes
// and compares every channel of every block with the whole-file reading.
void expect_blocks_match(Audio_Source& source, const std::vector<std::vector<float>>& planes, uint32_t file_rate,
                         uint32_t channels, uint32_t rate, int64_t total, std::initializer_list<uint32_t> sizes) {
    std::vector<std::vector<float>> block(channels);
    std::vector<float*> pointers(channels);
    int64_t position = 0;
    for (size_t turn = 0; position < total; ++turn) {
        const uint32_t count = uint32_t(std::min<int64_t>(sizes.begin()[turn % sizes.size()], total - position));
        for (uint32_t c = 0; c < channels; ++c) {
            block[c].assign(count, -99.0f);
            pointers[c] = block[c].data();
        }
        source.samples(position, count, channels, rate, pointers.data());
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(block[c][i], wav_sample_at(planes, file_rate, c, position + i, rate))
                    << "channel " << c << " position " << position + i << " (block of " << count << ")";
        position += count;
    }
}

TEST(WavAudio, EveryFormatReadInBlocksEqualsTheWholeFile) {
    const std::string path = test_path("in.wav");
    struct Rates {
        uint32_t file, asked;
    } const rates[] = {{48000, 48000}, {44100, 48000}, {48000, 44100}, {8000, 96000}};
    for (const Wav_Spec& spec : kWavSpecs) {
        for (uint32_t file_channels : {1u, 2u, 6u}) {
            for (const Rates& r : rates) {
                SCOPED_TRACE(testing::Message() << spec.name << " " << file_channels << " channels " << r.file
                                                << " Hz asked at " << r.asked);
                const uint32_t frames = r.file / 5 + 7;  // 0.2 s and a few frames
                const std::vector<uint8_t> samples = wav_sample_bytes(spec, file_channels, frames);
                write_file(path, wav_bytes(spec, file_channels, r.file, samples));
                const auto planes = wav_planes(spec, file_channels, samples);
                auto source = make_wav_audio(path);
                // 6 channels asked of a mono or stereo file repeat its channels;
                // the blocks run past the file's end into silence.
                const int64_t total = int64_t(frames) * r.asked / r.file + 500;
                expect_blocks_match(*source, planes, r.file, 6, r.asked, total, {4000, 1, 3001, 48000, 2});
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(WavAudio, ChunksAroundTheSamplesAndAShortDataChunk) {
    const std::string path = test_path("in.wav");
    const Wav_Spec& s24 = kWavSpecs[2];
    struct Case {
        const char* name;
        Wav_Layout layout;
    } const cases[] = {
        {"chunk before fmt", {true, false, 0}},
        {"chunk after data", {false, true, 0}},
        {"data claims more than the file holds", {false, false, 1 << 20}},
    };
    const uint32_t frames = 9601;  // odd: the data chunk ends on an odd byte
    const std::vector<uint8_t> samples = wav_sample_bytes(s24, 1, frames);
    const auto planes = wav_planes(s24, 1, samples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, wav_bytes(s24, 1, 48000, samples, c.layout));
        auto source = make_wav_audio(path);
        expect_blocks_match(*source, planes, 48000, 2, 48000, frames + 100, {4096});
    }
}

TEST(WavAudio, FilesWithoutPlayableSamplesAreRefused) {
    const std::string path = test_path("in.wav");
    const Wav_Spec& s16 = kWavSpecs[1];
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"no samples", wav_bytes(s16, 2, 48000, {}), "no sample"},
        {"less than one sample frame", wav_bytes(s16, 2, 48000, {1, 2}), "no sample"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF WAVE"},
        {"12-bit PCM", wav_bytes({"s12", 1, 12, false}, 1, 48000, {0, 0, 0, 0}), "no PCM or float"},
        {"A-law", wav_bytes({"alaw", 6, 8, false}, 1, 48000, {0, 0}), "no PCM or float"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.bytes);
        try {
            make_wav_audio(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    try {
        make_wav_audio(path + ".missing");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
    }
}

// A block the file no longer holds fails the export instead of ending its
// sound early in silence.
TEST(WavAudio, AFileShortenedAfterOpeningFailsTheExport) {
    const std::string path = test_path("in.wav"), movie = test_path("out.mov");
    const Wav_Spec& s16 = kWavSpecs[1];
    write_file(path, wav_bytes(s16, 2, 48000, wav_sample_bytes(s16, 2, 48000)));
    Host_Config config = quiet_config();
    config.width = 16, config.height = 16, config.frame_count = 12;
    config.wav_path = path;
    Export_Request request;
    request.output_path = movie;
    Export_Outcome outcome;
    {
        Stand_In_Host host(config);
        host.audio_source();
        ASSERT_EQ(truncate(path.c_str(), 1000), 0);
        outcome = host.run_export(request);
    }
    unlink(movie.c_str());
    EXPECT_NE(outcome.source_error.find("WAV: " + path + " is shorter than when it was opened"), std::string::npos)
        << outcome.source_error;
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
}

}  // namespace
