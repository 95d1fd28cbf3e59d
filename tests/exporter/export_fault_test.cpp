// Exports that meet a fault: the host refusing pixels, rows or memory, the
// render loop failing, bad paths and rates. Each ends with a clear result and
// message, keeps what was written and leaves no host block or suite behind.

#include <sys/stat.h>

#include <cstring>

#include "dxt_enc.h"
#include "failing_snappy.h"
#include "ffmpeg_reader.h"
#include "host_fixture.h"
#include "movie_walker.h"

namespace {

// Pairs what the export returned with what it printed, both held by value so they can still be
// checked once the host is gone.
struct Fault_Run {
    Export_Outcome outcome;
    std::string printed;
};

// A failed stat for whatever reason reads as absent, so a path under a missing directory also
// gives false.
bool file_exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The expected messages in the fault tables are computed from this size: a full row is 32 * 4 =
// 128 bytes, and a frame is 32x16. Changing the width, height or frame count means changing those
// texts and counts too.
Host_Config small_config() {
    Host_Config config = quiet_config();
    config.width = 32, config.height = 16, config.frame_count = 6;
    return config;
}

// The request is taken by value so that a default path can be filled in without touching the
// caller's copy. A caller that leaves the path empty has to look for its movie at
// test_path("fault.mov").
Fault_Run run(const Host_Config& config, Export_Request request) {
    if (request.output_path.empty()) request.output_path = test_path("fault.mov");
    // Removes the movie of an earlier case, so a file found afterwards was written by this run.
    // The result is ignored because having nothing to remove is fine.
    unlink(request.output_path.c_str());
    Fault_Run r;
    // Capture begins before the host is built and ends after its scope closes, so text printed
    // during construction or destruction is collected as well.
    testing::internal::CaptureStdout();
    {
        Stand_In_Host host(config);
        r.outcome = host.run_export(request);
    }
    r.printed = testing::internal::GetCapturedStdout();
    // The streamed front() is evaluated only when the expectation fails, which means the list has
    // at least one entry by then.
    EXPECT_TRUE(r.outcome.host_errors.empty()) << r.outcome.host_errors.front();
    return r;
}

// The frames that reached the movie before the failure are kept in a
// finished movie.
void expect_finished_movie_with_frames(const std::string& path, uint32_t count) {
    // The movie is parsed from disk, so a file left without a readable structure cannot satisfy
    // the count.
    Walked_Movie movie = walk_movie(path);
    const Walked_Track* video = movie.track("vide");
    // A fatal assertion returns from this helper alone; the calling test carries on with its next
    // case.
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->sample_sizes.size(), count);
}

// Injects one fault per case into a fresh configuration and expects an internal error with two
// texts in the output: the case's own message and the general "video export failed". In the render
// loop cases both are the same text.
TEST(Faults, FrameAndRenderLoopFailures) {
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer. It is called without a null
        // check here, so each row has to supply one.
        void (*inject)(Host_Config&);
        // A substring of the printed output. The short row case asks for 32 * 4 - 4 = 124 bytes,
        // one pixel less than the row needs, and the message has to quote that number.
        const char* message;
        // The unthreaded render loop case also has its kept frames counted. With the failure set
        // after 4 frames it expects 3 samples: the fourth push writes the third frame, while the
        // fourth is still waiting for a push that does not come.
        bool threading;
    } cases[] = {
        {"pixels", [](Host_Config& c) { c.fail_get_pixels_at = 3; }, "could not GetPixels on completed frame", true},
        {"pixels unthreaded", [](Host_Config& c) { c.fail_get_pixels_at = 3; }, "could not GetPixels on completed frame", false},
        {"row bytes", [](Host_Config& c) { c.fail_row_bytes_at = 0; }, "could not GetRowBytes on completed frame", true},
        {"short rows", [](Host_Config& c) { c.row_bytes_override = 32 * 4 - 4; }, "Invalid row bytes : 124", true},
        {"negative rows", [](Host_Config& c) { c.row_bytes_override = -128; }, "Invalid row bytes : -128", false},
        {"rows overflow", [](Host_Config& c) { c.row_bytes_override = INT32_MAX; }, "Invalid row bytes : 2147483647", true},
        {"wrong size", [](Host_Config& c) { c.bounds_override = Sdk_Rect{0, 0, 32, 8}; },
         "Invalid frame size : 32x8 for an export of 32x16", true},
        {"render loop", [](Host_Config& c) { c.fail_render_loop_after = 4; }, "video export failed", true},
        {"render loop unthreaded", [](Host_Config& c) { c.fail_render_loop_after = 4; }, "video export failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host_Config config = small_config();
        c.inject(config);
        Export_Request request;
        request.output_path = test_path("fault.mov");
        request.changes = {{"checkboxFrameThreading", int_param(c.threading)}};
        Fault_Run r = run(config, request);
        EXPECT_EQ(r.outcome.export_result(), Sdk_Result_Internal_Error);
        EXPECT_NE(r.printed.find(c.message), std::string::npos) << r.printed;
        EXPECT_NE(r.printed.find("video export failed"), std::string::npos) << r.printed;
        // Without frame threading each push writes the frame before it, so the
        // frames done before the failure are in a finished movie.
        if (std::string(c.name) == "render loop unthreaded") expect_finished_movie_with_frames(request.output_path, 3);
    }
}

