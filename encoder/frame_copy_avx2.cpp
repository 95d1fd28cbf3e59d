// AVX2 streaming copy: non-temporal loads from an aligned source.
#include "frame_copy.h"
#include "frame_copy_vector.h"

void stream_copy_avx2(uint8_t* destination, const uint8_t* source, uint64_t size) {
    stream_copy<LOAD_STREAMING>(destination, source, size);
}
