/*
 * Builds expected bytes from readable text, gets actual bytes from an atom, and renders either as
 * hex so that a test compares two strings. An atom is asked for its size first, then writes into a
 * buffer longer than that, and both its returned count and the extra tail are checked before the
 * tail is cut off. The tree text at the end is a separate expectation for printed sizes.
 */
#include "atom_bytes.h"

#include <stdexcept>

namespace movtest {

std::vector<uint8_t> bytes_of(const std::string& text) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument(std::string("bad hex digit ") + c);
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + long(i) + 1, text.begin() + long(end));
            i = end + 1;
        } else if (c == 'z') {
            // The count takes every digit that follows, so a space must part it from hex: "z12
            // 00000100" is 12 zeros and four bytes, while "z1200000100" would be one huge count.
            size_t j = i + 1;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            out.insert(out.end(), std::stoul(text.substr(i + 1, j - i - 1)), 0);
            i = j;
        } else {
            out.push_back(uint8_t(nibble(c) << 4 | nibble(text[i + 1])));
            i += 2;
        }
    }
    return out;
}

std::vector<uint8_t> serialise(const Atom_Writer& atom) {
    bool is_64bit = false;
    const uint64_t size = atom.get_atom_size(is_64bit);
    std::vector<uint8_t> bytes(size + 16, 0xEE);  // a guard tail that must stay untouched
    const uint64_t written = atom.write_atom(bytes.data());
    if (written != size) throw std::runtime_error("write_atom wrote a size other than get_atom_size");
    // The returned count alone can't show stray writes, so the tail is compared separately.
    for (uint64_t i = size; i < bytes.size(); ++i)
        if (bytes[i] != 0xEE) throw std::runtime_error("write_atom wrote past its size");
    bytes.resize(size);
    return bytes;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A parent's length is 8 header bytes plus its children: trak is 8 + 92 + 36 + 435 = 571.
const std::string timecode_track_tree =
    "ATOM : trak. LENGTH : 571\n"
    "\tATOM : tkhd. LENGTH : 92\n"
    "\tATOM : edts. LENGTH : 36\n"
    "\tATOM : mdia. LENGTH : 435\n"
    "\t\tATOM : mdhd. LENGTH : 32\n"
    "\t\tATOM : hdlr. LENGTH : 59\n"
    "\t\tATOM : minf. LENGTH : 336\n"
    "\t\t\tATOM : gmhd. LENGTH : 79\n"
    "\t\t\tATOM : hdlr. LENGTH : 59\n"
    "\t\t\tATOM : dinf. LENGTH : 36\n"
    "\t\t\tATOM : stbl. LENGTH : 154\n"
    "\t\t\t\tATOM : stsd. LENGTH : 50\n"
    "\t\t\t\tATOM : stts. LENGTH : 24\n"
    "\t\t\t\tATOM : stsc. LENGTH : 28\n"
    "\t\t\t\tATOM : stsz. LENGTH : 24\n"
    "\t\t\t\tATOM : stco. LENGTH : 20\n";

}  // namespace movtest
