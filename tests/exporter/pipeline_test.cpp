// The frame pipeline without a host: frames pushed through rings of several
// sizes reach the movie in push order, each the Hap frame a direct encode
// gives; the frame callback's repeats and refusals; and the frame slot's
// buffers.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "dxt_enc.h"
#include "failing_snappy.h"
#include "frame_encoder.h"
#include "hap_frame.h"
#include "hap_movie_encoder.h"
#include "host_fixture.h"
#include "movie_walker.h"
#include "processor_count.h"

namespace {

constexpr uint64_t kRate25 = uint64_t(1) << 32 | 25;  // 25/1, packed

// Limits this thread (and the threads it starts) to the first n of its
// processors, so that the ring's slot count follows; undone on leaving.
class Processor_Limit {
public:
    explicit Processor_Limit(int n) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &limited), ++taken;
        sched_setaffinity(0, sizeof limited, &limited);
    }
    ~Processor_Limit() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

// A picture of its own for every frame number, with room for padded rows.
std::vector<uint8_t> numbered_frame(uint32_t number, uint32_t width, uint32_t height, uint64_t row_bytes) {
    std::vector<uint8_t> pixels(row_bytes * height, 0);
    uint32_t state = number * 2654435761u + 12345u;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 4; ++x) {
            state = state * 1103515245u + 12345u;
            pixels[y * row_bytes + x] = uint8_t(state >> 24);
        }
    return pixels;
}

// The DXT1 texture of one frame, and the Hap frame a direct encode gives,
// for comparison with the pipeline's samples.
std::vector<uint8_t> direct_texture(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                    uint64_t row_bytes) {
    DxtEnc context;
    memset(&context, 0, sizeof context);
    context.opaque_input = 1;
    if (init_dxt_encoder(&context, uint16_t(width), uint16_t(height), DXTENC_DXT1, 1, 0, PIX_FMT_BGRA8_BOTTOM_UP,
                         PAD_REPLICATE, 1, SIMD_ALL) != 0)
        throw std::runtime_error("encoder set-up failed");
    std::vector<uint8_t> texture(get_encoded_texture_size(uint16_t(width), uint16_t(height), DXTENC_DXT1,
                                                          PAD_REPLICATE));
    const uint8_t* const planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(row_bytes), 0, 0, 0};
    dxt_encode_frame(&context, texture.data(), planes, strides);
    return texture;
}

std::vector<uint8_t> direct_hap_sample(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                                       uint64_t row_bytes, uint32_t chunks, uint32_t compression) {
    std::vector<uint8_t> texture = direct_texture(pixels, width, height, row_bytes);
    HAP_Frame frame{};
    init_hap_frame(&frame, width, height, HAP_Codec_HAP, chunks);
    DXT_Frame view{};
    view.data = texture.data();
    view.length = texture.size();
    encode_hap_frame_from_dxt_frames(&frame, &view, nullptr, chunks, compression);
    std::vector<uint8_t> bytes(frame.data, frame.data + frame.used_length);
    free_hap_frame(&frame);
    return bytes;
}

std::unique_ptr<Hap_Movie_Encoder> hap_encoder(const std::string& path, uint32_t width, uint32_t height,
                                               int32_t frame_threading, uint16_t chunks = 8) {
    auto encoder = std::make_unique<Hap_Movie_Encoder>(path.c_str(), uint16_t(width), uint16_t(height), 24, kRate25,
                                                       0, chunks, 0, 0, 0, Hap_Movie_Hap, frame_threading, 1, 0,
                                                       SIMD_ALL, 1.0f);
    encoder->open_encoders(PIX_FMT_BGRA8_BOTTOM_UP, 24, PAD_REPLICATE, 0);
    return encoder;
}

