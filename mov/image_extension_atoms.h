// Atoms telling a reader how to present the decoded pictures: field order,
// gamma or colour parameters and pixel aspect (inside the video sample
// description), and the track's clean aperture, production aperture and
// encoded pixel dimensions (inside "tapt").
#pragma once

#include "atom_writer.h"

// Interlace type 0 progressive, 1 bottom field first, 2 top field first.
class FIEL_Writer : public Atom_Writer {
public:
    explicit FIEL_Writer(uint32_t interlace_type);
};

// Gamma as 16.16: integer part then fraction.
class GAMA_Writer : public Atom_Writer {
public:
    GAMA_Writer(uint16_t integer_part, uint16_t fraction);
};

// "nclc" colour parameters: type 0 BT.709, type 1 EBU primaries with BT.601 matrix.
class COLR_NCLC_Writer : public Atom_Writer {
public:
    explicit COLR_NCLC_Writer(uint32_t colour_type);
};

class PASP_Writer : public Atom_Writer {
public:
    PASP_Writer(uint32_t horizontal_spacing, uint32_t vertical_spacing);
};

class CLEF_Writer : public Atom_Writer {
public:
    CLEF_Writer(uint16_t width, uint16_t height);
};

class PROF_Writer : public Atom_Writer {
public:
    PROF_Writer(uint16_t width, uint16_t height);
};

class ENOF_Writer : public Atom_Writer {
public:
    ENOF_Writer(uint16_t width, uint16_t height);
};

// The pixel-aspect layout, appended to any atom (the video sample table
// builds it as a plain atom).
void append_pasp_payload(Atom_Writer& atom, uint32_t horizontal_spacing, uint32_t vertical_spacing);
