/*
 * Reads single Hap frames, decodes their textures into buffers the caller provides, and then
 * either reports on them or writes a new frame. The three checking functions share one path: parse
 * the headers, compare or select by codec, describe the texture buffer with the matching block
 * kind, decode, inspect. The rewriting function hands its parameters to Frame_Modification, which
 * passes texture blocks through decoding, cropping, canonicalising and conversion before encoding
 * them into the target. Exceptions from these stages are turned into a status word and a French
 * text at the outer functions, apart from a few that are let through.
 */
#include "HAP_process.h"

#include <new>
#include <stdexcept>

#include "dxt_frame_tools.h"

namespace {

// The frame functions take a mutable buffer record although they only read
// it; a copy keeps the caller's record out of their reach.
void read_frame_headers(HAP_Frame* frame, const Buffer_Obj* buffer, uint32_t width, uint32_t height)
{
    Buffer_Obj view = *buffer;
    set_hap_frame_from_buffer(frame, width, height, &view);
}

// Four expected chunks against one found reads "Erreur nombres de chunks (texture 1) : Attendu : 4
// ; Trouve : 1".
std::string mismatch_text(const char* what, const std::string& expected, const std::string& found)
{
    return std::string(what) + " : Attendu : " + expected + " ; Trouve : " + found;
}

}  // namespace

std::string verify_hap_frame(const Buffer_Obj* frame, Buffer_Obj* texture_1, Buffer_Obj* texture_2,
                             uint32_t expected_codec, uint16_t expected_chunk_count, uint32_t width,
                             uint32_t height, uint32_t* error)
{
    *error = 0;
    // This set-up stands outside the try blocks, so an invalid expected codec or a texture buffer
    // that is too small reaches the caller as an exception, and the error word is still 0 at that
    // point. Errors in the frame itself come back as text.
    uint32_t kind_1 = 0, kind_2 = 0;
    get_hap_codec_dxt_codecs(expected_codec, &kind_1, &kind_2);
    const bool two_textures = expected_codec == HAP_Codec_HAPQA;
    DXT_Frame view_1, view_2;
    set_dxt_frame_from_buffer(&view_1, texture_1, width, height, kind_1);
    if (two_textures)
        set_dxt_frame_from_buffer(&view_2, texture_2, width, height, DXT_Codec_RGTC1);

    // Declared outside the try because the checks and both decoding steps below go on using the
    // parsed headers.
    HAP_Frame hap;
    try {
        read_frame_headers(&hap, frame, width, height);
    } catch (const std::runtime_error& e) {
        *error = 1;
        return std::string("Erreur header : ") + e.what();
    } catch (...) {
        *error = 1;
        return "Header erreur inconnue";
    }

    // The codec is compared before anything is decoded because the texture views were set up with
    // the block kinds of the expected codec; a frame of another variant would not match them.
    if (hap.codec != expected_codec) {
        *error = 1;
        return mismatch_text("Erreur codec", get_hap_codec_name(expected_codec), get_hap_codec_name(hap.codec));
    }
    if (hap.chunk_count_1 != expected_chunk_count) {
        *error = 1;
        return mismatch_text("Erreur nombres de chunks (texture 1)", std::to_string(expected_chunk_count),
                             std::to_string(hap.chunk_count_1));
    }
    // The second count is compared only for HAPQA, the one variant here with two textures.
    if (two_textures && hap.chunk_count_2 != expected_chunk_count) {
        *error = 1;
        return mismatch_text("Erreur nombres de chunks (texture 2)", std::to_string(expected_chunk_count),
                             std::to_string(hap.chunk_count_2));
    }

    // Each texture is decoded in its own try, so the text tells which of the two failed. If the
    // second fails, the first has already been written to its buffer.
    try {
        decode_hap_frame_texture(&hap, &view_1, 0);
    } catch (const std::runtime_error& e) {
        *error = 1;
        return std::string("Erreur decodage (texture 1) : ") + e.what();
    } catch (...) {
        *error = 1;
        return "Erreur decode (texture 1) inconnue";
    }
    if (two_textures) {
        try {
            decode_hap_frame_texture(&hap, &view_2, 1);
        } catch (const std::runtime_error& e) {
            *error = 1;
            return std::string("Erreur decodage (texture 2) : ") + e.what();
        } catch (...) {
            *error = 1;
            return "Erreur decode (texture 2) inconnue";
        }
    }
    return std::string();
}

