/*
 * Checks the growable byte buffer and the list of such buffers. A buffer holds the requested size
 * plus its padding, keeps its block while a request fits, and zeroes the padding right behind the
 * requested size. The tests follow allocation, reuse, growth and release in that order, since each
 * step depends on the block and padding left by the one before.
 */
#include "buffer_obj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "test_util.h"

namespace {

bool zeros(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

TEST(BufferObj, GrowsKeepsAndZeroesTheTail) {
    Buffer_Obj b;
    init_buffer_obj(&b);
    // The padding is set after init and before the first allocation, which adds it: 100 + 16 =
    // 116.
    b.padding = 16;
    alloc_buffer_obj(&b, 100);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.capacity, 116u);
    EXPECT_TRUE(zeros(b.data + 100, 16));

    std::memset(b.data, 0xAB, 116);
    uint8_t* const first = b.data;
    alloc_buffer_obj(&b, 50);  // fits: block kept, tail at 50 zeroed
    EXPECT_EQ(b.data, first);
    EXPECT_EQ(b.capacity, 116u);
    EXPECT_TRUE(zeros(b.data + 50, 16));
    EXPECT_EQ(b.data[49], 0xAB);
    // Only bytes 50 to 65 are zeroed; from 66 on the old contents stay, so they must not be taken
    // for zeros.
    EXPECT_EQ(b.data[66], 0xAB);

    alloc_buffer_obj(&b, 200);  // too small: replaced
    EXPECT_EQ(b.capacity, 216u);
    EXPECT_TRUE(zeros(b.data + 200, 16));
    EXPECT_EQ(b.used, 0u);

    free_buffer_obj(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.padding, 16u);
    free_buffer_obj(&b);  // second time: nothing
    EXPECT_EQ(b.data, nullptr);
}

TEST(BufferObj, RefusesSizesThatLeaveNoRoomForThePadding) {
    Buffer_Obj b;
    init_buffer_obj(&b);
    b.padding = 16;
    // 4294967279 + 16 is 4294967295, which still fits in 32 bits yet is refused; the second case
    // shows the same limit with no padding.
    EXPECT_EQ(message_of([&] { alloc_buffer_obj(&b, 4294967279u); }),
              "Alloc buffer : Taille demandee ne laisse pas la place au padding : New size : 4294967279 ; "
              "padding : 16");
    EXPECT_EQ(b.data, nullptr);
    b.padding = 0;
    EXPECT_THROW(alloc_buffer_obj(&b, 0xFFFFFFFFu), std::runtime_error);
    EXPECT_EQ(message_of([] { alloc_buffer_obj(nullptr, 1); }), "buf obj est null");
}

TEST(BuffersList, InitAllocFree) {
    Buffers_List list;
    alloc_buffers_list(&list, 10, 3, 4);
    ASSERT_EQ(list.count, 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.buffers[i].padding, 4u);
        EXPECT_EQ(list.buffers[i].capacity, 14u);
        EXPECT_TRUE(zeros(list.buffers[i].data + 10, 4));
        EXPECT_EQ(list.buffers[i].used, 0u);
    }
    // Init refuses a list that still has buffers, because overwriting the pointer would lose their
    // blocks. After a free it is accepted again.
    EXPECT_EQ(message_of([&] { init_buffers_list(&list, 2, 0); }), "Buffers_List obj a deja des buffers alloues");
    free_buffers_list(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.buffers, nullptr);
    init_buffers_list(&list, 2, 8);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.buffers[1].data, nullptr);
    EXPECT_EQ(list.buffers[1].padding, 8u);
    free_buffers_list(&list);
    free_buffers_list(&list);

    init_buffers_list(&list, 0, 8);  // empty list: nothing to release later
    EXPECT_EQ(list.count, 0u);
    free_buffers_list(&list);
    EXPECT_EQ(message_of([] { init_buffers_list(nullptr, 1, 0); }), "Buffers_List obj est null");
}

}  // namespace
