/*
 * Parses a QuickTime file, or bytes in memory, into a tree of atoms, and from that tree builds
 * tracks whose samples are plain file ranges. Constructing a Movie_File opens the stream and walks
 * the whole tree at once; later reads of atom bodies go back to the same stream. read_tracks looks
 * up the atoms it requires, decodes their big-endian fields and cross-checks the sample tables
 * while expanding them. Faults are thrown as std::runtime_error. Tracks point into the movie's
 * atom tree, so the Movie_File must outlive them.
 */
#include "movie_walker.h"

#include <set>
#include <stdexcept>

namespace movtest {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The casts come before the shifts because a uint8_t promotes to signed int, which a first byte of
// 0x80 or more would overflow when shifted by 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
// The length is explicit since the four characters have no terminating null.
std::string fourcc(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// The pointer refers into `children` and holds only while that vector is alive and unchanged.
const Atom* Atom::child(const std::string& t) const {
    for (const Atom& a : children)
        if (a.type == t) return &a;
    return nullptr;
}

std::vector<const Atom*> Atom::children_of_type(const std::string& t) const {
    std::vector<const Atom*> found;
    for (const Atom& a : children)
        if (a.type == t) found.push_back(&a);
    return found;
}

std::vector<std::string> Atom::child_types() const {
    std::vector<std::string> types;
    for (const Atom& a : children) types.push_back(a.type);
    return types;
}

namespace {

// Decides which atoms walk descends into; a type not named here stays a leaf. "stsd" is one of
// those, and read_tracks decodes its bytes itself.
bool is_container(const std::string& parent, const std::string& type) {
    static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                                     "edts", "udta", "tref", "tapt", "gmhd"};
    if (type == "tmcd") return parent == "gmhd";  // elsewhere a reference entry or sample entry
    return containers.count(type) != 0;
}

void fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

Movie_File::Movie_File(const std::string& path) {
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) fail("cannot open " + path);
    fseeko(m_file, 0, SEEK_END);
    m_size = uint64_t(ftello(m_file));
    // The empty parent name stands for the file itself, whose atoms must end exactly at m_size.
    m_top = walk(0, m_size, "");
}

Movie_File::Movie_File(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {
    if (m_bytes.empty()) m_bytes.push_back(0);  // fmemopen refuses an empty buffer
    // The stream reads directly from m_bytes, so the copy has to live as long as m_file.
    m_file = fmemopen(m_bytes.data(), m_bytes.size(), "rb");
    if (!m_file) fail("cannot open the bytes");
    // Taken from the argument, not the padded copy, so empty input has size 0 and yields no atoms.
    m_size = bytes.size();
    m_top = walk(0, m_size, "");
}

Movie_File::~Movie_File() {
    if (m_file) std::fclose(m_file);
}

std::vector<uint8_t> Movie_File::read(uint64_t offset, uint64_t size) const {
    // Written as a subtraction so that a huge size cannot wrap offset + size. In a 100-byte file,
    // 20 bytes at offset 90 fail because 20 > 10.
    if (offset > m_size || size > m_size - offset) fail("read beyond the end of the file");
    std::vector<uint8_t> bytes(size);
    // Reads share one stream position, so each one seeks first, and one Movie_File must not be
    // read from two threads at once.
    fseeko(m_file, off_t(offset), SEEK_SET);
    if (size && std::fread(bytes.data(), 1, size, m_file) != size) fail("short read");
    return bytes;
}

// Recurses into containers with their body as the new bounds. Children must fill it exactly: a
// 16-byte atom in a 20-byte body leaves 4 stray bytes and throws.
std::vector<Atom> Movie_File::walk(uint64_t begin, uint64_t end, const std::string& parent) const {
    std::vector<Atom> atoms;
    uint64_t pos = begin;
    while (pos < end) {
        if (end - pos < 8) fail("stray bytes at the end of '" + parent + "'");
        const std::vector<uint8_t> head = read(pos, 8);
        Atom atom;
        atom.type = fourcc(head.data() + 4);
        atom.offset = pos;
        atom.size = be32(head.data());
        atom.header_size = 8;
        // A 32-bit size of 1 means the real size follows the type as 64 bits.
        if (atom.size == 1) {
            if (end - pos < 16) fail("truncated 64-bit header of '" + atom.type + "'");
            atom.size = be64(read(pos + 8, 8).data());
            atom.header_size = 16;
        }
        // This also guarantees that pos advances by at least 8 and the loop ends. A size of 0,
        // which QuickTime allows for an atom reaching to the end of the file, is rejected here.
        if (atom.size < atom.header_size) fail("atom '" + atom.type + "' smaller than its header");
        if (atom.size > end - pos) fail("atom '" + atom.type + "' overruns '" + parent + "'");
        if (is_container(parent, atom.type))
            atom.children = walk(atom.body_offset(), atom.offset + atom.size, atom.type);
        pos += atom.size;
        atoms.push_back(std::move(atom));
    }
    return atoms;
}

const Atom& Movie_File::moov() const {
    for (const Atom& a : m_top)
        if (a.type == "moov") return a;
    // fail throws, so the return below is never reached, even when m_top is empty.
    fail("no movie atom");
    return m_top.front();
}

namespace {

const Atom& need(const Atom& parent, const std::string& type) {
    const Atom* a = parent.child(type);
    if (!a) fail("'" + parent.type + "' has no '" + type + "'");
    return *a;
}

}  // namespace

std::vector<Track> read_tracks(const Movie_File& movie) {
    std::vector<Track> tracks;
    for (const Atom* trak : movie.moov().children_of_type("trak")) {
        Track t;
        t.trak = trak;
        const std::vector<uint8_t> tkhd = movie.body(need(*trak, "tkhd"));
        // 84 bytes is the version 0 layout with 32-bit times, which the offsets below assume.
        if (tkhd.size() != 84) fail("tkhd of unexpected size");
        t.id = be32(&tkhd[12]);
        t.tkhd_duration = be32(&tkhd[20]);
        t.tkhd_volume = be16(&tkhd[36]);
        t.tkhd_width = be32(&tkhd[76]);
        t.tkhd_height = be32(&tkhd[80]);
        if (const Atom* tref = trak->child("tref"))
            for (const Atom* entry : tref->children_of_type("tmcd")) {
                const std::vector<uint8_t> ids = movie.body(*entry);
                for (size_t i = 0; i + 4 <= ids.size(); i += 4) t.timecode_references.push_back(be32(&ids[i]));
            }
        const std::vector<uint8_t> elst = movie.body(need(need(*trak, "edts"), "elst"));
        if (be32(&elst[4]) != 1) fail("edit list without exactly one entry");
        t.edit_duration = be32(&elst[8]);

        const Atom& mdia = need(*trak, "mdia");
        const std::vector<uint8_t> mdhd = movie.body(need(mdia, "mdhd"));
        t.media_time_scale = be32(&mdhd[12]);
        t.media_duration = be32(&mdhd[16]);
        // The temporary body lives until the end of the full expression, long enough for fourcc to
        // copy from it.
        t.handler = fourcc(&movie.body(need(mdia, "hdlr"))[8]);

        const Atom& stbl = need(need(mdia, "minf"), "stbl");
        const std::vector<uint8_t> stsd = movie.body(need(stbl, "stsd"));
        if (be32(&stsd[4]) != 1) fail("sample description table without exactly one entry");
        const uint32_t entry_size = be32(&stsd[8]);
        // The 8 bytes are the version, flags and entry count ahead of the entry. The body kept
        // below starts at 16, past the entry's own size and type as well.
        if (entry_size + 8 != stsd.size()) fail("sample description does not fill 'stsd'");
        t.sample_entry_type = fourcc(&stsd[12]);
        t.sample_entry.assign(stsd.begin() + 16, stsd.end());

        const std::vector<uint8_t> stts = movie.body(need(stbl, "stts"));
        uint64_t stts_samples = 0;
        for (uint32_t i = 0, n = be32(&stts[4]); i < n; ++i) {
            // Held in 64 bits so that count * delta cannot wrap. An entry of 10 samples with delta
            // 1001 adds 10010.
            const uint64_t count = be32(&stts[8 + 8 * i]), delta = be32(&stts[12 + 8 * i]);
            stts_samples += count;
            t.stts_total_duration += count * delta;
        }

        const Atom* co = stbl.child("stco");
        if (!co) co = stbl.child("co64");
        if (!co) fail("no chunk offsets");
        t.chunk_offset_type = co->type;
        const std::vector<uint8_t> co_body = movie.body(*co);
        const uint32_t chunk_count = be32(&co_body[4]);
        const bool wide = co->type == "co64";
        if (co_body.size() != 8 + uint64_t(chunk_count) * (wide ? 8 : 4)) fail("chunk offset table size");
        std::vector<uint64_t> chunk_offsets(chunk_count);
        for (uint32_t i = 0; i < chunk_count; ++i)
            chunk_offsets[i] = wide ? be64(&co_body[8 + 8 * i]) : be32(&co_body[8 + 4 * i]);

        const std::vector<uint8_t> stsz = movie.body(need(stbl, "stsz"));
        // A nonzero uniform size applies to every sample, and no per-sample sizes are read then.
        const uint32_t uniform_size = be32(&stsz[4]);
        const uint32_t sample_count = be32(&stsz[8]);
        if (uniform_size == 0 && stsz.size() != 12 + uint64_t(sample_count) * 4) fail("sample size table size");
        if (stts_samples != sample_count) fail("time-to-sample and sample-size counts differ");

        const std::vector<uint8_t> stsc = movie.body(need(stbl, "stsc"));
        const uint32_t stsc_entries = be32(&stsc[4]);
        if (stsc.size() != 8 + uint64_t(stsc_entries) * 12) fail("sample-to-chunk table size");
        uint32_t sample = 0;
        for (uint32_t e = 0; e < stsc_entries; ++e) {
            const uint32_t first = be32(&stsc[8 + 12 * e]);
            const uint32_t per_chunk = be32(&stsc[12 + 12 * e]);
            // Chunks are numbered from 1, and an entry holds until the next entry's first chunk,
            // the last one through chunk_count. With 5 chunks, entries (1, 3 samples) and (4, 2
            // samples) give chunks 1 to 3 three samples each and chunks 4 and 5 two, 13 in all.
            const uint32_t last = e + 1 < stsc_entries ? be32(&stsc[8 + 12 * (e + 1)]) - 1 : chunk_count;
            // A next entry starting at chunk 0 wraps `last` to the largest value and fails here as
            // well. first == last + 1 passes as an entry covering no chunks.
            if (first < 1 || last > chunk_count || first > last + 1) fail("sample-to-chunk entry out of range");
            for (uint32_t chunk = first; chunk <= last; ++chunk) {
                // Only the chunk's start is stored; samples lie back to back from there, so each
                // offset is the previous one plus its size.
                uint64_t offset = chunk_offsets[chunk - 1];
                for (uint32_t s = 0; s < per_chunk; ++s, ++sample) {
                    // Must come before the size lookup, which would otherwise index past the end
                    // of "stsz".
                    if (sample >= sample_count) fail("chunks hold more samples than 'stsz' counts");
                    const uint32_t size = uniform_size ? uniform_size : be32(&stsz[12 + 4 * uint64_t(sample)]);
                    t.samples.push_back({offset, size});
                    offset += size;
                }
            }
        }
        if (sample != sample_count) fail("chunks hold fewer samples than 'stsz' counts");
        tracks.push_back(std::move(t));
    }
    return tracks;
}

}  // namespace movtest
