// AVX streaming copies: aligned and unaligned sources.
#include "frame_copy.h"
#include "frame_copy_vector.h"

// The aligned load may fault on a source off a 32-byte boundary, so init_frame_copy puts this in
// entry 1 only.
void stream_copy_avx(uint8_t* destination, const uint8_t* source, uint64_t size) {
    stream_copy<LOAD_ALIGNED>(destination, source, size);
}

void stream_copy_avx_unaligned(uint8_t* destination, const uint8_t* source, uint64_t size) {
    stream_copy<LOAD_UNALIGNED>(destination, source, size);
}
