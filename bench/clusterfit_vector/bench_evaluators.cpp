// Speed of the partition evaluators: the search of one block (head to tail
// on prepared range sums) per colour count, and the cluster fit of whole
// test images (every block, as the Slow quality does, and the blocks whose
// largest channel range exceeds 14, as the Normal quality sends them), with
// the portable, AVX and FMA3 evaluators on one core. The other stages stay
// portable in every column. --quick runs for a few seconds.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_util.h"
#include "cluster_fit_records.h"
#include "cluster_fit_search.h"
#include "cpu_features.h"
#include "partition_evaluators_vector.h"
#include "partition_tables.h"

namespace {

// The values index form_names, the kernel sets and the best times, so their order must stay in
// step with those arrays.
enum Form { PORTABLE, AVX, FMA };
const char* const form_names[3] = {"portable", "AVX", "FMA3"};

// The portable kernels go in first and the vector evaluators then replace some of them. The
// reverse order would overwrite the vector ones, and without the first step the other stages would
// have no kernels.
struct Kernel_Set {
    Cluster_Kernel_Entry entry[157] = {};
    explicit Kernel_Set(Form form) {
        install_portable_cluster_fit_kernels(entry);
        if (form != PORTABLE) install_cluster_fit_evaluator_vector_kernels(entry, form == AVX ? 0x28 : 0x68);
    }
};

// FMA3 needs both bits of 0x60, so a processor reporting 0x40 without 0x20 does not qualify.
bool available(Form form) {
    const uint32_t cpu = cpu_features();
    return form == PORTABLE || (form == AVX && (cpu & 0x20)) || (form == FMA && (cpu & 0x60) == 0x60);
}

// The evaluators of n, head to tail, on one table.
void search(uint32_t n, const Cluster_Range_Sums* sums, const Cluster_Kernel_Entry* k, Cluster_Fit_Best* best,
            Split_Code* code) {
    // Evaluators share best and code, each continuing from what the previous one left. Resetting
    // the error here keeps the result of the last search from becoming the starting point of this
    // one.
    best->error = std::bit_cast<float>(CLUSTER_FIT_START_ERROR_BITS);
    // Sixteen colours have their own slots and a different function type, which also takes the
    // partition factors; calling them through the general type would pass the wrong arguments.
    if (n == 16) {
        cluster_kernel<Two_Cluster_Splits_Fn>(k, CF_SLOT_HEAD_16)(best, code, sums);
        // Indexed by the part, so the entries must follow the order of the Partition_Part values.
        constexpr uint32_t slot[4] = {CF_SLOT_PART_A_16, CF_SLOT_PART_B_16, CF_SLOT_PART_C_16, CF_SLOT_TAIL_16};
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
            cluster_kernel<Partition_Eval_16_Fn>(k, slot[part])(best, code, sums, partition_factors(),
                                                                partition_offset_table(16, part),
                                                                partition_code_table(16, part));
        return;
    }
    // Two colours have no head evaluator to call; their search starts with the parts below.
    if (n >= 3) cluster_kernel<Two_Cluster_Splits_Fn>(k, CF_SLOT_HEAD_BASE + n)(best, code, sums);
    constexpr uint32_t base[4] = {CF_SLOT_PART_A_BASE, CF_SLOT_PART_B_BASE, CF_SLOT_PART_C_BASE, CF_SLOT_TAIL_BASE};
    for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
        if (partition_cut_count(n, part))
            cluster_kernel<Partition_Eval_Fn>(k, base[part] + n)(best, code, sums, partition_offset_table(n, part),
                                                                 partition_code_table(n, part));
}

// Reads the block in place in the image, stepping by the image's row size. Alpha is ignored, and a
// flat block gives 0.
int largest_channel_range(const uint8_t* bgra, uint32_t stride) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = bgra[y * stride + 4 * x + c];
                lo[c] = v < lo[c] ? v : lo[c];
                hi[c] = v > hi[c] ? v : hi[c];
            }
    int range = 0;
    for (int c = 0; c < 3; ++c) range = hi[c] - lo[c] > range ? hi[c] - lo[c] : range;
    return range;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    // All three tables are built even where the processor lacks AVX or FMA3. Building them runs no
    // vector evaluator; the available() tests below must guard each use.
    static const Kernel_Set sets[3] = {Kernel_Set(PORTABLE), Kernel_Set(AVX), Kernel_Set(FMA)};

    std::printf("Partition search of one block, ns per block (range sums prepared), and speed-ups:\n%4s", "n");
    for (Form f : {PORTABLE, AVX, FMA})
        if (available(f)) std::printf(" %10s", form_names[f]);
    std::printf("\n");
    // The fixed seed gives the same colours on each run of the same build, so timings can be
    // compared between runs.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    for (uint32_t n = 2; n <= 16; ++n) {
        const int tables = 64;
        std::vector<Cluster_Range_Sums> sums(tables);
        for (auto& s : sums) {
            alignas(32) Colour4 ordered[16] = {};
            for (uint32_t p = 0; p < n; ++p) {
                // Weights cycle through 1, 2, 3, so five colours get 1, 2, 3, 1, 2. With sixteen
                // colours each stands for one pixel and has weight 1.
                const float w = n == 16 ? 1.0f : 1.0f + float(p % 3);
                // The channels are premultiplied by the weight. Braced initialisers are evaluated
                // left to right, so the random draws are taken in a fixed order.
                ordered[p] = {w * channel(rng), w * channel(rng), w * channel(rng), w};
            }
            // The portable kernel prepares the sums for every form, so all of them search the same
            // data.
            cluster_kernel<Cluster_Sums_Fn>(sets[PORTABLE].entry, CF_SLOT_CLUSTER_SUMS_BASE + n)(ordered, &s);
        }
        // The forms take turns, each keeping its best time, so that a busy
        // machine slows them alike.
        double best_time[3] = {1e30, 1e30, 1e30};
        Cluster_Fit_Best best{};
        Split_Code code{};
        const int rounds = quick ? 40 : 300;
        for (int round = 0; round < rounds; ++round)
            for (Form f : {PORTABLE, AVX, FMA}) {
                if (!available(f)) continue;
                const double s = bench::best_seconds(
                    [&] {
                        for (const auto& t : sums) search(n, &t, sets[f].entry, &best, &code);
                    },
                    0.0, 1);
                best_time[f] = std::min(best_time[f], s);
            }
        std::printf("%4u", n);
        // One timed sweep covers all 64 tables: a sweep of 64 microseconds is 1000 ns per block.
        for (Form f : {PORTABLE, AVX, FMA})
            if (available(f)) std::printf(" %10.0f", best_time[f] / tables * 1e9);
        std::printf("   x%.2f x%.2f\n", best_time[PORTABLE] / best_time[AVX], best_time[PORTABLE] / best_time[FMA]);
    }

    std::printf("\nCluster fit of the test images, Mpix/s on one core (other stages portable):\n");
    std::printf("%-12s %-28s", "image", "blocks");
    for (Form f : {PORTABLE, AVX, FMA})
        if (available(f)) std::printf(" %10s", form_names[f]);
    std::printf("\n");
    // The list returned by load_images lives until the loop ends, so the block pointers collected
    // below stay valid while they are timed.
    for (const bench::Image& image : bench::load_images()) {
        for (int normal = 0; normal < 2; ++normal) {
            std::vector<const uint8_t*> blocks;
            const uint32_t stride = 4 * image.width;
            for (uint32_t by = 0; by + 4 <= image.height; by += 4)
                for (uint32_t bx = 0; bx + 4 <= image.width; bx += 4) {
                    const uint8_t* p = image.bgra.data() + by * stride + 4 * bx;
                    // The test is strict: a block of range 14 is left out of the second row.
                    if (!normal || largest_channel_range(p, stride) > 14) blocks.push_back(p);
                }
            char label[64];
            std::snprintf(label, sizeof label, "%s (%zu)", normal ? "range > 14" : "all", blocks.size());
            std::printf("%-12s %-28s", image.name.c_str(), label);
            // Covers whole blocks only, so a 10-pixel width counts as 8. Both rows divide the same
            // pixel count, so the second gains speed from the blocks it skips.
            const double pixels = double(image.width / 4 * 4) * double(image.height / 4 * 4);
            double best_time[3] = {1e30, 1e30, 1e30};
            for (int round = 0; round < (quick ? 2 : 8); ++round)
                for (Form f : {PORTABLE, AVX, FMA}) {
                    if (!available(f)) continue;
                    uint8_t out[8];
                    const double s = bench::best_seconds(
                        [&] {
                            for (const uint8_t* p : blocks)
                                cluster_fit_colour_block(out, p, p, p, stride, stride, stride, sets[f].entry);
                        },
                        0.0, 1);
                    best_time[f] = std::min(best_time[f], s);
                }
            for (Form f : {PORTABLE, AVX, FMA})
                if (available(f)) std::printf(" %10.2f", pixels / best_time[f] * 1e-6);
            std::printf("\n");
        }
    }
    std::printf("\n(Mpix/s counts every pixel of the image; the Normal row leaves the blocks of range <= 14 to\n"
                "the fast path, which is not timed here.)\n");
    return 0;
}
