/*
 * Builds Hap frames from compressed textures and turns stored frames back into textures, with a
 * HAP_Frame record as the shared state around the stateless codec. To encode, an init call must
 * first give the record its codec, texture count and output room; encoding then fills that room
 * and sets used_length. To read, the bytes are attached or loaded and the header is parsed at
 * once, which fills the codec and counts that decoding checks. The owns_data flag decides whether
 * a replaced block is deleted or merely dropped. Failures surface as exceptions.
 */
#include "hap_frame.h"

#include <cinttypes>
#include <stdexcept>
#include <string>

#include "dispatch/dispatch.h"

namespace {

// One row per codec: what its textures are called on the DXT side and in the Hap header. Only the
// first count entries of each array mean anything, so the 0 in a one-texture row is filler. Row 3
// (HAPQA) has count 2: DXT5 data tagged YCoCg, then RGTC1.
struct Codec_Textures {
    uint8_t count;
    uint32_t dxt_codec[2];
    uint32_t format[2];
};

// Indexed by HAP_Codec.
constexpr Codec_Textures codec_textures[6] = {
    {1, {DXT_Codec_DXT1, 0}, {Hap_Texture_Format_DXT1, 0}},
    {1, {DXT_Codec_DXT5, 0}, {Hap_Texture_Format_DXT5, 0}},
    {1, {DXT_Codec_DXT5, 0}, {Hap_Texture_Format_YCoCg_DXT5, 0}},
    {2, {DXT_Codec_DXT5, DXT_Codec_RGTC1}, {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1}},
    {1, {DXT_Codec_RGTC1, 0}, {Hap_Texture_Format_RGTC1, 0}},
    {1, {DXT_Codec_BC7, 0}, {Hap_Texture_Format_BC7, 0}},
};

// Because this throws, code after a checked call can rely on the values that call returned.
void check(HapResult result) {
    if (result != HapResult_No_Error) throw std::runtime_error(hap_result_to_string(result));
}

// The codec reads frames through a 32-bit length.
uint32_t frame_length(const HAP_Frame* frame) {
    // Clamps instead of truncating: a data_size of 0x100000010 would be cut to 16 by a plain cast,
    // but is passed on as 0xFFFFFFFF.
    return frame->data_size > UINT32_MAX ? UINT32_MAX : uint32_t(frame->data_size);
}

// Makes the record ready for a new data pointer. Callers that attach a view never set owns_data
// themselves; they rely on it being false after this call. A view's pointer is left as it is,
// since every caller overwrites it.
void release_owned(HAP_Frame* frame) {
    if (frame->owns_data) {
        delete[] frame->data;
        frame->data = nullptr;
        frame->owns_data = false;
    }
}

// Shared body of the serial and parallel decoders, which differ only in the scheduler. The null
// argument is the scheduler context, which both schedulers ignore.
void decode_texture(const HAP_Frame* frame, DXT_Frame* target, uint32_t texture_index,
                    Hap_Chunk_Scheduler scheduler) {
    // texture_count comes from the record, so the header must have been parsed, or the frame
    // initialised and encoded, before this test means anything.
    if (texture_index >= frame->texture_count) {
        std::printf("Texture count : %u. NumTexture : %u\n", unsigned(frame->texture_count), texture_index);
        std::fflush(stdout);
        throw std::runtime_error("Invalid texture count");
    }
    uint64_t decoded = 0;
    uint32_t format = 0;
    check(hap_decode_texture(frame->data, frame_length(frame), texture_index, scheduler, nullptr, target->data,
                             target->length, &decoded, &format));
    // target->length is both the room offered and the exact size expected. A texture that decodes
    // to fewer bytes throws here, after target->data has already been written.
    if (decoded != target->length) throw std::runtime_error("Nb bytes decode != nb bytes dxt");
}

}  // namespace

// Resets the fields without deleting anything, so an owned block has to go through free_hap_frame
// first or its pointer is lost.
void clear_hap_frame(HAP_Frame* frame) { *frame = HAP_Frame{}; }

// May be called repeatedly, as the null data pointer ends the second call early. Sizes, counts and
// codec keep their old values.
void free_hap_frame(HAP_Frame* frame) {
    if (!frame || !frame->data) return;
    if (frame->owns_data) delete[] frame->data;
    frame->data = nullptr;
    frame->owns_data = false;
}

