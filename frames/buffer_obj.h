// Growable byte buffers that keep a zeroed tail behind the requested size, so
// that readers running a little past the data find zeros.
#pragma once

#include <cstdint>

struct Buffer_Obj {
    uint8_t* data = nullptr;  // owned block of `capacity` bytes, or null
    uint16_t padding = 0;     // bytes kept zeroed after the requested size
    uint32_t capacity = 0;    // bytes allocated (requested size + padding)
    uint32_t used = 0;        // bytes of meaningful content, set by the users
};

struct Buffers_List {
    uint16_t count = 0;
    Buffer_Obj* buffers = nullptr;  // owned array of `count` records
};

// Resets every field; does not release (use on fresh records).
void init_buffer_obj(Buffer_Obj* buffer);
// Makes room for size bytes plus the padding tail and zeroes the tail. A block
// that is large enough is kept; a smaller one is replaced without carrying its
// contents over. `used` is not changed.
void alloc_buffer_obj(Buffer_Obj* buffer, uint32_t size);
void free_buffer_obj(Buffer_Obj* buffer);

void init_buffers_list(Buffers_List* list, uint16_t count, uint16_t padding);
void alloc_buffers_list(Buffers_List* list, uint32_t size, uint16_t count, uint16_t padding);
void free_buffers_list(Buffers_List* list);
