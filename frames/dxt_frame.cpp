/*
 * Sets up block-compressed frames over memory they own, over a Buffer_Obj or over caller memory,
 * and answers size questions about them. The set-ups share set_up_length, which validates the
 * codec and dimensions and stores the length, and release_owned, which drops a block from an
 * earlier set-up. Views end with owns_data false, so their memory must outlive the frame's use of
 * it.
 */
#include "dxt_frame.h"

#include <stdexcept>
#include <string>

namespace {

// Indexed by DXT_Codec, so the order must match that enum and the codec must be checked before the
// lookup.
constexpr uint32_t block_bytes[4] = {8, 16, 8, 16};

// Rounds up without adding to v first, which could wrap near the 32-bit limit: 4 gives 1, 5 gives
// 2, and 0 gives 0.
uint64_t blocks_along(uint32_t v) { return (v >> 2) + ((v & 3) ? 1 : 0); }

[[noreturn]] void fail_assertion(const char* operation, const char* condition) {
    throw std::runtime_error(std::string(operation) + " : assertion failed : " + condition);
}

[[noreturn]] void fail_too_large(uint32_t width, uint32_t height) {
    throw std::runtime_error("Dxt frame too large : " + std::to_string(width) + " x " + std::to_string(height) +
                             " (at most " + std::to_string(DXT_Max_Side) +
                             " pixels per side and 4 GiB of blocks)");
}

// Does nothing to a view's pointer. Clearing the flag with the pointer prevents a second release
// of the same block.
void release_owned(DXT_Frame* frame) {
    if (frame->owns_data) {
        delete[] frame->data;
        frame->data = nullptr;
        frame->owns_data = false;
    }
}

// Steps shared by every set-up: codec check, block arithmetic in 64 bits, the
// size limits and the non-zero guard. Stores and returns the length.
uint64_t set_up_length(DXT_Frame* frame, const char* operation) {
    if (frame->codec >= 4) throw std::runtime_error("Unknown dxt codec");
    if (frame->width > DXT_Max_Side || frame->height > DXT_Max_Side) fail_too_large(frame->width, frame->height);
    // For 1920 x 1080 in DXT1 this is 480 * 270 * 8 = 1,036,800 bytes. The side limit above keeps
    // the product far inside 64 bits, but it can still exceed 32 bits, hence the next check.
    const uint64_t length = blocks_along(frame->width) * blocks_along(frame->height) * block_bytes[frame->codec];
    if (length > 0xFFFFFFFFull) fail_too_large(frame->width, frame->height);
    frame->length = length;
    if (length == 0) fail_assertion(operation, "frame->length > 0");
    return length;
}

}  // namespace

void init_dxt_frame(DXT_Frame* frame, uint32_t width, uint32_t height, uint32_t codec) {
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    // Throws before anything is allocated or released, though the frame's size and codec fields
    // have already changed by then.
    const uint64_t length = set_up_length(frame, "init_dxt_frame");
    // Allocate before releasing, so that a failed allocation leaves the
    // previous block in place.
    uint8_t* data = new uint8_t[length];
    release_owned(frame);
    frame->data = data;
    frame->owns_data = true;
}

void init_dxt_frame_from_buffer_obj(DXT_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                                    uint32_t codec) {
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    const uint64_t length = set_up_length(frame, "init_dxt_frame_from_buffer_obj");
    release_owned(frame);
    // The length fits the cast because set_up_length refuses more than 32 bits. The allocation may
    // replace the buffer's block, so the data pointer is taken only afterwards, and a later
    // reallocation of the buffer would leave this frame's pointer stale.
    alloc_buffer_obj(buffer, uint32_t(length));
    frame->data = buffer->data;
    buffer->used = uint32_t(length);
}

void set_dxt_frame_from_buffer(DXT_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                               uint32_t codec) {
    release_owned(frame);
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    frame->data = buffer->data;
    const uint64_t length = set_up_length(frame, "set_dxt_frame_from_buffer");
    // Unlike init_dxt_frame_from_buffer_obj, this never grows the buffer: it views bytes already
    // there, so a short buffer is an error. The comparison uses the whole capacity, padding
    // included.
    if (buffer->capacity < length)
        throw std::runtime_error("set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt");
    buffer->used = uint32_t(length);
}

void set_dxt_frame_from_memory(DXT_Frame* frame, uint8_t* data, uint32_t width, uint32_t height, uint32_t codec) {
    release_owned(frame);
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    frame->data = data;
    // Memory from the caller comes without a size, so the caller must guarantee at least
    // frame->length bytes.
    set_up_length(frame, "set_dxt_frame_from_memory");
}

void free_dxt_frame(DXT_Frame* frame) {
    if (!frame || !frame->data) return;
    // A view's bytes belong to its buffer or caller: forget them, never free them.
    if (frame->owns_data) delete[] frame->data;
    frame->data = nullptr;
    frame->owns_data = false;
}

uint16_t get_dxt_horizontal_block_count(uint32_t width) {
    if (width == 0) fail_assertion("get_dxt_horizontal_block_count", "width > 0");
    if (width > DXT_Max_Side)
        throw std::runtime_error("Dxt width too large for a 16-bit block count : " + std::to_string(width));
    // The cast loses nothing: the largest accepted width, 262140, gives exactly 65,535 blocks.
    return uint16_t(blocks_along(width));
}

uint16_t get_dxt_vertical_block_count(uint32_t height) {
    if (height == 0) fail_assertion("get_dxt_vertical_block_count", "height > 0");
    if (height > DXT_Max_Side)
        throw std::runtime_error("Dxt height too large for a 16-bit block count : " + std::to_string(height));
    return uint16_t(blocks_along(height));
}

uint32_t get_dxt_block_size(uint32_t codec) {
    if (codec >= 4) throw std::runtime_error("Unknown dxt codec");
    return block_bytes[codec];
}

uint32_t get_dxt_frame_data_size(uint32_t width, uint32_t height, uint32_t codec) {
    if (codec >= 4) throw std::runtime_error("Unknown dxt codec");
    // Needs no frame and accepts a zero side, returning 0 where the set-up functions would throw.
    const uint64_t length = blocks_along(width) * blocks_along(height) * block_bytes[codec];
    if (length > 0xFFFFFFFFull) fail_too_large(width, height);
    return uint32_t(length);
}
