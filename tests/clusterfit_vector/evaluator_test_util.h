// Helpers of the vector evaluator tests: the kernel sets (portable, AVX,
// FMA3) of the slot table, the list of evaluator slots, range sums from
// random and from test-image blocks, and a scalar model of the vector
// arithmetic that evaluates the cuts one at a time.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../clusterfit/cluster_fit_test_util.h"
#include "../clusterfit/cut_order_cases.h"
#include "cluster_fit_records.h"
#include "cluster_fit_search.h"
#include "cpu_features.h"
#include "partition_evaluators_vector.h"
#include "partition_step_plan.h"
#include "partition_tables.h"
#include "range_sums.h"
#include "test_images.h"

namespace evaluator_test {

enum Form { PORTABLE, AVX, FMA };
inline const char* form_name(Form f) { return f == PORTABLE ? "portable" : f == AVX ? "AVX" : "FMA3"; }

inline bool form_available(Form f) {
    const uint32_t cpu = cpu_features();
    return f == PORTABLE || (f == AVX && (cpu & 0x20)) || (f == FMA && (cpu & 0x60) == 0x60);
}

// Slots 0..156: portable kernels, then the vector evaluators of the form.
struct Kernel_Set {
    Cluster_Kernel_Entry entry[157] = {};
    explicit Kernel_Set(Form form) {
        install_portable_cluster_fit_kernels(entry);
        if (form != PORTABLE) install_cluster_fit_evaluator_vector_kernels(entry, form == AVX ? 0x28 : 0x68);
    }
};

inline const Cluster_Kernel_Entry* kernels_of(Form form) {
    static const Kernel_Set portable(PORTABLE), avx(AVX), fma(FMA);
    return form == PORTABLE ? portable.entry : form == AVX ? avx.entry : fma.entry;
}

// One evaluator slot: a head (part < 0) or a part of the table.
struct Evaluator {
    int n;
    int part;  // -1 head, else Partition_Part
    uint32_t slot;

    bool head() const { return part < 0; }
    std::string name() const {
        static const char* names[] = {"a", "b", "c", "tail"};
        return (head() ? std::string("head") : std::string("part ") + names[part]) + " of " +
               std::to_string(n) + " (slot " + std::to_string(slot) + ")";
    }
    uint32_t cut_count() const {
        return uint32_t(head() ? n - 1 : typed_cut_order(n).part(Partition_Part(part)).size());
    }
};

inline std::vector<Evaluator> all_evaluators() {
    std::vector<Evaluator> list;
    for (int n = 2; n <= 16; ++n) {
        if (n >= 3) list.push_back({n, -1, n == 16 ? uint32_t(CF_SLOT_HEAD_16) : CF_SLOT_HEAD_BASE + n});
        constexpr uint32_t base[4] = {CF_SLOT_PART_A_BASE, CF_SLOT_PART_B_BASE, CF_SLOT_PART_C_BASE, CF_SLOT_TAIL_BASE};
        constexpr uint32_t slot16[4] = {CF_SLOT_PART_A_16, CF_SLOT_PART_B_16, CF_SLOT_PART_C_16, CF_SLOT_TAIL_16};
        for (int part = PART_A; part <= int(PART_TAIL); ++part)
            if (partition_cut_count(n, Partition_Part(part)) != 0)
                list.push_back({n, part, n == 16 ? slot16[part] : base[part] + n});
    }
    return list;
}

// The best record and the split code; the code's fourth byte is set to a
// mark that no evaluator may touch.
struct Search_State {
    Cluster_Fit_Best best;
    Split_Code code;

