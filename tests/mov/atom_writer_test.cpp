// The atom base: its size rule at the 32/64-bit boundary, both header forms,
// the appenders' byte orders, and the debugging prints.
#include <gtest/gtest.h>

#include <functional>

#include "atom_bytes.h"
#include "container_atoms.h"

namespace movtest {
namespace {

// Checks the base writer by itself, from the size calculation and the header to the payload
// appenders and the prints. The header depends on the total that the virtual get_atom_size
// reports, so a small subclass can claim a huge body and show the 64-bit form without holding any
// data. Other tests append to a real atom and compare both its payload and its serialised bytes
// with expected hex, or capture the printed text.
TEST(Atom_Writer_Base, size_rule_switches_to_64_bits_past_0xFFFFFFFE) {
    struct Case {
        uint64_t payload, total;
        bool is_64bit;
    };
    // The total is the payload plus 8 while that is at most 0xFFFFFFFE, otherwise the payload plus
    // 16: 4294967286 + 8 just fits, and 4294967287 + 8 would be 0xFFFFFFFF, so it becomes
    // 4294967303.
    const Case cases[] = {
        {0, 8, false},
        {4294967286ull, 0xFFFFFFFEull, false},
        {4294967287ull, 4294967303ull, true},  // a total of 0xFFFFFFFF already takes 64 bits
        {uint64_t(1) << 40, (uint64_t(1) << 40) + 16, true},
    };
    for (const Case& c : cases) {
        // Starts at the wrong answer, so a call that never sets the flag fails.
        bool is_64bit = !c.is_64bit;
        EXPECT_EQ(Atom_Writer::get_atom_header_size(c.payload, is_64bit), c.total) << c.payload;
        EXPECT_EQ(is_64bit, c.is_64bit) << c.payload;
    }
}

// An atom that claims a body of any size, to see the header it gets.
class Claimed_Size_Atom : public Atom_Writer {
public:
    explicit Claimed_Size_Atom(uint64_t body) : Atom_Writer("big "), m_body(body) {}
    // Applies the base size rule to the claimed length instead of the payload, which stays empty.
    uint64_t get_atom_size(bool& is_64bit) const override { return get_atom_header_size(m_body, is_64bit); }

private:
    uint64_t m_body;
};

TEST(Atom_Writer_Base, header_takes_the_form_of_the_total) {
    struct Case {
        uint64_t body;
        const char* header;
    };
    // In the long form the 32-bit size field holds 1 and the real total follows the type in 64
    // bits: 4294967287 + 16 = 0x100000007.
    const Case cases[] = {
        {0, "00000008 'big '"},
        {4294967286ull, "FFFFFFFE 'big '"},
        {4294967287ull, "00000001 'big ' 00000001 00000007"},
        {0x123456789ull, "00000001 'big ' 00000001 23456799"},
    };
    for (const Case& c : cases) {
        // Room for the longer form: size, type and 64-bit total take 16 bytes. The returned length
        // says how many were written, 8 or 16.
        uint8_t header[16];
        const uint64_t length = Claimed_Size_Atom(c.body).write_atom_header(header);
        EXPECT_EQ(hex(std::vector<uint8_t>(header, header + length)), hex(bytes_of(c.header))) << c.body;
    }
}

TEST(Atom_Writer_Base, appenders_write_the_byte_order_of_their_name) {
    struct Case {
        const char* name;
        std::function<void(Atom_Writer&)> append;
        const char* bytes;
    };
    const std::vector<uint8_t> vec = {1, 2, 3};
    const Case cases[] = {
        {"u8", [](Atom_Writer& a) { a.append_u8(0xAB); }, "AB"},
        {"u16 be", [](Atom_Writer& a) { a.append_u16_be(0x1234); }, "1234"},
        {"u16 le", [](Atom_Writer& a) { a.append_u16_le(0x1234); }, "3412"},
        {"u32 be", [](Atom_Writer& a) { a.append_u32_be(0x12345678); }, "12345678"},
        {"u32 le", [](Atom_Writer& a) { a.append_u32_le(0x12345678); }, "78563412"},
        {"u64 be", [](Atom_Writer& a) { a.append_u64_be(0x0102030405060708ull); }, "0102030405060708"},
        {"f32 be", [](Atom_Writer& a) { a.append_f32_be(1.0f); }, "3F800000"},
        {"f32 le", [](Atom_Writer& a) { a.append_f32_le(1.0f); }, "0000803F"},
        {"f64 be", [](Atom_Writer& a) { a.append_f64_be(1.0); }, "3FF0000000000000"},
        {"f64 le", [](Atom_Writer& a) { a.append_f64_le(-2.5); }, "00000000000004C0"},
        {"data", [](Atom_Writer& a) { a.append_data("xyz", 3); }, "'xyz'"},
        {"vector", [&vec](Atom_Writer& a) { a.append_vector(vec); }, "010203"},
        {"in sequence", [](Atom_Writer& a) { a.append_u8(1); a.append_u16_be(2); a.append_u32_le(3); }, "01 0002 03000000"},
    };
    for (const Case& c : cases) {
        // A fresh atom for each row, since appended bytes accumulate.
        Atom_Writer atom("test");
        c.append(atom);
        EXPECT_EQ(hex(atom.payload()), hex(bytes_of(c.bytes))) << c.name;
        // The expected size field is built with only its last byte set, which holds for totals
        // below 256; "in sequence" has 7 payload bytes, giving 0x0F.
        EXPECT_EQ(hex(serialise(atom)), hex(bytes_of(hex(std::vector<uint8_t>{0, 0, 0, uint8_t(8 + atom.payload().size())}) +
                                                      " 'test' " + c.bytes)))
            << c.name;
    }
}

// Both overloads, string and four characters, are called after data was appended; size and payload
// must survive.
TEST(Atom_Writer_Base, set_atom_type_changes_only_the_type) {
    Atom_Writer atom("abcd");
    atom.append_u32_be(7);
    atom.set_atom_type("wxyz");
    EXPECT_EQ(hex(serialise(atom)), hex(bytes_of("0000000C 'wxyz' 00000007")));
    atom.set_atom_type('q', 'r', 's', 't');
    EXPECT_EQ(hex(serialise(atom)), hex(bytes_of("0000000C 'qrst' 00000007")));
}

TEST(Atom_Writer_Base, print_atom_names_type_and_total) {
    testing::internal::CaptureStdout();
    Atom_Writer().print_atom();
    Atom_Writer atom("mdat");
    atom.append_zeros(4);
    atom.print_atom();
    // A default-constructed atom has four spaces as its type and only its 8-byte header.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ATOM :     . LENGTH : 8\nATOM : mdat. LENGTH : 12\n");
}

TEST(Atom_Writer_Base, tree_print_indents_by_depth) {
    const TRAK_TC_Writer track(2, 0, 250, Mov_Frame_Rate{25, 1}, 1000, false);
    testing::internal::CaptureStdout();
    track.print_atom_tree();
    // The same text closes the movie's tree print, so a change to the timecode track's layout
    // shows up in both tests.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), timecode_track_tree);
}

}  // namespace
}  // namespace movtest
