/*
 * Gathers the compile-time tables, one template instance per colour count and part, into pointer
 * arrays that run-time values can index. Both arrays are constant expressions, so lookups don't
 * depend on initialisation order. The accessors that take a colour count check it first and answer
 * 0 or null outside the range.
 */
#include "partition_tables.h"

#include <utility>

namespace {

struct Part_Entry {
    const uint64_t* offsets;
    const uint8_t* codes;
    uint32_t count;
};

template <uint32_t N, Partition_Part P>
constexpr Part_Entry part_entry() {
    const auto& table = partition_table<N, P>;
    // An empty part still owns a one-entry placeholder array, so its pointers become null here.
    return {table.count ? table.offsets : nullptr, table.count ? table.codes : nullptr, table.count};
}

template <size_t... I>
constexpr auto make_part_entries(std::index_sequence<I...>) {
    // Row n, column part; rows 0 and 1 empty.
    struct Rows {
        Part_Entry entry[17][4];
    } rows{};
    ((rows.entry[I + 2][0] = part_entry<I + 2, PART_A>(),
      rows.entry[I + 2][1] = part_entry<I + 2, PART_B>(),
      rows.entry[I + 2][2] = part_entry<I + 2, PART_C>(),
      rows.entry[I + 2][3] = part_entry<I + 2, PART_TAIL>()),
     ...);
    return rows;
}

// Fifteen indices 0..14, shifted by 2, fill rows 2..16.
constexpr auto part_entries = make_part_entries(std::make_index_sequence<15>());

template <size_t... I>
constexpr auto make_head_entries(std::index_sequence<I...>) {
    struct Rows {
        const uint64_t* offsets[16];
    } rows{};
    ((rows.offsets[I + 3] = two_cluster_offset_table<I + 3>.offsets), ...);
    return rows;
}

// Indices 0..12, shifted by 3, fill n = 3..15; entries 0..2 stay null.
constexpr auto head_entries = make_head_entries(std::make_index_sequence<13>());

}  // namespace

uint32_t partition_cut_count(uint32_t n, Partition_Part part) {
    return n >= 2 && n <= 16 && part <= PART_TAIL ? part_entries.entry[n][part].count : 0;
}

const uint64_t* partition_offset_table(uint32_t n, Partition_Part part) {
    // A zero count covers bad arguments as well as an empty part, so the array is indexed only
    // with valid ones.
    return partition_cut_count(n, part) ? part_entries.entry[n][part].offsets : nullptr;
}

const uint8_t* partition_code_table(uint32_t n, Partition_Part part) {
    return partition_cut_count(n, part) ? part_entries.entry[n][part].codes : nullptr;
}

const uint64_t* two_cluster_offsets(uint32_t n) {
    return n >= 3 && n <= 15 ? head_entries.offsets[n] : nullptr;
}

const float* partition_factors() { return partition_factor_table.factor; }
