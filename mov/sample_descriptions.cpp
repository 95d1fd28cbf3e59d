/*
 * Serialises the sample description of a video, audio or timecode track, each constructor
 * appending its fields to its own Atom_Writer base in the order the QuickTime layout demands. All
 * three start with the same eight bytes from append_common_fields; for audio, the rate and channel
 * count then choose between two layouts. The output carries no field names, so adding, dropping or
 * swapping one append shifts everything behind it. Unsupported codecs, sample formats and timecode
 * rates throw from the constructor, so the caller never holds a half-built description.
 */
#include "sample_descriptions.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Has to come before the format-specific fields, because a reader expects the reserved bytes and
// the index directly behind the atom header. Data references count from 1.
void append_common_fields(Atom_Writer& atom) {
    atom.append_zeros(6);
    atom.append_u16_be(1);  // data reference index
}

struct Video_Codec {
    const char* code;
    const char* compressor_name;
    uint8_t depth;            // 0: 24 when asked for 24, else 32
};

// The constructor accepts only codes with a row here, while the two pattern checks below are
// wider. A new codec needs a row and must also pass one of those checks.
const Video_Codec video_codecs[] = {
    {"Hap1", "Hap", 24},
    {"Hap5", "Hap Alpha", 32},
    {"HapY", "Hap Q", 24},
    {"HapM", "Hap Q Alpha", 32},
    {"HapA", "Hap Alpha-Only", 24},
    {"Hap7", "Hap R", 0},
    {"apco", "Apple ProRes 422 Proxy", 24},
    {"apcs", "Apple ProRes 422 LT", 24},
    {"apcn", "Apple ProRes 422", 24},
    {"apch", "Apple ProRes 422 HQ", 24},
    {"ap4h", "Apple ProRes 4444", 0},
    {"ap4x", "Apple ProRes 4444 XQ", 0},
};

bool is_hap_code(const char* c) {
    // strchr also finds the terminating zero of its search string, so without the last test a code
    // of only three characters would pass.
    return c[0] == 'H' && c[1] == 'a' && c[2] == 'p' && std::strchr("157AMY", c[3]) && c[3] != '\0';
}

bool is_prores_code(const char* c) {
    return c[0] == 'a' && c[1] == 'p' && (c[2] == 'c' || c[2] == '4') && c[3] != '\0' && std::strchr("hnosx", c[3]);
}

// Channel labels of the published channel-layout numbering.
enum : uint32_t {
    Label_Left = 1, Label_Right = 2, Label_Center = 3, Label_LFE = 4, Label_Left_Surround = 5,
    Label_Right_Surround = 6, Label_Rear_Surround_Left = 33, Label_Rear_Surround_Right = 34,
    Label_Mono = 42, Label_Unknown = 0xFFFFFFFF
};

// Returns exactly `channels` labels; the caller depends on this, since it writes the count and the
// atom size from `channels` and not from the list. A count without a defined order, such as 4,
// yields that many Label_Unknown entries.
std::vector<uint32_t> channel_labels(uint16_t channels, uint32_t layout_code) {
    switch (channels) {
    case 1: return {Label_Mono};
    case 2: return {Label_Left, Label_Right};
    case 6:
        if (layout_code == 2)
            return {Label_Left, Label_Right, Label_Left_Surround, Label_Right_Surround, Label_Center, Label_LFE};
        if (layout_code == 3)
            return {Label_Left, Label_Center, Label_Right, Label_Left_Surround, Label_Right_Surround, Label_LFE};
        return {Label_Left, Label_Right, Label_Center, Label_LFE, Label_Left_Surround, Label_Right_Surround};
    case 8:
        return {Label_Left, Label_Right, Label_Center, Label_LFE, Label_Left_Surround, Label_Right_Surround,
                Label_Rear_Surround_Left, Label_Rear_Surround_Right};
    default: return std::vector<uint32_t>(channels, Label_Unknown);
    }
}

// Null means the width has no version 1 format, as with 64-bit integers, and the caller turns it
// into an exception. The string serves both as atom type and as the content of the "frma" atom.
const char* version1_format(uint16_t bits, bool float_samples) {
    switch (bits) {
    case 8: return "raw ";
    case 16: return "sowt";
    case 24: return "in24";
    case 32: return float_samples ? "fl32" : "in32";
    case 64: return float_samples ? "fl64" : nullptr;
    default: return nullptr;
    }
}

}  // namespace