// Gives the worst case for the whole frame, with the same chunk count for each texture. Arguments
// that hap_max_encoded_size rejects yield 0, not an exception.
uint32_t get_hap_frame_max_size(uint32_t width, uint32_t height, uint32_t codec, uint32_t chunk_count) {
    if (codec >= 6) throw std::runtime_error("Unknown codec");
    const Codec_Textures& t = codec_textures[codec];
    uint64_t lengths[2] = {0, 0};
    const uint32_t chunk_counts[2] = {chunk_count, chunk_count};
    for (int i = 0; i < t.count; ++i) lengths[i] = get_dxt_frame_data_size(width, height, t.dxt_codec[i]);
    const uint64_t size = hap_max_encoded_size(t.count, lengths, t.format, chunk_counts);
    // Also catches the saturated UINT64_MAX, so an overflowing size is never narrowed to a small
    // one.
    if (size > UINT32_MAX) throw std::runtime_error("Data size hap frame > UINT32_MAX");
    return uint32_t(size);
}

void init_hap_frame(HAP_Frame* frame, uint32_t width, uint32_t height, uint32_t codec, uint32_t chunk_count) {
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    frame->texture_count = codec == HAP_Codec_HAPQA ? 2 : 1;
    // May throw for an unknown codec or an oversized frame. The old data and its ownership then
    // survive, but width, height, codec and texture_count already hold the new values.
    const uint32_t size = get_hap_frame_max_size(width, height, codec, chunk_count);
    uint8_t* data = new uint8_t[size];  // before releasing: a failure keeps the old block
    release_owned(frame);
    frame->data = data;
    frame->owns_data = true;
    frame->data_size = size;
    frame->used_length = 0;
    frame->chunk_count_1 = frame->chunk_count_2 = chunk_count;
}

// Makes the frame a view that encodes straight into the buffer's memory, which must stay in place
// while the frame is used. Neither the codec nor the room is checked here; encode_hap_frame
// rejects an unknown codec and passes the room to the codec as its output limit.
void init_hap_frame_from_buffer_obj(HAP_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                                    uint32_t codec, uint32_t chunk_count) {
    release_owned(frame);
    frame->width = width;
    frame->height = height;
    frame->codec = codec;
    frame->texture_count = codec == HAP_Codec_HAPQA ? 2 : 1;
    frame->data = buffer->data;
    frame->data_size = buffer->used;
    frame->used_length = 0;
    frame->chunk_count_1 = frame->chunk_count_2 = chunk_count;
}

// Needs an initialised frame, since codec, texture count and output room come from the record. The
// chunk_count given here is not stored, so pass the one used at init to keep chunk_count_1 and
// chunk_count_2 true.
void encode_hap_frame(HAP_Frame* frame, const uint8_t* texture_1, const uint8_t* texture_2, uint32_t length_1,
                      uint32_t length_2, uint32_t chunk_count, uint32_t compressor) {
    if (frame->codec >= 6) throw std::runtime_error("Unknown codec");
    const Codec_Textures& t = codec_textures[frame->codec];
    if (frame->codec == HAP_Codec_HAPQA && !texture_2) throw std::runtime_error("HAPQA : Dxt Buffer 2 == NULL");
    const uint8_t* textures[2] = {texture_1, texture_2};
    const uint64_t lengths[2] = {length_1, length_2};
    const uint32_t compressors[2] = {compressor, compressor};
    const uint32_t chunk_counts[2] = {chunk_count, chunk_count};
    uint64_t used = 0;
    const HapResult result = hap_encode_frame(frame->texture_count, textures, lengths, t.format, compressors,
                                              chunk_counts, frame->data, frame->data_size, &used);
    // Zeroed on failure so that the length of an earlier encoding is not taken for this one.
    frame->used_length = result == HapResult_No_Error ? used : 0;
    if (result != HapResult_No_Error) {
        std::printf("ERROR : %s\n", hap_result_to_string(result));
        std::fflush(stdout);
        throw std::runtime_error(hap_result_to_string(result));
    }
}