// Frame 2's Hap frame cannot be built: its worker's failure reaches the
// host's thread at the join, the export fails with the codec's message and
// keeps the two frames before it in a finished movie.
TEST(Faults, WorkerFailureFailsTheExport) {
    const Host_Config config = small_config();
    // A zero-based index, so it is also the number of frames before it: failing at 2 leaves frames
    // 0 and 1, the two samples expected below.
    const uint32_t failing_frame = 2;
    std::vector<uint8_t> pixels(size_t(config.width) * config.height * 4);
    // The flags ask for no ramp and premultiplied pixels. They have to match what the exporter
    // requests for this opaque codec, or the texture built here would differ from the one the
    // export compresses.
    render_host_frame(*make_synthetic_video(), failing_frame, config.width, config.height, false, true,
                      config.width * 4, pixels.data());
    DxtEnc context;
    // Clearing has to come before opaque_input is set, and opaque_input is set before the encoder
    // is initialised.
    memset(&context, 0, sizeof context);
    context.opaque_input = 1;
    // The quality of 1 corresponds to ComboboxQuality 0 in the request below. Different settings
    // would give different blocks, and the injected failure would not meet its texture.
    ASSERT_EQ(init_dxt_encoder(&context, uint16_t(config.width), uint16_t(config.height), DXTENC_DXT1, 1, 0,
                               PIX_FMT_BGRA8_BOTTOM_UP, PAD_REPLICATE, 1, SIMD_ALL),
              0);
    std::vector<uint8_t> texture(
        get_encoded_texture_size(uint16_t(config.width), uint16_t(config.height), DXTENC_DXT1, PAD_REPLICATE));
    // BGRA is packed into one plane, so the other three stay null with a zero stride.
    const uint8_t* const planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(config.width) * 4, 0, 0, 0};
    // The encoded bytes serve as the key that singles out frame 2. The request uses one chunk so
    // that the texture is compressed whole rather than in pieces that would not equal this buffer.
    dxt_encode_frame(&context, texture.data(), planes, strides);

    for (bool threading : {true, false}) {
        SCOPED_TRACE(threading ? "frame threading" : "no frame threading");
        Export_Request request;
        request.output_path = test_path("worker_failure.mov");
        request.export_audio = false;
        request.changes = {{"ADBEVideoCodec", int_param(1)},
                           {"ComboboxQuality", int_param(0)},
                           {"SliderChunkCount", int_param(1)},
                           {"checkboxFrameThreading", int_param(threading)}};
        // Armed just around the export and disarmed before the checks. run uses non-fatal
        // expectations, so a failed one still returns here and the next pass starts from a clean
        // state.
        fail_compression_of(texture);
        Fault_Run r = run(config, request);
        end_compression_failures();
        EXPECT_EQ(r.outcome.export_result(), Sdk_Result_Internal_Error);
        EXPECT_NE(r.printed.find("HapResult_Internal_Error"), std::string::npos) << r.printed;
        expect_finished_movie_with_frames(request.output_path, failing_frame);
    }
}

