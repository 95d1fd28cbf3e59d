// Operations on the compressed blocks of a DXT_Frame, without re-encoding:
// printing, single-block decoding, empty-border and alpha detection, cropping
// to a block window, conversion between kinds and a canonical form for
// uniform blocks. Errors are std::runtime_error carrying the message.
//
// Colour blocks: two 5:6:5 colours and sixteen 2-bit indices. A DXT1 block
// whose colour 0 is not above colour 1 uses the three-colour palette (the
// midpoint and black); the colour half of a DXT5 block always uses the
// four-colour palette, whatever the order of its colours (the YCoCg encoder
// writes colour 0 < colour 1 blocks and relies on it).
#pragma once

#include <cstdint>

#include "dxt_frame.h"

void print_dxt_frame(const DXT_Frame* frame);
void print_dxt_first_block(const DXT_Frame* frame);
void print_bits_32(uint32_t value);
void print_bits_8(uint8_t value);

// Decode the block at a byte offset of the frame's data; the block must lie
// inside the frame's length.
void decode_dxt1_block_rgb(const DXT_Frame* frame, uint32_t offset, uint8_t rgb[48]);
void decode_dxt5_block_rgba(const DXT_Frame* frame, uint32_t offset, uint8_t argb[64]);
void decode_ycocg_dxt5_block_rgb(const DXT_Frame* frame, uint32_t offset, uint8_t rgb[48]);

// True when all sixteen pixels of the 8-byte alpha block decode to one value.
bool get_uniform_alpha_block_value(const uint8_t* block, uint8_t* value);

// Empty border in blocks: transparent alpha blocks (alpha mode, DXT5 or
// RGTC1) or black DXT1 blocks with colour 0 and indices 0 (black mode).
void detect_dxt_crop(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left, uint16_t* right,
                     bool alpha_mode);
void detect_dxt_crop_alpha(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                           uint16_t* right);
// Black mode for DXT1, alpha mode for DXT5; other codecs leave the outputs alone.
void detect_dxt_crop_by_codec(const DXT_Frame* frame, uint16_t* top, uint16_t* bottom, uint16_t* left,
                              uint16_t* right);
// True when some alpha block (DXT5 or RGTC1) is in none of the opaque forms.
bool detect_dxt_need_alpha(const DXT_Frame* frame);

// Copies the window of w x h blocks at block (x, y) into the target, whose
// block grid must be w x h. The window must lie inside the source's grid.
void crop_dxt_frame(const DXT_Frame* source, DXT_Frame* target, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
// DXT5 -> DXT1 (colour halves), DXT5 -> RGTC1 (alpha halves), DXT1 -> DXT5
// (behind an opaque alpha block). Equal sizes; the target's data must hold its length.
void convert_dxt_frame(const DXT_Frame* source, DXT_Frame* target);
// Rewrites, in place, every block whose pixels all take one palette entry into
// one canonical form that decodes to the same pixels.
void normalize_uniform_dxt_blocks(DXT_Frame* frame);
