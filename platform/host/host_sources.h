// What the stand-in host renders: pictures (a synthetic sequence, or raw BGRA
// frames: raw_video.h) and sound (test tones, or a WAV file: wav_audio.h),
// plus the host's own pixel and sample conversions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum class Alpha_Pattern {
    Auto,    // a ramp when the export's codec carries alpha, else opaque
    Opaque,
    Ramp,
};

// Frames as straight-alpha BGRA, 4 bytes per pixel, rows bottom-up as the
// host hands them over.
class Video_Source {
public:
    virtual ~Video_Source() = default;
    // Frames the source delivers (0: as many as asked).
    virtual uint32_t frame_count() const = 0;
    // Frame index at width x height, 4 x width bytes a row: lent from a
    // buffer of the source's own where it holds the frame at that size (the
    // host may change it; it stays valid until the source's next call), else
    // drawn into room, which holds as many bytes. Returns where the frame is.
    // Throws std::runtime_error when the frame cannot be delivered.
    virtual uint8_t* frame(uint32_t index, uint32_t width, uint32_t height, bool alpha_ramp, uint8_t* room) = 0;
};

// Moving colour bars, gradients, the frame number in large digits and an
// optional alpha ramp; every frame differs from the others and is drawn
// into the room it is given.
std::unique_ptr<Video_Source> make_synthetic_video();

// The host's rendering of one frame for the exporter: the source's frame,
// rows bottom-up, with its alpha premultiplied when asked, row_bytes per
// row (at least 4 x width), the bytes after each row's pixels 0. Packed rows
// stay where the source gives them (in out, or lent); padded rows are laid
// out in out, which holds row_bytes x height bytes. Returns where the frame
// is, valid until the source's next call.
uint8_t* render_host_frame(Video_Source& source, uint32_t index, uint32_t width, uint32_t height,
                           bool alpha_ramp, bool premultiplied, uint32_t row_bytes, uint8_t* out);

// A sound's own rate and channel count (0 for a sound that plays at any, or
// a stream whose header is not read yet) and its length in sample frames (-1
// while a stream's length is not known).
struct Sound_Format {
    uint32_t rate = 0, channels = 0;
    int64_t frames = -1;
};

// Sound as float samples in [-1, 1], any channel count and rate.
class Audio_Source {
public:
    virtual ~Audio_Source() = default;
    // Fills planes[c][0..count) with the samples from position on. Channels
    // 1, 2 and 6 are mono, stereo and 5.1 in the host's order L R C Lfe Ls Rs.
    virtual void samples(int64_t position, uint32_t count, uint32_t channels, uint32_t sample_rate,
                         float* const* planes) = 0;
    virtual Sound_Format format() const { return {}; }
    // Throws std::runtime_error when the sound cannot be played in this many
    // channels.
    virtual void check_channels(uint32_t channels) const {}
    // One line on how the sound's length compares with an export of duration
    // ticks, when they differ and the sound's length is known (a stream's
    // once the export has read it; empty before): a shorter sound ends in
    // silence, a longer one is cut at the export's end. Empty otherwise.
    virtual std::string length_note(int64_t duration, int64_t ticks_per_second) { return {}; }
    // Warnings about the sound that came up since the last call (header
    // fields that are ignored, samples that are replaced), one line each.
    virtual std::vector<std::string> take_warnings() { return {}; }
    // One line, once, when the sound explains a long wait of the export
    // (waited: "5 s for frame 99 of vf"): a stream that runs on past what the
    // export reads, beside pictures its writer holds back. Empty otherwise.
    virtual std::string wait_note(const std::string& waited) { return {}; }
};

// A sine per channel (channel c at 220 x (c + 2) Hz, a short gap every second
// so channels and seconds can be told apart).
std::unique_ptr<Audio_Source> make_tone_audio();

// The host's interleaving converters: packed little-endian integers of m
// bits, each sample scaled by 2^(m - 1), rounded, and clipped to
// [-2^(m - 1), 2^(m - 1) - 1], so that an integer of n <= m bits read as
// k / 2^(n - 1) comes back as k x 2^(m - n).
void convert_interleave_int16(const float* const* planes, void* out, uint32_t channels, uint32_t count);
void convert_interleave_int24(const float* const* planes, void* out, uint32_t channels, uint32_t count);
void convert_interleave_int32(const float* const* planes, void* out, uint32_t channels, uint32_t count);
