/*
 * Writes and reads Hap frames, which are nested sections made of a small header and a payload. The
 * section type's high nibble tells how the texture is stored and its low nibble the texture
 * format. Encoding cuts a texture into equal chunks, compresses each with snappy and falls back to
 * the raw texture when that gains nothing; two textures are wrapped in an outer section. Decoding
 * finds the texture's section, checks the chunk tables against the payload, gives each chunk its
 * own output range and hands the chunks to the caller's scheduler. A buffer of
 * hap_max_encoded_size bytes passes the encoder's size checks, so it is the call to make first.
 */
#include "hap_codec.h"

#include <snappy-c.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr uint64_t Short_Size_Limit = 1ull << 24;  // a short header holds sizes below this
constexpr uint64_t Max_Payload = 0xFFFFFFFFull;

// Texture format constant <-> low nibble of the section type; 0 when unknown.
uint8_t format_nibble(uint32_t format) {
    switch (format) {
    case Hap_Texture_Format_DXT1: return 0xB;
    case Hap_Texture_Format_DXT5: return 0xE;
    case Hap_Texture_Format_YCoCg_DXT5: return 0xF;
    case Hap_Texture_Format_RGTC1: return 0x1;
    case Hap_Texture_Format_BC7: return 0xC;
    default: return 0;
    }
}

// The inverse of format_nibble; the two tables must change together. The storage nibble is masked
// off, and callers turn the 0 for an unknown nibble into a bad-frame result.
uint32_t nibble_format(uint32_t section_type) {
    switch (section_type & 0x0F) {
    case 0xB: return Hap_Texture_Format_DXT1;
    case 0xE: return Hap_Texture_Format_DXT5;
    case 0xF: return Hap_Texture_Format_YCoCg_DXT5;
    case 0x1: return Hap_Texture_Format_RGTC1;
    case 0xC: return Hap_Texture_Format_BC7;
    default: return 0;
    }
}

uint64_t block_bytes(uint32_t format) {
    return (format == Hap_Texture_Format_DXT1 || format == Hap_Texture_Format_RGTC1) ? 8 : 16;
}

