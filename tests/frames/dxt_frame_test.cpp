/*
 * Checks the size arithmetic of block-compressed frames and who owns a frame's memory. Width and
 * height are rounded up to blocks of 4 by 4 pixels, and the block count times the codec's block
 * size gives the length that the set-up functions store. A frame either owns its block or is a
 * view over a buffer or plain memory, and freeing it releases only an owned block. The later tests
 * reuse one frame across calls, so their expectations depend on the order of the steps, including
 * the failed ones.
 */
#include "dxt_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_util.h"

namespace {

struct Size_Case {
    uint32_t width, height;
    uint16_t columns, rows;
    uint32_t dxt1_bytes;  // DXT1 and RGTC1; DXT5 and BC7 are twice this
};

// A partial block counts as a whole one: 1922 by 1082 gives 481 columns and 271 rows, and 481 *
// 271 * 8 = 1042808 bytes. The width 262140 is the largest whose column count, 65535, fits in 16
// bits.
TEST(DxtFrame, BlockArithmetic) {
    const Size_Case cases[] = {
        {1, 1, 1, 1, 8},           {2, 3, 1, 1, 8},           {4, 4, 1, 1, 8},
        {5, 4, 2, 1, 16},          {8, 4, 2, 1, 16},          {1920, 1080, 480, 270, 1036800},
        {1922, 1082, 481, 271, 1042808}, {262140, 4, 65535, 1, 524280},
    };
    for (const Size_Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(get_dxt_horizontal_block_count(c.width), c.columns);
        // The vertical count follows the same rule as the horizontal one, so the widths serve as
        // heights too.
        EXPECT_EQ(get_dxt_vertical_block_count(c.width), c.columns);
        EXPECT_EQ(get_dxt_vertical_block_count(c.height), c.rows);
        EXPECT_EQ(get_dxt_frame_data_size(c.width, c.height, DXT_Codec_DXT1), c.dxt1_bytes);
        EXPECT_EQ(get_dxt_frame_data_size(c.width, c.height, DXT_Codec_RGTC1), c.dxt1_bytes);
        EXPECT_EQ(get_dxt_frame_data_size(c.width, c.height, DXT_Codec_DXT5), 2 * c.dxt1_bytes);
        EXPECT_EQ(get_dxt_frame_data_size(c.width, c.height, DXT_Codec_BC7), 2 * c.dxt1_bytes);
    }
    EXPECT_EQ(get_dxt_block_size(0), 8u);
    EXPECT_EQ(get_dxt_block_size(1), 16u);
    EXPECT_EQ(get_dxt_block_size(2), 8u);
    EXPECT_EQ(get_dxt_block_size(3), 16u);
    // A zero dimension gives length 0 here without an error; the set-up functions are the ones
    // that refuse it.
    EXPECT_EQ(get_dxt_frame_data_size(0, 16, DXT_Codec_DXT1), 0u);  // sizing only: no zero check
}

TEST(DxtFrame, RefusesWhatTheRecordCannotHold) {
    EXPECT_EQ(message_of([] { get_dxt_block_size(4); }), "Unknown dxt codec");
    EXPECT_EQ(message_of([] { get_dxt_frame_data_size(4, 4, 4); }), "Unknown dxt codec");
    EXPECT_EQ(message_of([] { get_dxt_horizontal_block_count(0); }),
              "get_dxt_horizontal_block_count : assertion failed : width > 0");
    EXPECT_EQ(message_of([] { get_dxt_vertical_block_count(0); }),
              "get_dxt_vertical_block_count : assertion failed : height > 0");
    // 262141 pixels need 65536 columns, one more than the 16-bit count can hold.
    EXPECT_NE(message_of([] { get_dxt_horizontal_block_count(262141); }), "<no exception>");
    // Adding 3 to this height in 32 bits before dividing would wrap round to a small number, so it
    // tests the rounding as well as the range.
    EXPECT_NE(message_of([] { get_dxt_vertical_block_count(0xFFFFFFFF); }), "<no exception>");
    // 65,536 x 65,536 pixels of DXT5 is exactly 4 GiB: one past the 32-bit length.
    EXPECT_NE(message_of([] { get_dxt_frame_data_size(65536, 65536, DXT_Codec_DXT5); }), "<no exception>");
    // The largest size tried that must still work: 16384 * 16383 blocks of 16 bytes, which is
    // 262144 bytes short of 4 GiB.
    EXPECT_EQ(get_dxt_frame_data_size(65536, 65532, DXT_Codec_DXT5), 4294705152u);
    // Products that a 32-bit multiplication would wrap to small values.
    EXPECT_NE(message_of([] { get_dxt_frame_data_size(0xFFFFFFFF, 0xFFFFFFFF, DXT_Codec_DXT1); }), "<no exception>");
    // 65536 * 32768 blocks of 16 bytes make 2 to the power 35, whose low 32 bits are all zero, so
    // a wrapped product would look like an empty frame.
    EXPECT_NE(message_of([] { get_dxt_frame_data_size(1u << 18, 1u << 17, DXT_Codec_BC7); }), "<no exception>");
}

TEST(DxtFrame, OwnedFrame) {
    DXT_Frame f;
    init_dxt_frame(&f, 1920, 1080, DXT_Codec_DXT5);
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.codec, uint32_t(DXT_Codec_DXT5));
    EXPECT_EQ(f.length, 2073600u);
    ASSERT_NE(f.data, nullptr);
    f.data[f.length - 1] = 1;  // the whole length is writable (checked under ASan)
    init_dxt_frame(&f, 8, 4, DXT_Codec_DXT1);  // again: the first block is released, not leaked
    EXPECT_EQ(f.length, 16u);
    free_dxt_frame(&f);
    EXPECT_EQ(f.data, nullptr);
    // Freeing clears only the pointer; the length stays, so data is what tells whether there is
    // memory.
    EXPECT_EQ(f.length, 16u);
    free_dxt_frame(&f);
    free_dxt_frame(nullptr);
}