// Ten frames through rings of four, two and one slots (threaded) and through
// the single unthreaded slot: wrapping rings write the oldest frame first,
// so the movie holds the frames in push order, byte for byte.
TEST(FramePipeline, FramesReachTheMovieInPushOrder) {
    if (available_processor_count() < 4) GTEST_SKIP() << "needs four processors";
    struct Case {
        int processors;
        int32_t frame_threading;
        uint32_t expected_slots;
        uint32_t row_padding;
    } cases[] = {{4, 2, 4, 0}, {2, 2, 2, 12}, {1, 2, 1, 0}, {4, 1, 1, 0}, {4, 1, 1, 20}};
    const uint32_t width = 40, height = 24, frames = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, threading " << c.frame_threading
                                        << ", row padding " << c.row_padding);
        const std::string path = test_path(std::to_string(c.processors) + "_" + std::to_string(c.frame_threading) +
                                           "_" + std::to_string(c.row_padding) + ".mov");
        const uint64_t row_bytes = width * 4 + c.row_padding;
        {
            Processor_Limit limit(c.processors);
            auto encoder = hap_encoder(path, width, height, c.frame_threading);
            EXPECT_EQ(encoder->slot_count(), c.expected_slots);
            for (uint32_t n = 0; n < frames; ++n) {
                // The slot keeps its own copy: the caller's buffer is gone
                // as soon as the push returns.
                std::vector<uint8_t> pixels = numbered_frame(n, width, height, row_bytes);
                encoder->push_frame(pixels.data(), row_bytes, 0);
                std::fill(pixels.begin(), pixels.end(), 0xCD);
            }
            encoder->close_movie();
        }
        const Walked_Movie movie = walk_movie(path);
        ASSERT_EQ(movie.track("vide")->sample_sizes.size(), frames);
        for (uint32_t n = 0; n < frames; ++n)
            EXPECT_EQ(video_sample(movie, n),
                      direct_hap_sample(numbered_frame(n, width, height, row_bytes), width, height, row_bytes, 8, 1))
                << "sample " << n;
        std::filesystem::remove(path);
    }
}

TEST(FramePipeline, RefusalsLeaveTheRingAndTheFileAlone) {
    const uint32_t width = 16, height = 8;
    const std::string path = test_path("index.mov");
    {
        auto encoder = hap_encoder(path, width, height, 2, 0);
        const std::vector<uint8_t> first = numbered_frame(0, width, height, width * 4);
        const std::vector<uint8_t> second = numbered_frame(1, width, height, width * 4);
        encoder->push_frame(first.data(), width * 4, 0);
        try {
            encoder->push_frame(second.data(), width * 4, 3);
            ADD_FAILURE() << "context index 3 was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid encodeur index");
        }
        encoder->push_frame(second.data(), width * 4, 0);
        encoder->flush_frames();
        encoder->flush_frames();  // nothing left in flight: writes nothing
        encoder->close_movie();
    }
    const Walked_Movie movie = walk_movie(path);
    ASSERT_EQ(movie.track("vide")->sample_sizes.size(), 2u);
    EXPECT_EQ(video_sample(movie, 1), direct_hap_sample(numbered_frame(1, width, height, width * 4), width, height,
                                                        width * 4, 1, 0));
    std::filesystem::remove(path);

    const std::string unsupported = test_path("codec6.mov");
    EXPECT_THROW(Hap_Movie_Encoder(unsupported.c_str(), 16, 8, 24, kRate25, 0, 8, 0, 0, 0, 6, 2, 1, 0, SIMD_ALL,
                                   1.0f),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(unsupported)) << "no file for a refused codec";
}

// A frame whose Hap frame cannot be built fails on its worker; the failure
// reaches the host's thread at the join that would write that frame (the
// push that reuses its slot, or the flush), after the frames before it were
// written, and the movie closed after the error keeps exactly those.
TEST(FramePipeline, WorkerFailureReachesTheHostAtTheJoin) {
    if (available_processor_count() < 4) GTEST_SKIP() << "needs four processors";
    struct Case {
        int processors;
        int32_t frame_threading;
        uint32_t failing_frame;
        uint32_t failing_push;  // frames pushed when the failure arrives; 10: at the flush
    } cases[] = {{4, 2, 3, 7}, {1, 2, 3, 4}, {4, 1, 3, 4}, {4, 2, 8, 10}};
    const uint32_t width = 40, height = 24, frames = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, threading " << c.frame_threading
                                        << ", frame " << c.failing_frame << " fails");
        const std::string path = test_path("worker_failure.mov");
        fail_compression_of(direct_texture(numbered_frame(c.failing_frame, width, height, width * 4), width, height,
                                           width * 4));
        {
            Processor_Limit limit(c.processors);
            auto encoder = hap_encoder(path, width, height, c.frame_threading, 1);
            uint32_t pushed = 0;
            std::string failure;
            try {
                for (; pushed < frames; ++pushed) {
                    const std::vector<uint8_t> pixels = numbered_frame(pushed, width, height, width * 4);
                    encoder->push_frame(pixels.data(), width * 4, 0);
                }
                encoder->flush_frames();
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            EXPECT_EQ(failure, "HapResult_Internal_Error");
            EXPECT_EQ(pushed, c.failing_push);
            testing::internal::CaptureStdout();
            encoder->close_movie_after_error();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        }  // the workers still running are joined here
        end_compression_failures();
        const Walked_Movie movie = walk_movie(path);
        ASSERT_EQ(movie.track("vide")->sample_sizes.size(), c.failing_frame);
        for (uint32_t n = 0; n < c.failing_frame; ++n)
            EXPECT_EQ(video_sample(movie, n),
                      direct_hap_sample(numbered_frame(n, width, height, width * 4), width, height, width * 4, 1, 1))
                << "sample " << n;
        std::filesystem::remove(path);
    }
}

