// A Hap frame reader written for the tests, independent of the frames
// library: it walks the section headers itself and inflates chunks with
// snappy directly, so the tools' results are not checked with the code that
// produced them.
#pragma once

#include <snappy-c.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_hap {

// The payload points into the caller's buffer and is not copied, so a Section is usable only while
// that buffer lives and is not reallocated. The next sibling section starts header_size + size
// bytes after the start of this one.
struct Section {
    uint8_t type = 0;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    uint32_t header_size = 0;
};

// Reads a 24-bit little-endian size followed by the type byte. A size of zero selects the 8-byte
// header, whose last four bytes hold a 32-bit size. For example 00 01 00 AB gives size 256, type
// 0xAB and a payload at data + 4.
inline Section read_section(const uint8_t* data, size_t available)
{
    if (available < 4)
        throw std::runtime_error("section header truncated");
    Section s;
    s.size = data[0] | data[1] << 8 | data[2] << 16;
    s.type = data[3];
    s.header_size = 4;
    if (s.size == 0) {
        if (available < 8)
            throw std::runtime_error("long section header truncated");
        s.size = data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24;
        s.header_size = 8;
    }
    // Subtracting is safe from wrapping because available was already checked against the header
    // length, while adding size and header_size in 32 bits could wrap for a huge size.
    if (s.size > available - s.header_size)
        throw std::runtime_error("section payload truncated");
    s.payload = data + s.header_size;
    return s;
}

// The bytes are the texture after decompression, with the chunks joined in table order.
struct Texture {
    uint8_t format = 0;      // low nibble of the section type
    uint8_t compressor = 0;  // high nibble: 0xA none, 0xB snappy, 0xC chunked
    uint32_t chunk_count = 1;
    std::vector<uint8_t> bytes;
};

struct Frame {
    size_t length = 0;  // bytes of the outer section, header included
    std::vector<Texture> textures;
};

// Reads the length stored in the stream first, because snappy needs an output buffer of the full
// size before it inflates.
inline std::vector<uint8_t> inflate(const uint8_t* data, size_t size)
{
    size_t length = 0;
    if (snappy_uncompressed_length(reinterpret_cast<const char*>(data), size, &length) != SNAPPY_OK)
        throw std::runtime_error("bad snappy stream");
    std::vector<uint8_t> out(length);
    if (snappy_uncompress(reinterpret_cast<const char*>(data), size, reinterpret_cast<char*>(out.data()),
                          &length) != SNAPPY_OK)
        throw std::runtime_error("bad snappy stream");
    return out;
}

inline uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline Texture read_texture(const Section& s)
{
    Texture t;
    t.format = s.type & 0x0F;
    t.compressor = s.type >> 4;
    if (t.compressor == 0xA) {
        t.bytes.assign(s.payload, s.payload + s.size);
    } else if (t.compressor == 0xB) {
        t.bytes = inflate(s.payload, s.size);
    } else if (t.compressor == 0xC) {
        // A chunked payload begins with a section of decode instructions, and the data of the
        // chunks follows it.
        const Section instructions = read_section(s.payload, s.size);
        if (instructions.type != 0x01)
            throw std::runtime_error("decode instructions expected");
        const uint8_t* compressors = nullptr;
        const uint8_t* sizes = nullptr;
        const uint8_t* offsets = nullptr;
        uint32_t count = 0;
        // The tables may come in any order and sections of other types are stepped over. The chunk
        // count is the size of the compressor table, which has one byte per chunk; sizes and
        // offsets take four bytes each.
        for (uint32_t at = 0; at < instructions.size;) {
            const Section inner = read_section(instructions.payload + at, instructions.size - at);
            if (inner.type == 0x02) {
                compressors = inner.payload;
                count = inner.size;
            } else if (inner.type == 0x03) {
                sizes = inner.payload;
            } else if (inner.type == 0x04) {
                offsets = inner.payload;
            }
            at += inner.header_size + inner.size;
        }
        if (!compressors || !sizes)
            throw std::runtime_error("chunk tables missing");
        const uint8_t* chunks = instructions.payload + instructions.size;
        const size_t chunk_room = s.size - instructions.header_size - instructions.size;
        t.chunk_count = count;
        size_t position = 0;
        for (uint32_t c = 0; c < count; ++c) {
            const uint32_t size = u32_at(sizes + 4 * c);
            // Offsets count from the end of the instructions. Without an offset table the chunks
            // lie back to back: sizes 100 and 60 start at 0 and 100.
            const size_t start = offsets ? u32_at(offsets + 4 * c) : position;
            if (start + size > chunk_room)
                throw std::runtime_error("chunk outside the section");
            const uint8_t* chunk = chunks + start;
            if (compressors[c] == 0x0A) {
                t.bytes.insert(t.bytes.end(), chunk, chunk + size);
            } else if (compressors[c] == 0x0B) {
                const std::vector<uint8_t> inflated = inflate(chunk, size);
                t.bytes.insert(t.bytes.end(), inflated.begin(), inflated.end());
            } else {
                throw std::runtime_error("unknown chunk compressor");
            }
            position = start + size;
        }
    } else {
        throw std::runtime_error("unknown texture compressor");
    }
    return t;
}

// Type 0x0D is a container whose payload is a run of texture sections; any other type means that
// the outer section is itself the single texture. Bytes after the outer section are ignored, and
// length tells where it ended.
inline Frame read_frame(const uint8_t* data, size_t available)
{
    Frame f;
    const Section outer = read_section(data, available);
    f.length = outer.header_size + outer.size;
    if (outer.type == 0x0D) {
        for (uint32_t at = 0; at < outer.size;) {
            const Section inner = read_section(outer.payload + at, outer.size - at);
            f.textures.push_back(read_texture(inner));
            at += inner.header_size + inner.size;
        }
    } else {
        f.textures.push_back(read_texture(outer));
    }
    return f;
}

}  // namespace test_hap
