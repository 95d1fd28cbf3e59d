// The movies the container tests write: one case per combination of audio
// format, channels, sample rate, frame rate, timecode and metadata, with
// deterministic frames and audio, and everything a reader should find in
// the file computed here without the writer's help.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "frame_rate.h"

namespace movtest {

struct Audio_Format {
    const char* name;  // "off", "s16", "s24", "s32", "f32", "u8"
    uint16_t bits;     // 0: no audio
    bool is_float;
};

enum class Delivery { After_Video, Interleaved, Planar_After_Video };
enum class Metadata { Off, Premultiplied, Straight };

struct Movie_Case {
    Audio_Format audio;
    uint32_t channels = 0;
    uint32_t layout_code = 0;
    uint32_t sample_rate = 0;
    Mov_Frame_Rate rate;
    Mov_Frame_Rate written_rate;  // after the movie atom's correction
    bool timecode = false;
    uint32_t timecode_start = 0;
    Metadata metadata = Metadata::Off;
    const char* sample_code = "Hap1";
    uint8_t depth = 24;
    uint32_t frames = 0;
    double audio_seconds = 0;  // delivered
    Delivery delivery = Delivery::After_Video;
    // Seconds of delivered audio after which the samples waiting in the
    // track's buffer are silenced (0: never).
    double cleared_at = 0;
    uint32_t seed = 0;

    std::string name() const;
    bool has_audio() const { return audio.bits != 0; }
    uint32_t frame_bytes() const { return channels * (audio.bits / 8); }
    uint8_t silence() const { return audio.bits == 8 ? 0x80 : 0; }  // 8-bit samples are unsigned
    uint64_t cleared_frame() const { return uint64_t(cleared_at * sample_rate); }
    // What the file must hold.
    bool timecode_track() const;
    uint64_t expected_audio_samples() const;
};

// Test output names a case by its name.
void PrintTo(const Movie_Case& c, std::ostream* os);

// The container matrix: every audio configuration under every frame rate,
// with and without timecode, metadata cycling.
std::vector<Movie_Case> movie_matrix();

// A sample of the matrix for the external reader: every pair of audio
// format, channel count and sample rate, frame rates and timecode cycling,
// and the silent movie at every frame rate.
std::vector<Movie_Case> ffprobe_subset();

// Frame i of a case: its bytes (a size between 1 and ~1.5 KB).
std::vector<uint8_t> frame_bytes(const Movie_Case& c, uint32_t i);
// The interleaved audio delivered to the writer.
std::vector<uint8_t> delivered_audio(const Movie_Case& c);
// What the audio track must play: the delivered audio, its samples waiting
// at the clear silenced, cut or padded with silence to the video's duration.
std::vector<uint8_t> expected_track_audio(const Movie_Case& c);

// Writes the case's movie to `path` through Mov_Writer_HL.
void write_movie(const Movie_Case& c, const std::string& path);

// A path in the running test's scratch folder.
std::string temp_path(const std::string& name);

}  // namespace movtest
