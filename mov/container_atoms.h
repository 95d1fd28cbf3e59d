// The containers of one track's atom tree, one class per container and track
// kind: trak over mdia over minf over stbl, and the video track's "tref" and
// "tapt". Each builds all its children in its constructor, in file order;
// size, bytes and the tree print come from the container base.
#pragma once

#include <vector>

#include "atom_writer.h"
#include "frame_rate.h"
#include "header_atoms.h"
#include "image_extension_atoms.h"
#include "sample_table_atoms.h"

// Width at which the video is to be shown: the encoded width scaled by the
// pixel aspect ratio, rounded and made even. A ratio giving no usable width
// (zero, negative, not a number, infinite, wider than 65534) prints a warning
// and keeps the encoded width.
uint16_t video_display_width(uint16_t width, float pixel_aspect);

// The track reference: one "tmcd" entry naming the timecode track.
class TREF_Writer : public Container_Atom_Writer {
public:
    explicit TREF_Writer(int32_t timecode_track_id);
};

class TAPT_Writer : public Container_Atom_Writer {
public:
    TAPT_Writer(uint16_t width, uint16_t height, uint16_t display_width);
};

// Video sample table. Appends the "pasp" atom to `extension_atoms`, which
// then go into the sample description.
class STBL_Video_Writer : public Container_Atom_Writer {
public:
    STBL_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code, uint32_t frame_count,
                      const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
};

class STBL_TC_Writer : public Container_Atom_Writer {
public:
    STBL_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
};

class STBL_Audio_Writer : public Container_Atom_Writer {
public:
    STBL_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, bool float_samples, uint32_t channel_layout_code);
};

class MINF_Video_Writer : public Container_Atom_Writer {
public:
    MINF_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code, uint32_t frame_count,
                      const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
};

class MINF_TC_Writer : public Container_Atom_Writer {
public:
    MINF_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
};

class MINF_Audio_Writer : public Container_Atom_Writer {
public:
    MINF_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, bool float_samples, uint32_t channel_layout_code);
};

class MDIA_Video_Writer : public Container_Atom_Writer {
public:
    MDIA_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                      uint32_t frame_count, const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
};

class MDIA_TC_Writer : public Container_Atom_Writer {
public:
    MDIA_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
};

class MDIA_Audio_Writer : public Container_Atom_Writer {
public:
    MDIA_Audio_Writer(uint32_t time, uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                      uint16_t channels, const std::vector<uint64_t>& chunk_offsets, bool float_samples,
                      uint32_t channel_layout_code);
};

// Video track, always track 1. It carries a "tref" when `timecode_track_id`
// is 2 or more (-1: no timecode track).
class TRAK_Video_Writer : public Container_Atom_Writer {
public:
    TRAK_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth, float pixel_aspect,
                      const char* sample_code, uint32_t frame_count, const Mov_Frame_Rate& rate,
                      const std::vector<uint64_t>& chunk_offsets, const std::vector<uint32_t>& sample_sizes,
                      int32_t timecode_track_id, std::vector<Atom_Writer>& extension_atoms);
};

class TRAK_TC_Writer : public Container_Atom_Writer {
public:
    TRAK_TC_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                   uint64_t timecode_sample_offset, bool drop_frame);
};

// Audio track: its header and edit list carry the video's duration in the
// movie's time scale, its media the samples at the sample rate.
class TRAK_Audio_Writer : public Container_Atom_Writer {
public:
    TRAK_Audio_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                      uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, int32_t timecode_track_id, bool float_samples,
                      uint32_t channel_layout_code);
};