// Faults met while the export is being set up. Each row states the result, the message and whether
// a file exists afterwards, which shows if the refusal came before the output was opened.
TEST(Faults, SetUpRefusals) {
    struct Case {
        const char* name;
        // Dividing 254016000000 ticks per second by a frame duration of 1 tick gives a numerator
        // far above 4294967295, the largest 32-bit value; a duration of 0 leaves no valid
        // denominator.
        std::vector<Param_Change> changes;
        // May be null here, for rows whose fault lies entirely in the parameter changes.
        void (*inject)(Host_Config&);
        int32_t result;
        const char* message;
        bool file_created;
    } cases[] = {
        {"zero frame duration", {{"ADBEVideoFPS", ticks_param(0)}}, nullptr, 3,
         "Runtime error initInvalid den value : 0", false},
        {"numerator beyond 32 bits", {{"ADBEVideoFPS", ticks_param(1)}}, nullptr, 3,
         "Runtime error initInvalid frame rate : 254016000000 ticks per second, 1 ticks per frame", false},
        {"platform path fails", {}, [](Host_Config& c) { c.fail_platform_path = true; }, 3,
         "Path error : GetPlatformPath failed", false},
        {"path without zero", {}, [](Host_Config& c) { c.platform_path_units = std::u16string(260, u'a'); }, 3,
         "Path error : no terminating zero within 260 units", false},
        {"unpaired surrogate", {}, [](Host_Config& c) {
             // 0xD800 is a high surrogate and has to be followed by a low one; the '.' after it
             // makes the text invalid UTF-16. The explicit zero at the end gets the path past the
             // terminator check, so the conversion is what fails.
             c.platform_path_units = std::u16string(u"/tmp/bad") + char16_t(0xD800) + u".mov" + char16_t(0);
         }, 3, "Path conversion error", false},
        {"codec outside the list", {{"ADBEVideoCodec", int_param(0)}}, nullptr, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host_Config config = small_config();
        config.unchecked_params = true;  // frame durations and codecs the dialog would refuse
        if (c.inject) c.inject(config);
        Export_Request request;
        request.output_path = test_path("setup_fault.mov");
        request.changes = c.changes;
        Fault_Run r = run(config, request);
        EXPECT_EQ(r.outcome.export_result(), c.result);
        EXPECT_NE(r.printed.find(c.message), std::string::npos) << r.printed;
        // Meaningful because run removed the path beforehand: a file here can only come from this
        // export.
        EXPECT_EQ(file_exists(request.output_path), c.file_created);
    }
}

// The parent directory does not exist, so opening the output cannot create the file. The message
// has to name the full path.
TEST(Faults, UnwritablePath) {
    Export_Request request;
    request.output_path = "/nonexistent-orvel-dir/out.mov";
    Fault_Run r = run(small_config(), request);
    EXPECT_EQ(r.outcome.export_result(), Sdk_Result_Internal_Error);
    EXPECT_NE(r.printed.find("Runtime error initCan't open file : /nonexistent-orvel-dir/out.mov"), std::string::npos)
        << r.printed;
}

// Turning video off counts as success, yet no frame is requested from the host and no file
// appears.
TEST(Faults, ExportVideoOffWritesNothing) {
    Export_Request request;
    request.output_path = test_path("no_video.mov");
    request.export_video = false;
    Fault_Run r = run(small_config(), request);
    EXPECT_EQ(r.outcome.export_result(), 0);
    EXPECT_EQ(r.outcome.frames_rendered, 0u);
    EXPECT_FALSE(file_exists(request.output_path));
}

// Every Memory Manager allocation of an export refused in turn: the export
// ends with 7 (or, for the timecode block, a warning and no timecode) and
// frees everything it had taken.
TEST(Faults, EachHostAllocationRefusedInTurn) {
    Host_Config config = small_config();
    Export_Request request;
    request.output_path = test_path("fault.mov");
    request.changes = {{"CheckboxTcMetadata", int_param(1)}, {"AudioChannels", int_param(2)}};
    size_t allocations;
    {
        // A run without faults counts the allocations to refuse later. The count is read while
        // this host is still alive.
        Stand_In_Host host(config);
        ASSERT_EQ(host.run_export(request).export_result(), 0);
        allocations = host.allocation_count();
    }
    ASSERT_GE(allocations, 10u) << "instance, timecode block, two buffers and six planes";
    // Indexes are zero-based and the loop begins at 1, so allocation 0, the instance, is granted.
    // With the minimum of ten allocations, k runs from 1 to 9, and k = 1 is the timecode block.
    for (size_t k = 1; k < allocations; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k);
        config.fail_allocation = int64_t(k);
        Fault_Run r = run(config, request);
        if (k == 1) {
            EXPECT_EQ(r.outcome.export_result(), 0) << "no timecode block: a warning, no failure";
            EXPECT_NE(r.printed.find("Warning : no start timecode"), std::string::npos);
        } else {
            EXPECT_EQ(r.outcome.export_result(), Sdk_Result_Memory_Error) << r.printed;
        }
    }
}