SampleDescription_Video::SampleDescription_Video(uint16_t width, uint16_t height, uint8_t depth,
                                                 const char* codec_code,
                                                 const std::vector<Atom_Writer>* extension_atoms)
    : Atom_Writer(codec_code) {
    append_common_fields(*this);
    const bool hap = is_hap_code(codec_code);
    if (!hap && !is_prores_code(codec_code)) {
        std::printf("Sample Description Video Codec unsupported for vendor : %.4s\n", codec_code);
        throw std::runtime_error("Sample description, codec unsupported");
    }
    append_u16_be(hap ? 1 : 0);  // version
    append_u16_be(hap ? 1 : 0);  // revision level
    append_fourcc(hap ? "VDVX" : "appl");
    append_u32_be(0);                          // temporal quality
    append_u32_be(hap ? 0x400 : 0x3FF);        // spatial quality
    append_u16_be(width);
    append_u16_be(height);
    append_u32_be(0x00480000);  // 72 dpi
    append_u32_be(0x00480000);
    append_u32_be(0);  // data size
    append_u16_be(1);  // frames per sample

    const Video_Codec* codec = nullptr;
    // Compares exactly four bytes, so no terminator is needed here. A code such as "apcx" passes
    // is_prores_code but has no row, leaving codec null for the throw below.
    for (const Video_Codec& c : video_codecs)
        if (std::memcmp(c.code, codec_code, 4) == 0) codec = &c;
    if (!codec) {
        std::printf("Codec unsupported for compressor name : %.4s\n", codec_code);
        throw std::runtime_error("codec video unsupported");
    }
    // A fixed 32-byte field: one length byte, the characters, then zeros. "Hap Q" gives a 5
    // followed by five letters. Names in the table may have at most 31 characters, or the copy
    // would run past the array.
    uint8_t name[32] = {};
    const size_t name_length = std::strlen(codec->compressor_name);
    name[0] = uint8_t(name_length);
    std::memcpy(name + 1, codec->compressor_name, name_length);
    append_data(name, sizeof name);
    // The caller's depth counts only for rows with depth 0: "ap4h" asked for 24 stores 24 and for
    // anything else 32, while "Hap5" stores 32 whatever was asked.
    append_u16_be(codec->depth ? codec->depth : (depth == 24 ? 24 : 32));
    append_u16_be(0xFFFF);  // no colour table

    if (extension_atoms) {
        // Sizes are summed first so that one buffer holds all the atoms; write_atom then returns
        // how far to advance for the next one. The vector's order is the order in the file.
        uint64_t total = 0;
        bool is_64bit = false;
        for (const Atom_Writer& atom : *extension_atoms) total += atom.get_atom_size(is_64bit);
        if (total) {
            std::vector<uint8_t> bytes(total);
            uint8_t* p = bytes.data();
            for (const Atom_Writer& atom : *extension_atoms) p += atom.write_atom(p);
            append_vector(bytes);
        }
    }
    append_u32_be(0);  // terminator
}

