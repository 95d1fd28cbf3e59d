// The body of the assignment ranking kernel, written once for a lane type L
// (4 lanes of SSE4.1 or 8 of AVX2) and included by each kernel unit inside
// its anonymous namespace; the units include bc7_fit_kernels.h and their
// intrinsics first. Every lane runs the same integer and IEEE operations in
// the same order, so the results do not depend on the lane width.
//
// L provides: width; F and I (float and int32 vectors); set1f, set1i, loadf,
// storef, storei; add, sub, mul, div, minf, maxf, blendf; tof (int to float),
// toi (float to int, truncating); add32, sub32, mullo32, madd16, or32,
// min32, max32, cmpgt32, sll32, srl32 (shift counts in a 128-bit vector);
// byte_table (16 bytes into every 128-bit lane) and shuffle_bytes.

template <class L, int c0, int c1>
void rank_channels(const Bc7_Assignment_Batch& in, Bc7_Start_Estimates& out) {
    using F = typename L::F;
    using I = typename L::I;
    constexpr int width = L::width;
    const Bc7_Subset& s = *in.subset;
    const int n = s.count;
    const int assignments = in.assignments < Bc7_Assignment_Batch::max_assignments
                                ? in.assignments : int(Bc7_Assignment_Batch::max_assignments);
    const int choices = in.pbit_choices < 4 ? in.pbit_choices : 4;

    // Rounding to stored values: the expansion taken as linear for the
    // estimate of q, then the exact expansion of q.
    const int total_bits = in.bits + (in.has_pbit ? 1 : 0);
    const F scale = L::set1f(float((1 << total_bits) - 1) / (in.has_pbit ? 510.0f : 255.0f));
    const I top = L::set1i((1 << in.bits) - 1);
    const __m128i left = _mm_cvtsi32_si128(8 - total_bits), right = _mm_cvtsi32_si128(2 * total_bits - 8);
    const F bias[2] = {L::set1f(0.5f), L::set1f(in.has_pbit ? 0.0f : 0.5f)};
    auto round = [&](F e, int p, I& q) {
        q = L::min32(L::max32(L::toi(L::add(L::mul(e, scale), bias[p])), L::set1i(0)), top);
        const I v = in.has_pbit ? L::add32(L::add32(q, q), L::set1i(p)) : q;
        return L::tof(L::or32(L::sll32(v, left), L::srl32(v, right)));
    };

    const I table = L::byte_table(in.weights);
    const I byte_only = L::set1i(int32_t(0x80808000u));  // shuffle keeps the low byte, clears the rest
    const I count = L::set1i(n);
    const F zero = L::set1f(0.0f), full = L::set1f(255.0f);
    alignas(32) int32_t lanes[width];
    for (int lane = 0; lane < width; ++lane) lanes[lane] = lane;
    const I lane_index = L::loadi(lanes);

    // The pixels' values as 32-bit lanes to broadcast.
    alignas(16) int32_t value[4][16];
    for (int c = c0; c < c1; ++c)
        for (int i = 0; i < 16; ++i) value[c][i] = s.value[c][i];

    for (int k0 = 0; k0 < assignments; k0 += width) {
        // Lanes past the last assignment repeat ranges the table holds anyway.
        const F base = L::loadf(in.range_base + k0), span = L::loadf(in.range_span + k0);

        // s1 = sum w, s2 = sum w^2, y = sum w p over the subset's pixels.
        // (Accumulators named one by one, so that they stay in registers.)
        I s1 = L::set1i(0), s2 = L::set1i(0), y0 = L::set1i(0), y1 = y0, y2 = y0, y3 = y0;
        for (int i = 0; i < n; ++i) {
            const I j = L::toi(L::add(base, L::mul(L::set1f(in.position[i]), span)));
            const I w = L::shuffle_bytes(table, L::or32(j, byte_only));
            s1 = L::add32(s1, w);
            s2 = L::add32(s2, L::madd16(w, w));
            if constexpr (c0 == 0) {
                y0 = L::add32(y0, L::madd16(w, L::set1i(value[0][i])));
                y1 = L::add32(y1, L::madd16(w, L::set1i(value[1][i])));
                y2 = L::add32(y2, L::madd16(w, L::set1i(value[2][i])));
            }
            if constexpr (c1 == 4) y3 = L::add32(y3, L::madd16(w, L::set1i(value[3][i])));
        }
        const I y[4] = {y0, y1, y2, y3};

        // With d = n s2 - s1^2 (4096 d is the determinant of the normal
        // equations), the endpoints are e0 = (s2 P - s1 y) / d and
        // e1 = e0 + 64 (n y - s1 P) / d, P the channel's pixel sum; all
        // pixels on one entry (d = 0) take the mean.
        const I d = L::sub32(L::mullo32(count, s2), L::mullo32(s1, s1));
        const I singular = L::cmpgt32(L::set1i(1), d);
        const F df = L::tof(d);
        const F a = L::tof(L::add32(L::sub32(L::set1i(4096 * n), L::mullo32(L::set1i(128), s1)), s2));
        const I b = L::sub32(L::mullo32(L::set1i(64), s1), s2);
        const F b2 = L::tof(L::add32(b, b));
        const F c = L::tof(s2);
        const F inv_d = L::div(L::set1f(1.0f), L::blendf(df, L::set1f(1.0f), singular));
        const F inv_d64 = L::mul(inv_d, L::set1f(64.0f));
        F e0[4], e1[4], x128[4], y128[4];
        for (int ch = c0; ch < c1; ++ch) {
            const I p = L::set1i(in.pixel_sum[ch]);
            const F num0 = L::tof(L::sub32(L::mullo32(s2, p), L::mullo32(s1, y[ch])));
            const F num1 = L::tof(L::sub32(L::mullo32(count, y[ch]), L::mullo32(s1, p)));
            const F solved0 = L::mul(num0, inv_d);
            const F solved1 = L::add(solved0, L::mul(num1, inv_d64));
            const F mean = L::set1f(float(in.pixel_sum[ch]) / float(n));
            e0[ch] = L::minf(L::maxf(L::blendf(solved0, mean, singular), zero), full);
            e1[ch] = L::minf(L::maxf(L::blendf(solved1, mean, singular), zero), full);
            const I x = L::sub32(L::mullo32(L::set1i(64), p), y[ch]);
            x128[ch] = L::mul(L::tof(x), L::set1f(128.0f));
            y128[ch] = L::mul(L::tof(y[ch]), L::set1f(128.0f));
        }

        for (int choice = 0; choice < choices; ++choice) {
            F estimate = zero;
            for (int ch = 0; ch < 4; ++ch) {
                I q0 = L::set1i(0), q1 = L::set1i(0);
                if (ch >= c0 && ch < c1) {
                    const F u = round(e0[ch], in.pbit[choice][0], q0), v = round(e1[ch], in.pbit[choice][1], q1);
                    const F form = L::sub(L::add(L::add(L::mul(a, L::mul(u, u)), L::mul(b2, L::mul(u, v))),
                                                 L::mul(c, L::mul(v, v))),
                                          L::add(L::mul(x128[ch], u), L::mul(y128[ch], v)));
                    estimate = L::add(estimate, L::mul(form, L::set1f(in.channel_weight[ch])));
                }
                L::storei(out.endpoint[choice][0][ch] + k0, q0);
                L::storei(out.endpoint[choice][1][ch] + k0, q1);
            }
            // Lanes past the last assignment never win.
            const I past = L::cmpgt32(L::add32(L::set1i(k0), lane_index), L::set1i(assignments - 1));
            L::storef(out.estimate[choice] + k0, L::blendf(estimate, L::set1f(INFINITY), past));
        }
    }
}

template <class L>
void rank_assignments(const Bc7_Assignment_Batch& in, Bc7_Start_Estimates& out) {
    if (in.first_channel == 3) rank_channels<L, 3, 4>(in, out);
    else if (in.channels == 4) rank_channels<L, 0, 4>(in, out);
    else rank_channels<L, 0, 3>(in, out);
}
