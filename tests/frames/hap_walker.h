// An independent reader of Hap frames for the tests: it walks the sections
// byte by byte, checks the layout that the writer promises (exactly filled
// sections, table sizes, header forms, type nibbles) and rebuilds each texture
// with snappy directly. It shares no code with the codec.
#pragma once

#include <snappy-c.h>

#include <cstdint>
#include <string>
#include <vector>

// Filled step by step during the walk, so after an error it holds what was read up to that point.
// The chunk vectors run in parallel, except that a chunk that fails has no decoded size.
struct Walked_Texture {
    uint8_t type = 0;
    unsigned header_size = 0;
    uint64_t payload_size = 0;
    std::vector<uint8_t> chunk_compressors;  // empty for an unchunked texture
    std::vector<uint32_t> chunk_sizes;          // as stored
    std::vector<uint64_t> chunk_decoded_sizes;
    std::vector<uint8_t> bytes;  // the rebuilt texture
};

// Check the error first: the other fields are filled as the walk proceeds and may be incomplete
// when it is set.
struct Walked_Frame {
    std::string error;  // empty when the frame follows the written layout
    uint8_t top_type = 0;
    unsigned top_header_size = 0;
    uint64_t top_payload_size = 0;
    std::vector<Walked_Texture> textures;
};

namespace walker_detail {

// Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more shifted by 24
// would not fit a signed int.
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Header {
    unsigned size = 0;  // 4 or 8
    uint8_t type = 0;
    uint64_t payload = 0;
};

// Reads one header and checks that the whole section fits in the available bytes, so callers may
// then read the payload freely. A zero short size selects the long form. For example, 10 00 00 AB
// with 6 bytes available claims 4 + 16 = 20 and is refused. The comma in the returns sets the
// message and yields false.
inline bool header_at(const uint8_t* p, uint64_t available, Header& h, std::string& error) {
    if (available < 4) return error = "header cut short", false;
    const uint32_t short_size = p[0] | (p[1] << 8) | (p[2] << 16);
    h.type = p[3];
    if (short_size != 0) {
        h.size = 4;
        h.payload = short_size;
    } else {
        if (available < 8) return error = "long header cut short", false;
        h.size = 8;
        h.payload = le32(p + 4);
    }
    if (h.size + h.payload > available) return error = "section larger than its room", false;
    return true;
}

inline bool known_format_nibble(uint8_t n) { return n == 0xB || n == 0xE || n == 0xF || n == 0x1 || n == 0xC; }

inline bool walk_texture(const uint8_t* p, uint64_t available, Walked_Texture& t, std::string& error) {
    Header h;
    if (!header_at(p, available, h, error)) return false;
    t.type = h.type;
    t.header_size = h.size;
    t.payload_size = h.payload;
    if (!known_format_nibble(h.type & 0x0F)) return error = "unknown format nibble", false;
    const uint8_t* payload = p + h.size;
    // High nibble A: the payload is the texture itself, with no tables.
    if ((h.type >> 4) == 0xA) {
        t.bytes.assign(payload, payload + h.payload);
        return true;
    }
    if ((h.type >> 4) != 0xC) return error = "writer emits only compressor nibbles A and C", false;

    // High nibble C: the payload opens with a container holding two tables, one compressor byte
    // per chunk and then one 4-byte size per chunk. The chunk data follows the container.
    Header container;
    if (!header_at(payload, h.payload, container, error)) return false;
    if (container.type != 0x01 || container.size != 4) return error = "container: wrong type or form", false;
    const uint8_t* q = payload + 4;
    Header compressors, sizes;
    if (!header_at(q, container.payload, compressors, error)) return false;
    if (compressors.type != 0x02 || compressors.size != 4) return error = "compressor table expected", false;
    const uint64_t n = compressors.payload;
    if (n == 0) return error = "zero chunks", false;
    // The subtraction cannot wrap, because the first table was already checked to fit in the
    // container.
    if (!header_at(q + 4 + n, container.payload - 4 - n, sizes, error)) return false;
    if (sizes.type != 0x03 || sizes.size != 4 || sizes.payload != 4 * n) return error = "size table expected", false;
    // Two 4-byte headers, n compressor bytes and 4n size bytes: 3 chunks make 23.
    if (container.payload != 5 * n + 8) return error = "container not exactly filled", false;

    const uint8_t* chunk = payload + 4 + container.payload;
    uint64_t stored_total = 0;
    for (uint64_t c = 0; c < n; ++c) {
        const uint8_t kind = q[4 + c];
        const uint32_t size = le32(q + 4 + n + 4 + 4 * c);
        t.chunk_compressors.push_back(kind);
        t.chunk_sizes.push_back(size);
        // Checked before the chunk is touched, with 64-bit sums that 32-bit sizes cannot overflow.
        if (4 + container.payload + stored_total + size > h.payload) return error = "chunk past the payload", false;
        const size_t before = t.bytes.size();
        if (kind == 0x0A) {
            t.bytes.insert(t.bytes.end(), chunk, chunk + size);
        } else if (kind == 0x0B) {
            size_t length = 0;
            if (snappy_uncompressed_length(reinterpret_cast<const char*>(chunk), size, &length) != SNAPPY_OK)
                return error = "bad snappy chunk", false;
            // The writer is expected to store a chunk raw when compression gains nothing, so equal
            // length is refused too.
            if (length <= size) return error = "a snappy chunk that does not shrink", false;
            const size_t at = t.bytes.size();
            // Resizing may move the storage, so the output pointer is taken only afterwards.
            t.bytes.resize(at + length);
            if (snappy_uncompress(reinterpret_cast<const char*>(chunk), size,
                                  reinterpret_cast<char*>(t.bytes.data() + at), &length) != SNAPPY_OK)
                return error = "bad snappy chunk", false;
        } else {
            return error = "unknown chunk compressor", false;
        }
        t.chunk_decoded_sizes.push_back(t.bytes.size() - before);
        chunk += size;
        stored_total += size;
    }
    // The loop has ruled out too much data; this rules out bytes left over after the last chunk.
    if (4 + container.payload + stored_total != h.payload) return error = "payload not exactly filled", false;
    return true;
}

}  // namespace walker_detail

// Walks a whole frame, which must span exactly the given length. The caller learns of failure only
// through the error string, as nothing is thrown for a malformed frame.
inline Walked_Frame walk_hap_frame(const uint8_t* frame, uint64_t length) {
    using namespace walker_detail;
    Walked_Frame w;
    Header top;
    if (!header_at(frame, length, top, w.error)) return w;
    w.top_type = top.type;
    w.top_header_size = top.size;
    w.top_payload_size = top.payload;
    if (top.size + top.payload != length) {
        w.error = "bytes after the frame";
        return w;
    }
    // With a single texture the outer header is the texture's own, so the walk starts again from
    // the first byte.
    if (top.type != 0x0D) {
        w.textures.resize(1);
        walk_texture(frame, length, w.textures[0], w.error);
        return w;
    }
    uint64_t at = top.size;
    while (at < length && w.error.empty()) {
        w.textures.emplace_back();
        Header sub;
        // The header is read here to find the next section, and again inside the texture walk. It
        // is at least 4 bytes long, so the position moves forward even over an empty payload.
        if (!header_at(frame + at, length - at, sub, w.error)) break;
        walk_texture(frame + at, length - at, w.textures.back(), w.error);
        at += sub.size + sub.payload;
    }
    if (w.error.empty() && w.textures.size() != 2) w.error = "a 0x0D section must hold two textures";
    return w;
}