TEST(DxtFrame, FailedSetUpKeepsWhatTheRecordHad) {
    DXT_Frame f;
    init_dxt_frame(&f, 4, 4, DXT_Codec_DXT1);
    uint8_t* const data = f.data;
    // Width, height and codec are stored before the codec is rejected, while length and data keep
    // the values of the 4 by 4 frame. After a failure the fields therefore no longer describe the
    // block.
    EXPECT_EQ(message_of([&] { init_dxt_frame(&f, 16, 8, 4); }), "Unknown dxt codec");
    EXPECT_EQ(f.width, 16u);
    EXPECT_EQ(f.height, 8u);
    EXPECT_EQ(f.codec, 4u);
    EXPECT_EQ(f.length, 8u);
    EXPECT_EQ(f.data, data);
    // Here the length is computed and stored as 0 before the check fails, but the old block is
    // still kept.
    EXPECT_EQ(message_of([&] { init_dxt_frame(&f, 0, 8, DXT_Codec_DXT1); }),
              "init_dxt_frame : assertion failed : frame->length > 0");
    EXPECT_EQ(f.data, data);
    // 300000 / 4 = 75000 columns are too many, and the error comes before a new length is stored.
    EXPECT_NE(message_of([&] { init_dxt_frame(&f, 300000, 4, DXT_Codec_DXT1); }), "<no exception>");
    EXPECT_EQ(f.length, 0u);  // from the zero-width attempt
    free_dxt_frame(&f);       // the first block is still owned and released here
}

TEST(DxtFrame, ViewsOverBuffersAndMemory) {
    Buffer_Obj b;
    b.padding = 4;
    DXT_Frame f;
    // Five pixels round up to two blocks each way, so 2 * 2 * 16 = 64 bytes, and the buffer grows
    // by itself to 64 + 4. The buffer's used count is set along with the frame.
    init_dxt_frame_from_buffer_obj(&f, &b, 5, 5, DXT_Codec_DXT5);
    EXPECT_EQ(f.length, 64u);
    EXPECT_EQ(b.used, 64u);
    EXPECT_EQ(b.capacity, 68u);
    EXPECT_EQ(f.data, b.data);
    free_dxt_frame(&f);  // a view: the buffer keeps its block
    EXPECT_NE(b.data, nullptr);

    // set_dxt_frame_from_buffer: capacity (padding included) must hold the length.
    b.used = 0;
    set_dxt_frame_from_buffer(&f, &b, 8, 8, DXT_Codec_BC7);  // 64 bytes of 68
    EXPECT_EQ(b.used, 64u);
    set_dxt_frame_from_buffer(&f, &b, 4, 4, DXT_Codec_DXT1);
    EXPECT_EQ(b.used, 8u);
    Buffer_Obj exact;
    alloc_buffer_obj(&exact, 32);
    // Without padding, 2 * 2 blocks of 8 bytes fill all 32 bytes, so a length equal to the
    // capacity is accepted.
    set_dxt_frame_from_buffer(&f, &exact, 8, 8, DXT_Codec_DXT1);
    EXPECT_EQ(exact.used, 32u);
    exact.used = 5;
    // 3 * 2 * 8 = 48 bytes do not fit in 32. This function does not enlarge the buffer: it throws
    // and leaves used alone, though the frame already has the new width.
    EXPECT_EQ(message_of([&] { set_dxt_frame_from_buffer(&f, &exact, 12, 8, DXT_Codec_DXT1); }),
              "set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt");
    EXPECT_EQ(exact.used, 5u);
    EXPECT_EQ(f.width, 12u);
    EXPECT_EQ(f.data, exact.data);
    EXPECT_EQ(message_of([&] { set_dxt_frame_from_buffer(&f, &exact, 4, 4, 4); }), "Unknown dxt codec");
    EXPECT_EQ(message_of([&] { init_dxt_frame_from_buffer_obj(&f, &b, 4, 4, 7); }), "Unknown dxt codec");

    std::vector<uint8_t> memory(24);
    set_dxt_frame_from_memory(&f, memory.data(), 12, 4, DXT_Codec_RGTC1);
    EXPECT_EQ(f.data, memory.data());
    EXPECT_EQ(f.length, 24u);
    EXPECT_EQ(message_of([&] { set_dxt_frame_from_memory(&f, memory.data(), 4, 0, DXT_Codec_RGTC1); }),
              "set_dxt_frame_from_memory : assertion failed : frame->length > 0");
    // The frame is a view over the vector's memory, so freeing it must not touch that memory,
    // which the vector releases itself.
    free_dxt_frame(&f);
    EXPECT_EQ(memory.size(), 24u);

    // An owned frame turned into a view releases its block first.
    init_dxt_frame(&f, 64, 64, DXT_Codec_DXT1);
    set_dxt_frame_from_memory(&f, memory.data(), 8, 4, DXT_Codec_DXT5);
    // The flag is what keeps a later free from releasing the vector's memory.
    EXPECT_FALSE(f.owns_data);
    // The buffers are released here because no view over them ever does so.
    free_buffer_obj(&b);
    free_buffer_obj(&exact);
}

}  // namespace
