// The slot walk of the differential runner, and the block cases it feeds to
// every family's check.
#include "slot_differential.h"

#include <cstdio>
#include <limits>
#include <map>
#include <sstream>

#include "cpu_features.h"
#include "test_images.h"

namespace {

// Makes test blocks grouped by number of distinct colours, runs blocks through the portable stages
// to get later kernels' inputs, and walks the slot tables to compare vector kernels with portable
// ones. Families register their checks from static initialisers in their own sources, so the
// shared list is a function-local static, built on first use whatever order those run in. The test
// then fills two tables for a form set, picks a check by slot range for entries that differ, and
// hands it a Slot_Pair. A check reports through Mismatches, which prints the first disagreements
// in full and a total when it is destroyed.
std::vector<Slot_Check>& registered_checks() {
    static std::vector<Slot_Check> checks;
    return checks;
}

void add_case(std::vector<std::vector<Block_Case>>& by_n, const Pixel_Block& pixels,
              std::string source) {
    // The group comes from the count the portable collector finds, not from the n a generator was
    // asked for, so image blocks of unknown count are sorted the same way.
    const Stage_Inputs s = portable_stages(pixels);
    by_n[s.n].push_back({pixels, std::move(source)});
}

// Colours spread along one line through the RGB cube: distinct projections
// that are close together.
Pixel_Block line_block(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> byte(0, 255), step(1, 3);
    for (;;) {
        const int base[3] = {byte(rng) / 2, byte(rng) / 2, byte(rng) / 2};
        // Green always moves, by 3, 6 or 9 a step, while red and blue may stand still. Halving the
        // base keeps green distinct under the clamp: from 127 with step 9, k = 14 gives 253 and k
        // = 15 gives 262, clamped to 255.
        const int dir[3] = {step(rng) - 2, step(rng), step(rng) - 1};
        std::vector<Rgb> colours;
        for (int k = 0; k < n; ++k) {
            int v[3];
            for (int c = 0; c < 3; ++c) v[c] = std::clamp(base[c] + k * dir[c] * 3, 0, 255);
            colours.push_back({uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])});
        }
        // std::unique compares neighbours only, so equal colours must first be brought together.
        // The order itself is lost again in the shuffle below.
        std::sort(colours.begin(), colours.end(), [](Rgb a, Rgb b) {
            return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
        });
        if (std::unique(colours.begin(), colours.end()) != colours.end()) continue;
        std::array<Rgb, 16> pixels;
        // The first n pixels take each colour once, so none is missing; the rest repeat colours at
        // random, which varies the weights.
        for (int p = 0; p < 16; ++p)
            pixels[p] = colours[p < n ? p : std::uniform_int_distribution<int>(0, n - 1)(rng)];
        std::shuffle(pixels.begin(), pixels.end(), rng);
        return block_of(pixels);
    }
}

// Permutations of one colour's channels around grey: on an axis near
// (1, 1, 1) their projections tie or nearly tie.
Pixel_Block permutation_block(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (;;) {
        std::vector<Rgb> colours;
        while (int(colours.size()) < n) {
            // With m = 128 and d = 10 the channels are 118, 128 and 138; each of the six orders
            // sums to 384, so they tie exactly on (1, 1, 1).
            const int m = byte(rng), d = byte(rng) % 24;
            const uint8_t a = uint8_t(std::clamp(m - d, 0, 255)), b = uint8_t(m),
                          c = uint8_t(std::clamp(m + d, 0, 255));
            // With d = 0 the six orders are one grey, and the search keeps just one of them. The
            // outer loop draws again until n different colours are there.
            for (Rgb x : {Rgb{a, b, c}, Rgb{c, b, a}, Rgb{b, a, c}, Rgb{c, a, b}, Rgb{a, c, b}, Rgb{b, c, a}})
                if (int(colours.size()) < n &&
                    std::find(colours.begin(), colours.end(), x) == colours.end())
                    colours.push_back(x);
        }
        std::array<Rgb, 16> pixels;
        for (int p = 0; p < 16; ++p)
            pixels[p] = colours[p < n ? p : std::uniform_int_distribution<int>(0, n - 1)(rng)];
        std::shuffle(pixels.begin(), pixels.end(), rng);
        return block_of(pixels);
    }
}

