/*
 * Builds the atoms of a MOV file in memory and serialises them into a caller's buffer. A plain
 * atom collects payload bytes through the append calls, while a container holds child atoms and
 * derives its size and bytes from them recursively. Headers are computed at write time from the
 * current content. The write calls take no buffer length, so the caller first asks get_atom_size,
 * provides that many bytes, and changes nothing in between.
 */
#include "atom_writer.h"

#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t largest_32bit_total = 0xFFFFFFFEull;

// The low `Bytes` bytes of v, most significant first or last.
template <size_t Bytes>
std::array<uint8_t, Bytes> big_endian(uint64_t v) {
    std::array<uint8_t, Bytes> b;
    // big_endian<2>(0x1234) shifts by 8, then 0, giving 12 34 in hex; little_endian gives 34 12.
    for (size_t i = 0; i < Bytes; ++i) b[i] = uint8_t(v >> (8 * (Bytes - 1 - i)));
    return b;
}

template <size_t Bytes>
std::array<uint8_t, Bytes> little_endian(uint64_t v) {
    std::array<uint8_t, Bytes> b;
    for (size_t i = 0; i < Bytes; ++i) b[i] = uint8_t(v >> (8 * i));
    return b;
}

template <size_t Bytes>
void append_array(Atom_Writer& atom, const std::array<uint8_t, Bytes>& bytes) {
    atom.append_data(bytes.data(), Bytes);
}

}  // namespace

// Four spaces stand in as the type until set_atom_type is called.
Atom_Writer::Atom_Writer() { std::memcpy(m_type, "    ", 4); }

// Reads exactly four bytes from type, so it needs no terminator but must not be shorter.
Atom_Writer::Atom_Writer(const char* type) { std::memcpy(m_type, type, 4); }

Atom_Writer::~Atom_Writer() = default;

// Returns the size of the whole atom, header included, and reports through is_64bit which header
// form that assumes.
uint64_t Atom_Writer::get_atom_header_size(uint64_t payload_length, bool& is_64bit) {
    // The 32-bit form ends at 0xFFFFFFFE: some readers take 0xFFFFFFFF as a
    // marker, so a total of exactly that already goes to the 64-bit form.
    if (payload_length <= largest_32bit_total - 8) {
        // A payload of 0xFFFFFFF6 gives the largest short total, 0xFFFFFFFE. One byte more takes
        // the 16-byte header and totals 0x100000007.
        is_64bit = false;
        return payload_length + 8;
    }
    is_64bit = true;
    return payload_length + 16;
}

uint64_t Atom_Writer::get_atom_size(bool& is_64bit) const {
    return get_atom_header_size(m_payload.size(), is_64bit);
}

// total and is_64bit must come from the same get_atom_header_size call, or the stored size will
// not match the header length.
uint64_t Atom_Writer::write_header(uint8_t* dst, const char* type, uint64_t total, bool is_64bit) {
    if (!is_64bit) {
        store_u32_be(dst, uint32_t(total));
        std::memcpy(dst + 4, type, 4);
        return 8;
    }
    // A size field of 1 tells readers that the real size follows the type as a 64-bit number.
    store_u32_be(dst, 1);
    std::memcpy(dst + 4, type, 4);
    store_u64_be(dst + 8, total);
    return 16;
}

uint64_t Atom_Writer::write_atom_header(uint8_t* dst) const {
    bool is_64bit = false;
    // For a container this has to reach its own get_atom_size, because the base version counts
    // only m_payload.
    const uint64_t total = get_atom_size(is_64bit);
    return write_header(dst, m_type, total, is_64bit);
}

// Returns the bytes written, which a parent container uses to place the next child.
uint64_t Atom_Writer::write_atom(uint8_t* dst) const {
    const uint64_t header = write_atom_header(dst);
    if (!m_payload.empty()) std::memcpy(dst + header, m_payload.data(), m_payload.size());
    return header + m_payload.size();
}

void Atom_Writer::set_atom_type(const char* type) { std::memcpy(m_type, type, 4); }

void Atom_Writer::set_atom_type(char a, char b, char c, char d) {
    m_type[0] = a; m_type[1] = b; m_type[2] = c; m_type[3] = d;
}

