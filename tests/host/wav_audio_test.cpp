// The host's WAV source: every format it reads, asked for in blocks of
// several sizes and in every layout, gives the samples of a whole-file
// reading mixed by position; a rate change gives the same samples whatever
// the blocks, each channel as a resampler of its own gives it; headers whose
// fields disagree are refused with the field named; a pipe is read where it is
// saved and its wait ends at a cancel, and its header may wait for the first
// samples.

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <soxr.h>

#include <future>
#include <stdexcept>

#include "host_fixture.h"
#include "test_files.h"
#include "wav_file.h"

namespace {

// The source's samples from position 0 to total in blocks cycling through
// sizes, per channel.
std::vector<std::vector<float>> read_blocks(Audio_Source& source, uint32_t channels, uint32_t rate, int64_t total,
                                            std::initializer_list<uint32_t> sizes) {
    std::vector<std::vector<float>> planes(channels, std::vector<float>(size_t(total), -99.0f));
    std::vector<float*> pointers(channels);
    int64_t position = 0;
    for (size_t turn = 0; position < total; ++turn) {
        const uint32_t count = uint32_t(std::min<int64_t>(sizes.begin()[turn % sizes.size()], total - position));
        for (uint32_t c = 0; c < channels; ++c) pointers[c] = planes[c].data() + position;
        source.samples(position, count, channels, rate, pointers.data());
        position += count;
    }
    return planes;
}

TEST(WavAudio, EveryFormatInEveryLayoutReadInBlocksEqualsTheWholeFileMixed) {
    const std::string path = test_path("in.wav");
    for (const Wav_Format& kind : kWavFormats) {
        for (uint32_t file_channels : {1u, 2u, 6u}) {
            const uint32_t rate = 44100, frames = rate / 5 + 7;  // 0.2 s and a few frames
            const std::vector<uint8_t> samples = wav_sample_bytes(kind, file_channels, frames);
            write_file(path, wav_bytes(kind, file_channels, rate, samples));
            const auto planes = wav_planes(kind, file_channels, samples);
            for (uint32_t channels : {1u, 2u, 6u}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", " << file_channels << " channels as " << channels);
                auto source = make_wav_audio(path);
                // The blocks run past the file's end into silence.
                const int64_t total = frames + 500;
                const auto got = read_blocks(*source, channels, rate, total, {4000, 1, 3001, 48000, 2});
                for (uint32_t k = 0; k < channels; ++k)
                    for (int64_t p = 0; p < total; ++p) {
                        const Mixed_Sample m = host_mixed_sample(planes, channels, k, p);
                        ASSERT_NEAR(got[k][size_t(p)], m.value, m.tolerance) << "channel " << k << " position " << p;
                    }
            }
        }
    }
}

// A channel mixed at the file's rate, converted at once by a SoX resampler
// of its own at the host's quality, to total frames (silence after the end).
std::vector<float> resampled_alone(const std::vector<float>& channel, uint32_t from, uint32_t to, int64_t total) {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    const soxr_t resampler = soxr_create(from, to, 1, &error, nullptr, &quality, nullptr);
    std::vector<float> out(size_t(total) + 4096, 0.0f);
    size_t used = 0, written = 0, flushed = 0;
    if (!error) error = soxr_process(resampler, channel.data(), channel.size(), &used, out.data(), out.size(), &written);
    if (!error) error = soxr_process(resampler, nullptr, 0, nullptr, out.data() + written, out.size() - written, &flushed);
    soxr_delete(resampler);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(used, channel.size());
    out.resize(size_t(total));
    return out;
}

