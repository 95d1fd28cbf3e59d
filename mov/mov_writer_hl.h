// Writer of one QuickTime movie of Hap frames with optional PCM audio, a
// timecode track and user-data metadata.
//
// The constructor opens the file and writes a 48-byte header (a file-type
// atom and the header of a media-data atom with a 64-bit size). Every frame
// is then appended as one video sample forming a chunk of its own; audio is
// kept in one-second blocks reserved as silence ahead of the video and
// filled in place as each track gathers a second. close() pads the audio to
// the video's duration, patches the media-data size, appends the timecode
// sample and the movie atom, and closes the file.
//
// All calls come from one thread. Failures are thrown as std::runtime_error
// (std::bad_alloc when memory runs out). After a write or seek fails the
// file's length is no longer known, so the writer refuses every further
// write, and close() releases the file without appending a movie atom.
// close() always ends the writer: the file is closed whether it succeeds or
// throws, and only a close() that returns normally leaves a finished movie.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "atom_writer.h"
#include "frame_rate.h"
#include "udta_metadata.h"

class Mov_Writer_HL {
public:
    // Opens `path` (UTF-8; created or truncated) and writes the file header.
    // depth: bits per pixel of the video sample description (24 or 32).
    // Frame rate: fps_num frames every fps_den seconds. sample_code: the four
    // characters of the Hap variant ("Hap1", "Hap5", "HapY", "HapM", "HapA",
    // "Hap7"). creation_time: seconds since 1904; 0 makes the file a pure
    // function of its content. timecode_start_frame and drop_frame count
    // only when `timecode` is set. No field atom, gamma 2.2.
    Mov_Writer_HL(const char* path, uint16_t width, uint16_t height, uint8_t depth, uint32_t fps_num,
                  uint32_t fps_den, const char* sample_code, uint32_t creation_time, bool timecode,
                  uint32_t timecode_start_frame, bool drop_frame, float pixel_aspect);
    // The same with an explicit interlace type (0 progressive, 1 bottom field
    // first, 2 top field first, 3 no field atom) and colour type (0 BT.709,
    // 1 BT.601 on EBU primaries, 2 gamma 2.2 instead of colour parameters).
    Mov_Writer_HL(const char* path, uint16_t width, uint16_t height, uint8_t depth, uint32_t fps_num,
                  uint32_t fps_den, const char* sample_code, uint32_t creation_time, bool timecode,
                  uint32_t timecode_start_frame, bool drop_frame, uint32_t interlace_type, uint32_t colour_type,
                  float pixel_aspect);
    Mov_Writer_HL(const Mov_Writer_HL&) = delete;
    Mov_Writer_HL& operator=(const Mov_Writer_HL&) = delete;
    // Closes the file if close() was not called; it then has no movie atom.
    ~Mov_Writer_HL();

    // --- Video -----------------------------------------------------------
    // Appends one encoded frame. An empty frame is recorded with a warning.
    void add_video_frame(const uint8_t* data, uint32_t size);
    // Records the previous frame once more (its bytes serve twice); false,
    // after a message, when there is no frame yet.
    bool clone_previous_frame();
    uint32_t get_video_frame_count() const { return m_video_frame_count; }
    void set_timecode_start(uint32_t start_frame) { m_timecode_start_frame = start_frame; }
    // Copies the record except its version.
    void set_metadata(const UDTA_Metadata& md);

    // --- Audio -----------------------------------------------------------
    // Configures 1 to 64 tracks of the same PCM format, once, before the
    // first frame. bits: 8, 16, 24, 32 (integer) or 32, 64 (float).
    // channel_layout_code: the six-channel order of the sample description
    // (see SampleDescription_Audio). Samples are stored as delivered:
    // interleaved, little-endian, unsigned for 8 bits. A count of 0 leaves
    // the movie without audio.
    void set_audio_tracks(uint32_t track_count, uint32_t sample_rate, uint16_t bits_per_sample,
                          uint32_t channels_per_track, bool float_samples, uint32_t channel_layout_code);
    bool has_audio_tracks() const { return m_audio_track_count != 0; }
    // Appends `frames` interleaved sample frames to `track`.
    void add_audio_samples(const uint8_t* data, int64_t frames, uint32_t track);
    // The same from one plane per channel (plane_count = channels).
    void add_planar_audio_samples(const uint8_t* const* planes, uint32_t plane_count, int64_t frames, uint32_t track);
    // Silences the samples waiting in the track's buffer, in their place.
    void clear_audio_track_buffer(uint32_t track);
    // Whether the next frame is preceded by a new audio block.
    bool is_audio_block_due() const;
    // Length of every audio track at close, in sample frames: the video's
    // duration at the sample rate.
    uint64_t get_expected_audio_sample_count() const;

    // --- End -------------------------------------------------------------
    // Finishes the movie and closes the file; throws when the movie could not
    // be finished, including when the final flush or close of the file fails.
    void close();

    // Length of the file so far.
    uint64_t get_file_position() const { return m_file_position; }

private:
    void open_file();
    void record_video_chunk(uint64_t offset, uint32_t size);
    void check_file_pointer() const;
    void write_to_file(const void* data, uint64_t size);
    void seek_from_start(uint64_t offset);
    void seek_to_end();
    void mark_stream_failed() { m_stream_failed = true; }
    void release_stream();
    void check_frame_room(uint32_t frame_count) const;
    uint64_t expected_audio_samples(uint32_t frame_count) const;

    void check_audio_track_index(uint32_t track) const;
    void reserve_audio_block();
    void flush_audio_track(uint32_t track);
    void append_to_track(const uint8_t* data, int64_t frames, uint32_t track);
    void flush_audio_tracks();
    void pad_audio_to_video_duration();
    std::vector<uint64_t> get_audio_chunk_offsets(uint32_t track, int64_t sample_count) const;
    void finish_movie();

    const char* m_path;
    FILE* m_file = nullptr;
    bool m_stream_failed = false;
    uint16_t m_width;
    uint16_t m_height;
    uint8_t m_depth;
    uint32_t m_interlace_type;
    uint32_t m_colour_type;
    Mov_Frame_Rate m_rate;
    char m_sample_code[4];
    uint32_t m_creation_time;
    float m_pixel_aspect;
    std::vector<uint64_t> m_video_chunk_offsets;
    std::vector<uint32_t> m_video_sample_sizes;
    uint32_t m_video_frame_count = 0;
    uint64_t m_file_position = 0;
    bool m_timecode;
    uint32_t m_timecode_start_frame = 0;
    bool m_drop_frame = false;
    uint64_t m_timecode_sample_offset = 0;
    UDTA_Metadata m_metadata;

    // Audio: up to 64 tracks sharing one-second blocks, one chunk per track.
    uint32_t m_audio_track_count = 0;
    uint32_t m_sample_rate = 0;
    uint16_t m_bits_per_sample = 0;
    uint32_t m_channels_per_track = 0;
    bool m_float_samples = false;
    uint32_t m_channel_layout_code = 0;
    uint16_t m_bytes_per_sample = 0;
    uint64_t m_reserved_block_count = 0;
    uint32_t m_chunk_bytes = 0;  // one second of one track
    uint32_t m_block_bytes = 0;  // one second of every track
    uint8_t m_silence = 0;
    std::vector<uint32_t> m_track_fill;            // sample frames waiting per track
    std::vector<uint32_t> m_track_chunks_written;  // = block of the track's next chunk
    std::vector<uint64_t> m_block_offsets;
    std::vector<std::vector<uint8_t>> m_track_buffers;
    std::vector<uint8_t> m_silence_block;
    std::vector<uint8_t> m_planar_scratch;
};
