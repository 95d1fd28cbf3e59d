/*
 * Serialises the movie's user data from one UDTA_Metadata record, which both leaf atoms read and
 * check for themselves, throwing on values they cannot express. The container only collects the
 * atoms handed to it.
 */
#include "udta_metadata.h"

#include <cstdio>
#include <stdexcept>

UDTA_Writer::UDTA_Writer() : Container_Atom_Writer("udta", 1) {}

OrvelUDTA_Writer::OrvelUDTA_Writer(const UDTA_Metadata& md) : Atom_Writer("ORVL") {
    if (md.version != 1) {
        std::printf("WARNING : Invalid Orv metadata version : %u\n", unsigned(md.version));
        throw std::runtime_error("Invalid metadata version");
    }
    append_u16_le(1);
    // Modes 0 to 2 pass, so "no alpha" can be recorded here, unlike in the "ALFA" atom.
    if (md.alpha_mode >= 3) throw std::runtime_error("Invalid alpha mode");
    append_u8(md.alpha_mode);
    uint8_t crop_byte = 0;
    if (md.crop) {
        if (md.full_width && md.full_height)
            crop_byte = 1;
        else
            std::printf("WARNING crop box set, but invalid display : %u x %u\n", md.full_width, md.full_height);
    }
    append_u8(crop_byte);
    // The four values follow the record's flag, not the byte above.
    append_u32_le(md.crop ? md.full_width : 0);
    append_u32_le(md.crop ? md.full_height : 0);
    append_u32_le(md.crop ? md.crop_x : 0);
    append_u32_le(md.crop ? md.crop_y : 0);
}

AdobeAlfaUDTA_Writer::AdobeAlfaUDTA_Writer(const UDTA_Metadata& md) : Atom_Writer("ALFA") {
    // Mode 0 has no form in this atom, so it may be built only for enabled metadata with mode 1 or
    // 2.
    if (!md.enabled || (md.alpha_mode != UDTA_Alpha_Premultiplied && md.alpha_mode != UDTA_Alpha_Straight)) {
        std::printf("Invalid ALFA mode\n");
        throw std::runtime_error("Invalid ALFA arguments");
    }
    static const uint8_t head[5] = {0x00, 0x01, 0x00, 0x00, 0x00};
    static const uint8_t premultiplied[5] = {0x01, 0x00, 0x00, 0x00, 0x01};
    static const uint8_t straight[5] = {0x00, 0x00, 0x00, 0x00, 0x00};
    append_data(head, 5);
    append_data(md.alpha_mode == UDTA_Alpha_Premultiplied ? premultiplied : straight, 5);
}
