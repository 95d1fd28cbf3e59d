#include "container_atoms.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "sample_descriptions.h"

namespace {

template <class... Children>
uint64_t sum_children_size(bool& is_64bit, const Children&... children) {
    uint64_t body = 0;
    bool child_64bit = false;
    ((body += children ? children->get_atom_size(child_64bit) : 0), ...);
    return Atom_Writer::get_atom_header_size(body, is_64bit);
}

template <class... Children>
uint64_t write_children(const Atom_Writer& container, uint8_t* dst, const Children&... children) {
    uint64_t written = container.write_atom_header(dst);
    ((written += children ? children->write_atom(dst + written) : 0), ...);
    return written;
}

void indent(int tabs) {
    for (int i = 0; i < tabs; ++i) std::fputc('\t', stdout);
}

void print_leaf(int tabs, const Atom_Writer& atom) {
    indent(tabs);
    atom.print_atom();
}

}  // namespace

// Children in file order; an absent optional child (null) counts nothing.
#define DEFINE_CONTAINER_OPERATIONS(Class, ...)                                                         \
    uint64_t Class::get_atom_size(bool& is_64bit) const { return sum_children_size(is_64bit, __VA_ARGS__); } \
    uint64_t Class::write_atom(uint8_t* dst) const { return write_children(*this, dst, __VA_ARGS__); }

DEFINE_CONTAINER_OPERATIONS(TREF_Writer, m_entry)
DEFINE_CONTAINER_OPERATIONS(TAPT_Writer, m_clef, m_prof, m_enof)
DEFINE_CONTAINER_OPERATIONS(STBL_Video_Writer, m_stsd, m_stts, m_sdtp, m_stsc, m_stsz, m_co)
DEFINE_CONTAINER_OPERATIONS(STBL_TC_Writer, m_stsd, m_stts, m_stsc, m_stsz, m_co)
DEFINE_CONTAINER_OPERATIONS(STBL_Audio_Writer, m_stsd, m_stts, m_stsc, m_stsz, m_co)
DEFINE_CONTAINER_OPERATIONS(MINF_Video_Writer, m_vmhd, m_hdlr, m_dinf, m_stbl)
DEFINE_CONTAINER_OPERATIONS(MINF_TC_Writer, m_gmhd, m_hdlr, m_dinf, m_stbl)
DEFINE_CONTAINER_OPERATIONS(MINF_Audio_Writer, m_smhd, m_hdlr, m_dinf, m_stbl)
DEFINE_CONTAINER_OPERATIONS(MDIA_Video_Writer, m_mdhd, m_hdlr, m_minf)
DEFINE_CONTAINER_OPERATIONS(MDIA_TC_Writer, m_mdhd, m_hdlr, m_minf)
DEFINE_CONTAINER_OPERATIONS(MDIA_Audio_Writer, m_mdhd, m_hdlr, m_minf)
DEFINE_CONTAINER_OPERATIONS(TRAK_Video_Writer, m_tkhd, m_tapt, m_load, m_edts, m_tref, m_mdia)
DEFINE_CONTAINER_OPERATIONS(TRAK_TC_Writer, m_tkhd, m_edts, m_mdia)
DEFINE_CONTAINER_OPERATIONS(TRAK_Audio_Writer, m_tkhd, m_edts, m_tref, m_mdia)

#undef DEFINE_CONTAINER_OPERATIONS

uint16_t video_display_width(uint16_t width, float pixel_aspect) {
    if (pixel_aspect == 1.0f) return width;
    const float scaled = std::round(float(width) * pixel_aspect);  // half away from zero
    // Checked before any conversion: a NaN or infinite product has no integer.
    const char* problem = nullptr;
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
    uint32_t display = uint32_t(scaled);
    if (display & 1) ++display;
    return uint16_t(display);
}