std::string detect_hap_frame_need_alpha(const Buffer_Obj* frame, Buffer_Obj* texture, uint32_t width,
                                        uint32_t height, uint32_t* result)
{
    *result = 0;
    try {
        HAP_Frame hap;
        read_frame_headers(&hap, frame, width, height);
        uint32_t index = 0, kind = 0;
        // Selects where the alpha lives. HAPA carries it in its DXT5 colour texture and
        // HAPAlphaOnly in its only texture, both at index 0, while HAPQA keeps it in a separate
        // RGTC1 texture at index 1. HAP and HAPQ have none, so they return with result 0 and leave
        // the texture buffer untouched.
        switch (hap.codec) {
        case HAP_Codec_HAP:
        case HAP_Codec_HAPQ: return std::string();
        case HAP_Codec_HAPA: kind = DXT_Codec_DXT5; break;
        case HAP_Codec_HAPAlphaOnly: kind = DXT_Codec_RGTC1; break;
        case HAP_Codec_HAPQA: index = 1; kind = DXT_Codec_RGTC1; break;
        // Thrown inside the try, so an unhandled codec ends in the catch below as result 1 with
        // this text.
        default: throw std::runtime_error("Detect need alpha : codec inconnu");
        }
        DXT_Frame alpha;
        set_dxt_frame_from_buffer(&alpha, texture, width, height, kind);
        decode_hap_frame_texture(&hap, &alpha, index);
        *result = detect_dxt_need_alpha(&alpha) ? 0 : 2;
        return std::string();
    } catch (const std::runtime_error& e) {
        *result = 1;
        return std::string("Erreur process hap frame : ") + e.what();
    }
}

std::string detect_hap_frame_crop(const Buffer_Obj* frame, Buffer_Obj* texture, uint32_t expected_codec,
                                  uint32_t width, uint32_t height, bool alpha_mode, uint32_t* error,
                                  uint16_t* top, uint16_t* bottom, uint16_t* left, uint16_t* right)
{
    *error = 0;
    // Unlike in verify_hap_frame, the codec lookup and the texture set-up lie inside the try, so
    // their failures too are reported through the error word and the text.
    try {
        HAP_Frame hap;
        read_frame_headers(&hap, frame, width, height);
        uint32_t kind_1 = 0, kind_2 = 0;
        get_hap_codec_dxt_codecs(expected_codec, &kind_1, &kind_2);
        if (hap.codec != expected_codec) {
            *error = 1;
            return "Erreur codec";
        }
        // Texture 0 with the codec's first block kind is the default. Only HAPQA in alpha mode
        // switches to texture 1, since its alpha is stored apart from the colour; without alpha
        // mode its colour texture is the one measured.
        uint32_t index = 0, kind = kind_1;
        if (expected_codec == HAP_Codec_HAPQA && alpha_mode) {
            index = 1;
            kind = DXT_Codec_RGTC1;
        }
        DXT_Frame examined;
        set_dxt_frame_from_buffer(&examined, texture, width, height, kind);
        decode_hap_frame_texture(&hap, &examined, index);
        // Alpha mode measures transparent borders whatever the codec. Otherwise the block kind
        // decides what counts as empty, and kinds that measure nothing leave the four counts as
        // the caller set them.
        if (alpha_mode)
            detect_dxt_crop_alpha(&examined, top, bottom, left, right);
        else
            detect_dxt_crop_by_codec(&examined, top, bottom, left, right);
        return std::string();
    } catch (const std::runtime_error& e) {
        *error = 1;
        return std::string("Erreur process detect crop hap frame : ") + e.what();
    } catch (...) {
        *error = 1;
        return "Erreur process detect crop hap inconnue";
    }
}

namespace {

// One run of the modification: the source frame read, the target record
// prepared, and the stages that turn source textures into result textures.
class Frame_Modification {
public:
    // Fixes the size that each later stage works with. The crop window is given in 4x4 blocks, so
    // a crop_width of 480 makes a target 1920 pixels wide; without a crop the source size is kept.
    // The 16-bit counts are widened before the multiplication, so the largest, 65535, gives
    // 262140.
    explicit Frame_Modification(const HAP_Modification_Params& params) : p_(params)
    {
        target_width_ = p_.crop ? uint32_t(p_.crop_width) * 4 : p_.src_width;
        target_height_ = p_.crop ? uint32_t(p_.crop_height) * 4 : p_.src_height;
    }

