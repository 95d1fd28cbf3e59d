// The stand-in host's rendering: what the exporter receives is the source
// picture turned bottom-up, premultiplied when asked, in rows of the given
// length whose padding is zero.

#include <cstring>
#include <vector>

#include "host_fixture.h"

namespace {

TEST(RenderHostFrame, BottomUpPremultipliedAndPadded) {
    struct Case {
        uint32_t width, height, padding;
        bool premultiplied, ramp;
    } cases[] = {
        {17, 9, 0, true, true},  {17, 9, 0, false, true}, {16, 8, 0, true, false}, {5, 1, 0, true, true},
        {6, 2, 0, false, true},  {17, 9, 12, true, true}, {17, 9, 3, false, true}, {64, 33, 0, true, true},
    };
    auto source = make_synthetic_video();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding << " premultiplied "
                                        << c.premultiplied << " ramp " << c.ramp);
        const size_t line = size_t(c.width) * 4, row_bytes = line + c.padding;
        std::vector<uint8_t> picture(line * c.height);
        source->frame(3, c.width, c.height, c.ramp, picture.data());
        std::vector<uint8_t> out(row_bytes * c.height, 0xEE);
        render_host_frame(*source, 3, c.width, c.height, c.ramp, c.premultiplied, uint32_t(row_bytes), out.data());
        for (uint32_t r = 0; r < c.height; ++r) {
            const uint8_t* src = picture.data() + size_t(c.height - 1 - r) * line;
            const uint8_t* got = out.data() + size_t(r) * row_bytes;
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t* s = src + size_t(x) * 4;
                const uint8_t a = s[3];
                for (int k = 0; k < 3; ++k) {
                    const int want = c.premultiplied ? (s[k] * a + 127) / 255 : s[k];
                    ASSERT_EQ(got[x * 4 + k], want) << "row " << r << " x " << x << " channel " << k;
                }
                ASSERT_EQ(got[x * 4 + 3], a) << "row " << r << " x " << x;
            }
            for (uint32_t p = 0; p < c.padding; ++p) ASSERT_EQ(got[line + p], 0) << "row " << r << " padding " << p;
        }
        if (c.ramp && c.width * c.height > 16) {
            // The ramp makes the test see a premultiplication at all.
            size_t translucent = 0;
            for (size_t i = 3; i < picture.size(); i += 4) translucent += picture[i] > 0 && picture[i] < 255;
            EXPECT_GT(translucent, 0u);
        }
    }
}

}  // namespace