// Sums and products of sizes stick at UINT64_MAX instead of wrapping to a small number, so an
// oversized request fails the comparison with the buffer size.
uint64_t add_saturated(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t mul_saturated(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// snappy's worst case for one chunk, saturating instead of wrapping.
uint64_t snappy_worst_case(uint64_t chunk_size) {
    // Snappy's bound exceeds the input by about a sixth plus a constant, so below a quarter of the
    // 64-bit range it cannot wrap.
    if (chunk_size > (UINT64_MAX >> 2)) return UINT64_MAX;
    return snappy_max_compressed_length(size_t(chunk_size));
}

// The largest count not above min(requested, Hap_Max_Chunk_Count) that
// divides the block count, so that every chunk holds whole blocks.
uint32_t effective_chunk_count(uint32_t requested, uint64_t length, uint32_t format) {
    uint32_t n = requested < Hap_Max_Chunk_Count ? requested : Hap_Max_Chunk_Count;
    const uint64_t blocks = length / block_bytes(format);
    // Zero must not reach the modulo below. The search ends at 1 at the latest, which divides
    // everything: 10 blocks with 4 requested tries 4 and 3, then settles on 2.
    if (n == 0 || blocks == 0) return n;
    while (blocks % n != 0) --n;
    return n;
}

void store_u32(uint8_t* p, uint64_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t load_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Short form: three size bytes and the type; long form: three zero bytes,
// the type and a 32-bit size.
void write_header(uint8_t* out, uint32_t header_size, uint8_t type, uint64_t payload_size) {
    // The type sits in byte 3 in both forms. A short header with size 0 would have the three zero
    // bytes that announce the long form, so it must not be used for an empty payload.
    if (header_size == 4) {
        out[0] = uint8_t(payload_size);
        out[1] = uint8_t(payload_size >> 8);
        out[2] = uint8_t(payload_size >> 16);
        out[3] = type;
    } else {
        out[0] = out[1] = out[2] = 0;
        out[3] = type;
        store_u32(out + 4, payload_size);
    }
}

// A parsed header. The payload points into the caller's buffer and is not owned. total() is the
// distance to the next section, in 64 bits because 8 plus a 32-bit size can exceed 32 bits.
struct Section {
    const uint8_t* payload;
    uint32_t payload_size;
    uint32_t type;
    uint32_t header_size;
    uint64_t total() const { return uint64_t(header_size) + payload_size; }
};

// A section header and its payload must lie inside the available bytes.
HapResult read_section(const uint8_t* p, uint64_t available, Section* s) {
    if (available < 4) return HapResult_Bad_Frame;
    uint32_t size = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    uint32_t header_size = 4;
    if (size == 0) {
        if (available < 8) return HapResult_Bad_Frame;
        size = load_u32(p + 4);
        header_size = 8;
    }
    // Subtracting from available, which is known to be at least header_size here, avoids an
    // addition that could wrap. Once this passes, stepping by total() cannot go beyond the
    // available bytes.
    if (size > available - header_size) return HapResult_Bad_Frame;
    *s = {p + header_size, size, p[3], header_size};
    return HapResult_No_Error;
}

}  // namespace

// Worst-case size for a buffer that has to satisfy the encoder, using the same effective chunk
// count as the encoder does. Invalid arguments give 0, and an unrepresentable size gives
// UINT64_MAX.
uint64_t hap_max_encoded_size(int32_t texture_count, const uint64_t lengths[], const uint32_t formats[],
                              const uint32_t chunk_counts[]) {
    if (texture_count != 1 && texture_count != 2) return 0;
    if (!lengths || !formats || !chunk_counts) return 0;
    // Room for the long header of the outer section, counted for a single texture too.
    uint64_t size = 8;
    for (int32_t t = 0; t < texture_count; ++t) {
        if (chunk_counts[t] == 0) return 0;
        const uint32_t n = effective_chunk_count(chunk_counts[t], lengths[t], formats[t]);
        // The 5 is a chunk's share of the tables: one compressor byte and four size bytes.
        const uint64_t per_chunk = add_saturated(snappy_worst_case(lengths[t] / n), 5);
        // The 20 is a long section header of 8 bytes plus the three 4-byte table headers.
        size = add_saturated(size, add_saturated(mul_saturated(per_chunk, n), 20));
    }
    return size;
}

// Encodes one texture as one section. The compressor is a request: the section is written as raw
// when compressed chunks would not be smaller. The texture and the output must not overlap, and on
// an error the output may already be partly written.
HapResult hap_encode_texture_section(const uint8_t* texture, uint64_t length, uint32_t format,
                                     uint32_t compressor, uint32_t chunk_count, uint8_t* output,
                                     uint64_t output_size, uint64_t* bytes_used) {
    const uint8_t nibble = format_nibble(format);
    if (!texture || length == 0 || nibble == 0 || compressor > Hap_Compressor_Snappy || !output || !bytes_used ||
        chunk_count == 0)
        return HapResult_Bad_Arguments;
    // Chunks are cut at block boundaries; a partial block would be dropped. A
    // payload must also fit the 32-bit size field.
    if (length % block_bytes(format) != 0 || length > Max_Payload) return HapResult_Bad_Arguments;

    const uint32_t n = effective_chunk_count(chunk_count, length, format);
    // Three headers of 4 bytes, n compressor bytes and 4n size bytes. For n = 4 that is 32, of
    // which the container's payload is 28, since its own header is not counted.
    const uint64_t tables = 5ull * n + 12;  // container, compressor and size tables with their headers
    uint32_t header_size;
    uint64_t payload_size;
    uint8_t type;

    if (compressor == Hap_Compressor_None) {
        // Raw storage writes no tables, but still asks for their room, so the demand has the same
        // shape as in the compressed case.
        if (length + 5ull * n + 20 > output_size) return HapResult_Buffer_Too_Small;
        header_size = length < Short_Size_Limit ? 4 : 8;
        std::memcpy(output + header_size, texture, length);
        payload_size = length;
        type = uint8_t(0xA0 | nibble);
    } else {
        const uint64_t chunk_size = length / n;
        const uint64_t worst_chunk = snappy_worst_case(chunk_size);
        if (add_saturated(mul_saturated(worst_chunk + 5, n), 20) > output_size) return HapResult_Buffer_Too_Small;
        // The header length has to be fixed before anything is placed behind it. No chunk is
        // stored larger than it came, so length + tables bounds the compressed body; if that fits
        // three bytes, so does the raw fallback.
        header_size = (length + tables > 0xFFFFFF || length >= Short_Size_Limit) ? 8 : 4;

        // Layout behind the section header: container header, compressor table, size table, then
        // the chunk data. The container's size ends at the size table, which is how the parser
        // finds where the chunk data begins.
        uint8_t* p = output + header_size;
        write_header(p, 4, Hap_Section_Decode_Instructions, 5ull * n + 8);
        write_header(p + 4, 4, Hap_Section_Compressor_Table, n);
        uint8_t* const compressors = p + 8;
        write_header(compressors + n, 4, Hap_Section_Chunk_Size_Table, 4ull * n);
        uint8_t* const sizes = compressors + n + 4;
        uint8_t* out = sizes + 4ull * n;

        // The size check above leaves at least worst_chunk bytes for every chunk.
        uint64_t room = output_size - header_size - tables;
        uint64_t stored_total = 0;
        for (uint32_t c = 0; c < n; ++c) {
            const uint8_t* chunk = texture + uint64_t(c) * chunk_size;
            // In and out parameter: the capacity on entry, the compressed size on return. Snappy
            // refuses a capacity below its worst case even if the result would have fitted.
            size_t stored = size_t(room);
            if (snappy_compress(reinterpret_cast<const char*>(chunk), size_t(chunk_size), reinterpret_cast<char*>(out),
                                &stored) != SNAPPY_OK)
                return HapResult_Internal_Error;
            // A chunk that does not shrink is replaced by its raw bytes. This keeps stored at or
            // below chunk_size, on which both the header choice and the remaining room depend.
            if (stored >= chunk_size) {
                std::memcpy(out, chunk, chunk_size);
                stored = size_t(chunk_size);
                compressors[c] = Hap_Chunk_Stored;
            } else {
                compressors[c] = Hap_Chunk_Snappy;
            }
            store_u32(sizes + 4ull * c, stored);
            out += stored;
            room -= stored;
            stored_total += stored;
        }

        const uint64_t body = tables + stored_total;
        // Falls back to the raw texture, written over the tables and chunks, once the body reaches
        // the size of a whole raw section. With a length of 1600 and a 4-byte header, a body of
        // 1603 is kept and one of 1604 is replaced.
        if (body >= length + header_size || body > Max_Payload) {
            std::memcpy(output + header_size, texture, length);
            payload_size = length;
            type = uint8_t(0xA0 | nibble);
        } else {
            payload_size = body;
            type = uint8_t(0xC0 | nibble);
        }
    }
    // Written last because the type and size are settled only now; the payload was placed after
    // the reserved header bytes.
    write_header(output, header_size, type, payload_size);
    *bytes_used = payload_size + header_size;
    return HapResult_No_Error;
}

HapResult hap_encode_frame(int32_t texture_count, const uint8_t* const textures[], const uint64_t lengths[],
                           const uint32_t formats[], const uint32_t compressors[], const uint32_t chunk_counts[],
                           uint8_t* output, uint64_t output_size, uint64_t* bytes_used) {
    if (texture_count != 1 && texture_count != 2) return HapResult_Bad_Arguments;
    if (!textures || !lengths || !formats || !compressors || !chunk_counts || !output || !bytes_used ||
        output_size == 0)
        return HapResult_Bad_Arguments;
    for (int32_t t = 0; t < texture_count; ++t)
        if (chunk_counts[t] == 0) return HapResult_Bad_Arguments;

    // A single texture gets no outer section; its own section is the whole frame.
    if (texture_count == 1)
        return hap_encode_texture_section(textures[0], lengths[0], formats[0], compressors[0], chunk_counts[0],
                                          output, output_size, bytes_used);

    const bool first_ok = formats[0] == Hap_Texture_Format_YCoCg_DXT5 || formats[0] == Hap_Texture_Format_RGTC1;
    const bool second_ok = formats[1] == Hap_Texture_Format_RGTC1 || formats[1] == Hap_Texture_Format_YCoCg_DXT5;
    if (!first_ok && !second_ok) return HapResult_Bad_Arguments;

    // Picks the outer header's length before the sections behind it are encoded. A raw section
    // takes at most length + 8 bytes and a compressed one less than length + 16, while each term
    // here is at least length + 17. The requested chunk count can only be higher than the
    // effective one.
    uint64_t estimate = 0;
    for (int t = 0; t < 2; ++t)
        estimate = add_saturated(estimate, add_saturated(lengths[t], 5ull * chunk_counts[t] + 12));
    const uint32_t header_size = estimate > 0xFFFFFF ? 8 : 4;
    if (output_size < header_size) return HapResult_Buffer_Too_Small;

    uint64_t used_1 = 0, used_2 = 0;
    HapResult r = hap_encode_texture_section(textures[0], lengths[0], formats[0], compressors[0], chunk_counts[0],
                                             output + header_size, output_size - header_size, &used_1);
    if (r != HapResult_No_Error) return r;
    // The second section starts where the first one really ended, so it can only be placed after
    // the first is encoded.
    r = hap_encode_texture_section(textures[1], lengths[1], formats[1], compressors[1], chunk_counts[1],
                                   output + header_size + used_1, output_size - header_size - used_1, &used_2);
    if (r != HapResult_No_Error) return r;

    const uint64_t payload_size = used_1 + used_2;
    if (payload_size > Max_Payload) return HapResult_Bad_Arguments;
    // The estimate bounds both sections from above, so a short header always
    // holds the sum; this guards that reasoning.
    if (header_size == 4 && payload_size > 0xFFFFFF) return HapResult_Internal_Error;
    write_header(output, header_size, Hap_Section_Multiple_Textures, payload_size);
    *bytes_used = payload_size + header_size;
    return HapResult_No_Error;
}

// Locates a texture's section and returns a pointer into the frame, which must outlive it.
// Sections before the wanted one are checked as they are stepped over; later ones are not looked
// at.
HapResult hap_find_texture_section(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                                   const uint8_t** payload, uint32_t* payload_size, uint32_t* section_type) {
    if (!frame || !payload || !payload_size || !section_type) return HapResult_Bad_Arguments;
    Section top;
    HapResult r = read_section(frame, frame_length, &top);
    if (r != HapResult_No_Error) return r;
    *payload_size = top.payload_size;
    *section_type = top.type;
    // Without an outer section the frame itself is the texture, so index 0 is the only one that
    // exists.
    if (top.type != Hap_Section_Multiple_Textures) {
        if (texture_index == 0) {
            *payload = top.payload;
            return HapResult_No_Error;
        }
        *payload = nullptr;
        *payload_size = 0;
        *section_type = 0;
        return HapResult_Bad_Arguments;
    }
    uint64_t position = 0;
    for (uint32_t k = 0;; ++k) {
        // Running out of sections means the index is too high, an argument error; a section that
        // does not fit is reported as a bad frame by read_section.
        if (position >= top.payload_size) return HapResult_Bad_Arguments;
        Section sub;
        r = read_section(top.payload + position, top.payload_size - position, &sub);
        if (r != HapResult_No_Error) return r;
        if (k == texture_index) {
            *payload = sub.payload;
            *payload_size = sub.payload_size;
            *section_type = sub.type;
            return HapResult_No_Error;
        }
        position += sub.total();
    }
}

HapResult hap_count_textures(const uint8_t* frame, uint32_t frame_length, uint32_t* count) {
    if (!frame || !count) return HapResult_Bad_Arguments;
    Section top;
    HapResult r = read_section(frame, frame_length, &top);
    if (r != HapResult_No_Error) return r;
    if (top.type != Hap_Section_Multiple_Textures) {
        *count = 1;
        return HapResult_No_Error;
    }
    uint32_t n = 0;
    // Each step advances by at least a 4-byte header, so the walk ends. Every section must be well
    // formed for a count to be returned, and an outer section with an empty payload gives 0.
    for (uint64_t position = 0; position < top.payload_size; ++n) {
        Section sub;
        r = read_section(top.payload + position, top.payload_size - position, &sub);
        if (r != HapResult_No_Error) return r;
        position += sub.total();
    }
    *count = n;
    return HapResult_No_Error;
}

HapResult hap_read_texture_format(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                                  uint32_t* format) {
    if (!frame || !format || texture_index > 1) return HapResult_Bad_Arguments;
    const uint8_t* payload;
    uint32_t size, type;
    HapResult r = hap_find_texture_section(frame, frame_length, texture_index, &payload, &size, &type);
    if (r != HapResult_No_Error) return r;
    *format = nibble_format(type);
    // A nibble without a known format leaves format at 0 and makes the frame bad.
    return *format ? HapResult_No_Error : HapResult_Bad_Frame;
}

HapResult hap_read_chunk_count(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                               uint32_t* chunk_count) {
    // The count is cleared before the other checks, so failures after this point leave 0 rather
    // than an old value.
    if (!chunk_count) return HapResult_Bad_Arguments;
    *chunk_count = 0;
    if (!frame || texture_index > 1) return HapResult_Bad_Arguments;
    const uint8_t* payload;
    uint32_t size, type;
    HapResult r = hap_find_texture_section(frame, frame_length, texture_index, &payload, &size, &type);
    if (r != HapResult_No_Error) return r;
    switch (type >> 4) {
    case 0xC: {
        uint32_t n = 0;
        const uint8_t *compressors, *sizes, *offsets, *chunk_data;
        r = hap_parse_decode_instructions(payload, size, &n, &compressors, &sizes, &offsets, &chunk_data);
        if (r == HapResult_No_Error) *chunk_count = n;
        return r;
    }
    // Raw data and a single snappy stream both decode as one piece.
    case 0xA:
    case 0xB: *chunk_count = 1; return HapResult_No_Error;
    default: return HapResult_Bad_Frame;
    }
}

// Reads the chunk tables and returns pointers into the payload. chunk_count is also an input: 0
// accepts whatever count the tables give, while another value must match them, so callers have to
// initialize it.
HapResult hap_parse_decode_instructions(const uint8_t* payload, uint32_t payload_size, uint32_t* chunk_count,
                                        const uint8_t** compressors, const uint8_t** chunk_sizes,
                                        const uint8_t** chunk_offsets, const uint8_t** chunk_data) {
    if (!payload || !chunk_count || !compressors || !chunk_sizes || !chunk_offsets || !chunk_data)
        return HapResult_Bad_Arguments;
    *compressors = *chunk_sizes = *chunk_offsets = nullptr;
    Section container;
    if (read_section(payload, payload_size, &container) != HapResult_No_Error ||
        container.type != Hap_Section_Decode_Instructions)
        return HapResult_Bad_Frame;
    *chunk_data = container.payload + container.payload_size;

    uint64_t compressor_entries = 0, size_entries = 0, offset_entries = 0;
    // The tables may come in any order. The first non-empty one sets the chunk count and later
    // non-empty ones must agree with it.
    for (uint64_t position = 0; position < container.payload_size;) {
        Section sub;
        if (read_section(container.payload + position, container.payload_size - position, &sub) !=
            HapResult_No_Error)
            return HapResult_Bad_Frame;
        position += sub.total();
        uint64_t entries;
        switch (sub.type) {
        case Hap_Section_Compressor_Table:
            *compressors = sub.payload;
            // One byte per chunk here, against four in the size and offset tables, whose entries
            // are therefore counted as payload_size / 4.
            entries = compressor_entries = sub.payload_size;
            break;
        case Hap_Section_Chunk_Size_Table:
            *chunk_sizes = sub.payload;
            entries = size_entries = sub.payload_size / 4;
            break;
        case Hap_Section_Chunk_Offset_Table:
            *chunk_offsets = sub.payload;
            entries = offset_entries = sub.payload_size / 4;
            break;
        // Unknown sections are skipped; position has already moved past them.
        default: continue;
        }
        if (entries == 0) continue;
        if (*chunk_count == 0)
            *chunk_count = uint32_t(entries);
        else if (entries != *chunk_count)
            return HapResult_Bad_Frame;
    }
    // The offset table is optional. Without it the chunks lie one after another in the order of
    // the size table.
    if (!*compressors || !*chunk_sizes) return HapResult_Bad_Frame;
    // A table that ended up empty beside non-empty ones would be read past
    // its end: every table present must hold one entry per chunk.
    if (*chunk_count != 0 && (compressor_entries != *chunk_count || size_entries != *chunk_count ||
                              (*chunk_offsets && offset_entries != *chunk_count)))
        return HapResult_Bad_Frame;
    return HapResult_No_Error;
}

// The work function passed to the scheduler. It reads and writes only the record at index and that
// record's destination range, and reports through its result field, so the order in which chunks
// run does not matter.
void hap_decode_chunk(Hap_Chunk_Record* records, uint32_t index) {
    if (!records) return;
    Hap_Chunk_Record& chunk = records[index];
    switch (chunk.compressor) {
    case Hap_Chunk_Stored:
        std::memcpy(chunk.destination, chunk.source, chunk.source_size);
        chunk.result = HapResult_No_Error;
        break;
    case Hap_Chunk_Snappy: {
        // Tells snappy how much room the destination has and comes back as the size produced,
        // which must match the size the layout was planned with.
        size_t length = size_t(chunk.decoded_size);
        const snappy_status status =
            snappy_uncompress(reinterpret_cast<const char*>(chunk.source), size_t(chunk.source_size),
                              reinterpret_cast<char*>(chunk.destination), &length);
        if (status == SNAPPY_OK)
            chunk.result = length == chunk.decoded_size ? HapResult_No_Error : HapResult_Bad_Frame;
        else
            chunk.result = status == SNAPPY_INVALID_INPUT ? HapResult_Bad_Frame : HapResult_Internal_Error;
        break;
    }
    default: chunk.result = HapResult_Bad_Frame; break;
    }
}

// Decodes one texture into output. Chunk positions and sizes are checked before the first chunk is
// decoded; bytes_used is optional and is set only on success.
HapResult hap_decode_texture(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                             Hap_Chunk_Scheduler scheduler, void* context, uint8_t* output, uint64_t output_size,
                             uint64_t* bytes_used, uint32_t* format) {
    if (!frame || !scheduler || !output || !format || texture_index > 1) return HapResult_Bad_Arguments;
    const uint8_t* payload;
    uint32_t payload_size, type;
    HapResult r = hap_find_texture_section(frame, frame_length, texture_index, &payload, &payload_size, &type);
    if (r != HapResult_No_Error) return r;
    *format = nibble_format(type);
    if (*format == 0) return HapResult_Bad_Frame;

    uint64_t decoded = 0;
    switch (type >> 4) {
    case 0xA:
        if (payload_size > output_size) return HapResult_Buffer_Too_Small;
        std::memcpy(output, payload, payload_size);
        decoded = payload_size;
        break;
    case 0xB: {
        size_t length;
        // The size is read from the stream's own preamble before decompressing, so a buffer that
        // is too small is refused before anything is written to it.
        if (snappy_uncompressed_length(reinterpret_cast<const char*>(payload), payload_size, &length) != SNAPPY_OK)
            return HapResult_Internal_Error;
        if (length > output_size) return HapResult_Buffer_Too_Small;
        if (snappy_uncompress(reinterpret_cast<const char*>(payload), payload_size, reinterpret_cast<char*>(output),
                              &length) != SNAPPY_OK)
            return HapResult_Internal_Error;
        decoded = length;
        break;
    }
    case 0xC: {
        uint32_t n = 0;
        const uint8_t *compressors, *sizes, *offsets, *chunk_data;
        r = hap_parse_decode_instructions(payload, payload_size, &n, &compressors, &sizes, &offsets, &chunk_data);
        if (r != HapResult_No_Error) return r;
        // Tables without entries decode to nothing: success with 0 bytes.
        if (n == 0) break;
        std::unique_ptr<Hap_Chunk_Record[]> records(new (std::nothrow) Hap_Chunk_Record[n]);
        if (!records) return HapResult_Internal_Error;

        const uint64_t data_start = uint64_t(chunk_data - payload);
        uint64_t stored_before = 0;
        for (uint32_t c = 0; c < n; ++c) {
            Hap_Chunk_Record& chunk = records[c];
            // Without an offset table, a chunk starts where the stored bytes of those before it
            // end: sizes 100, 80 and 50 give offsets 0, 100 and 180.
            const uint64_t offset = offsets ? load_u32(offsets + 4ull * c) : stored_before;
            const uint64_t size = load_u32(sizes + 4ull * c);
            // Offset and size are 32-bit values added in 64 bits, so the sum cannot wrap past this
            // limit. It must hold before the chunk's source is read below.
            if (data_start + offset + size > payload_size) return HapResult_Bad_Frame;
            chunk.result = HapResult_No_Error;
            chunk.compressor = compressors[c];
            chunk.source = chunk_data + offset;
            chunk.source_size = size;
            chunk.destination = nullptr;
            // Right for stored chunks, whose bytes are copied unchanged; snappy chunks replace it
            // with the length from their preamble. An unknown compressor keeps it and is refused
            // later by hap_decode_chunk.
            chunk.decoded_size = size;
            if (chunk.compressor == Hap_Chunk_Snappy) {
                size_t length;
                const snappy_status status =
                    snappy_uncompressed_length(reinterpret_cast<const char*>(chunk.source), size, &length);
                if (status == SNAPPY_INVALID_INPUT) return HapResult_Bad_Frame;
                if (status != SNAPPY_OK) return HapResult_Internal_Error;
                chunk.decoded_size = length;
            }
            stored_before += size;
            decoded += chunk.decoded_size;
        }
        if (decoded > output_size) return HapResult_Buffer_Too_Small;
        // The layout is accepted: only now do the chunks get their places.
        uint64_t position = 0;
        for (uint32_t c = 0; c < n; ++c) {
            // Each chunk gets its own consecutive range in the output, which lets chunks finish in
            // any order. The total was compared with output_size above, so the last range ends
            // inside the buffer.
            records[c].destination = output + position;
            position += records[c].decoded_size;
        }
        // A lone chunk is decoded directly on the calling thread. Otherwise the scheduler must
        // have run every index before it returns, because the results are read and the records
        // released right afterwards.
        if (n == 1)
            hap_decode_chunk(records.get(), 0);
        else
            scheduler(hap_decode_chunk, records.get(), n, context);
        // The failure reported is the one with the lowest chunk index, not the first to occur in
        // time.
        for (uint32_t c = 0; c < n; ++c)
            if (records[c].result != HapResult_No_Error) return HapResult(records[c].result);
        break;
    }
    default: return HapResult_Bad_Frame;
    }
    if (bytes_used) *bytes_used = decoded;
    return HapResult_No_Error;
}