TREF_Writer::TREF_Writer(int32_t timecode_track_id) : Atom_Writer("tref") {
    if (timecode_track_id < 0) throw std::runtime_error("TREF without valid value");
    m_entry = std::make_unique<TREF_TC_Entry_Writer>(timecode_track_id);
}

void TREF_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(4, *m_entry);
}

TAPT_Writer::TAPT_Writer(uint16_t width, uint16_t height, uint16_t display_width)
    : Atom_Writer("tapt"),
      m_clef(std::make_unique<CLEF_Writer>(display_width, height)),
      m_prof(std::make_unique<PROF_Writer>(display_width, height)),
      m_enof(std::make_unique<ENOF_Writer>(width, height)) {}

void TAPT_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(4, *m_clef);
    print_leaf(4, *m_prof);
    print_leaf(4, *m_enof);
}

STBL_Video_Writer::STBL_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                                     uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Atom_Writer("stbl") {
    if (frame_count == 0) {
        std::printf("STBL : Duration 0 invalid\n");
        throw std::runtime_error("STBL : Duration 0 for the file");
    }
    Atom_Writer pasp("pasp");
    append_pasp_payload(pasp, display_width, width);
    extension_atoms.push_back(pasp);
    m_stsd = std::make_unique<STSD_Writer>(
        SampleDescription_Video(width, height, depth, sample_code, &extension_atoms));
    m_stts = std::make_unique<STTS_Writer>(frame_count, rate, STTS_Video);
    m_sdtp = std::make_unique<SDTP_Writer>(frame_count);
    m_stsc = std::make_unique<STSC_Writer>();
    m_stsz = std::make_unique<STSZ_Writer>(sample_sizes);
    m_co = std::make_unique<CO_Writer>(chunk_offsets);
}

void STBL_Video_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(4, *m_stsd);
    print_leaf(4, *m_stts);
    print_leaf(4, *m_sdtp);
    print_leaf(4, *m_stsc);
    print_leaf(4, *m_stsz);
    print_leaf(4, *m_co);
}

STBL_TC_Writer::STBL_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                               bool drop_frame)
    : Atom_Writer("stbl") {
    if (frame_count == 0) {
        std::printf("STBL TC : Duration 0 invalid\n");
        throw std::runtime_error("STBL TC : Duration 0 for the file");
    }
    m_stsd = std::make_unique<STSD_Writer>(SampleDescription_Timecode(rate, drop_frame));
    m_stts = std::make_unique<STTS_Writer>(frame_count, rate, STTS_Timecode);
    m_stsc = std::make_unique<STSC_Writer>();
    m_stsz = std::make_unique<STSZ_Writer>(std::vector<uint32_t>{4});
    m_co = std::make_unique<CO_Writer>(std::vector<uint64_t>{timecode_sample_offset});
}

void STBL_TC_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(4, *m_stsd);
    print_leaf(4, *m_stts);
    print_leaf(4, *m_stsc);
    print_leaf(4, *m_stsz);
    print_leaf(4, *m_co);
}

STBL_Audio_Writer::STBL_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                                     uint16_t channels, const std::vector<uint64_t>& chunk_offsets,
                                     bool float_samples, uint32_t channel_layout_code)
    : Atom_Writer("stbl") {
    if (sample_count == 0) {
        std::printf("STBL : Nb samples 0 invalid\n");
        throw std::runtime_error("STBL : Duration 0 samples for the file");
    }
    m_stsd = std::make_unique<STSD_Writer>(
        SampleDescription_Audio(bits_per_sample, sample_rate, channels, float_samples, channel_layout_code));
    m_stts = std::make_unique<STTS_Audio_Writer>(sample_count);
    m_stsc = std::make_unique<STSC_Audio_Writer>(sample_count, sample_rate);
    m_stsz = std::make_unique<STSZ_Audio_Writer>(sample_count, bits_per_sample, channels);
    m_co = std::make_unique<CO_Writer>(chunk_offsets);
}

