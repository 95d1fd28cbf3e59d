/*
 * Holds the reported processor features against the known bits and the compiler runtime's own
 * detection, and the processor counts against each other. A limit outlasts the call that sets it,
 * so the first test has to lift it before other code reads cpu_features().
 */
#include "cpu_features.h"
#include "processor_count.h"

#include <gtest/gtest.h>

TEST(CpuFeatures, LimitHidesFeaturesAndUndoes) {
    const uint32_t all = cpu_features();
    // A newly reported feature has to join this mask, or the test fails on processors that have
    // it.
    EXPECT_EQ(all & ~uint32_t(CPU_FEATURE_AVX | CPU_FEATURE_FMA3 | CPU_FEATURE_AVX2), 0u);
    if (all & (CPU_FEATURE_FMA3 | CPU_FEATURE_AVX2)) {
        EXPECT_TRUE(all & CPU_FEATURE_AVX) << "FMA3 and AVX2 are only reported with AVX";
    }
    limit_cpu_features(CPU_FEATURE_AVX);
    EXPECT_EQ(cpu_features(), all & CPU_FEATURE_AVX);
    limit_cpu_features(0);
    EXPECT_EQ(cpu_features(), 0u);
    // Getting everything back after a limit of 0 shows that a limit applies to the detected set,
    // not to the previous limit.
    limit_cpu_features(~0u);
    EXPECT_EQ(cpu_features(), all);
}

TEST(CpuFeatures, AgreesWithCompilerRuntime) {
    __builtin_cpu_init();
    const uint32_t f = cpu_features();
    // Both ways: a feature reported that the processor lacks would crash a
    // kernel, one missed would leave its kernels never chosen.
    const struct {
        uint32_t bit;
        bool supported;
        const char* name;
    } features[] = {
        {CPU_FEATURE_AVX, bool(__builtin_cpu_supports("avx")), "avx"},
        {CPU_FEATURE_FMA3, bool(__builtin_cpu_supports("fma")), "fma"},
        {CPU_FEATURE_AVX2, bool(__builtin_cpu_supports("avx2")), "avx2"},
    };
    for (const auto& feature : features) {
        EXPECT_EQ(bool(f & feature.bit), feature.supported) << feature.name;
    }
}

TEST(ProcessorCount, CountsAreSane) {
    EXPECT_GE(available_processor_count(), 1u);
    EXPECT_GE(physical_processor_count(), available_processor_count());
}
