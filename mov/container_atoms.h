// The containers of one track's atom tree, one class per container and track
// kind: trak over mdia over minf over stbl, and the video track's "tref" and
// "tapt". Each builds and owns all its children in its constructor and takes
// its size and bytes from them.
#pragma once

#include <memory>
#include <vector>

#include "atom_writer.h"
#include "frame_rate.h"
#include "header_atoms.h"
#include "image_extension_atoms.h"
#include "sample_table_atoms.h"

// Width at which the video is to be shown: the encoded width scaled by the
// pixel aspect ratio, rounded and made even. A ratio giving no usable width
// (zero, negative, not a number, infinite, wider than 65534) prints a warning
// and keeps the encoded width.
uint16_t video_display_width(uint16_t width, float pixel_aspect);

// The track reference: one "tmcd" entry naming the timecode track.
class TREF_Writer : public Atom_Writer {
public:
    explicit TREF_Writer(int32_t timecode_track_id);
    TREF_Writer(const TREF_Writer&) = delete;
    TREF_Writer& operator=(const TREF_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<TREF_TC_Entry_Writer> m_entry;
};

class TAPT_Writer : public Atom_Writer {
public:
    TAPT_Writer(uint16_t width, uint16_t height, uint16_t display_width);
    TAPT_Writer(const TAPT_Writer&) = delete;
    TAPT_Writer& operator=(const TAPT_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<CLEF_Writer> m_clef;
    std::unique_ptr<PROF_Writer> m_prof;
    std::unique_ptr<ENOF_Writer> m_enof;
};

// Video sample table. Appends the "pasp" atom to `extension_atoms`, which
// then go into the sample description.
class STBL_Video_Writer : public Atom_Writer {
public:
    STBL_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code, uint32_t frame_count,
                      const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
    STBL_Video_Writer(const STBL_Video_Writer&) = delete;
    STBL_Video_Writer& operator=(const STBL_Video_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<STSD_Writer> m_stsd;
    std::unique_ptr<STTS_Writer> m_stts;
    std::unique_ptr<SDTP_Writer> m_sdtp;
    std::unique_ptr<STSC_Writer> m_stsc;
    std::unique_ptr<STSZ_Writer> m_stsz;
    std::unique_ptr<CO_Writer> m_co;
};

class STBL_TC_Writer : public Atom_Writer {
public:
    STBL_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
    STBL_TC_Writer(const STBL_TC_Writer&) = delete;
    STBL_TC_Writer& operator=(const STBL_TC_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<STSD_Writer> m_stsd;
    std::unique_ptr<STTS_Writer> m_stts;
    std::unique_ptr<STSC_Writer> m_stsc;
    std::unique_ptr<STSZ_Writer> m_stsz;
    std::unique_ptr<CO_Writer> m_co;
};

class STBL_Audio_Writer : public Atom_Writer {
public:
    STBL_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, bool float_samples, uint32_t channel_layout_code);
    STBL_Audio_Writer(const STBL_Audio_Writer&) = delete;
    STBL_Audio_Writer& operator=(const STBL_Audio_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<STSD_Writer> m_stsd;
    std::unique_ptr<STTS_Audio_Writer> m_stts;
    std::unique_ptr<STSC_Audio_Writer> m_stsc;
    std::unique_ptr<STSZ_Audio_Writer> m_stsz;
    std::unique_ptr<CO_Writer> m_co;
};

class MINF_Video_Writer : public Atom_Writer {
public:
    MINF_Video_Writer(uint16_t width, uint16_t height, uint8_t depth, const char* sample_code, uint32_t frame_count,
                      const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
    MINF_Video_Writer(const MINF_Video_Writer&) = delete;
    MINF_Video_Writer& operator=(const MINF_Video_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<VMHD_Writer> m_vmhd;
    std::unique_ptr<HDLR_Media_Writer> m_hdlr;
    std::unique_ptr<DINF_Writer> m_dinf;
    std::unique_ptr<STBL_Video_Writer> m_stbl;
};

class MINF_TC_Writer : public Atom_Writer {
public:
    MINF_TC_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
    MINF_TC_Writer(const MINF_TC_Writer&) = delete;
    MINF_TC_Writer& operator=(const MINF_TC_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<GMHD_Writer> m_gmhd;
    std::unique_ptr<HDLR_Media_Writer> m_hdlr;
    std::unique_ptr<DINF_Writer> m_dinf;
    std::unique_ptr<STBL_TC_Writer> m_stbl;
};

class MINF_Audio_Writer : public Atom_Writer {
public:
    MINF_Audio_Writer(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, bool float_samples, uint32_t channel_layout_code);
    MINF_Audio_Writer(const MINF_Audio_Writer&) = delete;
    MINF_Audio_Writer& operator=(const MINF_Audio_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<SMHD_Writer> m_smhd;
    std::unique_ptr<HDLR_Media_Writer> m_hdlr;
    std::unique_ptr<DINF_Writer> m_dinf;
    std::unique_ptr<STBL_Audio_Writer> m_stbl;
};

class MDIA_Video_Writer : public Atom_Writer {
public:
    MDIA_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth, const char* sample_code,
                      uint32_t frame_count, const Mov_Frame_Rate& rate, const std::vector<uint64_t>& chunk_offsets,
                      const std::vector<uint32_t>& sample_sizes, uint16_t display_width,
                      std::vector<Atom_Writer>& extension_atoms);
    MDIA_Video_Writer(const MDIA_Video_Writer&) = delete;
    MDIA_Video_Writer& operator=(const MDIA_Video_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<MDHD_Writer> m_mdhd;
    std::unique_ptr<HDLR_Video_Writer> m_hdlr;
    std::unique_ptr<MINF_Video_Writer> m_minf;
};

class MDIA_TC_Writer : public Atom_Writer {
public:
    MDIA_TC_Writer(uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate, uint64_t timecode_sample_offset,
                   bool drop_frame);
    MDIA_TC_Writer(const MDIA_TC_Writer&) = delete;
    MDIA_TC_Writer& operator=(const MDIA_TC_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<MDHD_Writer> m_mdhd;
    std::unique_ptr<HDLR_TC_Writer> m_hdlr;
    std::unique_ptr<MINF_TC_Writer> m_minf;
};

class MDIA_Audio_Writer : public Atom_Writer {
public:
    MDIA_Audio_Writer(uint32_t time, uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                      uint16_t channels, const std::vector<uint64_t>& chunk_offsets, bool float_samples,
                      uint32_t channel_layout_code);
    MDIA_Audio_Writer(const MDIA_Audio_Writer&) = delete;
    MDIA_Audio_Writer& operator=(const MDIA_Audio_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<MDHD_Audio_Writer> m_mdhd;
    std::unique_ptr<HDLR_Audio_Writer> m_hdlr;
    std::unique_ptr<MINF_Audio_Writer> m_minf;
};

// Video track, always track 1. It carries a "tref" when `timecode_track_id`
// is 2 or more (-1: no timecode track).
class TRAK_Video_Writer : public Atom_Writer {
public:
    TRAK_Video_Writer(uint32_t time, uint16_t width, uint16_t height, uint8_t depth, float pixel_aspect,
                      const char* sample_code, uint32_t frame_count, const Mov_Frame_Rate& rate,
                      const std::vector<uint64_t>& chunk_offsets, const std::vector<uint32_t>& sample_sizes,
                      int32_t timecode_track_id, std::vector<Atom_Writer>& extension_atoms);
    TRAK_Video_Writer(const TRAK_Video_Writer&) = delete;
    TRAK_Video_Writer& operator=(const TRAK_Video_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<TKHD_Writer> m_tkhd;
    std::unique_ptr<TAPT_Writer> m_tapt;
    std::unique_ptr<LOAD_Writer> m_load;
    std::unique_ptr<EDTS_Writer> m_edts;
    std::unique_ptr<TREF_Writer> m_tref;  // null without timecode track
    std::unique_ptr<MDIA_Video_Writer> m_mdia;
};

class TRAK_TC_Writer : public Atom_Writer {
public:
    TRAK_TC_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                   uint64_t timecode_sample_offset, bool drop_frame);
    TRAK_TC_Writer(const TRAK_TC_Writer&) = delete;
    TRAK_TC_Writer& operator=(const TRAK_TC_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<TKHD_TC_Writer> m_tkhd;
    std::unique_ptr<EDTS_Writer> m_edts;
    std::unique_ptr<MDIA_TC_Writer> m_mdia;
};

// Audio track: its header and edit list carry the video's duration in the
// movie's time scale, its media the samples at the sample rate.
class TRAK_Audio_Writer : public Atom_Writer {
public:
    TRAK_Audio_Writer(uint32_t track_id, uint32_t time, uint32_t frame_count, const Mov_Frame_Rate& rate,
                      uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count, uint16_t channels,
                      const std::vector<uint64_t>& chunk_offsets, int32_t timecode_track_id, bool float_samples,
                      uint32_t channel_layout_code);
    TRAK_Audio_Writer(const TRAK_Audio_Writer&) = delete;
    TRAK_Audio_Writer& operator=(const TRAK_Audio_Writer&) = delete;
    uint64_t get_atom_size(bool& is_64bit) const override;
    uint64_t write_atom(uint8_t* dst) const override;
    void print_atom_tree() const;

private:
    std::unique_ptr<TKHD_Audio_Writer> m_tkhd;
    std::unique_ptr<EDTS_Writer> m_edts;
    std::unique_ptr<TREF_Writer> m_tref;  // null without timecode track
    std::unique_ptr<MDIA_Audio_Writer> m_mdia;
};
