// Writes a few small Hap frames of every form into a folder, as fuzzing seeds.
#include <snappy-c.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hap_codec.h"
#include "hap_frame_builder.h"

namespace {

// Bytes in one run of step share a base value and differ only by the cycle 0, 1, 2, so long runs
// repeat and compress well. With step 1 the values go 0, 38, 76, 111, wrapping at 256. The step
// must not be 0, as it divides.
std::vector<uint8_t> texture(size_t n, unsigned step) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i / step) * 37 + (i % 3));
    return v;
}

// Keeps only the frame's bytes; main takes an empty result as a failed encode.
std::vector<uint8_t> encode(const std::vector<std::vector<uint8_t>>& textures, const std::vector<uint32_t>& formats,
                            uint32_t compressor, uint32_t chunks) {
    return encode_hap_frame(textures, formats, compressor, chunks).bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Seed {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Texture lengths are whole blocks and divide evenly by the chunk count: 448 bytes of DXT5 are
    // 28 blocks of 16, or 7 chunks of 64. In a pair both textures have the same number of blocks,
    // as 448 / 16 and 224 / 8 are both 28.
    std::vector<Seed> seeds = {
        {"stored_dxt1", encode({texture(16, 1)}, {Hap_Texture_Format_DXT1}, 0, 1)},
        {"chunked_dxt5", encode({texture(448, 24)}, {Hap_Texture_Format_DXT5}, 1, 7)},
        {"chunked_bc7", encode({texture(256, 40)}, {Hap_Texture_Format_BC7}, 1, 2)},
        {"two_textures", encode({texture(448, 24), texture(224, 24)},
                                {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1}, 1, 4)},
        {"two_stored", encode({texture(32, 1), texture(16, 1)},
                              {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1}, 0, 1)},
    };
    // Forms the writer never emits: a long header, a whole-texture snappy
    // stream, and chunks placed through an offset table.
    std::vector<uint8_t> long_form = {0, 0, 0, 0xA1, 16, 0, 0, 0};
    const std::vector<uint8_t> t16 = texture(16, 1);
    // Zeros in the three short length bytes mean that the length follows the type byte in four
    // little-endian bytes. It says 16, so exactly 16 bytes must follow.
    long_form.insert(long_form.end(), t16.begin(), t16.end());
    seeds.push_back({"long_header", long_form});

    const std::vector<uint8_t> t128 = texture(128, 16);
    std::vector<uint8_t> packed(snappy_max_compressed_length(t128.size()));
    // Holds the capacity going in and the compressed length coming out, to which packed is then
    // cut, so the header counts no spare bytes.
    size_t packed_size = packed.size();
    snappy_compress(reinterpret_cast<const char*>(t128.data()), t128.size(), reinterpret_cast<char*>(packed.data()),
                    &packed_size);
    packed.resize(packed_size);
    std::vector<uint8_t> whole;
    put_header(whole, 0xBE, uint32_t(packed.size()));
    whole.insert(whole.end(), packed.begin(), packed.end());
    seeds.push_back({"whole_snappy", whole});

    // Two stored chunks of 8 bytes, the second placed first.
    std::vector<uint8_t> container;
    put_header(container, 0x02, 2);
    container.insert(container.end(), {0x0A, 0x0A});
    put_header(container, 0x03, 8);
    container.insert(container.end(), {8, 0, 0, 0, 8, 0, 0, 0});
    put_header(container, 0x04, 8);
    // Little-endian offsets 8 and 0, counted from the start of the chunk data: the first chunk is
    // read from byte 8, the second from byte 0. The two inserts from chunks below must keep to
    // this order.
    container.insert(container.end(), {8, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> payload;
    put_header(payload, 0x01, uint32_t(container.size()));
    payload.insert(payload.end(), container.begin(), container.end());
    const std::vector<uint8_t> chunks = texture(16, 2);
    payload.insert(payload.end(), chunks.begin() + 8, chunks.end());
    payload.insert(payload.end(), chunks.begin(), chunks.begin() + 8);
    std::vector<uint8_t> offsets;
    // Sections are built from the inside out because each header needs the finished length of its
    // contents; this one covers the tables and the chunk data.
    put_header(offsets, 0xCB, uint32_t(payload.size()));
    offsets.insert(offsets.end(), payload.begin(), payload.end());
    seeds.push_back({"offset_table", offsets});

    for (const Seed& s : seeds) {
        if (s.bytes.empty()) {
            std::fprintf(stderr, "seed %s failed to encode\n", s.name);
            return 1;
        }
        const std::string path = folder + "/" + s.name + ".hap";
        FILE* f = std::fopen(path.c_str(), "wb");
        // fclose is checked too, since buffered bytes may fail to reach the disk only then. A
        // failure stops the run, but seeds already written stay in the folder.
        if (!f || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
