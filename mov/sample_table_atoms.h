// Leaf atoms of the sample tables: where each sample lies, how long it lasts
// and how large it is; plus the timecode track's media-data atom and its
// track-reference entry.
#pragma once

#include <vector>

#include "atom_writer.h"
#include "frame_rate.h"

// Sample description table with one entry; keeps only the serialised bytes
// of the description, which the caller may destroy afterwards.
class STSD_Writer : public Atom_Writer {
public:
    explicit STSD_Writer(const Atom_Writer& description);
};

enum STTS_Track_Type : uint32_t { STTS_Video = 0, STTS_Timecode = 1 };

// Time-to-sample of the video (one frame per sample) or timecode track (one
// sample lasting the whole movie).
class STTS_Writer : public Atom_Writer {
public:
    STTS_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_type);
};

class STTS_Audio_Writer : public Atom_Writer {
public:
    explicit STTS_Audio_Writer(uint32_t sample_count);
};

// Sample-to-chunk of the video and timecode tracks: one sample per chunk.
class STSC_Writer : public Atom_Writer {
public:
    STSC_Writer();
};

// Sample-to-chunk of an audio track: one-second chunks, the last holding the
// remainder.
class STSC_Audio_Writer : public Atom_Writer {
public:
    STSC_Audio_Writer(uint32_t sample_count, uint32_t sample_rate);
};

class STSZ_Writer : public Atom_Writer {
public:
    explicit STSZ_Writer(const std::vector<uint32_t>& sample_sizes);
};

class STSZ_Audio_Writer : public Atom_Writer {
public:
    STSZ_Audio_Writer(uint32_t sample_count, uint16_t bits_per_sample, uint16_t channels);
};

// Chunk offsets: "stco" with 32-bit entries, or "co64" once the last offset
// no longer fits them.
class CO_Writer : public Atom_Writer {
public:
    explicit CO_Writer(const std::vector<uint64_t>& chunk_offsets);
};

// Sample dependency flags: every sample stands alone.
class SDTP_Writer : public Atom_Writer {
public:
    explicit SDTP_Writer(uint32_t sample_count);
};

// Second top-level media-data atom holding the timecode track's only sample.
class MDAT_TC_Writer : public Atom_Writer {
public:
    explicit MDAT_TC_Writer(uint32_t start_frame);
};

class TREF_TC_Entry_Writer : public Atom_Writer {
public:
    explicit TREF_TC_Entry_Writer(int32_t track_id);
};