std::vector<std::vector<Block_Case>> make_block_cases() {
    // Seventeen lists let the colour count, 1 to 16, be the index itself.
    std::vector<std::vector<Block_Case>> by_n(17);
    // The fixed seed repeats the blocks on each run with the same standard library, whose
    // distributions and shuffle may differ from another's. All generators draw from this one
    // sequence, so adding a case changes the random blocks after it.
    std::mt19937 rng(20240611);
    for (int n = 1; n <= 16; ++n) {
        // Even a spread of 2 at a corner of the cube leaves 27 colours.
        for (int spread : {255, 64, 16, 4, 2})
            for (int t = 0; t < 60; ++t)
                add_case(by_n, random_block(rng, n, spread),
                         "random n=" + std::to_string(n) + " spread " + std::to_string(spread) +
                             " #" + std::to_string(t));
        if (n >= 2)
            for (int t = 0; t < 40; ++t) {
                add_case(by_n, line_block(rng, n), "line n=" + std::to_string(n) + " #" + std::to_string(t));
                add_case(by_n, permutation_block(rng, n),
                         "permutations n=" + std::to_string(n) + " #" + std::to_string(t));
            }
    }
    // Only whole blocks are taken: an image 10 pixels wide gives x = 0 and 4, and its last two
    // columns are left out.
    for (const Test_Image& image : test_images())
        for (uint32_t y = 0; y + 4 <= image.height; y += 4)
            for (uint32_t x = 0; x + 4 <= image.width; x += 4) {
                Pixel_Block pixels;
                for (int r = 0; r < 4; ++r)
                    std::memcpy(pixels.bgra + 16 * r,
                                &image.bgra[(size_t(y + r) * image.width + x) * 4], 16);
                add_case(by_n, pixels,
                         image.name + " block (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            }
    return by_n;
}

struct Form {
    const char* name;
    uint32_t mask;
};
// The masks share 0x08; beyond it 0x20 marks AVX, 0x40 FMA3 and 0x80 AVX2, so 0xE8 holds all
// three.
constexpr Form forms[] = {
    {"AVX", 0x28},
    {"AVX+FMA3", 0x68},
    {"AVX2", 0x88},
    {"AVX+FMA3+AVX2", 0xE8},
};

}  // namespace

const std::vector<Block_Case>& block_cases(uint32_t n) {
    // Built on the first call and then shared, so returned references stay valid while tests run.
    // An n above 16 makes at() throw.
    static const std::vector<std::vector<Block_Case>> cases = make_block_cases();
    return cases.at(n);
}

std::string describe(const Block_Case& c) {
    std::ostringstream out;
    out << c.source << " [";
    for (int p = 0; p < 16; ++p) {
        const Rgb x = c.pixels.get(p);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", x.r, x.g, x.b);
        out << (p ? " " : "") << hex;
    }
    out << "]";
    return out.str();
}

std::string hex_bits(float x) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", float_bits(x));
    return text;
}

Stage_Inputs portable_stages(const Pixel_Block& pixels) {
    Stage_Inputs s;
    // NaN carries through arithmetic, so a kernel that used one of these entries would tend to
    // spoil its result visibly instead of passing by luck.
    const float junk = std::numeric_limits<float>::quiet_NaN();
    for (Colour4& c : s.colours.colour) c = {junk, junk, junk, junk};
    const Cluster_Kernel_Entry* kernels = portable_kernels();
    uint64_t n = 0;
    cluster_kernel<Collect_Block_Colours_Fn>(kernels, CF_SLOT_COLLECT_BLOCK_COLOURS)(
        s.colours.colour, &n, s.map.map, pixels.bgra, nullptr, nullptr, 16, 0, 0);
    s.n = uint32_t(n);
    // Every collected colour covers at least one pixel, so the table starts at a count of 1: a
    // colour on all 16 pixels reads entry 15.
    for (uint32_t k = 0; k < s.n; ++k) s.weights[k] = Cluster_Fit_Weight_Table[s.map.count[k] - 1];
    for (int x = 0; x < 16; ++x) s.order.index[x] = uint8_t(x);
    // One colour has no axis to sort along. Axis and projections stay zero, the order stays the
    // identity set above, and ordered is not filled in.
    if (s.n < 2) return s;
    cluster_kernel<Principal_Axis_Fn>(kernels, CF_SLOT_PRINCIPAL_AXIS_BASE + s.n)(
        s.axis, s.colours.colour, s.weights);
    cluster_kernel<Project_On_Axis_Fn>(kernels, CF_SLOT_PROJECT_BASE + s.n)(
        s.projections, s.colours.colour, s.axis);
    cluster_kernel<Argsort_Projections_Fn>(kernels, CF_SLOT_ARGSORT_BASE + s.n)(s.projections,
                                                                              s.order.index);
    for (uint32_t p = 0; p < s.n; ++p) {
        const Colour4& c = s.colours.colour[s.order.index[p]];
        const float w = s.weights[s.order.index[p]];
        // Sixteen colours in sixteen pixels occur once each, so their weights are equal and the
        // colours go in unscaled with weight 1. Otherwise the weight is multiplied in and also
        // kept as the fourth float.
        s.ordered.colour[p] = s.n == 16 ? Colour4{c.r, c.g, c.b, 1.0f}
                                        : Colour4{w * c.r, w * c.g, w * c.b, w};
    }
    return s;
}

