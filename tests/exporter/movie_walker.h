// The tests' own reader of the movies the exporter writes: walks the atom
// tree and gathers, per track, its handler, sample description type, time
// scale, the offset and size of every sample, and the video's pixel aspect
// and apertures. It shares no code with the movie writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Filled by walk_track from one trak atom. The tables stay much as the file stores them, so a
// reader that wants a sample's place has to combine offsets, sizes and samples per chunk itself,
// as video_sample does for the simple case.
struct Walked_Track {
    std::string handler;      // "vide", "soun", "tmcd"
    std::string sample_type;  // first sample description's type
    uint32_t time_scale = 0;
    // Counted in units of time_scale: 3000 at a time scale of 600 is five seconds.
    uint64_t duration = 0;
    std::vector<uint64_t> chunk_offsets;
    std::vector<uint32_t> sample_sizes;  // one per sample (expanded from a constant size)
    // Nonzero when every sample has this size; sample_sizes then stays empty and sample_count
    // alone tells how many there are.
    uint32_t constant_sample_size = 0;
    uint32_t sample_count = 0;
    // Run-length coded: an entry holds until the next entry's first chunk. Chunks are numbered
    // from 1, so {1, 4}, {3, 2} means four samples in chunks 1 and 2 and two from chunk 3 on,
    // while chunk 1's offset is chunk_offsets[0].
    std::vector<std::pair<uint32_t, uint32_t>> sample_to_chunk;  // first chunk, samples per chunk
    std::pair<uint32_t, uint32_t> pixel_aspect;  // the video description's pasp spacings, 0:0 without
    std::map<std::string, std::pair<double, double>> aperture;  // tapt's clef, prof, enof: width, height
};

// Chunk offsets count from the start of the file, so they index bytes directly.
struct Walked_Movie {
    std::vector<uint8_t> bytes;
    std::vector<std::string> top_level;  // atom types in file order
    std::vector<Walked_Track> tracks;
    std::map<std::string, std::vector<uint8_t>> user_data;  // payloads of the movie's udta atoms

    // The first track with this handler, or null. The pointer goes into tracks and lives no longer
    // than they do.
    const Walked_Track* track(const std::string& handler) const {
        for (const auto& t : tracks)
            if (t.handler == handler) return &t;
        return nullptr;
    }
};

