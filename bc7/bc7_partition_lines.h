// The body of the partition line kernel, written once for a lane type L
// (see bc7_assignment_ranking.h; it also needs andf, cmpeq32, absf and
// castf) and included by each kernel unit inside its anonymous namespace.
// Lane k measures pattern patterns[k]: the sums of each subset's pixels and
// of their products, then each subset's principal axis by power iteration
// on its covariance, all in the same operations on every lane.

template <class L, int channels, int subsets>
void measure_lines(const Bc7_Partition_Batch& in, Bc7_Partition_Lines& out) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int width = L::width;
    constexpr int products = channels * (channels + 1) / 2;
    // For 3 channels this is 1 + 3 + 6 = 10, for 4 channels 1 + 4 + 10 = 15.
    constexpr int quantities = 1 + channels + products;  // count, sums, products
    constexpr int others = subsets - 1;
    const F zero = L::set1f(0.0f);

    // Every pixel's quantities, and the whole block's sums.
    float q[quantities][16];
    float whole[quantities];
    // A constant 1 per pixel makes the masked sum of quantity 0 the subset's pixel count.
    for (int i = 0; i < 16; ++i) q[0][i] = 1.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 16; ++i) q[1 + c][i] = in.value[c][i];
    // The products lie in upper-triangle order, row by row; the covariance loop below walks k the
    // same way and must stay in step.
    for (int a = 0, k = 1 + channels; a < channels; ++a)
        for (int b = a; b < channels; ++b, ++k)
            for (int i = 0; i < 16; ++i) q[k][i] = in.value[a][i] * in.value[b][i];
    for (int k = 0; k < quantities; ++k) {
        float t = 0.0f;
        for (int i = 0; i < 16; ++i) t += q[k][i];
        whole[k] = t;
    }

    for (int k0 = 0; k0 < in.count; k0 += width) {
        alignas(32) int32_t mask_lanes[2][width];
        for (int lane = 0; lane < width; ++lane) {
            // Lanes past the end repeat the last pattern: with 10 patterns and width 4, the last
            // round measures 8, 9, 9, 9. The writes below skip the repeats.
            const int k = k0 + lane < in.count ? k0 + lane : in.count - 1;
            mask_lanes[0][lane] = in.masks[k][0];
            mask_lanes[1][lane] = in.masks[k][1];
        }
        const I masks[2] = {L::loadi(mask_lanes[0]), L::loadi(mask_lanes[1])};

        // Sums of subsets 1 (and 2); subset 0 holds the rest.
        F sums[subsets][quantities];
        for (int s = 1; s <= others; ++s)
            for (int k = 0; k < quantities; ++k) sums[s][k] = zero;
        for (int i = 0; i < 16; ++i) {
            const I bit = L::set1i(1 << i);
#pragma GCC unroll 2
            for (int s = 1; s <= others; ++s) {
                // All ones in the lanes whose pattern puts pixel i in subset s, otherwise zero;
                // the AND then adds either the pixel's quantity or 0, without a branch.
                const F in_subset = L::castf(L::cmpeq32(L::and32(masks[s - 1], bit), bit));
#pragma GCC unroll 16
                for (int k = 0; k < quantities; ++k)
                    sums[s][k] = L::add(sums[s][k], L::andf(L::set1f(q[k][i]), in_subset));
            }
        }
        // Subtracting from the block's sums saves a masked pass for subset 0. Its count is exact,
        // but its other sums can carry rounding, one reason why the distance is clamped at zero
        // later.
        for (int k = 0; k < quantities; ++k) {
            F rest = L::set1f(whole[k]);
            for (int s = 1; s <= others; ++s) rest = L::sub(rest, sums[s][k]);
            sums[0][k] = rest;
        }

        F off_total = zero;
        for (int s = 0; s < subsets; ++s) {
            const F* m = sums[s];
            const F n = m[0];
            // The floor of 1 avoids dividing by zero for an empty subset, whose results are set to
            // zero further down.
            const F inv = L::div(L::set1f(1.0f), L::maxf(n, L::set1f(1.0f)));
            F cov[channels][channels];
            int k = 1 + channels;
            for (int a = 0; a < channels; ++a)
                for (int b = a; b < channels; ++b, ++k)
                    cov[a][b] = cov[b][a] = L::sub(m[k], L::mul(L::mul(m[1 + a], m[1 + b]), inv));
            F trace = cov[0][0];
            for (int c = 1; c < channels; ++c) trace = L::add(trace, cov[c][c]);
            // Start from the covariance row of the widest channel (the first
            // of equal ones).
            F widest = cov[0][0], v[channels];
            for (int c = 0; c < channels; ++c) v[c] = cov[0][c];
            for (int r = 1; r < channels; ++r) {
                const I wider = L::castfi(L::cmpgtf(cov[r][r], widest));
                widest = L::blendf(widest, cov[r][r], wider);
                for (int c = 0; c < channels; ++c) v[c] = L::blendf(v[c], cov[r][c], wider);
            }
            // Lanes too flat for a meaningful axis. They still run through the iteration, since
            // all lanes share one path, and are replaced afterwards.
            I degenerate = L::castfi(L::cmpgtf(L::set1f(1e-2f), widest));
            for (int iteration = 0; iteration < 3; ++iteration) {
                F w[channels], largest = zero;
                for (int a = 0; a < channels; ++a) {
                    w[a] = L::mul(cov[a][0], v[0]);
                    for (int b = 1; b < channels; ++b) w[a] = L::add(w[a], L::mul(cov[a][b], v[b]));
                    largest = L::maxf(largest, L::absf(w[a]));
                }
                // A product of all zeros is divided by 1 instead of 0 and marks the lane for good.
                // Dividing by the largest magnitude otherwise keeps the values from growing with
                // each round.
                const I vanished = L::castfi(L::cmpeqf(largest, zero));
                degenerate = L::or32(degenerate, vanished);
                const F scale = L::div(L::set1f(1.0f), L::blendf(largest, L::set1f(1.0f), vanished));
                for (int c = 0; c < channels; ++c) v[c] = L::mul(w[c], scale);
            }
            F vv = zero, vcv = zero;
            for (int a = 0; a < channels; ++a) {
                vv = L::add(vv, L::mul(v[a], v[a]));
                F row = zero;
                for (int b = 0; b < channels; ++b) row = L::add(row, L::mul(cov[a][b], v[b]));
                vcv = L::add(vcv, L::mul(v[a], row));
            }
            // The quotient needs no unit-length axis. Pixels (10, 10, 0) and (20, 20, 0) reach v =
            // (1, 1, 0), with vv = 2 and vcv = 200; along is 100, equal to the trace, so nothing
            // is left off the axis.
            F along = L::div(vcv, L::blendf(vv, L::set1f(1.0f), degenerate));
            F off = L::sub(trace, along);
            // Flat subsets: no axis, all spread off it. Single pixels: exact.
            along = L::blendf(along, zero, degenerate);
            off = L::blendf(off, trace, degenerate);
            // Comes last so that it overrides the flat case: a subset with fewer than 2 pixels
            // counts as 0 both along and off the axis.
            const I single = L::castfi(L::cmpgtf(L::set1f(2.0f), n));
            along = L::blendf(along, zero, single);
            off = L::blendf(L::maxf(off, zero), zero, single);
            off_total = L::add(off_total, off);
            alignas(32) float along_lanes[width];
            L::storef(along_lanes, along);
            // Results go to the pattern's own number, not its place in the batch, as the caller
            // may have left patterns out. Only real lanes are written.
            for (int lane = 0; lane < width && k0 + lane < in.count; ++lane)
                out.along[in.patterns[k0 + lane]][s] = along_lanes[lane];
        }
        alignas(32) float off_lanes[width];
        L::storef(off_lanes, off_total);
        // Entries of patterns absent from the batch stay untouched, so the infinity that the
        // caller stored for them survives.
        for (int lane = 0; lane < width && k0 + lane < in.count; ++lane)
            out.off_axis[in.patterns[k0 + lane]] = off_lanes[lane];
    }
}

// Turns the run-time counts into template constants, giving fixed array sizes and loop lengths.
// Any channel count but 4 is handled as 3, and any subset count but 2 as 3.
template <class L>
void measure_partition_lines(const Bc7_Partition_Batch& in, Bc7_Partition_Lines& out) {
    if (in.channels == 4) {
        if (in.subsets == 2) measure_lines<L, 4, 2>(in, out);
        else measure_lines<L, 4, 3>(in, out);
    } else {
        if (in.subsets == 2) measure_lines<L, 3, 2>(in, out);
        else measure_lines<L, 3, 3>(in, out);
    }
}
