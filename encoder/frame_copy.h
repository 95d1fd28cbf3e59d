// Frame copies chosen once from the processor's features, and grow-only
// 32-byte aligned buffers.
#pragma once

#include <cstdint>

using Frame_Copy_Fn = void (*)(uint8_t* destination, const uint8_t* source, uint64_t size);

struct Frame_Copy_Functions {
    Frame_Copy_Fn copy[2];  // [0] any source, [1] source aligned to 32 bytes
};

// Fills the pair from the mask (0x08 vector copies, 0x20 AVX, 0x80 AVX2) and
// the processor's features. Always returns 0.
int32_t init_frame_copy(Frame_Copy_Functions* functions, uint32_t mask);

// Copies size bytes with entry 1 when the source is 32-byte aligned, else
// entry 0. The destination of the streaming copies must be 32-byte aligned.
void copy_frame_buffer(const Frame_Copy_Functions* functions, uint8_t* destination,
                       const uint8_t* source, uint64_t size);

void plain_frame_copy(uint8_t* destination, const uint8_t* source, uint64_t size);

// Streaming copies: 256 bytes per step with non-temporal stores, then 32-byte
// steps, then single bytes. Destination 32-byte aligned; the source too for
// stream_copy_avx and stream_copy_avx2.
void stream_copy_avx(uint8_t* destination, const uint8_t* source, uint64_t size);
void stream_copy_avx_unaligned(uint8_t* destination, const uint8_t* source, uint64_t size);
void stream_copy_avx2(uint8_t* destination, const uint8_t* source, uint64_t size);

// Makes *buffer hold at least new_size bytes, 32-byte aligned: keeps it when
// it is large enough, else replaces it (contents not kept). Returns 0, or 1
// after printing "alloc error (for size : %ld)" with *buffer left null.
int32_t aligned_buffer_alloc(void** buffer, int64_t current_size, int64_t new_size);
// Frees a non-null buffer and nulls the variable.
void aligned_buffer_free(void** buffer);

template <class T>
int32_t aligned_buffer_alloc(T** buffer, int64_t current_size, int64_t new_size) {
    void* p = *buffer;
    const int32_t result = aligned_buffer_alloc(&p, current_size, new_size);
    *buffer = static_cast<T*>(p);
    return result;
}

template <class T>
void aligned_buffer_free(T** buffer) {
    void* p = *buffer;
    aligned_buffer_free(&p);
    *buffer = static_cast<T*>(p);
}
