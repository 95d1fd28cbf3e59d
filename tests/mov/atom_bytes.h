// Small helpers for byte-exact atom tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "atom_writer.h"

namespace movtest {

// Bytes from a compact text: hex pairs, 'ASCII text' between single quotes,
// zN for N zero bytes; spaces are ignored.
std::vector<uint8_t> bytes_of(const std::string& text);
// The atom serialised whole; also checks that write_atom wrote exactly
// get_atom_size bytes.
std::vector<uint8_t> serialise(const Atom_Writer& atom);
std::string hex(const std::vector<uint8_t>& bytes);

// The tree print of a timecode track at 25 frames per second; its sizes do
// not depend on the frame count.
extern const std::string timecode_track_tree;

}  // namespace movtest
