// A stand-in for snappy's compressor that fails on one chosen input and
// passes everything else to the library. Linked into a test executable, it
// also takes the place of the library's compressor in the plug-in the stand-in
// host loads (the executable exports it), so that a frame's worker fails as a
// compression fault would make it.
#pragma once

#include <cstdint>
#include <vector>

// Every later compression of exactly these bytes fails; set it only while no
// worker runs (before an export or a push, after the joins).
void fail_compression_of(std::vector<uint8_t> input);
// Compression works again for every input.
void end_compression_failures();