    void run()
    {
        // The window is checked before any buffer is touched, and the source headers are read
        // before the target record is prepared, so a bad window or an unreadable source stops the
        // run before target_ is set up.
        check_target();
        read_frame_headers(&source_, p_.src_frame, p_.src_width, p_.src_height);
        init_hap_frame_from_buffer_obj(&target_, p_.dst_frame, p_.dst_width, p_.dst_height, p_.dst_codec,
                                       p_.chunk_count);
        uint32_t kind_1 = 0, kind_2 = 0;
        get_hap_codec_dxt_codecs(source_.codec, &kind_1, &kind_2);
        // Hap frames are decoded chunk after chunk, the others in parallel.
        const bool parallel = source_.codec != HAP_Codec_HAP;
        const uint32_t dst = p_.dst_codec;

        // The source codec decides which textures are decoded, the target codec what becomes of
        // them. An equal pair goes straight to encode, a convertible pair through
        // encode_converted, and the rest throws. Except for HAPQA, the target is examined after
        // process, so a refused pair has already overwritten the source texture buffer, and the
        // crop buffer if cropping.
        switch (source_.codec) {
        case HAP_Codec_HAP: {
            DXT_Frame colour = process(0, kind_1, p_.src_texture_1, p_.crop_texture_1, parallel);
            if (dst == HAP_Codec_HAP)
                return encode(&colour);
            // HAPA stores its single texture as DXT5, so the DXT1 blocks must be converted to that
            // kind first.
            if (dst == HAP_Codec_HAPA)
                return encode_converted(colour, DXT_Codec_DXT5);
            throw std::runtime_error("src HAP, impossible a convertir vers le format cible");
        }
        case HAP_Codec_HAPA: {
            DXT_Frame texture = process(0, kind_1, p_.src_texture_1, p_.crop_texture_1, parallel);
            if (dst == HAP_Codec_HAP)
                return encode_converted(texture, DXT_Codec_DXT1);
            if (dst == HAP_Codec_HAPA)
                return encode(&texture);
            if (dst == HAP_Codec_HAPAlphaOnly)
                return encode_converted(texture, DXT_Codec_RGTC1);
            throw std::runtime_error("src HAPA, impossible a convertir vers le format cible");
        }
        case HAP_Codec_HAPQ: {
            DXT_Frame texture = process(0, kind_1, p_.src_texture_1, p_.crop_texture_1, parallel);
            if (dst == HAP_Codec_HAPQ)
                return encode(&texture);
            throw std::runtime_error("src HAPQ, impossible a convertir vers le format cible");
        }
        case HAP_Codec_HAPQA: {
            // The target is examined first, so only the textures it keeps
            // are decoded.
            if (dst != HAP_Codec_HAPQ && dst != HAP_Codec_HAPQA && dst != HAP_Codec_HAPAlphaOnly)
                throw std::runtime_error("src HAPQ, impossible a convertir vers le format cible");
            // A HAPQA source already holds its colour and its alpha as separate textures, so
            // dropping one needs no conversion. A target of HAPQ decodes texture 0 alone,
            // HAPAlphaOnly texture 1 alone, and HAPQA both.
            DXT_Frame colour, alpha;
            if (dst != HAP_Codec_HAPAlphaOnly)
                colour = process(0, kind_1, p_.src_texture_1, p_.crop_texture_1, parallel);
            if (dst != HAP_Codec_HAPQ)
                alpha = process(1, kind_2, p_.src_texture_2, p_.crop_texture_2, parallel);
            if (dst == HAP_Codec_HAPQ)
                return encode(&colour);
            if (dst == HAP_Codec_HAPQA)
                return encode(&colour, &alpha);
            return encode(&alpha);
        }
        case HAP_Codec_HAPAlphaOnly: {
            DXT_Frame alpha = process(0, kind_1, p_.src_texture_1, p_.crop_texture_1, parallel);
            if (dst == HAP_Codec_HAPAlphaOnly)
                return encode(&alpha);
            throw std::runtime_error("src Hap Alpha Only, impossible a convertir vers le format cible");
        }
        default: throw std::runtime_error("src codec non supporte, impossible a convertir vers le format cible");
        }
    }

private:
    // The window must lie inside the source's block grid and the target must
    // have at least one pixel each way; otherwise the copy would read past
    // the decoded texture.
    void check_target() const
    {
        if (target_width_ == 0 || target_height_ == 0)
            throw std::runtime_error("Taille cible nulle : " + std::to_string(target_width_) + " x " +
                                     std::to_string(target_height_));
        if (!p_.crop)
            return;
        // Partial blocks at the right and bottom edges count as whole ones. A source 1918 pixels
        // wide has 479 + 1 = 480 columns, so a window at x 470 may be 10 blocks wide, but 11 would
        // end at 481 and be refused.
        const uint32_t columns = p_.src_width / 4 + (p_.src_width % 4 != 0);
        const uint32_t rows = p_.src_height / 4 + (p_.src_height % 4 != 0);
        if (uint32_t(p_.crop_x) + p_.crop_width > columns || uint32_t(p_.crop_y) + p_.crop_height > rows)
            throw std::runtime_error("Fenetre de crop hors de l'image source : x " + std::to_string(p_.crop_x) +
                                     " y " + std::to_string(p_.crop_y) + " largeur " +
                                     std::to_string(p_.crop_width) + " hauteur " + std::to_string(p_.crop_height) +
                                     " ; source " + std::to_string(columns) + " x " + std::to_string(rows) +
                                     " blocs");
    }

