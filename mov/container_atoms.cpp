/*
 * Assembles the video, timecode and audio track trees from the outside in: a track constructor
 * adds its header atoms, then creates the media atom, whose constructor creates the media
 * information, and so on down to the sample table. Arguments travel down this chain unchanged; the
 * video track derives one extra value, the display width, which both the aperture atom and the
 * sample table need. The order of the add calls is the order of the bytes in the file. add_subtree
 * marks the nested mdia, minf and stbl for a full tree print. An exception at any depth leaves
 * through the outer constructors, which release the children already built.
 */
#include "container_atoms.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "sample_descriptions.h"

namespace {

// Tabs before each child line in the tree print: the depth below the track
// atom (a track reference and an aperture list their entries as deep as the
// sample table does).
constexpr int trak_indent = 1, mdia_indent = 2, minf_indent = 3, stbl_indent = 4, tref_indent = 4, tapt_indent = 4;

}  // namespace

// A ratio of exactly 1 returns the width untouched, odd or even. Otherwise the product is rounded
// and an odd result goes up by one: 1440 x 1.3333 is 1919.95 and gives 1920, while 640 x 1.333 is
// 853.12, rounds to 853 and gives 854. After a warning the encoded width comes back as it is, so
// it may be odd too.
uint16_t video_display_width(uint16_t width, float pixel_aspect) {
    if (pixel_aspect == 1.0f) return width;
    const float scaled = std::round(float(width) * pixel_aspect);  // half away from zero
    // Checked before any conversion: a NaN or infinite product has no integer.
    const char* problem = nullptr;
    // The negated comparison also catches NaN, for which `>` is false, and reports it as "<= 0". A
    // tiny positive ratio lands here as well once rounding takes the product to 0: 720 x 0.0005 is
    // 0.36.
    if (!(scaled > 0.0f))
        problem = "<= 0";
    else if (scaled > 65534.0f)  // raised to even, 65535 would no longer fit
        problem = "> 65535";
    if (problem) {
        std::ostringstream ratio;
        ratio << pixel_aspect;
        std::printf("WARNING : Video Track width_display %s pour le pixel ratio : %s\n", problem, ratio.str().c_str());
        return width;
    }
    // The value is now a whole number from 1 to 65534, so both the conversion and the step to even
    // stay within 16 bits.
    uint32_t display = uint32_t(scaled);
    if (display & 1) ++display;
    return uint16_t(display);
}

// The track constructors add this atom only for ids of 2 or more, so the exception concerns direct
// use with a negative id, such as the -1 that stands for no timecode track.
TREF_Writer::TREF_Writer(int32_t timecode_track_id) : Container_Atom_Writer("tref", tref_indent) {
    if (timecode_track_id < 0) throw std::runtime_error("TREF without valid value");
    add_child(std::make_unique<TREF_TC_Entry_Writer>(timecode_track_id));
}

// The clean ("clef") and production ("prof") apertures take the display width, the encoded one
// ("enof") the stored width. For 1440x1080 shown at 1920, the first two say 1920x1080 and the last
// 1440x1080. The height is the same in all three, because the pixel ratio is applied to the width
// alone.
TAPT_Writer::TAPT_Writer(uint16_t width, uint16_t height, uint16_t display_width)
    : Container_Atom_Writer("tapt", tapt_indent) {
    add_child(std::make_unique<CLEF_Writer>(display_width, height));
    add_child(std::make_unique<PROF_Writer>(display_width, height));
    add_child(std::make_unique<ENOF_Writer>(width, height));
}

STBL_Video_Writer::STBL_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                                     uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Container_Atom_Writer("stbl", stbl_indent) {
    // The track header, edit list and media header accept a zero duration, so an empty video track
    // is refused only at this innermost level. The test comes before the append to
    // `extension_atoms`, which therefore stays unchanged when it fails.
    if (frame_count == 0) {
        std::printf("STBL : Duration 0 invalid\n");
        throw std::runtime_error("STBL : Duration 0 for the file");
    }
    Atom_Writer pasp("pasp");
    // The ratio is stored as display width to encoded width, 1920 to 1440 for instance, so it
    // reflects the rounding to even: 640 shown at 854 is about 1.334 even if 1.333 was asked for.
    // Equal widths mean square pixels.
    append_pasp_payload(pasp, display_width, width);
    // Must precede the sample description, which receives this list. The copy goes behind the
    // caller's own entries and stays in the caller's vector, so building a second video track from
    // the same vector would give it two "pasp" atoms.
    extension_atoms.push_back(pasp);
    add_child(std::make_unique<STSD_Writer>(
        SampleDescription_Video(width, height, depth, sample_code, &extension_atoms)));
    add_child(std::make_unique<STTS_Writer>(frame_count, rate, STTS_Video));
    add_child(std::make_unique<SDTP_Writer>(frame_count));
    add_child(std::make_unique<STSC_Writer>());
    add_child(std::make_unique<STSZ_Writer>(sample_sizes));
    add_child(std::make_unique<CO_Writer>(chunk_offsets));
}