// The bytes an audio track plays, gathered from its chunk table.
std::vector<uint8_t> track_audio(const Walked_Movie& movie, const Walked_Track& track) {
    std::vector<uint8_t> audio;
    for (size_t k = 0; k < track.chunk_offsets.size(); ++k) {
        uint32_t per_chunk = 0;
        // Each run gives a first chunk, counted from 1, and the samples per chunk from there on;
        // the last run that starts at or before chunk k + 1 wins. With runs {1, 4000} and {29,
        // 3200}, index 5 gets 4000 and index 28 gets 3200. The runs have to be in ascending order.
        for (const auto& [first, samples] : track.sample_to_chunk)
            if (first <= k + 1) per_chunk = samples;
        const uint64_t at = track.chunk_offsets[k], size = uint64_t(per_chunk) * track.constant_sample_size;
        // Checked before the iterators are formed, since moving one past the end of the vector is
        // undefined behaviour.
        if (at + size > movie.bytes.size()) throw std::runtime_error("audio chunk beyond the file");
        audio.insert(audio.end(), movie.bytes.begin() + long(at), movie.bytes.begin() + long(at + size));
    }
    return audio;
}

// GetAudio failing ends the audio without failing the export: the track
// holds what was delivered before, then silence, and lasts exactly as long
// as the video.
TEST(Faults, FailingGetAudioLeavesASilentTrackAsLongAsTheVideo) {
    // Calls count from 0: failing at 0 delivers nothing, while failing at 5 lets five blocks of
    // 4000 through, 20000 sample frames.
    for (int64_t failing_call : {0, 5}) {
        SCOPED_TRACE(testing::Message() << "GetAudio fails at call " << failing_call);
        Host_Config config = small_config();
        config.frame_count = 60;  // 2.4 s: 115,200 sample frames at 48 kHz
        config.max_blip = 4000;
        config.fail_get_audio_at = failing_call;
        config.record_audio = true;
        Fault_Run r = run(config, Export_Request{});
        ASSERT_EQ(r.outcome.export_result(), 0) << r.printed;
        ASSERT_EQ(r.outcome.delivered_audio.size(), 2u);
        const size_t delivered = r.outcome.delivered_audio[0].size();
        EXPECT_EQ(delivered, size_t(failing_call) * 4000);

        const Walked_Movie movie = walk_movie(test_path("fault.mov"));
        const Walked_Track* sound = movie.track("soun");
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->time_scale, 48000u);
        EXPECT_EQ(sound->duration, 115200u);
        EXPECT_EQ(sound->sample_count, 115200u);
        // Two channels of 16 bits make 4 bytes. The size is asserted because the expected buffer
        // is laid out on it.
        ASSERT_EQ(sound->constant_sample_size, 4u);
        // Starts as silence over the whole track, 460800 bytes. The conversion then overwrites the
        // front, 80000 bytes when call 5 fails and none when call 0 fails.
        std::vector<uint8_t> expected(115200 * 4, 0);
        const float* planes[2] = {r.outcome.delivered_audio[0].data(), r.outcome.delivered_audio[1].data()};
        convert_interleave_int16(planes, expected.data(), 2, uint32_t(delivered));
        const std::vector<uint8_t> played = track_audio(movie, *sound);
        ASSERT_EQ(played.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers.
        EXPECT_TRUE(played == expected) << "the delivered audio, then silence";
    }
}

TEST(Faults, AudioBlockAnswers) {
    struct Case {
        int32_t max_blip;
        // -1 matches no call, so GetAudio does not fail in those rows.
        int64_t fail_get_audio_at;
        int32_t result;
        const char* message;
    } cases[] = {
        {0, -1, 3, "Invalid audio block size : 0"},
        {-7, -1, 3, "Invalid audio block size : -7"},
        {4000, 0, 0, ""},             // GetAudio fails at once: silent track, export succeeds
        {1000000, -1, 0, ""},         // more than a second per block: capped at one second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max blip " << c.max_blip);
        Host_Config config = small_config();
        config.frame_count = 60;  // 2.4 s
        config.max_blip = c.max_blip;
        config.fail_get_audio_at = c.fail_get_audio_at;
        Export_Request request;
        Fault_Run r = run(config, request);
        EXPECT_EQ(r.outcome.export_result(), c.result);
        EXPECT_NE(r.printed.find(c.message), std::string::npos) << r.printed;
        const std::string path = test_path("fault.mov");
        // The movie is walked even in the rows whose export is refused: a bad audio block size
        // must not cost the 60 video frames.
        Walked_Movie movie = walk_movie(path);
        EXPECT_EQ(movie.track("vide")->sample_sizes.size(), 60u) << "the frames are kept";
    }
}

}  // namespace
