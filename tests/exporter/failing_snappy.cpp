/*
 * Defines snappy_compress over the library's own: a call is compared with the stored bytes, then
 * refused or forwarded unchanged.
 */
#include "failing_snappy.h"

#include <dlfcn.h>
#include <snappy-c.h>

#include <cstring>
#include <utility>

namespace {

// Read without a lock by every compressing thread.
std::vector<uint8_t> poisoned;

using Compress_Fn = snappy_status (*)(const char*, size_t, char*, size_t*);

Compress_Fn library_compress() {
    // RTLD_NEXT skips this file's own definition, which would otherwise call itself endlessly.
    static const Compress_Fn next = reinterpret_cast<Compress_Fn>(dlsym(RTLD_NEXT, "snappy_compress"));
    return next;
}

}  // namespace

void fail_compression_of(std::vector<uint8_t> input) { poisoned = std::move(input); }

void end_compression_failures() { poisoned.clear(); }

extern "C" snappy_status snappy_compress(const char* input, size_t input_length, char* compressed,
                                         size_t* compressed_length) {
    // Empty means off, so zero-length input is always forwarded; equal lengths keep memcmp within
    // both buffers.
    if (!poisoned.empty() && input_length == poisoned.size() && std::memcmp(input, poisoned.data(), input_length) == 0)
        return SNAPPY_BUFFER_TOO_SMALL;
    const Compress_Fn next = library_compress();
    if (!next) return SNAPPY_INVALID_INPUT;
    return next(input, input_length, compressed, compressed_length);
}