// The whole track holds a single sample, whatever the frame count; `frame_count` only sets its
// timing. The sample data itself is not written here: `timecode_sample_offset` must be its
// position in the file.
STBL_TC_Writer::STBL_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                               bool drop_frame)
    : Container_Atom_Writer("stbl", stbl_indent) {
    if (frame_count == 0) {
        std::printf("STBL TC : Duration 0 invalid\n");
        throw std::runtime_error("STBL TC : Duration 0 for the file");
    }
    add_child(std::make_unique<STSD_Writer>(SampleDescription_Timecode(rate, drop_frame)));
    add_child(std::make_unique<STTS_Writer>(frame_count, rate, STTS_Timecode));
    add_child(std::make_unique<STSC_Writer>());
    // One sample of 4 bytes, the size of a QuickTime timecode frame number. The size list and the
    // offset list below must both keep exactly one entry to describe it.
    add_child(std::make_unique<STSZ_Writer>(std::vector<uint32_t>{4}));
    add_child(std::make_unique<CO_Writer>(std::vector<uint64_t>{timecode_sample_offset}));
}

STBL_Audio_Writer::STBL_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                                     uint16_t channels, const std::vector<uint64_t>& chunk_offsets,
                                     bool float_samples, uint32_t channel_layout_code)
    : Container_Atom_Writer("stbl", stbl_indent) {
    // Audio is tested on its samples rather than its frames, since the tables below are built from
    // `sample_count` alone.
    if (sample_count == 0) {
        std::printf("STBL : Nb samples 0 invalid\n");
        throw std::runtime_error("STBL : Duration 0 samples for the file");
    }
    add_child(std::make_unique<STSD_Writer>(
        SampleDescription_Audio(bits_per_sample, sample_rate, channels, float_samples, channel_layout_code)));
    add_child(std::make_unique<STTS_Audio_Writer>(sample_count));
    // The chunk map is given the sample count and rate but not the offsets, so `chunk_offsets` has
    // to come from the same division of the samples into chunks.
    add_child(std::make_unique<STSC_Audio_Writer>(sample_count, sample_rate));
    add_child(std::make_unique<STSZ_Audio_Writer>(sample_count, bits_per_sample, channels));
    add_child(std::make_unique<CO_Writer>(chunk_offsets));
}

// The "vmhd" media header marks this as video; the timecode and audio versions put "gmhd" and
// "smhd" in its place. The handler added here is the data handler, a second "hdlr" besides the
// media handler one level up in mdia.
MINF_Video_Writer::MINF_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                                     uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Container_Atom_Writer("minf", minf_indent) {
    add_child(std::make_unique<VMHD_Writer>());
    add_child(std::make_unique<HDLR_Media_Writer>());
    add_child(std::make_unique<DINF_Writer>());
    add_subtree(std::make_unique<STBL_Video_Writer>(width, height, depth, sample_code, frame_count, rate,
                                                    chunk_offsets, sample_sizes, display_width, extension_atoms));
}

MINF_TC_Writer::MINF_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                               bool drop_frame)
    : Container_Atom_Writer("minf", minf_indent) {
    add_child(std::make_unique<GMHD_Writer>());
    add_child(std::make_unique<HDLR_Media_Writer>());
    add_child(std::make_unique<DINF_Writer>());
    add_subtree(std::make_unique<STBL_TC_Writer>(frame_count, rate, timecode_sample_offset, drop_frame));
}

// `sample_count` and `sample_rate` go straight through to the sample table; no frame count reaches
// this level for audio.
MINF_Audio_Writer::MINF_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                                     uint16_t channels, const std::vector<uint64_t>& chunk_offsets,
                                     bool float_samples, uint32_t channel_layout_code)
    : Container_Atom_Writer("minf", minf_indent) {
    add_child(std::make_unique<SMHD_Writer>());
    add_child(std::make_unique<HDLR_Media_Writer>());
    add_child(std::make_unique<DINF_Writer>());
    add_subtree(std::make_unique<STBL_Audio_Writer>(bits_per_sample, sample_rate, sample_count, channels,
                                                    chunk_offsets, float_samples, channel_layout_code));
}

MDIA_Video_Writer::MDIA_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth,
                                     const char* sample_code, uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Container_Atom_Writer("mdia", mdia_indent) {
    add_child(std::make_unique<MDHD_Writer>(time, frame_count, rate));
    add_child(std::make_unique<HDLR_Video_Writer>());
    add_subtree(std::make_unique<MINF_Video_Writer>(width, height, depth, sample_code, frame_count, rate,
                                                    chunk_offsets, sample_sizes, display_width, extension_atoms));
}

