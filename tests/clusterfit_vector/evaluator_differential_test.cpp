// The vector evaluators against their portable twins, slot by slot, on the
// same random and test-image range sums, each kernel from the preset record;
// then whole test images through the cluster fit with either set of
// evaluators. The forms round differently (halves of a grid step, fused
// products, the order of some sums), so they agree on the cut and the
// endpoints nearly always, on the error to a few units in the last place,
// and on a different cut only where two cuts' errors come that close or a
// snap at half a step moved an endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "evaluator_test_util.h"

namespace {

using namespace evaluator_test;

struct Input {
    Cluster_Range_Sums sums;
    float scale;
};

const std::vector<Input>& inputs_of(int n) {
    static const auto inputs = [] {
        std::vector<std::vector<Input>> by_count(17);
        const auto add = [&](const std::vector<Colour4>& ordered) {
            by_count[ordered.size()].push_back({sums_of(ordered), error_scale(ordered)});
        };
        std::mt19937 rng(99);
        for (int n = 2; n <= 16; ++n)
            for (int x = 0; x < 400; ++x) add(random_ordered(rng, n));
        for (const auto& ordered : image_ordered_blocks(150)) add(ordered);
        return by_count;
    }();
    return inputs[n];
}

class VectorEvaluatorDifferential : public testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        if (!form_available(GetParam())) GTEST_SKIP() << form_name(GetParam()) << " not available";
    }
};

// The shares of agreement over every slot, and the rules of
// compare_with_portable on each call.
TEST_P(VectorEvaluatorDifferential, SharesOfAgreementOverEverySlot) {
    const Form form = GetParam();
    int count[4] = {}, total = 0;
    for (const Evaluator& e : all_evaluators())
        for (const Input& input : inputs_of(e.n)) {
            Search_State v = Search_State::preset(), p = v;
            run_evaluator(form, e, v, input.sums);
            run_evaluator(PORTABLE, e, p, input.sums);
            Agreement agreement = SAME_RECORD;
            const std::string problem = compare_with_portable(form, e, input.sums, v, p, input.scale, &agreement);
            EXPECT_EQ(problem, "") << form_name(form) << " " << e.name();
            ++count[agreement];
            ++total;
        }
    const int same_cut = total - count[OTHER_CUT];
    std::printf("%s evaluators against the portable ones, %d kernel calls: same cut %.2f%% (of those error bit for "
                "bit %.2f%%, an endpoint a step apart %d); another cut on a near tie %d\n",
                form_name(form), total, 100.0 * same_cut / total, 100.0 * count[SAME_RECORD] / same_cut,
                count[MOVED_ENDPOINT], count[OTHER_CUT]);
    EXPECT_GE(same_cut, total * 99 / 100) << form_name(form);
    EXPECT_LE(count[MOVED_ENDPOINT], total / 200) << form_name(form);
}

// ---------------------------------------------------------------------------
// Whole images.

// The 16 RGB pixels of a DXT1 colour block (four-colour mode, colour0 > colour1,
// or three colours and black).
void decode_dxt1(const uint8_t* block, uint8_t (*rgb)[3]) {
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    const auto expand = [](uint32_t c, int* out) {
        out[0] = int((c >> 11 & 31) * 255 + 15) / 31;
        out[1] = int((c >> 5 & 63) * 255 + 31) / 63;
        out[2] = int((c & 31) * 255 + 15) / 31;
    };
    int palette[4][3];
    expand(c0, palette[0]);
    expand(c1, palette[1]);
    for (int ch = 0; ch < 3; ++ch) {
        if (c0 > c1) {
            palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
            palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
        } else {
            palette[2][ch] = (palette[0][ch] + palette[1][ch]) / 2;
            palette[3][ch] = 0;
        }
    }
    const uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    for (int p = 0; p < 16; ++p)
        for (int ch = 0; ch < 3; ++ch) rgb[p][ch] = uint8_t(palette[indices >> 2 * p & 3][ch]);
}

// Every whole block of an image through the cluster fit (the Slow quality),
// each marked when its largest channel range exceeds 14 (the blocks that the
// Normal quality sends to the cluster fit), with its squared error.
struct Encoded_Block {
    std::array<uint8_t, 8> bytes;
    bool normal;
    double squared;
};

std::vector<Encoded_Block> encode_image(const Test_Image& image, Form form) {
    std::vector<Encoded_Block> out;
    const int64_t stride = 4 * int64_t(image.width);
    for (uint32_t by = 0; by + 4 <= image.height; by += 4)
        for (uint32_t bx = 0; bx + 4 <= image.width; bx += 4) {
            const uint8_t* p = image.bgra.data() + by * stride + 4 * bx;
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min<int>(lo[c], p[y * stride + 4 * x + c]);
                        hi[c] = std::max<int>(hi[c], p[y * stride + 4 * x + c]);
                    }
            Encoded_Block block{};
            block.normal = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) > 14;
            cluster_fit_colour_block(block.bytes.data(), p, p, p, stride, stride, stride, kernels_of(form));
            uint8_t rgb[16][3];
            decode_dxt1(block.bytes.data(), rgb);
            for (int q = 0; q < 16; ++q)
                for (int c = 0; c < 3; ++c) {
                    const double d = double(rgb[q][c]) - double(p[(q / 4) * stride + 4 * (q % 4) + 2 - c]);
                    block.squared += d * d;
                }
            out.push_back(block);
        }
    return out;
}

TEST_P(VectorEvaluatorDifferential, TestImagesKeepTheirQuality) {
    const Form form = GetParam();
    for (const Test_Image& image : test_images()) {
        const std::vector<Encoded_Block> portable = encode_image(image, PORTABLE);
        const std::vector<Encoded_Block> vector = encode_image(image, form);
        ASSERT_EQ(portable.size(), vector.size());
        for (bool normal : {false, true}) {
            size_t blocks = 0, same = 0;
            double portable_squared = 0, vector_squared = 0;
            for (size_t b = 0; b < portable.size(); ++b) {
                if (normal && !portable[b].normal) continue;
                ++blocks;
                same += portable[b].bytes == vector[b].bytes;
                portable_squared += portable[b].squared;
                vector_squared += vector[b].squared;
            }
            const auto psnr = [&](double squared) { return 10.0 * std::log10(255.0 * 255.0 * 48.0 * double(blocks) / squared); };
            const double share = double(same) / double(blocks);
            std::printf("%s %-10s %-6s %6zu blocks: PSNR %.4f dB portable, %.4f dB vector; %.2f%% of the blocks "
                        "byte for byte\n",
                        form_name(form), image.name.c_str(), normal ? "Normal" : "Slow", blocks,
                        psnr(portable_squared), psnr(vector_squared), 100.0 * share);
            EXPECT_NEAR(psnr(vector_squared), psnr(portable_squared), 0.01) << image.name;
            EXPECT_GE(share, 0.95) << image.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, VectorEvaluatorDifferential, testing::Values(AVX, FMA),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(form_name(info.param)); });

}  // namespace
