// The per-export encoder between the host's render loop and the movie
// writer: a ring of frame slots, each encoded on its own worker thread, whose
// Hap frames reach the movie strictly in the order they were pushed. It also
// forwards the audio and the alpha metadata to the writer and closes the
// movie.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "export_sdk.h"
#include "frame_encoder.h"
#include "mov_writer_hl.h"

enum : uint32_t { HAP_MOVIE_MAX_SLOTS = 128 };

// The constructor's codec argument.
enum Hap_Movie_Codec : uint8_t {
    Hap_Movie_Alpha_Only = 0,  // "HapA"
    Hap_Movie_Hap = 1,         // "Hap1"
    Hap_Movie_Hap_Alpha = 2,   // "Hap5"
    Hap_Movie_Hap_Q = 3,       // "HapY"
    Hap_Movie_Hap_Q_Alpha = 4, // "HapM"
    Hap_Movie_Hap_R = 5,       // "Hap7"
};

// Slots of the frame ring: one per processor (wanted), unless their buffers
// would take more than half of the machine's memory; then as many as fit in
// that half, and at least one. A memory size of 0 (unknown) bounds nothing.
uint32_t frame_ring_slot_count(uint32_t wanted, uint64_t slot_bytes, uint64_t memory_bytes);

class Hap_Movie_Encoder {
public:
    Hap_Movie_Encoder(const char* path, uint16_t width, uint16_t height, uint8_t bits_per_pixel, uint64_t frame_rate,
                      uint32_t creation_time, uint16_t chunk_count, uint8_t timecode, uint32_t timecode_start_frame,
                      uint8_t drop_frame, uint8_t codec, int32_t frame_threading, uint8_t quality, uint8_t no_file,
                      uint32_t simd_mask, float pixel_aspect);
    ~Hap_Movie_Encoder();
    Hap_Movie_Encoder(const Hap_Movie_Encoder&) = delete;
    Hap_Movie_Encoder& operator=(const Hap_Movie_Encoder&) = delete;

    void configure_audio(uint32_t track_count, uint32_t sample_rate, uint16_t bits_per_sample,
                         uint32_t channels_per_track, uint8_t float_samples, uint32_t channel_layout);
    void set_alpha_premultiplied();
    void set_alpha_straight();
    void open_encoders(uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode, uint32_t thread_count);
    void open_encoder_textures(uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode,
                               uint32_t thread_count, uint8_t context_index);

    // Takes one frame of height rows into the ring, first writing the frame
    // the slot still holds. A failure of that frame's worker is raised here.
    void push_frame(const uint8_t* pixels, uint64_t row_bytes, uint8_t context_index);
    // Waits for every frame in flight and writes them in ring order.
    void flush_frames();

    void write_audio_samples(const uint8_t* samples, int64_t frames, uint32_t track);
    void write_planar_audio_samples(const uint8_t* const* planes, uint32_t plane_count, int64_t frames,
                                    uint32_t track);
    void set_movie_timecode_start(uint32_t start_frame);

    void close_movie();
    // Finalises what the writer holds after a failure, reporting and
    // swallowing the writer's own run-time and memory failures; nothing when
    // close_movie already reached the writer's close.
    void close_movie_after_error();

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    uint32_t slot_count() const { return slot_count_; }
    uint32_t advance_ring_index();

    // The available processor count, else the physical count, else 1.
    static uint32_t get_cpu_count();

private:
    void set_alpha_mode(uint8_t alpha_mode);
    void write_slot_output(uint32_t index);
    void join_slot(uint32_t index);
    void release();

    std::unique_ptr<Mov_Writer_HL> writer_;
    uint16_t width_, height_;
    uint8_t bits_per_pixel_;
    uint16_t chunk_count_;
    uint8_t quality_;
    uint8_t codec_;
    uint32_t simd_mask_ = 0;
    uint8_t no_file_;
    uint32_t slot_count_ = 0;
    Frame_Encoder* slots_[HAP_MOVIE_MAX_SLOTS] = {};
    std::thread workers_[HAP_MOVIE_MAX_SLOTS];
    std::exception_ptr failures_[HAP_MOVIE_MAX_SLOTS];
    uint8_t busy_[HAP_MOVIE_MAX_SLOTS] = {};
    uint32_t ring_index_ = 0;
    bool close_attempted_ = false;  // the writer's close has run, successfully or not
};

// A library operation of the pipeline that nothing calls: it only answers true.
bool hap_movie_answer_true();

// The render loop's frame callback; its context is a Frame_Callback_Context.
struct Frame_Callback_Context {
    const Sdk_PPix_Suite* ppix;
    Hap_Movie_Encoder* encoder;
};
int32_t frame_completion_callback(uint32_t pass, uint32_t frame_number, uint32_t repeat_count,
                                  Sdk_PPix_Handle frame, void* context);