namespace movie_walker_detail {

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// Both are offsets from the start of the file: body is just past the header, end one past the last
// byte.
struct Atom {
    std::string type;
    size_t body, end;
};

// The atoms in [begin, end), each checked to lie inside its parent.
inline std::vector<Atom> children(const std::vector<uint8_t>& b, size_t begin, size_t end) {
    std::vector<Atom> out;
    // Fewer than 8 bytes left cannot hold a header and end the walk without an error, so a 4-byte
    // zero terminator in a udta atom is passed over.
    for (size_t at = begin; at + 8 <= end;) {
        uint64_t size = be32(&b[at]);
        size_t header = 8;
        // A size of 1 means the real size follows the type as 64 bits, which makes the header 16
        // bytes.
        if (size == 1) {
            if (at + 16 > end) throw std::runtime_error("truncated 64-bit atom header");
            size = be64(&b[at + 8]);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means the atom runs to the end of its parent.
            size = end - at;
        }
        // Comparing with end - at keeps a huge 64-bit size from wrapping the sum. Refusing sizes
        // below the header makes each step advance by at least 8 bytes, so the loop ends.
        if (size < header || size > end - at) throw std::runtime_error("atom overruns its parent");
        out.push_back({std::string(reinterpret_cast<const char*>(&b[at + 4]), 4), at + header, size_t(at + size)});
        at += size;
    }
    return out;
}

// The result points into the given vector, so callers keep that vector in a named variable for as
// long as they use the atom.
inline const Atom* find(const std::vector<Atom>& atoms, const std::string& type) {
    for (const Atom& a : atoms)
        if (a.type == type) return &a;
    return nullptr;
}

inline double fixed_16_16(const uint8_t* p) { return be32(p) / 65536.0; }

// The pasp atom among the extensions after a video sample description's
// fixed fields (86 bytes from the start of the entry).
inline std::pair<uint32_t, uint32_t> pixel_aspect_of(const std::vector<uint8_t>& b, size_t entry, size_t end) {
    constexpr size_t fixed = 86;
    if (entry + fixed > end) return {0, 0};
    for (const Atom& e : children(b, entry + fixed, end))
        if (e.type == "pasp" && e.end - e.body >= 8) return {be32(&b[e.body]), be32(&b[e.body + 4])};
    return {0, 0};
}

// A missing mdia, minf or stbl throws; a missing tapt, hdlr or mdhd leaves the defaults. The
// handler is read before the sample tables because the stsd branch depends on it.
inline Walked_Track walk_track(const std::vector<uint8_t>& b, const Atom& trak) {
    Walked_Track t;
    const auto trak_kids = children(b, trak.body, trak.end);
    if (auto tapt = find(trak_kids, "tapt"))
        for (const Atom& a : children(b, tapt->body, tapt->end))
            if (a.end - a.body >= 12) t.aperture[a.type] = {fixed_16_16(&b[a.body + 4]), fixed_16_16(&b[a.body + 8])};
    auto mdia = find(trak_kids, "mdia");
    if (!mdia) throw std::runtime_error("track without mdia");
    auto mdia_kids = children(b, mdia->body, mdia->end);
    if (auto hdlr = find(mdia_kids, "hdlr")) t.handler = std::string(reinterpret_cast<const char*>(&b[hdlr->body + 8]), 4);
    if (auto mdhd = find(mdia_kids, "mdhd")) {
        // Version 1 stores its two dates as 64 bits each, which moves the time scale from byte 12
        // to 20 and widens the duration.
        if (b[mdhd->body] == 1) {
            t.time_scale = be32(&b[mdhd->body + 20]);
            t.duration = be64(&b[mdhd->body + 24]);
        } else {
            t.time_scale = be32(&b[mdhd->body + 12]);
            t.duration = be32(&b[mdhd->body + 16]);
        }
    }
    auto minf = find(mdia_kids, "minf");
    if (!minf) throw std::runtime_error("track without minf");
    const auto minf_kids = children(b, minf->body, minf->end);
    auto stbl = find(minf_kids, "stbl");
    if (!stbl) throw std::runtime_error("track without stbl");
    for (const Atom& a : children(b, stbl->body, stbl->end)) {
        const uint8_t* p = &b[a.body];
        if (a.type == "stsd" && be32(p + 4) > 0) {
            t.sample_type = std::string(reinterpret_cast<const char*>(p + 12), 4);
            // The first entry follows 4 bytes of version and flags and the 4-byte entry count; it
            // opens with its own size.
            const size_t entry = a.body + 8, entry_end = entry + be32(p + 8);
            if (t.handler == "vide" && entry_end <= a.end) t.pixel_aspect = pixel_aspect_of(b, entry, entry_end);
        } else if (a.type == "stsz") {
            t.constant_sample_size = be32(p + 4);
            t.sample_count = be32(p + 8);
            if (t.constant_sample_size == 0) {
                // The count is widened first, so that a large one cannot wrap at 32 bits and pass
                // the check.
                if (a.body + 12 + size_t(t.sample_count) * 4 > a.end) throw std::runtime_error("stsz overruns");
                for (uint32_t i = 0; i < t.sample_count; ++i) t.sample_sizes.push_back(be32(p + 12 + 4 * i));
            }
        } else if (a.type == "stco" || a.type == "co64") {
            const uint32_t n = be32(p + 4);
            const size_t entry = a.type == "stco" ? 4 : 8;
            if (a.body + 8 + n * entry > a.end) throw std::runtime_error("chunk offsets overrun");
            for (uint32_t i = 0; i < n; ++i)
                t.chunk_offsets.push_back(entry == 4 ? be32(p + 8 + 4 * i) : be64(p + 8 + 8 * i));
        } else if (a.type == "stsc") {
            const uint32_t n = be32(p + 4);
            // Entries are 12 bytes; the third field, the sample description's index, is dropped.
            for (uint32_t i = 0; i < n; ++i) t.sample_to_chunk.emplace_back(be32(p + 8 + 12 * i), be32(p + 12 + 12 * i));
        }
    }
    return t;
}

}  // namespace movie_walker_detail

inline Walked_Movie walk_movie(const std::string& path) {
    using namespace movie_walker_detail;
    Walked_Movie m;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    m.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto top = children(m.bytes, 0, m.bytes.size());
    for (const Atom& a : top) m.top_level.push_back(a.type);
    const Atom* moov = find(top, "moov");
    if (!moov) throw std::runtime_error("no movie atom");
    for (const Atom& a : children(m.bytes, moov->body, moov->end)) {
        if (a.type == "trak") m.tracks.push_back(walk_track(m.bytes, a));
        if (a.type == "udta")
            for (const Atom& u : children(m.bytes, a.body, a.end))
                m.user_data[u.type] = std::vector<uint8_t>(m.bytes.begin() + long(u.body), m.bytes.begin() + long(u.end));
    }
    return m;
}

// The bytes of video sample i (one sample per chunk).
inline std::vector<uint8_t> video_sample(const Walked_Movie& m, size_t i) {
    const Walked_Track* t = m.track("vide");
    // With one sample per chunk, index i serves both tables. A track with a constant sample size
    // has no sample_sizes and ends here too.
    if (!t || i >= t->chunk_offsets.size() || i >= t->sample_sizes.size()) throw std::runtime_error("no such sample");
    const uint64_t at = t->chunk_offsets[i], size = t->sample_sizes[i];
    if (at + size > m.bytes.size()) throw std::runtime_error("sample beyond the file");
    return std::vector<uint8_t>(m.bytes.begin() + long(at), m.bytes.begin() + long(at + size));
}