    // Decode texture `index` into `decoded`, crop it into `cropped` when
    // asked, canonicalise the current texture when asked.
    DXT_Frame process(uint32_t index, uint32_t kind, Buffer_Obj* decoded, Buffer_Obj* cropped, bool parallel)
    {
        // The source is decoded at its full size even when only a window is kept; cropping then
        // picks blocks out of the finished texture.
        DXT_Frame source;
        init_dxt_frame_from_buffer_obj(&source, decoded, p_.src_width, p_.src_height, kind);
        if (parallel)
            decode_hap_frame_texture_parallel(&source_, &source, index);
        else
            decode_hap_frame_texture(&source_, &source, index);
        // Without a crop the decoded texture is itself the current one. With a crop the record is
        // set up again on the crop buffer at the target size, keeping the same block kind because
        // blocks are moved, not re-encoded.
        DXT_Frame current = source;
        if (p_.crop) {
            init_dxt_frame_from_buffer_obj(&current, cropped, target_width_, target_height_, kind);
            crop_dxt_frame(&source, &current, p_.crop_x, p_.crop_y, p_.crop_width, p_.crop_height);
        }
        // Runs after the crop, so only blocks that stay in the target are examined, and before any
        // conversion, which then starts from the canonical blocks.
        if (p_.normalize)
            normalize_uniform_dxt_blocks(&current);
        return current;
    }

    // The converted texture has the target size, not the source size, because the input has
    // already been cropped. The kind passed in must be the one the target codec stores: DXT5 for
    // HAPA, DXT1 for HAP, RGTC1 for HAPAlphaOnly.
    void encode_converted(const DXT_Frame& current, uint32_t kind)
    {
        DXT_Frame converted;
        init_dxt_frame_from_buffer_obj(&converted, p_.converted_texture, target_width_, target_height_, kind);
        convert_dxt_frame(&current, &converted);
        encode(&converted);
    }

    // The second texture stays null except for a HAPQA target. Chunk count and compressor come
    // from the parameters, not from the source frame, which is how a frame gets re-chunked.
    void encode(const DXT_Frame* texture_1, const DXT_Frame* texture_2 = nullptr)
    {
        encode_hap_frame_from_dxt_frames(&target_, texture_1, texture_2, p_.chunk_count, p_.compressor);
    }

    // Held by reference, so the parameters must outlive this object.
    const HAP_Modification_Params& p_;
    uint32_t target_width_;
    uint32_t target_height_;
    HAP_Frame source_;
    HAP_Frame target_;
};

}  // namespace

std::string lossless_hap_frame_modification(uint32_t* error, HAP_Modification_Params params)
{
    *error = 0;
    try {
        // The temporary refers to params, this function's own by-value copy, which lives until the
        // return.
        Frame_Modification(params).run();
        return std::string();
    } catch (const std::bad_alloc& e) {
        *error = 1;
        return std::string("Erreur memoire process frame hap : ") + e.what();
    } catch (const std::runtime_error& e) {
        *error = 1;
        return std::string("Erreur process frame hap : ") + e.what();
    } catch (...) {
        *error = 1;
        return "Erreur inconnue process frame hap";
    }
}