namespace {

// A slot equal to its family's base has n = 0, and the name then leaves the colour count out.
std::string slot_name(const Slot_Pair& pair) {
    std::string name = "slot " + std::to_string(pair.slot) + " (";
    if (pair.n != 0) name += "n = " + std::to_string(pair.n) + ", ";
    return name + pair.form + ")";
}

}  // namespace

// The total is known only when the check ends. Up to three disagreements have already been printed
// in full, so no total is needed for them.
Mismatches::~Mismatches() {
    if (count_ > 3) ADD_FAILURE() << slot_name(pair_) << ": " << count_ << " disagreements in all";
}

void Mismatches::add(const std::string& what, const std::string& details) {
    if (++count_ <= 3)
        ADD_FAILURE() << slot_name(pair_) << " differs from the portable form on " << what << ": " << details;
}

// The result only gives the macro's static variable something to be initialised with, which is
// what makes the call happen before main.
bool register_slot_check(const Slot_Check& check) {
    registered_checks().push_back(check);
    return true;
}

TEST(VectorSlots, EveryVectorFormAgreesWithItsPortableForm) {
    uint32_t forms_run = 0;
    // A kernel that several form sets share is checked once.
    std::vector<std::pair<Cluster_Kernel_Entry, Cluster_Kernel_Entry>> checked;
    for (const Form& form : forms) {
        // 0x08 is dropped here, so only the instruction-set bits are asked of the processor.
        const uint32_t needed = form.mask & 0xE0;
        if ((cpu_features() & needed) != needed) continue;
        ++forms_run;
        // Zeroed tables make a slot that neither installer fills compare equal, so the walk passes
        // over it.
        Cluster_Kernel_Entry portable[157] = {}, vector[157] = {};
        install_portable_cluster_fit_kernels(portable);
        install_cluster_fit_kernels(vector, form.mask);
        for (uint32_t slot = CF_SLOT_FIRST; slot <= CF_SLOT_LAST; ++slot) {
            if (portable[slot] == vector[slot]) continue;
            const std::pair<Cluster_Kernel_Entry, Cluster_Kernel_Entry> kernels{portable[slot], vector[slot]};
            if (std::find(checked.begin(), checked.end(), kernels) != checked.end()) continue;
            // Remembered before the check is looked up, so a kernel without one is reported once,
            // under the first form set that installs it.
            checked.push_back(kernels);
            const Slot_Check* check = nullptr;
            // The loop does not stop at a match: if ranges overlap, the check registered last is
            // used.
            for (const Slot_Check& c : registered_checks())
                if (slot >= c.first_slot && slot <= c.last_slot) check = &c;
            if (!check) {
                ADD_FAILURE() << "slot " << slot << " holds a vector form (" << form.name
                              << ") that no differential check covers";
                continue;
            }
            // The subtraction is unsigned, so a family's base must not exceed its first slot. The
            // pair points into this iteration's tables, so a check must not keep it.
            const Slot_Pair pair{slot,          slot - check->base, form.name, portable[slot],
                                 vector[slot],  portable,           vector};
            SCOPED_TRACE(std::string(check->family) + ", slot " + std::to_string(slot) + ", " +
                         form.name);
            check->check(pair);
        }
    }
    if (forms_run == 0) GTEST_SKIP() << "the processor has none of AVX, FMA3, AVX2";
}
