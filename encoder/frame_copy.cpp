/*
 * Chooses copy routines once and then picks between two of them per call by source alignment.
 * init_frame_copy must fill the table before copy_frame_buffer uses it. The buffer functions are
 * independent of the table, but their 32-byte alignment suits the streaming copies.
 */
#include "frame_copy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_features.h"
#include "dxt_enc.h"

int32_t init_frame_copy(Frame_Copy_Functions* functions, uint32_t mask) {
    const uint32_t features = cpu_features();
    // A processor without AVX loses the AVX2 bit too.
    if (!(features & CPU_FEATURE_AVX)) mask &= ~uint32_t(SIMD_AVX | SIMD_AVX2);
    else if (!(features & CPU_FEATURE_AVX2)) mask &= ~uint32_t(SIMD_AVX2);
    // Both entries start with the plain copy, so the table is callable whatever the mask leaves.
    functions->copy[0] = functions->copy[1] = plain_frame_copy;
    if (mask & SIMD_VECTOR) {
        if (mask & SIMD_AVX) {
            functions->copy[1] = stream_copy_avx;
            functions->copy[0] = stream_copy_avx_unaligned;
        }
        // Comes last to replace the AVX choice for aligned sources; entry 0 keeps its earlier
        // value.
        if (mask & SIMD_AVX2) functions->copy[1] = stream_copy_avx2;
    }
    return 0;
}

void copy_frame_buffer(const Frame_Copy_Functions* functions, uint8_t* destination,
                       const uint8_t* source, uint64_t size) {
    // Tests the source only; the destination's alignment is up to the caller.
    const bool aligned = (reinterpret_cast<uintptr_t>(source) & 31) == 0;
    functions->copy[aligned ? 1 : 0](destination, source, size);
}

void plain_frame_copy(uint8_t* destination, const uint8_t* source, uint64_t size) {
    if (size) std::memcpy(destination, source, size);
}

int32_t aligned_buffer_alloc(void** buffer, int64_t current_size, int64_t new_size) {
    if (*buffer) {
        if (new_size <= current_size) return 0;
        // Frees before allocating, so old and new buffers never coexist and a failure loses the
        // old one.
        std::free(*buffer);
        *buffer = nullptr;
    }
    void* p = nullptr;
    // A negative size must be caught before the cast makes it huge.
    if (new_size < 0 || posix_memalign(&p, 32, size_t(new_size)) != 0) {
        *buffer = nullptr;
        std::printf("alloc error (for size : %ld)\n", long(new_size));
        return 1;
    }
    *buffer = p;
    return 0;
}

void aligned_buffer_free(void** buffer) {
    if (*buffer) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}