void encode_hap_frame_from_dxt_frames(HAP_Frame* frame, const DXT_Frame* texture_1, const DXT_Frame* texture_2,
                                      uint32_t chunk_count, uint32_t compressor) {
    // The codec takes 32-bit lengths; a longer texture is refused rather than cut.
    for (const DXT_Frame* t : {texture_1, texture_2})
        if (t && t->length > UINT32_MAX)
            throw std::runtime_error("Dxt frame length > UINT32_MAX : " + std::to_string(t->length));
    // A null frame becomes a null pointer with length 0, which leaves it to encode_hap_frame to
    // refuse a missing second texture for HAPQA.
    encode_hap_frame(frame, texture_1 ? texture_1->data : nullptr, texture_2 ? texture_2->data : nullptr,
                     texture_1 ? uint32_t(texture_1->length) : 0, texture_2 ? uint32_t(texture_2->length) : 0,
                     chunk_count, compressor);
}

// Works out the codec from the texture formats. Fields are stored as they are read, so a throw can
// leave the record partly updated. With a single texture, chunk_count_2 keeps its previous value.
void parse_hap_frame_header(HAP_Frame* frame) {
    const uint32_t length = frame_length(frame);
    uint32_t count = 0, chunks = 0;
    check(hap_count_textures(frame->data, length, &count));
    check(hap_read_chunk_count(frame->data, length, 0, &chunks));
    frame->chunk_count_1 = chunks;
    // Clamped because the field is 8 bits wide: a count of 256 would wrap to 0, but is stored as
    // 255. The tests below use the full count.
    frame->texture_count = uint8_t(count > 255 ? 255 : count);
    // Two textures are accepted only as the HAPQA pair and only in this order, matching row 3 of
    // codec_textures.
    if (count == 2) {
        uint32_t format = 0;
        check(hap_read_texture_format(frame->data, length, 0, &format));
        if (format != Hap_Texture_Format_YCoCg_DXT5) throw std::runtime_error("First tex (of two) not YcoCg DXT5");
        check(hap_read_texture_format(frame->data, length, 1, &format));
        if (format != Hap_Texture_Format_RGTC1) throw std::runtime_error("Second tex (of two) not RGTC1");
        check(hap_read_chunk_count(frame->data, length, 1, &chunks));
        frame->chunk_count_2 = chunks;
        frame->codec = HAP_Codec_HAPQA;
        return;
    }
    if (count != 1) throw std::runtime_error("Invalid texture count");
    uint32_t format = 0;
    check(hap_read_texture_format(frame->data, length, 0, &format));
    // Inverse of the one-texture rows of codec_textures. HAPA and HAPQ both hold DXT5 data, so
    // only the Hap format tells them apart.
    switch (format) {
    case Hap_Texture_Format_DXT1: frame->codec = HAP_Codec_HAP; break;
    case Hap_Texture_Format_DXT5: frame->codec = HAP_Codec_HAPA; break;
    case Hap_Texture_Format_YCoCg_DXT5: frame->codec = HAP_Codec_HAPQ; break;
    case Hap_Texture_Format_RGTC1: frame->codec = HAP_Codec_HAPAlphaOnly; break;
    case Hap_Texture_Format_BC7: frame->codec = HAP_Codec_HAPBC7; break;
    default: throw std::runtime_error("Hap Frame format unknown");
    }
}

// Attaches caller memory as a view, which must outlive the frame's use of it. Do not pass the
// frame's own owned block: it is deleted before the pointer is stored.
void set_hap_frame_from_memory(HAP_Frame* frame, uint32_t width, uint32_t height, uint8_t* data, uint32_t size) {
    release_owned(frame);
    frame->width = width;
    frame->height = height;
    frame->data = data;
    frame->data_size = frame->used_length = size;
    parse_hap_frame_header(frame);
}

void set_hap_frame_from_buffer(HAP_Frame* frame, uint32_t width, uint32_t height, Buffer_Obj* buffer) {
    set_hap_frame_from_memory(frame, width, height, buffer->data, buffer->used);
}

