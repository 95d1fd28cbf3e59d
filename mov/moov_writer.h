// The movie atom: the root of the metadata tree appended at close. It makes
// the frame rate fit the 32-bit durations, decides whether the timecode track
// can be written, numbers the tracks (video 1, audio 2..n+1, timecode n+2)
// and validates the user-data metadata.
#pragma once

#include <memory>
#include <vector>

#include "atom_writer.h"
#include "container_atoms.h"
#include "frame_rate.h"
#include "header_atoms.h"
#include "udta_metadata.h"

// The rate a movie of `frame_count` frames is written with: `rate` when its
// durations fit 32 bits, else the nearest rate over 1000, 100, 10 or 1 whose
// durations fit; an invalid rate becomes 25/1. Corrections are reported on
// standard output.
Mov_Frame_Rate correct_movie_frame_rate(const Mov_Frame_Rate& rate, uint32_t frame_count);

// Whether a timecode track can be written at this rate (integer rates up to
// 255, 24000/1001, 30000/1001, 60000/1001); prints a warning when not.
bool check_timecode_fps(const Mov_Frame_Rate& rate);

class Moov_Video_Writer : public Atom_Writer {
public:
    // `rate` is copied and corrected; `extension_atoms` receives the "pasp"
    // atom of the video sample description.
    Moov_Video_Writer(const Mov_Frame_Rate& rate, uint32_t time, uint16_t width, uint16_t height, uint8_t depth,
                      float pixel_aspect, const char* sample_code, uint32_t frame_count,
                      const std::vector<uint64_t>& video_chunk_offsets, const std::vector<uint32_t>& video_sample_sizes,
                      bool timecode, bool drop_frame, uint64_t timecode_sample_offset, uint32_t audio_track_count,
                      std::vector<Atom_Writer>& extension_atoms);
    Moov_Video_Writer(const Moov_Video_Writer&) = delete;
    Moov_Video_Writer& operator=(const Moov_Video_Writer&) = delete;
    ~Moov_Video_Writer() override;

    // Builds the next announced audio track.
    void add_audio_track(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                         const std::vector<uint64_t>& chunk_offsets, bool float_samples, uint32_t channel_layout_code);
    // Adds "ORVL" and, when asked and the movie has alpha, "ALFA". Invalid
    // metadata is reported on standard output and left out; never throws.
    void add_metadata(const UDTA_Metadata& md, bool alpha_atom);

    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

    const Mov_Frame_Rate& frame_rate() const { return m_rate; }
    int32_t timecode_track_id() const { return m_timecode_track_id; }

private:
    void check_audio_tracks_complete() const;

    std::unique_ptr<MVHD_Writer> m_mvhd;
    std::unique_ptr<TRAK_Video_Writer> m_video;
    std::unique_ptr<TRAK_TC_Writer> m_timecode;
    std::vector<std::unique_ptr<TRAK_Audio_Writer>> m_audio;
    std::unique_ptr<UDTA_Writer> m_udta;
    uint32_t m_track_count;
    uint32_t m_announced_audio_tracks;
    int32_t m_timecode_track_id = -1;
    uint32_t m_added_audio_tracks = 0;
    uint32_t m_time;
    Mov_Frame_Rate m_rate;
    uint32_t m_frame_count;
    uint8_t m_depth;
    uint16_t m_width;
    uint16_t m_height;
};
