// The one entry of each track's sample description table: the video codec
// with its image extension atoms, the PCM audio format, and the timecode
// format.
#pragma once

#include <vector>

#include "atom_writer.h"
#include "frame_rate.h"

// Type = the codec's four characters (Hap "Hap1", "Hap5", "HapY", "HapM",
// "HapA", "Hap7", or one of the ProRes codes). `extension_atoms` are
// serialised whole behind the fixed fields, in order; it may be null.
class SampleDescription_Video : public Atom_Writer {
public:
    SampleDescription_Video(uint16_t width, uint16_t height, uint8_t depth, const char* codec_code,
                            const std::vector<Atom_Writer>* extension_atoms);
};

// PCM as delivered: interleaved, multi-byte samples little-endian. Version 1
// up to 48 kHz and two channels, else version 2 with a channel layout.
// `channel_layout_code` picks the six-channel order (2: L R Ls Rs C Lfe,
// 3: L C R Ls Rs Lfe, other: L R C Lfe Ls Rs).
class SampleDescription_Audio : public Atom_Writer {
public:
    SampleDescription_Audio(uint16_t bits_per_sample, uint32_t sample_rate, uint16_t channels, bool float_samples,
                            uint32_t channel_layout_code);
};

// Integer rates up to 255 and 24000/1001, 30000/1001, 60000/1001.
class SampleDescription_Timecode : public Atom_Writer {
public:
    SampleDescription_Timecode(const Mov_Frame_Rate& rate, bool drop_frame);
};
