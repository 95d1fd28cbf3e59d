// The differential runner of the vector cluster-fit kernels.
//
// For every vector form set (AVX, AVX with FMA3, AVX2, all three) the runner
// fills one slot table with the portable kernels and one through the real
// installer, and walks slots 14 to 151: every slot whose entry differs must
// have a registered check, which calls both entries on the same blocks and
// reports each disagreement with the slot, colour count, form and block.
//
// A family registers its check once, in its own test source:
//   ORVEL_SLOT_CHECK(principal_axis, 17, 31, CF_SLOT_PRINCIPAL_AXIS_BASE, check_fn);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cluster_fit_records.h"
#include "cluster_fit_test_util.h"

// One test block: 16 BGRA pixels and where they came from.
struct Block_Case {
    Pixel_Block pixels;
    std::string source;
};

// The cases with n distinct colours (1 to 16): random blocks over several
// channel spreads (small spreads give near ties), structured blocks (grey
// ramps, two-colour mixes, collinear colours) and every whole 4x4 block of
// the test images. Built once.
const std::vector<Block_Case>& block_cases(uint32_t n);

// The case's source and its pixels as R,G,B hex, for failure messages.
std::string describe(const Block_Case& c);

// The portable stages of one block up to the range sums: what the kernels
// after slot 14 receive. colours entries from n on, and the fourth float of
// every entry, hold junk (NaN), which no later stage may read.
struct Stage_Inputs {
    Colour_Set_Colours colours;
    Colour_Set_Map map;
    uint32_t n = 0;
    alignas(32) float weights[16] = {};
    alignas(16) float axis[4] = {};
    alignas(32) float projections[16] = {};
    Colour_Order order;
    Ordered_Weighted_Colours ordered;
};
Stage_Inputs portable_stages(const Pixel_Block& pixels);

// A slot entry in each table of one form set.
struct Slot_Pair {
    uint32_t slot;
    uint32_t n;        // colour count of the family member (slot - base)
    const char* form;  // "AVX", "AVX+FMA3", ...
    Cluster_Kernel_Entry portable;
    Cluster_Kernel_Entry vector;
    const Cluster_Kernel_Entry* portable_slots;  // the whole tables, slots 0..156
    const Cluster_Kernel_Entry* vector_slots;

    template <class Fn>
    Fn portable_kernel() const { return reinterpret_cast<Fn>(portable); }
    template <class Fn>
    Fn vector_kernel() const { return reinterpret_cast<Fn>(vector); }
};

// Collects the disagreements of one slot: counts them all and reports the
// first few in full.
class Mismatches {
public:
    explicit Mismatches(const Slot_Pair& pair) : pair_(pair) {}
    ~Mismatches();
    // Records one disagreement on a case (or on a synthetic input described
    // by what) with the details of what differs.
    void add(const std::string& what, const std::string& details);
    void add(const Block_Case& c, const std::string& details) { add(describe(c), details); }
    uint64_t count() const { return count_; }

private:
    const Slot_Pair& pair_;
    uint64_t count_ = 0;
};

using Slot_Check_Fn = void (*)(const Slot_Pair&);

struct Slot_Check {
    const char* family;
    uint32_t first_slot, last_slot;
    uint32_t base;  // n = slot - base
    Slot_Check_Fn check;
};

bool register_slot_check(const Slot_Check& check);

#define ORVEL_SLOT_CHECK(family, first, last, base, fn) \
    static const bool family##_slot_check_registered =  \
        register_slot_check({#family, first, last, base, fn})

// Hex of a float's bits, for messages.
std::string hex_bits(float x);
