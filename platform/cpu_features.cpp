/*
 * Detects the vector features once, on the first query, and masks the result with a process-wide
 * atomic at each query, so a changed limit applies without detecting again.
 */
#include "cpu_features.h"

#include <atomic>
#include <cpuid.h>

namespace {

uint64_t read_xcr0() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<uint64_t>(edx) << 32) | eax;
}

uint32_t detect() {
    __builtin_cpu_init();
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    const bool osxsave = ecx & (1u << 27);
    const bool avx_bit = ecx & (1u << 28);
    // The order matters: xgetbv faults unless OSXSAVE is set. Mask 6 covers the SSE and AVX
    // register state, and the OS must have enabled both.
    if (!__builtin_cpu_supports("avx") || !osxsave || !avx_bit || (read_xcr0() & 6) != 6) return 0;
    uint32_t bits = CPU_FEATURE_AVX;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf == 0) return bits;
    if (ecx & (1u << 12)) bits |= CPU_FEATURE_FMA3;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if (ebx & (1u << 5)) bits |= CPU_FEATURE_AVX2;
    }
    return bits;
}

std::atomic<uint32_t> allowed_features{~0u};

}  // namespace

uint32_t cpu_features() {
    static const uint32_t present = detect();
    return present & allowed_features.load(std::memory_order_relaxed);
}

void limit_cpu_features(uint32_t allowed) { allowed_features.store(allowed, std::memory_order_relaxed); }
