/*
 * Walks a WAV's chunks from byte 12 to its data chunk, gathering the format into a Wav_Header and
 * throwing at the first fault in the layout. Judging the values is a separate step: check_format
 * works on the filled header alone, with no input to read, and counts on read_format having put an
 * extensible format's own code into the format field. The last two functions look past the
 * samples, where a missing pad byte is tolerated; the walk up to the samples names it as a fault.
 */
#include "wav_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host_words.h"

namespace {

// The rates the host reads: within a factor of 96 of every export rate.
constexpr uint32_t kLowestRate = 1000, kHighestRate = 768000;

// "'fmt '", or the bytes where they are no name.
std::string chunk_name(const uint8_t* id) {
    if (is_chunk_name(id)) return "'" + std::string(reinterpret_cast<const char*>(id), 4) + "'";
    // Bytes that do not print go into the message as hex, 20 characters in all, well inside text.
    char text[40];
    snprintf(text, sizeof text, "of bytes %02X %02X %02X %02X", id[0], id[1], id[2], id[3]);
    return text;
}

// A WAV's integer or float sub-format: its code, then these 14 bytes.
const uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The first three fields are numbers stored low byte first, the other eight bytes go in order: 04
// 03 02 01 at the start prints as 01020304. The text is 36 characters and its zero.
std::string guid_text(const uint8_t* g) {
    char text[40];
    snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", read_le(g, 4), read_le(g + 4, 2),
             read_le(g + 6, 2), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// "ends at byte 30, inside its 'fmt ' chunk of 16 bytes at byte 12".
std::string ends_inside(Wav_Bytes& in, const uint8_t* id, uint32_t size, uint64_t at) {
    uint64_t length = 0;
    in.length(&length);
    return "WAV: " + in.name() + " ends at byte " + std::to_string(length) + ", inside its " + chunk_name(id) +
           " chunk of " + counted(size, "byte") + " at byte " + std::to_string(at);
}

void read_format(Wav_Bytes& in, Wav_Header& h, const uint8_t* id, uint32_t size, uint64_t at) {
    const std::string what = "WAV: " + in.name() + ": ";
    // f is not cleared: from n on it holds nothing meaningful, so the tests of size against 16 and
    // 40 must stand before the fields they cover are read.
    uint8_t f[40];
    const size_t n = std::min<size_t>(size, sizeof f);
    // The read proves the first 40 bytes at most, reaches the rest of a longer chunk. A chunk cut
    // short is reported as such before its size is judged.
    if (in.read(at + 8, f, n) != n || !in.reaches(at + 8 + size)) throw std::runtime_error(ends_inside(in, id, size, at));
    if (size < 16)
        throw std::runtime_error(what + "its fmt chunk of " + counted(size, "byte") +
                                 " is shorter than the 16 of a format");
    h.fmt_offset = at;
    h.format = read_le(f, 2);
    h.channels = read_le(f + 2, 2);
    h.rate = read_le(f + 4, 4);
    h.byte_rate = read_le(f + 8, 4);
    h.block_align = read_le(f + 12, 2);
    h.bits = read_le(f + 14, 2);
    // 0xFFFE marks the extensible layout. Any other format ends here with valid_bits and
    // channel_mask still 0, whatever follows its first 16 bytes.
    if (h.format != 0xFFFE) return;
    h.extensible = true;
    if (size < 40)
        throw std::runtime_error(what + "its extensible fmt chunk of " + counted(size, "byte") +
                                 " is shorter than the 40 that hold its sub-format");
    const uint32_t extra = read_le(f + 16, 2);
    if (extra < 22)
        throw std::runtime_error(what + "its extensible fmt chunk gives " + counted(extra, "byte") +
                                 " of extension, fewer than the 22 that hold its sub-format");
    // 18 is the 16 bytes of the format and the 2 of the extension's size. In a chunk of 40 an
    // extension of 22 just fits; one of 24 makes 42 and is refused.
    if (18 + extra > size)
        throw std::runtime_error(what + "its extensible fmt chunk of " + counted(size, "byte") + " gives " +
                                 counted(extra, "byte") + " of extension, more than the " +
                                 std::to_string(size - 18) + " that follow its size");
    h.valid_bits = read_le(f + 18, 2);
    h.channel_mask = read_le(f + 20, 4);
    // From here format holds the sub-format's code, so that 1 and 3 mean the same as in a plain
    // chunk; extensible keeps the difference for container_bits and check_format.
    h.format = read_le(f + 24, 2);
    // The code is the GUID's first 2 bytes, so the tail is compared from 26. The text takes all 16
    // from 24, and its being filled is what makes check_format refuse the file.
    if (memcmp(f + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) h.sub_format = guid_text(f + 24);
}

}  // namespace

// Printable ASCII, the space included, since 'fmt ' ends in one.
bool is_chunk_name(const uint8_t* id, size_t n) {
    return std::all_of(id, id + n, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

Wav_Header read_header(Wav_Bytes& in) {
    const std::string what = "WAV: " + in.name();
    uint8_t head[12];
    if (in.read(0, head, 12) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4))
        throw std::runtime_error(what + " is not a RIFF WAVE file");
    // The RIFF size is not read: streaming writers leave it wrong, and the
    // chunks themselves say where the WAV goes.
    Wav_Header h;
    bool have_format = false;
    uint8_t last_id[4] = {};
    uint32_t last_size = 0;
    uint64_t last_at = 0;
    // at stands on a chunk's header. The loop has no end test: it leaves at the data chunk or by a
    // throw, and as each turn moves at least 8 bytes on, input without a data chunk ends in a
    // short read.
    for (uint64_t at = 12;;) {
        uint8_t chunk[8];
        const size_t got = in.read(at, chunk, 8);
        // A chunk of odd size whose pad byte is missing puts the next chunk
        // one byte earlier than the walk looks.
        uint8_t earlier[4];
        // After a chunk of 3 bytes at 36 the walk looks at 48; without the pad byte the next name
        // is at 47. The look back is made when 48 holds no whole header with a name. last_size
        // starts at 0, so the first turn makes none.
        if ((last_size & 1) && (got < 8 || !is_chunk_name(chunk)) && in.read(at - 1, earlier, 4) == 4 &&
            is_chunk_name(earlier))
            throw std::runtime_error(what + ": its " + chunk_name(last_id) + " chunk of " + counted(last_size, "byte") +
                                     " at byte " + std::to_string(last_at) +
                                     " lacks the pad byte that follows a chunk of odd size");
        if (got < 8)
            throw std::runtime_error(what + " has no PCM or float samples this host reads" +
                                     (have_format ? " (no data chunk)" : " (no fmt chunk before its samples)"));
        const uint32_t size = read_le(chunk + 4, 4);
        if (!memcmp(chunk, "data", 4)) {
            if (!have_format)
                throw std::runtime_error(what + " has no PCM or float samples this host reads (no fmt chunk before "
                                                "its samples)");
            // The size is passed on as written, with no test that the input holds so many bytes:
            // kStreamSize and 0 are left for the caller to interpret.
            h.data_offset = at + 8;
            h.data_size = size;
            return h;
        }
        if (!memcmp(chunk, "fmt ", 4)) {
            if (have_format)
                throw std::runtime_error(what + ": a second fmt chunk at byte " + std::to_string(at) +
                                         ", after the one at byte " + std::to_string(h.fmt_offset) + ": a WAV has one");
            read_format(in, h, chunk, size, at);
            have_format = true;
        } else if (!in.reaches(at + 8 + uint64_t(size))) {
            throw std::runtime_error(ends_inside(in, chunk, size, at));
        }
        memcpy(last_id, chunk, 4);
        last_size = size;
        last_at = at;
        // Summed in 64 bits, so that a size near 0xFFFFFFFF cannot wrap and send the walk
        // backwards. From 12, a chunk of 16 leads to 36.
        at += 8 + uint64_t(size) + (size & 1);
    }
}

uint32_t container_bits(const Wav_Header& h) {
    // Rounds up to whole bytes: 12 gives 19 / 8 * 8 = 16, and 20 gives 24. Floats, extensible
    // formats and sizes outside 8 to 32 come back unchanged, so check_format refuses an extensible
    // 12.
    return h.format == 1 && !h.extensible && h.bits >= 8 && h.bits <= 32 ? (h.bits + 7) / 8 * 8 : h.bits;
}

void check_format(const Wav_Header& h, const std::string& name, std::vector<std::string>& warnings) {
    const std::string what = "WAV: " + name + ": ";
    const uint32_t bits = container_bits(h);
    const bool pcm = h.format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floats = h.format == 3 && (h.bits == 32 || h.bits == 64);
    // Tested before the format, whose code is just the first 2 bytes of such a GUID and could read
    // as 1 or 3.
    if (!h.sub_format.empty())
        throw std::runtime_error("WAV: " + name + " has no PCM or float samples this host reads (sub-format " +
                                 h.sub_format + ")");
    if (!(pcm || floats))
        throw std::runtime_error("WAV: " + name + " has no PCM or float samples this host reads (format " +
                                 std::to_string(h.format) + ", " + std::to_string(h.bits) + " bits per sample)");
    if (h.rate == 0) throw std::runtime_error(what + "sample rate 0");
    if (h.rate < kLowestRate || h.rate > kHighestRate)
        throw std::runtime_error(what + "sample rate " + std::to_string(h.rate) + " Hz, outside the " +
                                 std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
                                 " Hz the host reads");
    const uint32_t bytes = bits / 8;
    if (h.channels == 0) throw std::runtime_error(what + "channel count 0");
    // Block align is a field of 2 bytes, so 16384 channels of 4 bytes, 65536 in all, could not
    // match it whatever the file says; this names the cause before the comparison below.
    if (uint64_t(h.channels) * bytes > 0xFFFF)
        throw std::runtime_error(what + "channel count " + std::to_string(h.channels) + " above what the format holds: " +
                                 std::to_string(h.channels) + " channels of " + counted(bytes, "byte") +
                                 " make sample frames larger than the 65535 bytes of its block align");
    // bytes comes from the container: plain stereo of 12 bits needs 2 x 2 = 4. Past this test
    // block_align is not 0, since neither factor is.
    if (h.block_align != h.channels * bytes)
        throw std::runtime_error(what + "block align " + std::to_string(h.block_align) +
                                 " is not channels x bytes per sample (" + std::to_string(h.channels) + " x " +
                                 std::to_string(bytes) + " = " + std::to_string(h.channels * bytes) + ")");
    if (h.extensible && h.valid_bits > h.bits)
        throw std::runtime_error(what + "valid bits " + std::to_string(h.valid_bits) + " above the " +
                                 std::to_string(h.bits) + " bits of its samples");
    const std::string described = described_wav(name);
    // Widened because 768000 Hz x 65535 bytes is over 50 billion, past 32 bits.
    if (uint64_t(h.byte_rate) != uint64_t(h.rate) * h.block_align)
        warnings.push_back(described + ": its byte rate " + std::to_string(h.byte_rate) +
                           " is not sample rate x block align (" + std::to_string(h.rate) + " x " +
                           std::to_string(h.block_align) + " = " + std::to_string(uint64_t(h.rate) * h.block_align) +
                           "); it is ignored");
    const int mask_channels = __builtin_popcount(h.channel_mask);
    // A mask of 0 names no positions and gets no warning. A mask of 0x3 names 2 channels, so a
    // file of 6 gets one.
    if (h.extensible && h.channel_mask != 0 && uint32_t(mask_channels) != h.channels)
        warnings.push_back(described + ": its channel mask names " + counted(uint64_t(mask_channels), "channel") +
                           " for its " + std::to_string(h.channels) + "; the channels are taken by position");
}

bool chunks_to_the_end(Wav_Bytes& in, uint64_t at) {
    const uint64_t view_end = in.view_end();
    for (;;) {
        if (at >= view_end) return true;
        uint8_t chunk[8];
        const size_t got = in.read(at, chunk, 8);
        if (got == 0) return true;  // the input ends here
        // A chunk's header that the view's end cuts is one as far as it goes.
        if (got < 8) return at + got == view_end && is_chunk_name(chunk, std::min<size_t>(got, 4));
        if (!is_chunk_name(chunk)) return false;
        const uint32_t size = read_le(chunk + 4, 4);
        const uint64_t end = at + 8 + size;
        // A chunk that runs to the view's end or past it is judged by the bytes up to there alone;
        // one that ends inside the view must be whole.
        if (end >= view_end) return in.reaches(view_end);
        if (!in.reaches(end)) return false;
        at = end + (size & 1);
        if (!in.reaches(at)) at = end;  // the last chunk's pad byte may be missing
    }
}

uint64_t next_chunk(Wav_Bytes& in, uint64_t end, uint32_t size) {
    if (!(size & 1)) return end;
    uint8_t next[5];
    const size_t got = in.read(end, next, 5);
    // Five bytes hold both candidates: a name from the second byte means a pad byte came first,
    // and wins if both read as names. With 4 bytes left, just the unpadded place can hold one.
    // Where neither does, the pad byte is assumed.
    const bool padded = got == 5 && is_chunk_name(next + 1);
    return !padded && got >= 4 && is_chunk_name(next) ? end : end + 1;
}