void STBL_Audio_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(4, *m_stsd);
    print_leaf(4, *m_stts);
    print_leaf(4, *m_stsc);
    print_leaf(4, *m_stsz);
    print_leaf(4, *m_co);
}

MINF_Video_Writer::MINF_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                                     uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Atom_Writer("minf"),
      m_vmhd(std::make_unique<VMHD_Writer>()),
      m_hdlr(std::make_unique<HDLR_Media_Writer>()),
      m_dinf(std::make_unique<DINF_Writer>()),
      m_stbl(std::make_unique<STBL_Video_Writer>(width, height, depth, sample_code, frame_count, rate, chunk_offsets,
                                                 sample_sizes, display_width, extension_atoms)) {}

void MINF_Video_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(3, *m_vmhd);
    print_leaf(3, *m_hdlr);
    print_leaf(3, *m_dinf);
    indent(3);
    m_stbl->print_atom_tree();
}

MINF_TC_Writer::MINF_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                               bool drop_frame)
    : Atom_Writer("minf"),
      m_gmhd(std::make_unique<GMHD_Writer>()),
      m_hdlr(std::make_unique<HDLR_Media_Writer>()),
      m_dinf(std::make_unique<DINF_Writer>()),
      m_stbl(std::make_unique<STBL_TC_Writer>(frame_count, rate, timecode_sample_offset, drop_frame)) {}

void MINF_TC_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(3, *m_gmhd);
    print_leaf(3, *m_hdlr);
    print_leaf(3, *m_dinf);
    indent(3);
    m_stbl->print_atom_tree();
}

MINF_Audio_Writer::MINF_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                                     uint16_t channels, const std::vector<uint64_t>& chunk_offsets,
                                     bool float_samples, uint32_t channel_layout_code)
    : Atom_Writer("minf"),
      m_smhd(std::make_unique<SMHD_Writer>()),
      m_hdlr(std::make_unique<HDLR_Media_Writer>()),
      m_dinf(std::make_unique<DINF_Writer>()),
      m_stbl(std::make_unique<STBL_Audio_Writer>(bits_per_sample, sample_rate, sample_count, channels, chunk_offsets,
                                                 float_samples, channel_layout_code)) {}

void MINF_Audio_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(3, *m_smhd);
    print_leaf(3, *m_hdlr);
    print_leaf(3, *m_dinf);
    indent(3);
    m_stbl->print_atom_tree();
}

MDIA_Video_Writer::MDIA_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth,
                                     const char* sample_code, uint32_t frame_count, const Mov_Frame_Rate& rate,
                                     const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Atom_Writer("mdia"),
      m_mdhd(std::make_unique<MDHD_Writer>(time, frame_count, rate)),
      m_hdlr(std::make_unique<HDLR_Video_Writer>()),
      m_minf(std::make_unique<MINF_Video_Writer>(width, height, depth, sample_code, frame_count, rate, chunk_offsets,
                                                 sample_sizes, display_width, extension_atoms)) {}

void MDIA_Video_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(2, *m_mdhd);
    print_leaf(2, *m_hdlr);
    indent(2);
    m_minf->print_atom_tree();
}

MDIA_TC_Writer::MDIA_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                               uint64_t timecode_sample_offset, bool drop_frame)
    : Atom_Writer("mdia"),
      m_mdhd(std::make_unique<MDHD_Writer>(time, frame_count, rate)),
      m_hdlr(std::make_unique<HDLR_TC_Writer>()),
      m_minf(std::make_unique<MINF_TC_Writer>(frame_count, rate, timecode_sample_offset, drop_frame)) {}

void MDIA_TC_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(2, *m_mdhd);
    print_leaf(2, *m_hdlr);
    indent(2);
    m_minf->print_atom_tree();
}

