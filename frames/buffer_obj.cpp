/*
 * Manages byte blocks that are reused while large enough and replaced when too small, alone or as
 * a list sharing one padding value. A record's padding must be set before its allocation, because
 * it counts towards the capacity and places the zeroed tail. Capacity 0 and count 0 mean that
 * nothing is held, and the release functions rely on that.
 */
#include "buffer_obj.h"

#include <cstring>
#include <stdexcept>
#include <string>

void init_buffer_obj(Buffer_Obj* buffer) {
    buffer->data = nullptr;
    buffer->padding = 0;
    buffer->capacity = 0;
    buffer->used = 0;
}

void alloc_buffer_obj(Buffer_Obj* buffer, uint32_t size) {
    if (!buffer) throw std::runtime_error("buf obj est null");
    // The total must stay below 2^32 - 1 so that it fits the 32-bit capacity.
    if (uint64_t(size) + buffer->padding >= 0xFFFFFFFFull)
        throw std::runtime_error("Alloc buffer : Taille demandee ne laisse pas la place au padding : New size : " +
                                 std::to_string(size) + " ; padding : " + std::to_string(buffer->padding));
    const uint32_t total = size + buffer->padding;
    // With padding 16, a request for 100 allocates 116 bytes; a later request for 50 needs 66,
    // keeps the block and zeroes bytes 50 to 65.
    if (total <= buffer->capacity && buffer->data) {
        if (buffer->padding) std::memset(buffer->data + size, 0, buffer->padding);
        return;
    }
    if (buffer->capacity != 0 && buffer->data) {
        uint8_t* old = buffer->data;
        // The record is emptied before the new allocation, so if that throws, no dangling pointer
        // or stale capacity remains.
        buffer->data = nullptr;
        buffer->capacity = 0;
        delete[] old;
    }
    buffer->data = new uint8_t[total];
    buffer->capacity = total;
    if (buffer->padding) std::memset(buffer->data + size, 0, buffer->padding);
}

void free_buffer_obj(Buffer_Obj* buffer) {
    if (!buffer || buffer->capacity == 0) return;
    delete[] buffer->data;
    buffer->data = nullptr;
    buffer->capacity = 0;
}

void init_buffers_list(Buffers_List* list, uint16_t count, uint16_t padding) {
    if (!list) throw std::runtime_error("Buffers_List obj est null");
    if (list->count != 0) throw std::runtime_error("Buffers_List obj a deja des buffers alloues");
    // An empty list holds no array: free_buffers_list skips lists of count 0,
    // so an allocated empty array would never be released.
    Buffer_Obj* buffers = count ? new Buffer_Obj[count] : nullptr;
    for (uint16_t i = 0; i < count; ++i) buffers[i].padding = padding;
    list->buffers = buffers;
    list->count = count;
}

void alloc_buffers_list(Buffers_List* list, uint32_t size, uint16_t count, uint16_t padding) {
    init_buffers_list(list, count, padding);
    // The list already has its array and count here, so after a throw midway free_buffers_list can
    // release the blocks made so far and skip the records still at capacity 0.
    for (uint16_t i = 0; i < count; ++i) alloc_buffer_obj(&list->buffers[i], size);
}

void free_buffers_list(Buffers_List* list) {
    if (!list || list->count == 0) return;
    for (uint16_t i = 0; i < list->count; ++i) free_buffer_obj(&list->buffers[i]);
    delete[] list->buffers;
    list->buffers = nullptr;
    list->count = 0;
}