void Atom_Writer::print_atom() const {
    bool is_64bit = false;
    const uint64_t total = get_atom_size(is_64bit);
    // The precision stops printing after four characters, as only four are ever copied into
    // m_type.
    std::printf("ATOM : %.4s. LENGTH : %" PRIu64 "\n", m_type, total);
    std::fflush(stdout);
}

void Atom_Writer::append_data(const void* data, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_payload.insert(m_payload.end(), p, p + count);
}

void Atom_Writer::append_vector(const std::vector<uint8_t>& bytes) {
    m_payload.insert(m_payload.end(), bytes.begin(), bytes.end());
}

void Atom_Writer::append_u8(uint8_t v) { m_payload.push_back(v); }

void Atom_Writer::append_u16_be(uint16_t v) { append_array(*this, big_endian<2>(v)); }
void Atom_Writer::append_u16_le(uint16_t v) { append_array(*this, little_endian<2>(v)); }
void Atom_Writer::append_u32_be(uint32_t v) { append_array(*this, big_endian<4>(v)); }
void Atom_Writer::append_u32_le(uint32_t v) { append_array(*this, little_endian<4>(v)); }
void Atom_Writer::append_u64_be(uint64_t v) { append_array(*this, big_endian<8>(v)); }
// bit_cast keeps the IEEE 754 pattern: 1.0f becomes 0x3F800000 and is stored as 3F 80 00 00, or
// reversed by append_f32_le.
void Atom_Writer::append_f32_be(float v) { append_u32_be(std::bit_cast<uint32_t>(v)); }
void Atom_Writer::append_f32_le(float v) { append_u32_le(std::bit_cast<uint32_t>(v)); }
void Atom_Writer::append_f64_be(double v) { append_u64_be(std::bit_cast<uint64_t>(v)); }
void Atom_Writer::append_f64_le(double v) { append_array(*this, little_endian<8>(std::bit_cast<uint64_t>(v))); }

void Atom_Writer::append_zeros(uint64_t count) { m_payload.insert(m_payload.end(), count, 0); }

void Atom_Writer::append_fourcc(const char* code) { append_data(code, 4); }

Container_Atom_Writer::Container_Atom_Writer(const char* type, int child_indent)
    : Atom_Writer(type), m_child_indent(child_indent) {}

Container_Atom_Writer::~Container_Atom_Writer() = default;

void Container_Atom_Writer::add_child(std::unique_ptr<Atom_Writer> child) {
    m_children.push_back({std::move(child), nullptr});
}

// The raw pointer is taken before the move and stays valid, since the same Child entry owns the
// object. It is what lets print_atom_tree descend; children from add_child print as one line.
void Container_Atom_Writer::add_subtree(std::unique_ptr<Container_Atom_Writer> child) {
    const Container_Atom_Writer* subtree = child.get();
    m_children.push_back({std::move(child), subtree});
}

// Only children count: bytes appended to the container itself are neither measured here nor
// written by write_atom. Children with payloads of 4 and 0 bytes total 12 and 8, so the container
// is 28 bytes.
uint64_t Container_Atom_Writer::get_atom_size(bool& is_64bit) const {
    uint64_t body = 0;
    bool child_64bit = false;
    for (const Child& child : m_children) body += child.atom->get_atom_size(child_64bit);
    return get_atom_header_size(body, is_64bit);
}

uint64_t Container_Atom_Writer::write_atom(uint8_t* dst) const {
    uint64_t written = write_atom_header(dst);
    // Children are written in the order they were added, each starting where the previous one
    // ended.
    for (const Child& child : m_children) written += child.atom->write_atom(dst + written);
    return written;
}

void Container_Atom_Writer::print_atom_tree() const {
    print_atom();
    for (const Child& child : m_children) {
        // Indents are not cumulative: each container prints its own m_child_indent tabs, so a
        // nested one needs a larger value than its parent to appear deeper.
        for (int i = 0; i < m_child_indent; ++i) std::fputc('\t', stdout);
        if (child.subtree)
            child.subtree->print_atom_tree();
        else
            child.atom->print_atom();
    }
}