MDIA_Audio_Writer::MDIA_Audio_Writer(uint32_t time, uint16_t bits_per_sample, uint32_t sample_rate,
                                     uint32_t sample_count, uint16_t channels,
                                     const std::vector<uint64_t>& chunk_offsets, bool float_samples,
                                     uint32_t channel_layout_code)
    : Atom_Writer("mdia"),
      m_mdhd(std::make_unique<MDHD_Audio_Writer>(time, sample_count, sample_rate)),
      m_hdlr(std::make_unique<HDLR_Audio_Writer>()),
      m_minf(std::make_unique<MINF_Audio_Writer>(bits_per_sample, sample_rate, sample_count, channels, chunk_offsets,
                                                 float_samples, channel_layout_code)) {}

void MDIA_Audio_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(2, *m_mdhd);
    print_leaf(2, *m_hdlr);
    indent(2);
    m_minf->print_atom_tree();
}

TRAK_Video_Writer::TRAK_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth,
                                     float pixel_aspect, const char* sample_code, uint32_t frame_count,
                                     const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                                     const std::vector<uint32_t>& sample_sizes, int32_t timecode_track_id,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Atom_Writer("trak") {
    const uint16_t display_width = video_display_width(width, pixel_aspect);
    m_tkhd = std::make_unique<TKHD_Writer>(time, frame_count, rate, 1, width, height, false);
    m_tapt = std::make_unique<TAPT_Writer>(width, height, display_width);
    m_load = std::make_unique<LOAD_Writer>();
    m_edts = std::make_unique<EDTS_Writer>(frame_count, rate);
    if (timecode_track_id >= 2) m_tref = std::make_unique<TREF_Writer>(timecode_track_id);
    m_mdia = std::make_unique<MDIA_Video_Writer>(time, width, height, depth, sample_code, frame_count, rate,
                                                 chunk_offsets, sample_sizes, display_width, extension_atoms);
}

void TRAK_Video_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(1, *m_tkhd);
    print_leaf(1, *m_tapt);
    print_leaf(1, *m_load);
    print_leaf(1, *m_edts);
    if (m_tref) print_leaf(1, *m_tref);
    indent(1);
    m_mdia->print_atom_tree();
}

TRAK_TC_Writer::TRAK_TC_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                               uint64_t timecode_sample_offset, bool drop_frame)
    : Atom_Writer("trak"),
      m_tkhd(std::make_unique<TKHD_TC_Writer>(time, frame_count, rate, track_id)),
      m_edts(std::make_unique<EDTS_Writer>(frame_count, rate)),
      m_mdia(std::make_unique<MDIA_TC_Writer>(time, frame_count, rate, timecode_sample_offset, drop_frame)) {}

void TRAK_TC_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(1, *m_tkhd);
    print_leaf(1, *m_edts);
    indent(1);
    m_mdia->print_atom_tree();
}

TRAK_Audio_Writer::TRAK_Audio_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count,
                                     const Mov_Frame_Rate& rate, uint16_t bits_per_sample, uint32_t sample_rate,
                                     uint32_t sample_count, uint16_t channels,
                                     const std::vector<uint64_t>& chunk_offsets, int32_t timecode_track_id,
                                     bool float_samples, uint32_t channel_layout_code)
    : Atom_Writer("trak") {
    m_tkhd = std::make_unique<TKHD_Audio_Writer>(time, frame_count, rate, track_id);
    m_edts = std::make_unique<EDTS_Writer>(frame_count, rate);
    if (timecode_track_id >= 2) m_tref = std::make_unique<TREF_Writer>(timecode_track_id);
    m_mdia = std::make_unique<MDIA_Audio_Writer>(time, bits_per_sample, sample_rate, sample_count, channels,
                                                 chunk_offsets, float_samples, channel_layout_code);
}

void TRAK_Audio_Writer::print_atom_tree() const {
    print_atom();
    print_leaf(1, *m_tkhd);
    print_leaf(1, *m_edts);
    if (m_tref) print_leaf(1, *m_tref);
    indent(1);
    m_mdia->print_atom_tree();
}