// The resampler streams: blocks of any size give the samples of one whole
// block, each channel as a resampler of that channel alone gives it, and a
// regular file read from the middle goes on as read from the start.
TEST(WavAudio, ARateChangeGivesTheSameSamplesWhateverTheBlocks) {
    const std::string path = test_path("in.wav");
    const Wav_Format& s16 = kWavFormats[1];
    struct Case {
        uint32_t file_rate, rate, file_channels, channels;
    } const cases[] = {{44100, 48000, 2, 2}, {48000, 44100, 6, 2}, {8000, 96000, 1, 6}, {96000, 8000, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file_rate << " Hz as " << c.rate << ", " << c.file_channels << " as "
                                        << c.channels << " channels");
        const uint32_t frames = c.file_rate / 4;
        const std::vector<uint8_t> samples = wav_sample_bytes(s16, c.file_channels, frames);
        write_file(path, wav_bytes(s16, c.file_channels, c.file_rate, samples));
        const int64_t total = int64_t(frames) * c.rate / c.file_rate + 300;
        const auto whole = read_blocks(*make_wav_audio(path), c.channels, c.rate, total, {uint32_t(total)});
        const auto blocks = read_blocks(*make_wav_audio(path), c.channels, c.rate, total, {4000, 1, 3001, 2});
        ASSERT_TRUE(whole == blocks);
        const auto planes = wav_planes(s16, c.file_channels, samples);
        for (uint32_t k = 0; k < c.channels; ++k) {
            std::vector<float> mixed(frames);
            for (uint32_t p = 0; p < frames; ++p) mixed[p] = float(host_mixed_sample(planes, c.channels, k, p).value);
            const std::vector<float> alone = resampled_alone(mixed, c.file_rate, c.rate, total);
            for (int64_t p = 0; p < total; ++p)
                ASSERT_NEAR(whole[k][size_t(p)], alone[size_t(p)], 1e-5) << "channel " << k << ", " << p;
        }
        // From a position on a common sample of both rates and from one between.
        for (int64_t from : {int64_t(c.rate / 100), int64_t(c.rate / 100 + 7)}) {
            auto source = make_wav_audio(path);
            std::vector<std::vector<float>> tail(c.channels, std::vector<float>(size_t(total - from)));
            std::vector<float*> pointers(c.channels);
            for (uint32_t k = 0; k < c.channels; ++k) pointers[k] = tail[k].data();
            source->samples(from, uint32_t(total - from), c.channels, c.rate, pointers.data());
            for (uint32_t k = 0; k < c.channels; ++k)
                for (int64_t p = from; p < total; ++p)
                    ASSERT_NEAR(tail[k][size_t(p - from)], whole[k][size_t(p)], 1e-5) << "from " << from << ", " << p;
        }
    }
}

// Chunks before and after the samples, sizes that run to the end as
// streaming writers leave them, and a data size past the input's end (its
// samples then run to the input's end, said in one warning whose partial
// sample frame, here the pad byte, is dropped).
TEST(WavAudio, ChunksAroundTheSamplesAndSizesThatRunToTheEnd) {
    const std::string path = test_path("in.wav");
    const Wav_Format& s24 = kWavFormats[2];
    const std::string past_the_end =
        " passes the end of its input, which holds 28804 bytes of samples: 9601 samples are read, and the 1 byte of "
        "a partial last sample dropped";
    struct Case {
        const char* name;
        Wav_Layout layout;
        std::string warning = "";  // after "the WAV PATH: its data size"
    } const cases[] = {
        {"chunk before fmt", {true, false, 0}},
        {"chunk after data", {false, true, 0}},
        {"RIFF and data sizes 0xFFFFFFFF", streaming_sizes(0xFFFFFFFF)},
        {"RIFF and data sizes 0", streaming_sizes(0)},
        {"SoX's sizes on a pipe", sox_pipe_sizes(), " 2147479552" + past_the_end},
        {"a data size past the end", {false, false, 1 << 20}, " 1077379" + past_the_end},
    };
    const uint32_t frames = 9601;  // odd: the data chunk ends on an odd byte
    const std::vector<uint8_t> samples = wav_sample_bytes(s24, 1, frames);
    const auto planes = wav_planes(s24, 1, samples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, wav_bytes(s24, 1, 48000, samples, c.layout));
        auto source = make_wav_audio(path);
        EXPECT_EQ(source->format().frames, frames);
        const std::vector<std::string> warnings = source->take_warnings();
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        else
            EXPECT_EQ(warnings, std::vector<std::string>{"the WAV " + path + ": its data size" + c.warning});
        const auto got = read_blocks(*source, 1, 48000, frames + 100, {4096});
        for (int64_t p = 0; p < frames + 100; ++p) {
            const Mixed_Sample m = host_mixed_sample(planes, 1, 0, p);
            ASSERT_NEAR(got[0][size_t(p)], m.value, m.tolerance) << p;
        }
    }
}