void read_hap_frame_from_file(HAP_Frame* frame, uint32_t width, uint32_t height, FILE* file, uint64_t offset,
                              uint32_t size) {
    if (!file) throw std::runtime_error("read_hap_frame_from_file : file == NULL");
    frame->width = width;
    frame->height = height;
    // Allocated before the old block is released, so a failed allocation leaves the previous data
    // in place.
    uint8_t* data = new uint8_t[size];
    release_owned(frame);  // a record read again must not leak its previous frame
    frame->data = data;
    // Ownership is recorded before the seek and read, so if either throws, free_hap_frame still
    // releases the block.
    frame->owns_data = true;
    frame->data_size = frame->used_length = size;

    // fseeko takes a signed offset, and a larger value could turn negative in the cast.
    if (offset >= uint64_t(INT64_MAX))
        throw std::runtime_error("Seek from start error (offset > LONG_MAX) : " + std::to_string(offset) +
                                 ". LONG_MAX : " + std::to_string(INT64_MAX) + ". ");
    const int seek = fseeko(file, off_t(offset), SEEK_SET);
    if (seek != 0)
        throw std::runtime_error("Seek from start error (return != 0) : " + std::to_string(seek) +
                                 ". Offset from start : " + std::to_string(offset) + ". ");
    // With an element size of 1 the return value counts bytes, so a file that ends early shows up
    // as read < size.
    const size_t read = std::fread(data, 1, size, file);
    if (read < size) {
        std::printf("Nb bytes read request : %u. Nb bytes read : %zu\n", size, read);
        std::fflush(stdout);
        throw std::runtime_error("Erreur lecture fichier");
    }
    parse_hap_frame_header(frame);
}

void decode_hap_frame_texture(const HAP_Frame* frame, DXT_Frame* target, uint32_t texture_index) {
    decode_texture(frame, target, texture_index, decode_chunks_serial);
}

void decode_hap_frame_texture_parallel(const HAP_Frame* frame, DXT_Frame* target, uint32_t texture_index) {
    decode_texture(frame, target, texture_index, decode_chunks_parallel);
}

void decode_chunks_serial(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    for (uint32_t i = 0; i < count; ++i) work(records, i);
}

// The job can live on this stack frame because dispatch_apply_f returns only after every iteration
// has finished, which is also what the scheduler contract demands.
void decode_chunks_parallel(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void*) {
    struct Job {
        Hap_Chunk_Work work;
        Hap_Chunk_Record* records;
    } job{work, records};
    dispatch_apply_f(count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &job,
                     [](void* context, size_t i) {
                         const Job* j = static_cast<const Job*>(context);
                         // i stays below count, a 32-bit value, so the cast loses nothing.
                         j->work(j->records, uint32_t(i));
                     });
}

void print_hap_frame(const HAP_Frame* frame) {
    static const char* const names[6] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAPAlphaOnly", "HAPBC7"};
    std::string line = "Hap Frame. Resolution : " + std::to_string(frame->width) + " x " +
                       std::to_string(frame->height) + " ; Codec : " +
                       (frame->codec < 6 ? names[frame->codec] : "Codec invalide") +
                       " ; Chunk count : " + std::to_string(frame->chunk_count_1);
    // A cleared record has texture_count 0 and therefore prints both chunk counts.
    if (frame->texture_count != 1) line += " ; " + std::to_string(frame->chunk_count_2);
    line += " ; Data size : " + std::to_string(frame->data_size) +
            " ; Length used data : " + std::to_string(frame->used_length) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Codec 4 is spelled with a space here but without one in print_hap_frame, so the two texts do not
// compare equal.
const char* get_hap_codec_name(uint32_t codec) {
    static const char* const names[6] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAPAlpha Only", "HAPBC7"};
    return codec < 6 ? names[codec] : "Unknown";
}

// Returns a string literal for any value, never null, so the result can go straight into an
// exception and needs no freeing.
const char* hap_result_to_string(int32_t result) {
    switch (result) {
    case HapResult_No_Error: return "HapResult_No_Error";
    case HapResult_Bad_Arguments: return "HapResult_Bad_Arguments";
    case HapResult_Buffer_Too_Small: return "HapResult_Buffer_Too_Small";
    case HapResult_Bad_Frame: return "HapResult_Bad_Frame";
    case HapResult_Internal_Error: return "HapResult_Internal_Error";
    default: return "HapResult : Error unknown";
    }
}

// For one-texture codecs *texture_2 is left untouched. HAPQ writes DXT5 to texture_1 alone; HAPQA
// also writes RGTC1 to texture_2. The checks come first, so nothing is written when this throws.
void get_hap_codec_dxt_codecs(uint32_t codec, uint32_t* texture_1, uint32_t* texture_2) {
    if (codec >= 6) throw std::runtime_error("Invalid codec");
    const Codec_Textures& t = codec_textures[codec];
    if (t.count == 2 && !texture_2) throw std::runtime_error("Hapqa : sec text == NULL");
    if (texture_1) *texture_1 = t.dxt_codec[0];
    if (t.count == 2) *texture_2 = t.dxt_codec[1];
}
