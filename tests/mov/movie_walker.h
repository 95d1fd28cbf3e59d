// A QuickTime reader of the tests' own, independent of the writer: walks the
// atom tree of a file (checking that every container is exactly filled by its
// children), and expands each track's sample tables into the file ranges of
// its samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace movtest {

uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);
uint64_t be64(const uint8_t* p);
std::string fourcc(const uint8_t* p);

struct Atom {
    std::string type;
    uint64_t offset = 0;       // of the header
    uint64_t size = 0;         // header included
    uint32_t header_size = 0;  // 8, or 16 for the 64-bit form
    std::vector<Atom> children;

    uint64_t body_offset() const { return offset + header_size; }
    uint64_t body_size() const { return size - header_size; }
    // First direct child of that type, or null.
    const Atom* child(const std::string& t) const;
    std::vector<const Atom*> children_of_type(const std::string& t) const;
    std::vector<std::string> child_types() const;
};

class Movie_File {
public:
    // Walks the whole file; throws std::runtime_error naming the first
    // structural fault found (an atom overrunning its parent, a container
    // left with stray bytes, a top level that does not end at the file end).
    explicit Movie_File(const std::string& path);
    // The same over bytes in memory (an atom serialised on its own).
    explicit Movie_File(const std::vector<uint8_t>& bytes);
    ~Movie_File();
    Movie_File(const Movie_File&) = delete;
    Movie_File& operator=(const Movie_File&) = delete;

    std::vector<uint8_t> read(uint64_t offset, uint64_t size) const;
    std::vector<uint8_t> body(const Atom& atom) const { return read(atom.body_offset(), atom.body_size()); }
    const std::vector<Atom>& top() const { return m_top; }
    const Atom& moov() const;
    uint64_t file_size() const { return m_size; }

private:
    std::vector<Atom> walk(uint64_t begin, uint64_t end, const std::string& parent) const;

    std::vector<uint8_t> m_bytes;
    FILE* m_file = nullptr;
    uint64_t m_size = 0;
    std::vector<Atom> m_top;
};

struct Sample {
    uint64_t offset;
    uint32_t size;
};

struct Track {
    uint32_t id = 0;
    uint32_t tkhd_duration = 0;
    uint16_t tkhd_volume = 0;
    uint32_t tkhd_width = 0, tkhd_height = 0;  // 16.16
    std::string handler;                       // media handler subtype: "vide", "soun", "tmcd"
    std::vector<uint32_t> timecode_references; // ids in "tref"/"tmcd"
    uint32_t media_time_scale = 0;
    uint32_t media_duration = 0;
    uint32_t edit_duration = 0;
    std::string sample_entry_type;
    std::vector<uint8_t> sample_entry;  // the entry's body, behind its 8-byte header
    uint64_t stts_total_duration = 0;
    std::string chunk_offset_type;  // "stco" or "co64"
    std::vector<Sample> samples;    // in decoding order
    const Atom* trak = nullptr;
};

// Every track of the movie, in file order, with its sample tables expanded.
// Throws std::runtime_error when the tables contradict one another.
std::vector<Track> read_tracks(const Movie_File& movie);

}  // namespace movtest