// The media header carries the full frame duration although the sample table below holds one
// sample, so that sample has to span the whole movie.
MDIA_TC_Writer::MDIA_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                               uint64_t timecode_sample_offset, bool drop_frame)
    : Container_Atom_Writer("mdia", mdia_indent) {
    add_child(std::make_unique<MDHD_Writer>(time, frame_count, rate));
    add_child(std::make_unique<HDLR_TC_Writer>());
    add_subtree(std::make_unique<MINF_TC_Writer>(frame_count, rate, timecode_sample_offset, drop_frame));
}

MDIA_Audio_Writer::MDIA_Audio_Writer(uint32_t time, uint16_t bits_per_sample, uint32_t sample_rate,
                                     uint32_t sample_count, uint16_t channels,
                                     const std::vector<uint64_t>& chunk_offsets, bool float_samples,
                                     uint32_t channel_layout_code)
    : Container_Atom_Writer("mdia", mdia_indent) {
    // Media time runs at the sample rate here, so the duration is simply the number of samples.
    add_child(std::make_unique<MDHD_Audio_Writer>(time, sample_count, sample_rate));
    add_child(std::make_unique<HDLR_Audio_Writer>());
    add_subtree(std::make_unique<MINF_Audio_Writer>(bits_per_sample, sample_rate, sample_count, channels,
                                                    chunk_offsets, float_samples, channel_layout_code));
}

// The tracks list the reference and aperture atoms by their own lines only.
TRAK_Video_Writer::TRAK_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth,
                                     float pixel_aspect, const char* sample_code, uint32_t frame_count,
                                     const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, int32_t timecode_track_id,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Container_Atom_Writer("trak", trak_indent) {
    // Computed once so that the aperture atom and the "pasp" atom deep in the sample table agree
    // on the same width.
    const uint16_t display_width = video_display_width(width, pixel_aspect);
    // The track header gets the encoded width; the display width is carried by "tapt" and "pasp"
    // only. The literal 1 is the track id.
    add_child(std::make_unique<TKHD_Writer>(time, frame_count, rate, 1, width, height, false));
    add_child(std::make_unique<TAPT_Writer>(width, height, display_width));
    add_child(std::make_unique<LOAD_Writer>());
    add_child(std::make_unique<EDTS_Writer>(frame_count, rate));
    // Id 1 is the video track itself, so a timecode track can only have id 2 or above; 0, 1 and
    // negative values leave the reference out.
    if (timecode_track_id >= 2) add_child(std::make_unique<TREF_Writer>(timecode_track_id));
    add_subtree(std::make_unique<MDIA_Video_Writer>(time, width, height, depth, sample_code, frame_count, rate,
                                                    chunk_offsets, sample_sizes, display_width, extension_atoms));
}

// `track_id` must equal the `timecode_track_id` handed to the video and audio tracks, or their
// references name a different track.
TRAK_TC_Writer::TRAK_TC_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                               uint64_t timecode_sample_offset, bool drop_frame)
    : Container_Atom_Writer("trak", trak_indent) {
    add_child(std::make_unique<TKHD_TC_Writer>(time, frame_count, rate, track_id));
    add_child(std::make_unique<EDTS_Writer>(frame_count, rate));
    add_subtree(std::make_unique<MDIA_TC_Writer>(time, frame_count, rate, timecode_sample_offset, drop_frame));
}

// Two clocks meet here and must describe the same length of time. With 250 frames at 25/1, the
// header and edit list say 250 units of 1/25 s; 480000 samples at 48000 Hz give the media the same
// 10 seconds.
TRAK_Audio_Writer::TRAK_Audio_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count,
                                     const Mov_Frame_Rate& rate, uint16_t bits_per_sample, uint32_t sample_rate,
                                     uint32_t sample_count, uint16_t channels,
                                     const std::vector<uint64_t>& chunk_offsets, int32_t timecode_track_id,
                                     bool float_samples, uint32_t channel_layout_code)
    : Container_Atom_Writer("trak", trak_indent) {
    add_child(std::make_unique<TKHD_Audio_Writer>(time, frame_count, rate, track_id));
    add_child(std::make_unique<EDTS_Writer>(frame_count, rate));
    if (timecode_track_id >= 2) add_child(std::make_unique<TREF_Writer>(timecode_track_id));
    add_subtree(std::make_unique<MDIA_Audio_Writer>(time, bits_per_sample, sample_rate, sample_count, channels,
                                                    chunk_offsets, float_samples, channel_layout_code));
}
