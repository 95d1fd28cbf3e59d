/*
 * Fills the payloads of the movie, track and media header atoms, completely and in field order, as
 * each object is constructed; the base class later puts the outer size and type in front.
 * Durations counted in frames go through one overflow-checked helper, so the movie, track, edit
 * and media headers agree. The edit list, data reference and timecode header atoms also contain
 * inner atoms written by hand, whose sizes are literals that must be changed together with their
 * fields.
 */
#include "header_atoms.h"

#include <cstring>
#include <stdexcept>

namespace {

// Every duration is frame count x denominator in the rate's time scale and
// must fit the 32-bit duration fields.
uint32_t movie_duration(uint32_t frame_count, const Mov_Frame_Rate& rate, const char* overflow_message) {
    // Widened before multiplying, so the overflow is still visible in the upper half. 100 frames
    // at 30000/1001 last 100100 units; with that denominator 4290676 frames still fit and 4290677
    // throw.
    const uint64_t duration = uint64_t(frame_count) * rate.denominator;
    if (duration >> 32) throw std::runtime_error(overflow_message);
    return uint32_t(duration);
}

// Writes a Pascal string: one length byte, then the characters with no terminator. The length byte
// holds at most 255, so longer text must not be passed.
void append_counted_string(Atom_Writer& atom, const char* text) {
    const size_t n = std::strlen(text);
    atom.append_u8(uint8_t(n));
    atom.append_data(text, n);
}

// The component type tells a media handler ("mhlr") from a data handler ("dhlr"); the subtype
// names the media or data kind. The name comes last because its length varies.
void append_handler(Atom_Writer& atom, const char* component_type, const char* subtype, uint32_t flags,
                    uint32_t flags_mask, const char* name) {
    atom.append_u32_be(0);
    atom.append_fourcc(component_type);
    atom.append_fourcc(subtype);
    atom.append_fourcc("appl");
    atom.append_u32_be(flags);
    atom.append_u32_be(flags_mask);
    append_counted_string(atom, name);
}

}  // namespace

// Row by row, 36 bytes. The first two columns are 16.16 fixed point and the third is 2.30, which
// is why the last 1.0 is 0x40000000 and not 0x00010000.
void append_identity_matrix(Atom_Writer& atom) {
    static const uint32_t identity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : identity) atom.append_u32_be(v);
}

MVHD_Writer::MVHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_count)
    : Atom_Writer("mvhd") {
    append_u32_be(0);  // version, flags
    // Creation and modification time, both the same value.
    append_u32_be(time);
    append_u32_be(time);
    append_u32_be(rate.numerator);
    append_u32_be(movie_duration(frame_count, rate, "mvhd duration overflow"));
    append_u32_be(0x00010000);  // preferred rate 1.0
    append_u16_be(0x0100);      // preferred volume 1.0
    append_zeros(10);
    append_identity_matrix(*this);
    append_zeros(24);  // preview, poster, selection and current times
    // The limit keeps the next track id written below at 0xFFFFFFFE or less, so it cannot wrap to
    // 0. That id is free only if the tracks are numbered from 1 without gaps.
    if (track_count > 0xFFFFFFFDu) throw std::runtime_error("mvhd track count overflow");
    append_u32_be(track_count + 1);
}

EDTS_Writer::EDTS_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate) : Atom_Writer("edts") {
    const uint32_t duration = movie_duration(frame_count, rate, "edts duration overflow");
    // Size of the inner "elst": 8 header, 4 version and flags, 4 entry count and 12 for the single
    // entry. Another entry would add 12 here and 1 to the count.
    append_u32_be(28);
    append_fourcc("elst");
    append_u32_be(0);
    append_u32_be(1);
    append_u32_be(duration);
    append_u32_be(0);           // media time
    append_u32_be(0x00010000);  // media rate 1.0
}

LOAD_Writer::LOAD_Writer() : Atom_Writer("load") {
    // Preload start, duration and flags, all zero: no preloading is requested.
    append_zeros(12);
    append_u32_be(0x00000100);  // default hints
}

TKHD_Writer::TKHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_id,
                         uint16_t width, uint16_t height, bool audio)
    : Atom_Writer("tkhd") {
    append_u32_be(0x0000000F);  // version 0; enabled, in movie, in preview, in poster
    append_u32_be(time);
    append_u32_be(time);
    append_u32_be(track_id);
    append_u32_be(0);
    append_u32_be(movie_duration(frame_count, rate, "tkhd duration overflow"));
    append_zeros(8);
    append_u16_be(0);  // layer
    append_u16_be(0);  // alternate group
    // Volume in 8.8 fixed point: 1.0 for sound, 0 for tracks without it.
    append_u16_be(audio ? 0x0100 : 0);
    append_u16_be(0);
    append_identity_matrix(*this);
    // Sizes are 16.16 fixed point: 1920 is stored as 0x07800000.
    append_u32_be(uint32_t(width) << 16);
    append_u32_be(uint32_t(height) << 16);
}