SampleDescription_Audio::SampleDescription_Audio(uint16_t bits, uint32_t sample_rate, uint16_t channels,
                                                 bool float_samples, uint32_t channel_layout_code) {
    if (channels == 0) throw std::runtime_error("nb channnel audio 0 invalid");
    if (sample_rate == 0) throw std::runtime_error("frequency audio 0 invalid");
    const uint32_t bytes_per_sample = bits / 8u;

    // Both limits must hold for version 1: 48000 Hz stereo stays here, while 96000 Hz stereo or
    // 48000 Hz with six channels takes version 2 below.
    if (sample_rate <= 48000 && channels <= 2) {
        const char* format = version1_format(bits, float_samples);
        if (!format) throw std::runtime_error("Quantif audio inconnue STSD");
        set_atom_type(format);
        append_common_fields(*this);
        append_u16_be(1);  // version
        append_u16_be(0);  // revision
        append_u32_be(0);  // vendor
        append_u16_be(channels);
        // Wider formats also state 16 here; their real width follows from the format code and the
        // byte counts further down.
        append_u16_be(bits == 8 ? 8 : 16);
        append_u16_be(0xFFFF);  // compression ID -1
        append_u16_be(0);       // packet size
        // The rate is 16.16 fixed point. 48000 becomes 0xBB800000, which still fits; a rate above
        // 65535 would lose its upper bits, which the limit of this branch prevents.
        append_u32_be(sample_rate << 16);
        append_u32_be(1);  // samples per packet
        // Bytes per packet counts one channel, bytes per frame all of them: 24-bit stereo writes 3
        // and then 6.
        append_u32_be(bytes_per_sample);
        append_u32_be(channels * bytes_per_sample);
        append_u32_be(bits == 8 ? 1 : 2);
        if (bits > 16) {
            // Declares the little-endian order of the wider formats.
            append_u32_be(38);
            // The 38 written before this is the atom's own 8-byte header plus its children of 12,
            // 10 and 8 bytes. Changing a child means changing that sum too.
            append_fourcc("wave");
            append_u32_be(12);
            append_fourcc("frma");
            append_fourcc(format);
            append_u32_be(10);
            append_fourcc("enda");
            append_u16_be(1);
            append_u32_be(8);
            append_u32_be(0);
        }
        return;
    }

    if (float_samples) {
        if (bits != 32 && bits != 64) throw std::runtime_error("Quantif audio inconnue STSD Float");
    } else if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw std::runtime_error("Quantif audio inconnue STSD Integer");
    }
    set_atom_type("lpcm");
    append_common_fields(*this);
    append_u16_be(2);  // version
    append_u16_be(0);
    append_u32_be(0);
    // From here to 0x00010000 the values are constants of the version 2 layout, filling the places
    // of the version 1 fields. The real rate, channel count and width follow behind the structure
    // size.
    append_u16_be(3);
    append_u16_be(16);
    append_u16_be(0xFFFE);
    append_u16_be(0);
    append_u32_be(0x00010000);
    // Counts from the atom header up to and including the frames per packet; the "chan" atom
    // behind it is not part of it.
    append_u32_be(72);  // size of the version 2 structure
    append_f64_be(double(sample_rate));
    append_u32_be(channels);
    append_u32_be(0x7F000000);
    append_u32_be(bits);
    // Float, signed integer and packed (1, 4, 8); 8-bit samples are stored
    // unsigned, resting at 0x80, so they carry no signed flag. Never the
    // big-endian flag (2): wider samples are little-endian.
    append_u32_be(float_samples ? 9 : bits == 8 ? 8 : 12);
    append_u32_be(channels * bytes_per_sample);
    append_u32_be(1);  // frames per packet

    const std::vector<uint32_t> labels = channel_labels(channels, channel_layout_code);
    // 24 bytes cover the header, version, layout tag, bitmap and count; each channel adds a 4-byte
    // label and 16 zero bytes. Six channels give 144.
    append_u32_be(24 + 20 * uint32_t(channels));
    append_fourcc("chan");
    append_u32_be(0);
    append_u32_be(0);  // layout given by the channel descriptions
    append_u32_be(0);  // bitmap
    append_u32_be(channels);
    for (uint32_t label : labels) {
        append_u32_be(label);
        append_zeros(16);  // flags and three coordinates
    }
}

SampleDescription_Timecode::SampleDescription_Timecode(const Mov_Frame_Rate& rate, bool drop_frame)
    : Atom_Writer("tmcd") {
    append_common_fields(*this);
    append_u32_be(0);
    const uint32_t n = rate.numerator, d = rate.denominator;
    // Drop-frame counting applies only to these two rates, so the request is ignored at 24000/1001
    // and at integer rates.
    const bool ntsc_rate = d == 1001 && (n == 30000 || n == 60000);
    append_u32_be(drop_frame && ntsc_rate ? 1 : 0);
    uint32_t time_scale, frame_duration;
    uint8_t frames;
    // The frame count has a single byte, hence the limit of 255. Numerator and denominator are
    // compared as they stand: 25/1 passes, 50/2 throws.
    if (d == 1 && n <= 255) {
        time_scale = n;
        frame_duration = 1;
        frames = uint8_t(n);
    } else if (d == 1001 && (n == 24000 || n == 30000 || n == 60000)) {
        // One time scale serves all three rates: 2997/125 is 23.976, 2997/100 is 29.97 and 2997/50
        // is 59.94 frames per second.
        time_scale = 2997;
        frame_duration = n == 24000 ? 125 : n == 30000 ? 100 : 50;
        // The nominal count per timecode second, so 30000/1001 gives 30 and not 29.
        frames = uint8_t(n / 1000);
    } else {
        throw std::runtime_error("FPS not supported for TC sample description");
    }
    append_u32_be(time_scale);
    append_u32_be(frame_duration);
    append_u8(frames);
    append_u8(0);
}
