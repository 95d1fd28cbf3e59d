// The fit of a block of one colour: per channel, the quantised endpoint pair
// whose palette entry 0 or 2 lies nearest to the 8-bit value.
#pragma once

#include <cstdint>

// Entry v: start, end and error (distance in 8-bit steps) of the best pair on
// palette index 0, then the same on palette index 2 (two thirds start, one
// third end).
struct One_Colour_Fit_Entry {
    uint8_t start0, end0, error0;
    uint8_t start2, end2, error2;
};

struct One_Colour_Fit_Table {
    One_Colour_Fit_Entry entry[256];
};

extern const One_Colour_Fit_Table One_Colour_Fit_Table_5;  // red and blue
extern const One_Colour_Fit_Table One_Colour_Fit_Table_6;  // green

// Endpoints (R, G, B, 0 for the start, then the end, 5:6:5 components) and the
// palette index of the pixels, 0 or 2, for the colour (r, g, b).
void fit_one_colour(uint32_t r, uint32_t g, uint32_t b, uint8_t endpoints[8], uint8_t* index);