TKHD_TC_Writer::TKHD_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_id)
    : TKHD_Writer(time, frame_count, rate, track_id, 0, 0, false) {}

TKHD_Audio_Writer::TKHD_Audio_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     uint32_t track_id)
    : TKHD_Writer(time, frame_count, rate, track_id, 0, 0, true) {}

MDHD_Writer::MDHD_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate) : Atom_Writer("mdhd") {
    append_u32_be(0);
    append_u32_be(time);
    append_u32_be(time);
    // The media uses the movie's own time scale, so its duration equals the one in the track
    // header.
    append_u32_be(rate.numerator);
    append_u32_be(movie_duration(frame_count, rate, "MDHD duration overflow"));
    append_u16_be(0);  // language
    append_u16_be(0);  // quality
}

// One time unit is one sample, so the count is the duration and needs neither multiplication nor
// overflow check.
MDHD_Audio_Writer::MDHD_Audio_Writer(uint32_t time, uint32_t sample_count, uint32_t sample_rate)
    : Atom_Writer("mdhd") {
    append_u32_be(0);
    append_u32_be(time);
    append_u32_be(time);
    append_u32_be(sample_rate);
    append_u32_be(sample_count);
    append_u16_be(0);
    append_u16_be(0);
}

HDLR_Video_Writer::HDLR_Video_Writer() : Atom_Writer("hdlr") {
    append_handler(*this, "mhlr", "vide", 0x00000000, 0x00010023, "Module de gestion video");
}

HDLR_TC_Writer::HDLR_TC_Writer() : Atom_Writer("hdlr") {
    append_handler(*this, "mhlr", "tmcd", 0x00000001, 0x00010128, "Gestionnaire code temporel");
}

HDLR_Audio_Writer::HDLR_Audio_Writer() : Atom_Writer("hdlr") {
    append_handler(*this, "mhlr", "soun", 0x10000000, 0x00010255, "Module de gestion sonore");
}

// The literal is split after the escape because a hex escape takes in all hex digits that follow,
// and the "a" of "alias" is one.
HDLR_Media_Writer::HDLR_Media_Writer() : Atom_Writer("hdlr") {
    // The name is stored in the Mac Roman bytes QuickTime itself writes; 0x92
    // is its right single quotation mark.
    append_handler(*this, "dhlr", "alis", 0x00000001, 0x0001002E, "Gestionnaire d\x92" "alias Apple");
}

VMHD_Writer::VMHD_Writer() : Atom_Writer("vmhd") {
    append_u32_be(0x00000001);  // version 0, flags 1
    append_u16_be(0x0040);      // graphics mode: dither copy
    for (int i = 0; i < 3; ++i) append_u16_be(0x8000);
}

// Version, flags, a centred balance and a reserved field.
SMHD_Writer::SMHD_Writer() : Atom_Writer("smhd") { append_zeros(8); }

GMHD_Writer::GMHD_Writer() : Atom_Writer("gmhd") {
    // Size of "gmin": 8 header, 4 version and flags, 12 for mode, colour, balance and the reserved
    // field.
    append_u32_be(24);
    append_fourcc("gmin");
    append_u32_be(0);
    append_u16_be(0x0040);
    for (int i = 0; i < 3; ++i) append_u16_be(0x8000);
    append_u16_be(0);  // balance
    append_u16_be(0);
    // "tmcd" wraps "tcmi": 8 + 39. The 39 are 8 header, 4 version and flags, 8 text settings, 12
    // colours and 7 for the counted "System", so another font name changes both sizes.
    append_u32_be(47);
    append_fourcc("tmcd");
    append_u32_be(39);
    append_fourcc("tcmi");
    append_u32_be(0);
    append_u16_be(0);   // text font
    append_u16_be(0);   // text face
    append_u16_be(12);  // text size
    append_u16_be(0);
    for (int i = 0; i < 3; ++i) append_u16_be(0);       // text colour: black
    for (int i = 0; i < 3; ++i) append_u16_be(0xFFFF);  // background: white
    append_counted_string(*this, "System");
}

DINF_Writer::DINF_Writer() : Atom_Writer("dinf") {
    // 8 header, 4 version and flags, 4 entry count, and the 12-byte "alis" entry, which has no
    // body beyond its flags.
    append_u32_be(28);
    append_fourcc("dref");
    append_u32_be(0);
    append_u32_be(1);
    append_u32_be(12);
    append_fourcc("alis");
    append_u32_be(0x00000001);  // version 0, flag: data in this file
}

FTYP_Writer::FTYP_Writer() : Atom_Writer("ftyp") {
    append_fourcc("qt  ");
    append_u32_be(0x20050300);
    append_fourcc("qt  ");
    // Three empty slots after the one compatible brand.
    append_zeros(12);
}
