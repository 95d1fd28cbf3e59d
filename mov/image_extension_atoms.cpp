/*
 * Builds the picture-presentation atoms by appending big-endian fields to a base Atom_Writer that
 * was constructed with the atom's four-character code. Every payload is complete when its
 * constructor returns, and the three "tapt" dimension atoms share one layout helper.
 */
#include "image_extension_atoms.h"

#include <stdexcept>

namespace {

// A zero word comes first, then both dimensions as 16.16 fixed point: a width of 1920 becomes
// 0x07800000.
void append_aperture(Atom_Writer& atom, uint16_t width, uint16_t height) {
    atom.append_u32_be(0);
    atom.append_u32_be(uint32_t(width) << 16);
    atom.append_u32_be(uint32_t(height) << 16);
}

}  // namespace

// Types above 2 throw, so a caller with no field order to declare must leave the atom out.
FIEL_Writer::FIEL_Writer(uint32_t interlace_type) : Atom_Writer("fiel") {
    switch (interlace_type) {
    case 0: append_u8(1); append_u8(0); break;
    case 1: append_u8(2); append_u8(9); break;
    case 2: append_u8(2); append_u8(14); break;
    default: throw std::runtime_error("Field atom interlace type invalide");
    }
}

GAMA_Writer::GAMA_Writer(uint16_t integer_part, uint16_t fraction) : Atom_Writer("gama") {
    append_u16_be(integer_part);
    append_u16_be(fraction);
}

COLR_NCLC_Writer::COLR_NCLC_Writer(uint32_t colour_type) : Atom_Writer("colr") {
    // Type 2 is refused here; finish_movie() writes a "gama" atom for it instead.
    if (colour_type > 1) throw std::runtime_error("Colr atom colorspace type invalide");
    append_fourcc("nclc");
    append_u16_be(colour_type == 0 ? 1 : 5);  // primaries
    append_u16_be(1);                         // transfer function
    append_u16_be(colour_type == 0 ? 1 : 6);  // matrix
}

void append_pasp_payload(Atom_Writer& atom, uint32_t horizontal_spacing, uint32_t vertical_spacing) {
    atom.append_u32_be(horizontal_spacing);
    atom.append_u32_be(vertical_spacing);
}

PASP_Writer::PASP_Writer(uint32_t horizontal_spacing, uint32_t vertical_spacing) : Atom_Writer("pasp") {
    append_pasp_payload(*this, horizontal_spacing, vertical_spacing);
}

CLEF_Writer::CLEF_Writer(uint16_t width, uint16_t height) : Atom_Writer("clef") { append_aperture(*this, width, height); }

PROF_Writer::PROF_Writer(uint16_t width, uint16_t height) : Atom_Writer("prof") { append_aperture(*this, width, height); }

ENOF_Writer::ENOF_Writer(uint16_t width, uint16_t height) : Atom_Writer("enof") { append_aperture(*this, width, height); }
