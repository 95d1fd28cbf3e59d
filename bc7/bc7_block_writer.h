// Packs the fields of one BC7 block into its 16 bytes.
#pragma once

#include <cstdint>

// One block as the encoder chose it. Endpoints are the stored values (without
// p-bits); channel 3 holds alpha. Indices are in pixel order and may have the
// high bit set at an anchor pixel: the writer then swaps that subset's
// endpoints and inverts its indices, which decodes to the same colours.
struct Bc7_Encoded {
    uint8_t mode = 0;
    uint8_t partition = 0;
    uint8_t rotation = 0;         // modes 4 and 5
    uint8_t index_selection = 0;  // mode 4
    uint8_t endpoint[3][2][4] = {};
    uint8_t pbit[3][2] = {};      // shared p-bits: both entries of a subset equal
    uint8_t index[16] = {};       // colour indices (all channels in modes 0-3, 6, 7)
    uint8_t index2[16] = {};      // alpha indices of modes 4 and 5
};

void write_bc7_block(const Bc7_Encoded& block, uint8_t out[16]);