TEST(WavAudio, HeadersThatCannotBePlayedAreRefusedWithTheirField) {
    const std::string path = test_path("in.wav");
    const Wav_Format& s16 = kWavFormats[1];
    const std::vector<uint8_t> stereo = wav_bytes(s16, 2, 48000, wav_sample_bytes(s16, 2, 100));
    const auto patched = [&](size_t offset, uint64_t v, int size) {
        std::vector<uint8_t> bytes = stereo;
        patch_le(bytes, offset, v, size);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"no samples", wav_bytes(s16, 2, 48000, {}), "holds no sample to play"},
        {"less than one sample frame", wav_bytes(s16, 2, 48000, {1, 2}), "holds no sample to play"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF WAVE"},
        {"4-bit PCM", wav_bytes({"s4", 1, 4, false}, 1, 48000, {0, 0}), "no PCM or float samples this host reads "
                                                                           "(format 1, 4 bits per sample)"},
        {"20 bits in an extensible container of 20", wav_bytes({"ext_s20", 1, 20, true}, 1, 48000, {0, 0, 0}),
         "no PCM or float samples this host reads (format 1, 20 bits per sample)"},
        {"A-law", wav_bytes({"alaw", 6, 8, false}, 1, 48000, {0, 0}), "no PCM or float"},
        {"block align of one channel", patched(kWavBlockAlign, 2, 2),
         "block align 2 is not channels x bytes per sample (2 x 2 = 4)"},
        {"no channel", patched(kWavChannels, 0, 2), "channel count 0"},
        {"channels beyond a block align", patched(kWavChannels, 40000, 2),
         "channel count 40000 above what the format holds"},
        {"no rate", patched(kWavRate, 0, 4), "sample rate 0"},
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
    // A layout the host does not map is refused for every export layout.
    write_file(path, wav_bytes(s16, 4, 48000, wav_sample_bytes(s16, 4, 100)));
    auto quad = make_wav_audio(path);
    for (const char* layout : {"mono", "stereo", "5.1"}) {
        try {
            quad->check_channels(layout[0] == 'm' ? 1 : layout[0] == 's' ? 2 : 6);
            ADD_FAILURE() << "4 channels accepted as " << layout;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": 4 channels cannot be exported as " + layout), std::string::npos)
                << e.what();
        }
    }
}

