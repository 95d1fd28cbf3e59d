// Processor features that the vector kernels need, as Simd_Mask bits.
#pragma once

#include <cstdint>

enum : uint32_t {
    CPU_FEATURE_AVX = 0x20,
    CPU_FEATURE_FMA3 = 0x40,
    CPU_FEATURE_AVX2 = 0x80,
};

// The CPU_FEATURE_* bits of the features this processor has and the OS
// supports (AVX needs the YMM state enabled), less those masked off with
// limit_cpu_features().
uint32_t cpu_features();

// Hides every feature bit not in allowed from cpu_features(), as if the
// processor lacked it (tests use this); pass ~0u to undo.
void limit_cpu_features(uint32_t allowed);