// Workers still running when the encoder goes (after a failure) are waited
// for; the file is closed without a movie atom.
TEST(FramePipeline, DestroyedWithFramesInFlight) {
    const uint32_t width = 256, height = 128;
    const std::string path = test_path("abandoned.mov");
    {
        auto encoder = hap_encoder(path, width, height, 2);
        const std::vector<uint8_t> pixels = numbered_frame(7, width, height, width * 4);
        for (int i = 0; i < 6; ++i) encoder->push_frame(pixels.data(), width * 4, 0);
    }
    EXPECT_THROW(walk_movie(path), std::runtime_error);
    std::filesystem::remove(path);
}

// The host's view of a rendered frame, for the frame callback.
struct Fake_Frame {
    const uint8_t* pixels;
    Sdk_Rect bounds;
    int32_t row_bytes;
    bool fail_pixels = false;
};

Sdk_Status fake_get_pixels(Sdk_PPix_Handle h, int32_t, char** pixels) {
    auto* f = reinterpret_cast<Fake_Frame*>(h);
    if (f->fail_pixels) return 1;
    *pixels = reinterpret_cast<char*>(const_cast<uint8_t*>(f->pixels));
    return 0;
}
Sdk_Status fake_get_bounds(Sdk_PPix_Handle h, Sdk_Rect* bounds) {
    *bounds = reinterpret_cast<Fake_Frame*>(h)->bounds;
    return 0;
}
Sdk_Status fake_get_row_bytes(Sdk_PPix_Handle h, int32_t* row_bytes) {
    *row_bytes = reinterpret_cast<Fake_Frame*>(h)->row_bytes;
    return 0;
}

TEST(FrameCallback, RepeatsAndRefusals) {
    const uint32_t width = 24, height = 12;
    const std::string path = test_path("callback.mov");
    const Sdk_PPix_Suite ppix{nullptr, fake_get_pixels, fake_get_bounds, fake_get_row_bytes};
    const std::vector<uint8_t> a = numbered_frame(1, width, height, width * 4);
    const std::vector<uint8_t> b = numbered_frame(2, width, height, width * 4);
    {
        auto encoder = hap_encoder(path, width, height, 2);
        Frame_Callback_Context context{&ppix, encoder.get()};
        const Sdk_Rect full{0, 0, int32_t(width), int32_t(height)};
        Fake_Frame first{a.data(), full, int32_t(width * 4)}, second{b.data(), full, int32_t(width * 4)};
        auto handle = [](Fake_Frame& f) { return reinterpret_cast<Sdk_PPix_Handle>(&f); };
        EXPECT_EQ(frame_completion_callback(0, 0, 3, handle(first), &context), 0);
        EXPECT_EQ(frame_completion_callback(0, 1, 0, handle(second), &context), 0);  // pushes nothing

        struct Refusal {
            const char* what;
            Fake_Frame frame;
        } refusals[] = {
            {"pixels unavailable", {b.data(), full, int32_t(width * 4), true}},
            {"rows shorter than the width", {b.data(), full, int32_t(width * 4 - 4)}},
            {"negative row bytes", {b.data(), full, -int32_t(width * 4)}},
            {"narrower frame", {b.data(), {0, 0, int32_t(width - 1), int32_t(height)}, int32_t(width * 4)}},
            {"taller frame", {b.data(), {0, 0, int32_t(width), int32_t(height + 1)}, int32_t(width * 4)}},
        };
        for (Refusal& r : refusals)
            EXPECT_EQ(frame_completion_callback(0, 2, 1, handle(r.frame), &context), Sdk_Result_Frame_Failed) << r.what;
        Frame_Callback_Context no_encoder{&ppix, nullptr};
        EXPECT_EQ(frame_completion_callback(0, 2, 1, handle(second), &no_encoder), Sdk_Result_Frame_Failed);

        EXPECT_EQ(frame_completion_callback(0, 2, 1, handle(second), &context), 0);
        encoder->close_movie();
    }
    const Walked_Movie movie = walk_movie(path);
    ASSERT_EQ(movie.track("vide")->sample_sizes.size(), 4u) << "three repeats of the first frame, then the second";
    const std::vector<uint8_t> want_a = direct_hap_sample(a, width, height, width * 4, 8, 1);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(video_sample(movie, i), want_a) << "sample " << i;
    EXPECT_EQ(video_sample(movie, 3), direct_hap_sample(b, width, height, width * 4, 8, 1));
    std::filesystem::remove(path);
}

