// Base of every QuickTime atom the movie writer builds in memory: a
// four-character type and a payload, serialised behind an 8-byte header or,
// when the atom is too large for a 32-bit size, a 16-byte one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Atom_Writer {
public:
    // Type "    " (four spaces), empty payload.
    Atom_Writer();
    // Type from the first four characters of `type` (no terminator needed).
    explicit Atom_Writer(const char* type);
    Atom_Writer(const Atom_Writer&) = default;
    Atom_Writer& operator=(const Atom_Writer&) = default;
    Atom_Writer(Atom_Writer&&) = default;
    Atom_Writer& operator=(Atom_Writer&&) = default;
    virtual ~Atom_Writer();

    // Total serialised size, header included; `is_64bit` tells which header
    // form it takes.
    virtual uint64_t get_atom_size(bool& is_64bit) const;
    // Serialises the atom at `dst`, which holds at least get_atom_size()
    // bytes, and returns the number of bytes written.
    virtual uint64_t write_atom(uint8_t* dst) const;

    // Total size of an atom with `payload_length` body bytes: body + 8 up to
    // 0xFFFFFFFE, else body + 16 with the 64-bit header.
    static uint64_t get_atom_header_size(uint64_t payload_length, bool& is_64bit);
    // Writes only the header for the atom's current total; returns 8 or 16.
    uint64_t write_atom_header(uint8_t* dst) const;

    void set_atom_type(const char* type);
    void set_atom_type(char a, char b, char c, char d);
    const char* atom_type() const { return m_type; }

    // Debugging aid: "ATOM : <type>. LENGTH : <total>" on standard output.
    void print_atom() const;

    // Payload appenders. Byte order is always explicit.
    void append_data(const void* data, uint64_t count);
    void append_vector(const std::vector<uint8_t>& bytes);
    void append_u8(uint8_t v);
    void append_u16_be(uint16_t v);
    void append_u16_le(uint16_t v);
    void append_u32_be(uint32_t v);
    void append_u32_le(uint32_t v);
    void append_u64_be(uint64_t v);
    void append_f32_be(float v);
    void append_f32_le(float v);
    void append_f64_be(double v);
    void append_f64_le(double v);
    void append_zeros(uint64_t count);
    // Four characters of a type or code, unchanged.
    void append_fourcc(const char* code);
    void reserve_payload(uint64_t count) { m_payload.reserve(m_payload.size() + count); }

    const std::vector<uint8_t>& payload() const { return m_payload; }

protected:
    // Header of the given form at `dst`; returns its length.
    static uint64_t write_header(uint8_t* dst, const char* type, uint64_t total, bool is_64bit);

private:
    char m_type[4];
    std::vector<uint8_t> m_payload;
};

// An atom whose body is its children, in the order they were added: its size
// and bytes follow from theirs, and its tree print lists them one level in.
class Container_Atom_Writer : public Atom_Writer {
public:
    Container_Atom_Writer(const Container_Atom_Writer&) = delete;
    Container_Atom_Writer& operator=(const Container_Atom_Writer&) = delete;
    ~Container_Atom_Writer() override;

    // The size rule applied to the sum of the children's sizes (their own
    // 64-bit flags do not matter).
    uint64_t get_atom_size(bool& is_64bit) const override;
    // Header, then every child right behind the bytes written so far.
    uint64_t write_atom(uint8_t* dst) const override;
    // Own line, then each child behind `child_indent` tabs: its own line, or
    // its whole tree when it was added as a subtree.
    void print_atom_tree() const;

protected:
    Container_Atom_Writer(const char* type, int child_indent);

    void add_child(std::unique_ptr<Atom_Writer> child);
    void add_subtree(std::unique_ptr<Container_Atom_Writer> child);
    bool has_children() const { return !m_children.empty(); }

private:
    struct Child {
        std::unique_ptr<Atom_Writer> atom;
        const Container_Atom_Writer* subtree;  // the same atom when its tree is printed, else null
    };
    std::vector<Child> m_children;
    int m_child_indent;
};

// Big-endian stores shared by the writers that patch or build raw bytes.
inline void store_u32_be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void store_u64_be(uint8_t* p, uint64_t v) {
    store_u32_be(p, uint32_t(v >> 32));
    store_u32_be(p + 4, uint32_t(v));
}
