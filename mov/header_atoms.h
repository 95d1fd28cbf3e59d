// Fixed-layout leaf atoms describing the movie, its tracks and their media:
// movie and track headers, edit list, preload settings, media header,
// handlers, media information headers, data information and file type.
// Each constructor builds the whole payload.
#pragma once

#include "atom_writer.h"
#include "frame_rate.h"

class MVHD_Writer : public Atom_Writer {
public:
    MVHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_count);
};

class EDTS_Writer : public Atom_Writer {
public:
    EDTS_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate);
};

class LOAD_Writer : public Atom_Writer {
public:
    LOAD_Writer();
};

class TKHD_Writer : public Atom_Writer {
public:
    TKHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_id,
                uint16_t width, uint16_t height, bool audio);
};

// Timecode track header: no size, no volume.
class TKHD_TC_Writer : public TKHD_Writer {
public:
    TKHD_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_id);
};

// Audio track header: no size, volume 1.0.
class TKHD_Audio_Writer : public TKHD_Writer {
public:
    TKHD_Audio_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_id);
};

// Media header of the video and timecode media (time scale = rate numerator).
class MDHD_Writer : public Atom_Writer {
public:
    MDHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate);
};

// Media header of an audio track (time scale = sample rate).
class MDHD_Audio_Writer : public Atom_Writer {
public:
    MDHD_Audio_Writer(uint32_t time, uint32_t sample_count, uint32_t sample_rate);
};

class HDLR_Video_Writer : public Atom_Writer {
public:
    HDLR_Video_Writer();
};

class HDLR_TC_Writer : public Atom_Writer {
public:
    HDLR_TC_Writer();
};

class HDLR_Audio_Writer : public Atom_Writer {
public:
    HDLR_Audio_Writer();
};

// Data handler: the media data are reached through an alias.
class HDLR_Media_Writer : public Atom_Writer {
public:
    HDLR_Media_Writer();
};

class VMHD_Writer : public Atom_Writer {
public:
    VMHD_Writer();
};

class SMHD_Writer : public Atom_Writer {
public:
    SMHD_Writer();
};

// Base media information of the timecode track ("gmin" and "tmcd"/"tcmi").
class GMHD_Writer : public Atom_Writer {
public:
    GMHD_Writer();
};

// One "dref" entry: the media data are in this movie file.
class DINF_Writer : public Atom_Writer {
public:
    DINF_Writer();
};

// The bytes the movie writer puts at the head of every file.
class FTYP_Writer : public Atom_Writer {
public:
    FTYP_Writer();
};

// The nine 32-bit numbers of the identity transformation matrix.
void append_identity_matrix(Atom_Writer& atom);