// What a slot is made of: chunking, texture sizes and layout, the texture
// codec its context is opened with.
TEST(FrameSlot, ChunksTexturesAndContexts) {
    struct Case {
        uint32_t codec, width, height;
        uint16_t chunks;
        uint16_t bits_per_pixel;
        uint32_t compression, chunk_count;
        uint32_t dxt_codec;
        uint64_t length_1, length_2;
    } cases[] = {
        {HAP_Codec_HAP, 1920, 1080, 0, 24, 0, 1, DXTENC_DXT1, 1036800, 0},
        {HAP_Codec_HAP, 33, 17, 8, 24, 1, 8, DXTENC_DXT1, 9 * 5 * 8, 0},
        {HAP_Codec_HAPA, 64, 64, 100, 32, 1, 64, DXTENC_DXT5, 16 * 16 * 16, 0},
        {HAP_Codec_HAPQ, 64, 64, 1, 24, 1, 1, DXTENC_YCOCG_DXT5, 16 * 16 * 16, 0},
        {HAP_Codec_HAPQA, 33, 17, 8, 32, 1, 8, DXTENC_YCOCG_DXT5_ALPHA, 9 * 5 * 16, 9 * 5 * 8},
        {HAP_Codec_HAPAlphaOnly, 64, 64, 8, 24, 1, 8, DXTENC_RGTC1_FROM_LUMA, 16 * 16 * 8, 0},
        {HAP_Codec_HAPAlphaOnly, 64, 64, 8, 32, 1, 8, DXTENC_RGTC1_FROM_ALPHA, 16 * 16 * 8, 0},
        {HAP_Codec_HAPBC7, 64, 64, 8, 32, 1, 8, DXTENC_BC7, 16 * 16 * 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << " " << c.width << "x" << c.height << " chunks "
                                        << c.chunks << " bpp " << c.bits_per_pixel);
        Frame_Encoder* slot = create_frame_encoder(c.width, c.height, c.chunks, c.codec, 1, 1, SIMD_ALL, 0);
        ASSERT_NE(slot, nullptr);
        open_frame_encoder(slot, PIX_FMT_BGRA8_BOTTOM_UP, c.bits_per_pixel, PAD_REPLICATE, 0);
        EXPECT_EQ(slot->compression, c.compression);
        EXPECT_EQ(slot->chunk_count, c.chunk_count);
        EXPECT_EQ(slot->contexts[0].codec, c.dxt_codec);
        EXPECT_EQ(slot->texture_1.data, slot->texture_buffer);
        EXPECT_EQ(slot->texture_1.length, c.length_1);
        EXPECT_EQ(slot->texture_2.length, c.length_2);
        if (c.length_2) EXPECT_EQ(slot->texture_2.data, slot->texture_1.data + c.length_1);
        else EXPECT_EQ(slot->texture_2.data, nullptr);
        free_frame_encoder(slot);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(create_frame_encoder(0, 8, 8, HAP_Codec_HAP, 1, 1, SIMD_ALL, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERR : dim invalide\n");
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 1;
    get_frame_encoder_output(nullptr, &data, &size);
    EXPECT_EQ(size, 0u);
}

// A threaded slot's input copy is made ready before the first frame, for
// packed rows; the first frame then takes no new buffer, and a frame of
// longer rows grows it once and is copied whole.
TEST(FrameSlot, InputCopyCommittedBeforeTheFirstFrame) {
    const uint32_t width = 300, height = 200;
    Frame_Encoder* slot = create_frame_encoder(width, height, 8, HAP_Codec_HAP, 1, 1, SIMD_ALL, 0);
    ASSERT_NE(slot, nullptr);
    open_frame_encoder(slot, PIX_FMT_BGRA8_BOTTOM_UP, 24, PAD_REPLICATE, 0);
    EXPECT_EQ(slot->planes[0], nullptr);
    ASSERT_EQ(commit_frame_encoder_buffers(slot, width * 4), 0);
    ASSERT_NE(slot->planes[0], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot->planes[0]) % 32, 0u);
    EXPECT_GE(slot->plane_sizes[0], width * 4 * height);
    const uint8_t* committed = slot->planes[0];

    const std::vector<uint8_t> packed = numbered_frame(3, width, height, width * 4);
    set_frame_encoder_input(slot, packed.data(), width * 4, 0);
    EXPECT_EQ(slot->planes[0], committed) << "the committed copy is used as it is";
    EXPECT_EQ(memcmp(slot->planes[0], packed.data(), packed.size()), 0);
    EXPECT_EQ(slot->strides[0], width * 4);

    const uint64_t padded_row = width * 4 + 64;
    std::vector<uint8_t> padded = numbered_frame(4, width, height, padded_row);
    padded.insert(padded.begin(), 0x5A);  // an unaligned source too
    set_frame_encoder_input(slot, padded.data() + 1, padded_row, 0);
    EXPECT_GE(slot->plane_sizes[0], padded_row * height);
    EXPECT_EQ(memcmp(slot->planes[0], padded.data() + 1, padded_row * height), 0);
    EXPECT_EQ(slot->strides[0], padded_row);
    free_frame_encoder(slot);

    // An unthreaded slot encodes from the caller's pixels: no copy to make.
    Frame_Encoder* unthreaded = create_frame_encoder(width, height, 8, HAP_Codec_HAP, 1, 0, SIMD_ALL, 0);
    ASSERT_NE(unthreaded, nullptr);
    open_frame_encoder(unthreaded, PIX_FMT_BGRA8_BOTTOM_UP, 24, PAD_REPLICATE, 0);
    EXPECT_EQ(commit_frame_encoder_buffers(unthreaded, width * 4), 0);
    EXPECT_EQ(unthreaded->planes[0], nullptr);
    free_frame_encoder(unthreaded);
}

}  // namespace

// The ring keeps a slot per processor while their buffers fit in half of the
// memory, else as many as fit there, never fewer than one; an unknown memory
// size bounds nothing.
TEST(FrameRing, SlotsWithinHalfOfTheMemory) {
    const uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        uint32_t wanted;
        uint64_t slot_bytes, memory_bytes;
        uint32_t slots;
    } cases[] = {
        {15, 10 << 20, 24 * GiB, 15},           // 1080p: all fit
        {15, GiB * 8 / 5, 24 * GiB, 7},         // 16384x16384 Hap Q Alpha: 7 x 1.6 GiB in 12 GiB
        {15, GiB * 4 / 5, 24 * GiB, 15},        // exactly half
        {16, GiB * 4 / 5, 24 * GiB, 15},
        {4, 13 * GiB, 24 * GiB, 1},             // not even one fits: still one
        {1, 13 * GiB, 24 * GiB, 1},
        {128, 1, 100, 50},
        {8, 3 * GiB, 0, 8},                     // memory unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted << " slots of " << c.slot_bytes << " bytes in " << c.memory_bytes);
        EXPECT_EQ(frame_ring_slot_count(c.wanted, c.slot_bytes, c.memory_bytes), c.slots);
    }
    // What a slot is counted at: its input copy, textures and worst-case Hap frame.
    const uint32_t side = 16384;
    const uint64_t pixels = uint64_t(side) * side;
    const uint64_t hapqa = frame_encoder_buffer_bytes(side, side, HAP_Codec_HAPQA, 8, 32, 1);
    EXPECT_EQ(hapqa, pixels * 4 + pixels * 3 / 2 + get_hap_frame_max_size(side, side, HAP_Codec_HAPQA, 8));
    // About 1.9 GB a slot: 6 in half of a 24 GB machine.
    EXPECT_EQ(frame_ring_slot_count(15, hapqa, 24000000000), 6u);
    EXPECT_EQ(frame_encoder_buffer_bytes(side, side, HAP_Codec_HAPQA, 8, 32, 0), hapqa - pixels * 4);
    EXPECT_EQ(frame_encoder_buffer_bytes(64, 64, HAP_Codec_HAP, 0, 24, 1),
              64 * 64 * 4 + 64 * 64 / 2 + get_hap_frame_max_size(64, 64, HAP_Codec_HAP, 1));
}