// A pipe is saved as it arrives and read from where it is saved, so that a
// block asked again gives the same samples, and a wait for its writer ends
// when the cancel descriptor becomes readable.
TEST(WavAudio, APipeIsReadWhereItIsSavedAndItsWaitEndsAtACancel) {
    const Wav_Format& s16 = kWavFormats[1];
    const std::vector<uint8_t> samples = wav_sample_bytes(s16, 2, 48000);
    const std::vector<uint8_t> bytes = wav_bytes(s16, 2, 48000, samples, streaming_sizes(0xFFFFFFFF));
    const auto planes = wav_planes(s16, 2, samples);
    std::vector<float> left(2000), right(2000);
    float* pointers[2] = {left.data(), right.data()};

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    auto writer = std::async(std::launch::async, [&] {
        size_t done = 0;
        for (ssize_t n; done < bytes.size() && (n = write(ends[1], bytes.data() + done, bytes.size() - done)) > 0;)
            done += size_t(n);
        close(ends[1]);
    });
    {
        auto source = make_wav_audio("/dev/fd/" + std::to_string(ends[0]));
        EXPECT_EQ(source->format().frames, -1) << "a stream's length is not known before its end";
        source->samples(0, 2000, 2, 48000, pointers);
        EXPECT_EQ(left[1999], planes[0][1999]);
        EXPECT_EQ(right[1999], planes[1][1999]);
        source->samples(100, 2000, 2, 48000, pointers);
        for (size_t i = 0; i < 2000; ++i) {
            ASSERT_EQ(left[i], planes[0][100 + i]) << i;
            ASSERT_EQ(right[i], planes[1][100 + i]) << i;
        }
    }
    // The rest of the stream read away, so that the writer ends.
    for (char rest[4096]; read(ends[0], rest, sizeof rest) > 0;) {
    }
    writer.wait();
    close(ends[0]);

    // A writer that sends the header and stalls.
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), 44), 44);
    const int cancel = eventfd(0, EFD_CLOEXEC);
    {
        Wav_Reading reading;
        reading.cancel_fd = cancel;
        auto source = make_wav_audio("/dev/fd/" + std::to_string(ends[0]), reading);
        auto waiting = std::async(std::launch::async, [&] { source->samples(0, 2000, 2, 48000, pointers); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        const uint64_t one = 1;
        ASSERT_EQ(write(cancel, &one, sizeof one), ssize_t(sizeof one));
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        try {
            waiting.get();
            ADD_FAILURE() << "the cancelled wait delivered samples";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cancelled while waiting"), std::string::npos) << e.what();
        }
    }
    close(cancel);
    close(ends[0]);
    close(ends[1]);
}

// A stream's header that waits is read as its bytes come, on a thread of the
// source's own: the source is made before any byte has come, knows no format
// until the first samples are asked, which wait for the header and give the
// stream's samples; a fault the header shows is thrown by them; a source
// whose header never comes closes without waiting for it.
TEST(WavAudio, AStreamsHeaderThatWaitsIsReadForTheFirstSamples) {
    const Wav_Format& s16 = kWavFormats[1];
    const std::vector<uint8_t> samples = wav_sample_bytes(s16, 2, 4800);
    const std::vector<uint8_t> good = wav_bytes(s16, 2, 48000, samples);
    std::vector<uint8_t> bad = good;
    patch_le(bad, kWavBlockAlign, 6, 2);
    const auto planes = wav_planes(s16, 2, samples);
    std::vector<float> left(2000), right(2000);
    float* pointers[2] = {left.data(), right.data()};
    Wav_Reading reading;
    reading.header_waits = true;
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "a header that cannot be played" : "a header that can");
        const std::vector<uint8_t>& bytes = fault ? bad : good;
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        auto made = std::async(std::launch::async, [&] { return make_wav_audio("/dev/fd/" + std::to_string(ends[0]), reading); });
        const bool at_once = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(at_once) << "the source waits for its header";
        if (!at_once) {
            close(ends[1]);  // ends that wait
            close(ends[0]);
            continue;
        }
        const std::unique_ptr<Audio_Source> source = made.get();
        EXPECT_EQ(source->format().rate, 0u);
        EXPECT_TRUE(source->take_warnings().empty());
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(ends[1]);
        if (fault) {
            EXPECT_THROW(source->samples(0, 2000, 2, 48000, pointers), std::runtime_error);
        } else {
            source->samples(0, 2000, 2, 48000, pointers);
            EXPECT_EQ(source->format().rate, 48000u);
            for (size_t i = 0; i < 2000; ++i) {
                ASSERT_EQ(left[i], planes[0][i]) << i;
                ASSERT_EQ(right[i], planes[1][i]) << i;
            }
        }
        close(ends[0]);
    }
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    auto closed = std::async(std::launch::async, [&] { make_wav_audio("/dev/fd/" + std::to_string(ends[0]), reading); });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "closing waited for the header";
    close(ends[1]);  // ends a wait that the check above found
    closed.wait();
    close(ends[0]);
}

// A block the file no longer holds fails the export instead of ending its
// sound early in silence.
TEST(WavAudio, AFileShortenedAfterOpeningFailsTheExport) {
    const std::string path = test_path("in.wav"), movie = test_path("out.mov");
    const Wav_Format& s16 = kWavFormats[1];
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