    static Search_State preset() {
        Search_State s{};
        s.best.start = {0, 0, 0, 0};
        s.best.end = {0, 0, 0, 0};
        s.best.error = std::bit_cast<float>(CLUSTER_FIT_START_ERROR_BITS);
        s.code = {0, 0, 1, 0xA5};
        return s;
    }
    bool operator==(const Search_State& o) const {
        return std::memcmp(&best, &o.best, offsetof(Cluster_Fit_Best, error) + 4) == 0 &&
               std::memcmp(&code, &o.code, 4) == 0;
    }
};

// Calls the kernel entry of e's slot with the tables of e.
inline void run_entry(Cluster_Kernel_Entry entry, const Evaluator& e, Search_State& s, const Cluster_Range_Sums& sums,
                      const uint64_t* offsets) {
    if (e.head()) {
        reinterpret_cast<Two_Cluster_Splits_Fn>(entry)(&s.best, &s.code, &sums);
        return;
    }
    const uint8_t* codes = partition_code_table(e.n, Partition_Part(e.part));
    if (e.n == 16)
        reinterpret_cast<Partition_Eval_16_Fn>(entry)(&s.best, &s.code, &sums, partition_factors(), offsets, codes);
    else
        reinterpret_cast<Partition_Eval_Fn>(entry)(&s.best, &s.code, &sums, offsets, codes);
}

inline const uint64_t* offsets_of(const Evaluator& e) {
    return e.head() ? nullptr : partition_offset_table(e.n, Partition_Part(e.part));
}

inline void run_evaluator(Form form, const Evaluator& e, Search_State& s, const Cluster_Range_Sums& sums,
                          const uint64_t* offsets) {
    run_entry(kernels_of(form)[e.slot], e, s, sums, offsets);
}

inline void run_evaluator(Form form, const Evaluator& e, Search_State& s, const Cluster_Range_Sums& sums) {
    run_evaluator(form, e, s, sums, offsets_of(e));
}

// ---------------------------------------------------------------------------
// Inputs.

// n ordered weighted colours, channels k / 255, weights the roots of pixel
// counts (one each for sixteen colours).
inline std::vector<Colour4> random_ordered(std::mt19937& rng, int n) {
    std::uniform_int_distribution<int> byte(0, 255), count(1, 16 - n + 1);
    std::vector<Colour4> out(n);
    int left = 16 - n;
    for (int p = 0; p < n; ++p) {
        int c = 1;
        if (n < 16 && left > 0) {
            c += std::min(left, std::uniform_int_distribution<int>(0, left)(rng));
            left -= c - 1;
        }
        const float w = n == 16 ? 1.0f : Cluster_Fit_Weight_Table[c - 1];
        const float r = float(byte(rng)) / 255.0f, g = float(byte(rng)) / 255.0f, b = float(byte(rng)) / 255.0f;
        out[p] = n == 16 ? Colour4{r, g, b, 1.0f} : Colour4{w * r, w * g, w * b, w};
    }
    return out;
}

// n ordered weighted colours in runs of equal colours, every channel 0, 1,
// a multiple of 1/8 or of 1/62, or half a step of the 31- or the 63-step
// grid: cuts along the runs fit their colours exactly, so their endpoints
// fall on or next to half a grid step, and on 0 and 1.
inline std::vector<Colour4> grid_ordered(std::mt19937& rng, int n) {
    const auto channel = [&rng]() {
        const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
        const int k = std::uniform_int_distribution<int>(0, 62)(rng);
        switch (kind) {
        case 0: return float(k % 2);
        case 1: return float(k % 9) / 8.0f;
        case 2: return float(k) / 62.0f;
        case 3: return float(2 * (k % 31) + 1) / 62.0f;
        default: return float(2 * k + 1) / 126.0f;
        }
    };
    std::vector<Colour4> out = random_ordered(rng, n);
    Colour4 colour{};
    for (int p = 0; p < n; ++p) {
        if (p == 0 || std::uniform_int_distribution<int>(0, 2)(rng) == 0) colour = {channel(), channel(), channel(), 0};
        const float w = out[p].w;
        out[p] = {w * colour.r, w * colour.g, w * colour.b, w};
    }
    return out;
}

inline Cluster_Range_Sums sums_of(const std::vector<Colour4>& ordered) {
    alignas(32) Colour4 colours[16] = {};
    for (size_t p = 0; p < ordered.size(); ++p) colours[p] = ordered[p];
    Cluster_Range_Sums sums{};
    cluster_kernel<Cluster_Sums_Fn>(kernels_of(PORTABLE), CF_SLOT_CLUSTER_SUMS_BASE + uint32_t(ordered.size()))(
        colours, &sums);
    return sums;
}

// The ordered weighted colours of a BGRA block, as the portable search forms
// them (distinct colours, weights, principal axis, projection order).
inline std::vector<Colour4> block_ordered(const uint8_t* bgra, int64_t stride) {
    const Cluster_Kernel_Entry* k = kernels_of(PORTABLE);
    Colour_Set_Colours colours;
    Colour_Set_Map map;
    uint64_t n = 0;
    cluster_kernel<Collect_Block_Colours_Fn>(k, CF_SLOT_COLLECT_BLOCK_COLOURS)(colours.colour, &n, map.map, bgra, bgra,
                                                                              bgra, stride, stride, stride);
    if (n < 2) return {};
    alignas(32) float weights[16] = {};
    for (uint32_t c = 0; c < n; ++c) weights[c] = Cluster_Fit_Weight_Table[map.count[c] - 1];
    alignas(16) float axis[4];
    alignas(32) float projections[16];
    Colour_Order order;
    for (int x = 0; x < 16; ++x) order.index[x] = uint8_t(x);
    cluster_kernel<Principal_Axis_Fn>(k, CF_SLOT_PRINCIPAL_AXIS_BASE + uint32_t(n))(axis, colours.colour, weights);
    cluster_kernel<Project_On_Axis_Fn>(k, CF_SLOT_PROJECT_BASE + uint32_t(n))(projections, colours.colour, axis);
    cluster_kernel<Argsort_Projections_Fn>(k, CF_SLOT_ARGSORT_BASE + uint32_t(n))(projections, order.index);
    std::vector<Colour4> out(n);
    for (uint32_t p = 0; p < n; ++p) {
        const Colour4& c = colours.colour[order.index[p]];
        const float w = n == 16 ? 1.0f : weights[order.index[p]];
        out[p] = n == 16 ? Colour4{c.r, c.g, c.b, 1.0f} : Colour4{w * c.r, w * c.g, w * c.b, w};
    }
    return out;
}

// Up to per_count blocks of each colour count 2..16 from the test images.
inline std::vector<std::vector<Colour4>> image_ordered_blocks(size_t per_count) {
    std::vector<std::vector<Colour4>> out;
    std::vector<size_t> taken(17, 0);
    for (const char* name : {"logo", "logo_alpha", "chelsea", "coffee", "astronaut"}) {
        const Test_Image& image = test_image(name);
        for (uint32_t by = 0; by + 4 <= image.height; by += 4)
            for (uint32_t bx = 0; bx + 4 <= image.width; bx += 4) {
                std::vector<Colour4> ordered =
                    block_ordered(image.bgra.data() + 4 * (by * image.width + bx), 4 * int64_t(image.width));
                if (ordered.size() >= 2 && taken[ordered.size()]++ < per_count) out.push_back(std::move(ordered));
            }
    }
    return out;
}

// sum of w |colour|^2 + sum of w over the ordered weighted colours: the size
// of the terms an error is made of.
inline float error_scale(const std::vector<Colour4>& ordered) {
    float scale = 0;
    for (const Colour4& c : ordered) scale += (c.r * c.r + c.g * c.g + c.b * c.b) / c.w + c.w;
    return scale;
}

inline std::string describe(const Search_State& s) {
    char text[200];
    std::snprintf(text, sizeof text, "code (%d,%d,%d) error %.9g [%08x] start (%.9g %.9g %.9g %.9g) end (%.9g %.9g %.9g %.9g)",
                  s.code.i, s.code.j, s.code.k, s.best.error, float_bits(s.best.error), s.best.start.r,
                  s.best.start.g, s.best.start.b, s.best.start.w, s.best.end.r, s.best.end.g, s.best.end.b,
                  s.best.end.w);
    return text;
}

// ---------------------------------------------------------------------------
// The scalar model: every cut on its own, in the typed order of
// cut_order_cases.h, with the roundings of each form written out operation
// by operation (std::fma where a form fuses), each cut replacing the best
// only when strictly better. The portable form snaps trunc(x g + 0.49999997),
// always adds the middle clusters first, and its heads take 1, 15, 2 .. 14
// for sixteen colours and square the endpoint before weighting it.

struct Model_Cut {
    float a[4], b[4], error;
};

inline float snap(Form form, float x, int lane, bool integer_clamp) {
    static const float grid[4] = {31.0f, 63.0f, 31.0f, 0.0f};
    static const float reciprocal[4] = {std::bit_cast<float>(0x3D042108u), std::bit_cast<float>(0x3C820821u),
                                        std::bit_cast<float>(0x3D042108u), 0.0f};
    if (form == AVX) return std::nearbyint(x * grid[lane]) * reciprocal[lane];
    if (form == PORTABLE) return std::trunc(x * grid[lane] + 0.49999997f) * reciprocal[lane];
    int32_t q = int32_t(std::trunc(std::fma(x, grid[lane], 0.5f)));
    if (integer_clamp) q = std::max(std::min(q, int32_t(grid[lane])), 0);
    return float(q) * reciprocal[lane];
}

inline float clamp01(float x) { return std::max(std::min(x, 1.0f), 0.0f); }

inline float lane_sum(const float (&e)[4]) { return (e[0] + e[1]) + e[2]; }

// One cut of the general solve; x and y the moments, cross the cross weight,
// factor < 0 for the division.
inline Model_Cut model_solve(Form form, const float (&x)[4], const float (&y)[4], float cross, float factor,
                             bool tail) {
    const float alpha2 = x[3], beta2 = y[3];
    float f = factor;
    if (f < 0) f = 1.0f / (form == FMA ? std::fma(-cross, cross, beta2 * alpha2) : beta2 * alpha2 - cross * cross);
    Model_Cut r;
    float e[4];
    for (int l = 0; l < 4; ++l) {
        float a, b;
        if (form == FMA) {
            a = std::fma(-y[l], cross, beta2 * x[l]) * f;
            b = f * std::fma(-x[l], cross, alpha2 * y[l]);
        } else {
            a = (beta2 * x[l] - y[l] * cross) * f;
            b = f * (alpha2 * y[l] - x[l] * cross);
        }
        const bool integer_clamp = tail && form == FMA;
        r.a[l] = snap(form, integer_clamp ? a : clamp01(a), l, integer_clamp);
        r.b[l] = snap(form, integer_clamp ? b : clamp01(b), l, integer_clamp);
        const float sa = r.a[l], sb = r.b[l];
        if (form == FMA) {
            float t = std::fma(-sa, x[l], (sa * sb) * cross);
            t = std::fma(-sb, y[l], t);
            const float s = std::fma(sa * sa, alpha2, (sb * sb) * beta2);
            e[l] = std::fma(2.0f, t, s);
        } else {
            float t = (sa * sb) * cross - sa * x[l];
            t = t - y[l] * sb;
            const float s = (sb * sb) * beta2 + (sa * sa) * alpha2;
            e[l] = (t + t) + s;
        }
    }
    r.error = lane_sum(e);
    return r;
}

inline void model_offer(Search_State& s, const Model_Cut& r, Cut cut) {
    if (!(r.error < s.best.error)) return;
    s.best.start = {r.a[0], r.a[1], r.a[2], r.a[3]};
    s.best.end = {r.b[0], r.b[1], r.b[2], r.b[3]};
    s.best.error = r.error;
    s.code.i = cut.i;
    s.code.j = cut.j;
    s.code.k = cut.k;
}

// The order of the three-term sums of cut x of a part, from the plan.
struct Orders {
    int alpha, beta;  // vector_eval::Sum_Order
};

template <uint32_t N, Partition_Part P>
Orders plan_orders(uint32_t x) {
    if (x / 4 >= partition_table<N, P>.count / 4) return {vector_eval::MIDDLE_FIRST, vector_eval::MIDDLE_FIRST};
    const vector_eval::Step_Shape& shape = vector_eval::part_plan<N, P>.shape[x / 4];
    return {shape.alpha_order, shape.beta_order};
}

Orders cut_orders(int n, int part, uint32_t x);

inline void three_sum(float (&out)[4], const float* outer, const float* c1, const float* c2, int order) {
    for (int l = 0; l < 4; ++l)
        out[l] = order == vector_eval::OUTER_WITH_C1_FIRST   ? (outer[l] + c1[l]) + c2[l]
                 : order == vector_eval::OUTER_WITH_C2_FIRST ? (outer[l] + c2[l]) + c1[l]
                                                             : outer[l] + (c1[l] + c2[l]);
}

// The enumerated range-sum layout of n colours, built once.
inline const Layout& layout_of(int n) {
    static const std::vector<Layout> layouts = [] {
        std::vector<Layout> all;
        for (int c = 0; c <= 16; ++c) all.emplace_back(c < 2 ? 2 : c);
        return all;
    }();
    return layouts[n];
}

// The head split (i, i, i) of n colours.
inline Model_Cut model_head_cut(Form form, int n, const Cluster_Range_Sums& sums, int i) {
    const Layout& layout = layout_of(n);
    const float* s0 = &sums.f[layout.sum(0, i) / 4];
    const float* s3 = &sums.f[layout.sum(i, n) / 4];
    const float w0 = s0[3], w3 = s3[3];
    Model_Cut r;
    float err[4];
    for (int l = 0; l < 4; ++l) {
        const float a = n == 16 ? s0[l] * (1.0f / float(i)) : s0[l] / w0;
        const float b = n == 16 ? s3[l] * (1.0f / float(16 - i)) : s3[l] / w3;
        r.a[l] = snap(form, std::min(a, 1.0f), l, false);
        r.b[l] = snap(form, std::min(b, 1.0f), l, false);
        const float sa = r.a[l], sb = r.b[l];
        if (form == FMA) {
            const float sq = n == 16 ? (w3 * sb) * sb + (w0 * sa) * sa : std::fma(sa, w0 * sa, (w3 * sb) * sb);
            float t = std::fma(-sa, s0[l], 0.0f);
            t = std::fma(-s3[l], sb, t);
            err[l] = std::fma(2.0f, t, sq);
        } else if (form == AVX) {
            const float sq = (w0 * sa) * sa + (w3 * sb) * sb;
            const float t = -(s0[l] * sa) - s3[l] * sb;
            err[l] = (t + t) + sq;
        } else {
            const float t = -(sa * s0[l]) - s3[l] * sb;
            err[l] = (t + t) + ((sa * sa) * w0 + w3 * (sb * sb));
        }
    }
    r.error = lane_sum(err);
    return r;
}

// The splits of the head in the form's order (cut_order_cases.h).
inline std::vector<int> head_order(Form form, int n) {
    std::vector<int> order;
    for (const Cut3& c : n == 16 && form != PORTABLE ? cut_order_cases::vector_head_16() : typed_cut_order(n).head)
        order.push_back(std::get<0>(c));
    return order;
}

// Cut x of a part in the typed order.
inline Cut typed_cut(const Evaluator& e, uint32_t x) {
    const auto [i, j, k] = typed_cut_order(e.n).part(Partition_Part(e.part))[x];
    return {uint8_t(i), uint8_t(j), uint8_t(k)};
}

// Cut x of a part, its pieces read where the range-sum layout puts them.
inline Model_Cut model_table_cut(Form form, const Evaluator& e, const Cluster_Range_Sums& sums, uint32_t x) {
    const Layout& layout = layout_of(e.n);
    const int n = e.n;
    static const float zero[4] = {};
    const Cut c = typed_cut(e, x);
    const auto piece = [&](uint64_t offset) { return &sums.f[offset / 4]; };
    const float* s0 = c.i > 0 ? piece(layout.sum(0, c.i)) : zero;
    const float* s3 = c.k < n ? piece(layout.sum(c.k, n)) : zero;
    const float* t1_c1 = piece(layout.third(c.i, c.j));
    const float* t1_c2 = piece(layout.third(c.j, c.k));
    const bool middle_first = form == PORTABLE || e.part == PART_TAIL;
    const Orders orders = middle_first ? Orders{vector_eval::MIDDLE_FIRST, vector_eval::MIDDLE_FIRST}
                                       : cut_orders(n, e.part, x);
    float ax[4], bx[4];
    three_sum(ax, s0, t1_c1 + 4, t1_c2, orders.alpha);
    three_sum(bx, s3, t1_c1, t1_c2 + 4, orders.beta);
    const float cross = sums.f[layout.cross_of(c.i, c.k) / 4];
    const float factor = n == 16 ? exact_factor(c.i, c.j - c.i, c.k - c.j, 16 - c.k) : -1.0f;
    return model_solve(form, ax, bx, cross, factor, e.part == PART_TAIL);
}

inline void model_evaluator(Form form, const Evaluator& e, Search_State& s, const Cluster_Range_Sums& sums) {
    if (e.head()) {
        for (int i : head_order(form, e.n))
            model_offer(s, model_head_cut(form, e.n, sums, i), {uint8_t(i), uint8_t(i), uint8_t(i)});
        return;
    }
    for (uint32_t x = 0; x < e.cut_count(); ++x) model_offer(s, model_table_cut(form, e, sums, x), typed_cut(e, x));
}

// Whether the two forms snap an endpoint of the cut apart (at half a grid
// step), which lets another cut win by more than rounding.
inline bool snaps_apart(Form a, Form b, const Evaluator& e, const Cluster_Range_Sums& sums, Split_Code cut) {
    Model_Cut x, y;
    if (e.head()) {
        x = model_head_cut(a, e.n, sums, cut.i);
        y = model_head_cut(b, e.n, sums, cut.i);
    } else {
        uint32_t index = 0;
        while (index < e.cut_count() && !(typed_cut(e, index) == Cut{cut.i, cut.j, cut.k})) ++index;
        if (index == e.cut_count()) return false;
        x = model_table_cut(a, e, sums, index);
        y = model_table_cut(b, e, sums, index);
    }
    for (int l = 0; l < 3; ++l)
        if (x.a[l] != y.a[l] || x.b[l] != y.b[l]) return true;
    return false;
}

// How a vector result compares with the portable one of the same kernel.
enum Agreement { SAME_RECORD, SAME_ENDPOINTS, MOVED_ENDPOINT, OTHER_CUT };

// The forms agree on the cut, the endpoints and the error to a few units in
// the last place of the error's terms; an endpoint may sit one grid step
// apart where a snap met half a step, and another cut may win where two
// cuts' errors are that close or where the two forms snap an endpoint of one
// of the two cuts apart. Returns what differs beyond that, or "".
inline std::string compare_with_portable(Form form, const Evaluator& e, const Cluster_Range_Sums& sums,
                                         const Search_State& vector, const Search_State& portable, float scale,
                                         Agreement* agreement) {
    const float tolerance = 64.0f * std::ldexp(1.0f, -24) * scale;
    const float difference = std::fabs(vector.best.error - portable.best.error);
    const std::string both = "\n  vector   " + describe(vector) + "\n  portable " + describe(portable);
    if (vector.code.unused != portable.code.unused) return "the byte after the split code changed" + both;
    if ((float_bits(vector.best.start.w) | float_bits(vector.best.end.w)) != 0) return "lane 3 not 0.0" + both;
    if (vector.code.i != portable.code.i || vector.code.j != portable.code.j || vector.code.k != portable.code.k) {
        *agreement = OTHER_CUT;
        if (difference <= tolerance || snaps_apart(form, PORTABLE, e, sums, vector.code) ||
            snaps_apart(form, PORTABLE, e, sums, portable.code))
            return "";
        return "another cut, neither a near tie nor a snap at half a step" + both;
    }
    const float* v = &vector.best.start.r;
    const float* p = &portable.best.start.r;
    bool same = true;
    for (int x = 0; x < 8; ++x) {
        if (x % 4 == 3) continue;  // the portable heads keep lane 3 of the record
        const float g = x % 4 == 1 ? 63.0f : 31.0f;
        if (std::abs(int(std::lround(v[x] * g)) - int(std::lround(p[x] * g))) > 1) return "endpoints apart" + both;
        same = same && v[x] == p[x];
    }
    if (!same) {
        *agreement = MOVED_ENDPOINT;
        return "";
    }
    *agreement = vector.best.error == portable.best.error ? SAME_RECORD : SAME_ENDPOINTS;
    return difference <= tolerance ? "" : "errors apart" + both;
}

}  // namespace evaluator_test
