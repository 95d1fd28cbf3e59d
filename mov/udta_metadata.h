// User data of the movie: how the frames' alpha is to be read and whether
// they are a crop of a larger picture. The plug-in's own "ORVL" atom records
// all of it; the "ALFA" atom tells the host application the alpha mode.
#pragma once

#include <memory>
#include <utility>

#include "atom_writer.h"

enum UDTA_Alpha_Mode : uint8_t { UDTA_Alpha_None = 0, UDTA_Alpha_Premultiplied = 1, UDTA_Alpha_Straight = 2 };

struct UDTA_Metadata {
    uint8_t enabled = 0;      // 1: write the metadata
    uint16_t version = 1;     // of the "ORVL" payload; only 1 is valid
    uint8_t alpha_mode = 0;   // UDTA_Alpha_Mode; larger values are invalid
    uint8_t crop = 0;         // 1: the frames are a crop of a larger picture
    uint32_t full_width = 0;  // size of the larger picture
    uint32_t full_height = 0;
    uint32_t crop_x = 0;      // where the frames begin inside it
    uint32_t crop_y = 0;
};

// "udta" container; written only when it holds an atom.
class UDTA_Writer : public Container_Atom_Writer {
public:
    UDTA_Writer();

    void add_atom(std::unique_ptr<Atom_Writer> atom) { add_child(std::move(atom)); }
    bool is_empty() const { return !has_children(); }
};

// "ORVL": version, alpha mode and crop box, little-endian.
class OrvelUDTA_Writer : public Atom_Writer {
public:
    explicit OrvelUDTA_Writer(const UDTA_Metadata& md);
};

// "ALFA": premultiplied or straight alpha, for the host application.
class AdobeAlfaUDTA_Writer : public Atom_Writer {
public:
    explicit AdobeAlfaUDTA_Writer(const UDTA_Metadata& md);
};
