// The streaming copy, one body for the load kinds of its three forms;
// internal to each unit that includes it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

enum Stream_Load { LOAD_ALIGNED, LOAD_UNALIGNED, LOAD_STREAMING };

template <Stream_Load Load>
inline __m256i load_32(const uint8_t* p) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    if constexpr (Load == LOAD_ALIGNED) return _mm256_castps_si256(_mm256_load_ps(reinterpret_cast<const float*>(p)));
    else if constexpr (Load == LOAD_UNALIGNED) return _mm256_loadu_si256(v);
    else return _mm256_stream_load_si256(v);
}

// Works from the ends with a negative offset k, so one add and one test run
// each step.
template <Stream_Load Load>
void stream_copy(uint8_t* destination, const uint8_t* source, uint64_t size) {
    const uint8_t* const source_end = source + size;
    uint8_t* const destination_end = destination + size;
    int64_t k = -int64_t(size);
    if (k <= -256) {
        do {
            const uint8_t* s = source_end + k;
            _mm_prefetch(reinterpret_cast<const char*>(s), _MM_HINT_NTA);
            __m256i v[8];
            for (int i = 0; i < 8; ++i) v[i] = load_32<Load>(s + 32 * i);
            _mm_prefetch(reinterpret_cast<const char*>(s + 256), _MM_HINT_NTA);
            for (int i = 0; i < 8; ++i)
                _mm256_stream_si256(reinterpret_cast<__m256i*>(destination_end + k + 32 * i), v[i]);
            k += 256;
        } while (k <= -256);
        _mm_sfence();
    }
    for (; k <= -32; k += 32) {
        const __m256i v = load_32<Load>(source_end + k);
        _mm256_store_si256(reinterpret_cast<__m256i*>(destination_end + k), v);
    }
    for (; k < 0; ++k) destination_end[k] = source_end[k];
    _mm256_zeroupper();
}

}  // namespace
