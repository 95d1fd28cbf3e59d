/*
 * Builds the leaf atoms that tell a reader how samples map to time, chunks, sizes and file
 * offsets. Each constructor serialises its whole payload at once, so an atom is complete when
 * constructed and keeps no reference to its arguments. The tables open with a zero version and
 * flags word; the media-data atom and the track reference carry their value alone. The tables of
 * one track must agree on its sample and chunk counts, which the caller ensures by passing
 * matching arguments.
 */
#include "sample_table_atoms.h"

#include <cstdio>
#include <stdexcept>

STSD_Writer::STSD_Writer(const Atom_Writer& description) : Atom_Writer("stsd") {
    append_u32_be(0);
    append_u32_be(1);
    bool is_64bit = false;
    // The buffer must have the description's full size before write_atom fills it, header
    // included, because the entry is itself an atom.
    std::vector<uint8_t> bytes(description.get_atom_size(is_64bit));
    description.write_atom(bytes.data());
    append_vector(bytes);
}

STTS_Writer::STTS_Writer(uint32_t frame_count, const Mov_Frame_Rate& rate, uint32_t track_type)
    : Atom_Writer("stts") {
    append_u32_be(0);
    append_u32_be(1);
    if (track_type == STTS_Video) {
        append_u32_be(frame_count);
        // Each frame lasts `denominator` ticks, which is right for a media time scale equal to the
        // numerator: 1001 ticks of 1/30000 second at 30000/1001.
        append_u32_be(rate.denominator);
    } else if (track_type == STTS_Timecode) {
        // Multiplied in 64 bits so that an overflow of the 32-bit field is seen. With a
        // denominator of 1001, 4290676 frames still fit and one more throws.
        const uint64_t duration = uint64_t(frame_count) * rate.denominator;
        if (duration >> 32) throw std::runtime_error("STTS TC duration overflow");
        append_u32_be(1);
        append_u32_be(uint32_t(duration));
    } else {
        std::printf("Type track unknown STTS : %d\n", int32_t(track_type));
        throw std::runtime_error("Type trak unknown STTS");
    }
}

STTS_Audio_Writer::STTS_Audio_Writer(uint32_t sample_count) : Atom_Writer("stts") {
    append_u32_be(0);
    append_u32_be(1);
    append_u32_be(sample_count);
    // One tick per sample frame, so the track's time scale has to be the sample rate.
    append_u32_be(1);
}

STSC_Writer::STSC_Writer() : Atom_Writer("stsc") {
    append_u32_be(0);
    append_u32_be(1);
    append_u32_be(1);  // first chunk
    append_u32_be(1);  // samples per chunk
    append_u32_be(1);  // sample description
}

STSC_Audio_Writer::STSC_Audio_Writer(uint32_t sample_count, uint32_t sample_rate) : Atom_Writer("stsc") {
    if (sample_rate == 0) throw std::runtime_error("STSC zero frequency");
    // Relies on the audio lying in chunks of exactly one second. 120000 samples at 48000 Hz make
    // two whole chunks and a remainder of 24000, giving the entries (1, 48000) and (3, 24000).
    const uint32_t whole_chunks = sample_count / sample_rate;
    const uint32_t remainder = sample_count % sample_rate;
    auto entry = [this](uint32_t first_chunk, uint32_t samples) {
        append_u32_be(first_chunk);
        append_u32_be(samples);
        append_u32_be(1);
    };
    append_u32_be(0);
    if (remainder == 0) {
        append_u32_be(1);
        // An entry holds for all chunks from its first one until the next entry, so equal chunks
        // need just one.
        entry(1, sample_rate);
    } else if (sample_rate > sample_count) {
        append_u32_be(1);
        // With less than a second there is no whole chunk; the general case would write two
        // entries for chunk 1.
        entry(1, remainder);
    } else {
        append_u32_be(2);
        entry(1, sample_rate);
        entry(whole_chunks + 1, remainder);
    }
}

STSZ_Writer::STSZ_Writer(const std::vector<uint32_t>& sample_sizes) : Atom_Writer("stsz") {
    reserve_payload(12 + 4 * uint64_t(sample_sizes.size()));
    append_u32_be(0);
    append_u32_be(0);  // sizes vary: a table follows
    append_u32_be(uint32_t(sample_sizes.size()));
    for (uint32_t size : sample_sizes) append_u32_be(size);
}

STSZ_Audio_Writer::STSZ_Audio_Writer(uint32_t sample_count, uint16_t bits_per_sample, uint16_t channels)
    : Atom_Writer("stsz") {
    append_u32_be(0);
    // A size other than zero applies to every sample, so no table follows. One sample is a frame
    // of all channels: 6 bytes for 24-bit stereo.
    append_u32_be(uint32_t(channels) * (bits_per_sample / 8));
    append_u32_be(sample_count);
}

CO_Writer::CO_Writer(const std::vector<uint64_t>& chunk_offsets) : Atom_Writer("stco") {
    // Offsets ascend, so the last one decides whether 32-bit entries suffice.
    const bool wide = !chunk_offsets.empty() && chunk_offsets.back() >= 0xFFFFFFFFull;
    if (wide) set_atom_type("co64");
    reserve_payload(8 + (wide ? 8 : 4) * uint64_t(chunk_offsets.size()));
    append_u32_be(0);
    append_u32_be(uint32_t(chunk_offsets.size()));
    if (wide) {
        for (uint64_t offset : chunk_offsets) append_u64_be(offset);
    } else {
        for (uint64_t offset : chunk_offsets) append_u32_be(uint32_t(offset));
    }
}

SDTP_Writer::SDTP_Writer(uint32_t sample_count) : Atom_Writer("sdtp") {
    append_u32_be(0);
    // 0x28: depends on no other sample, no other sample depends on it.
    std::vector<uint8_t> flags(sample_count, 0x28);
    // The atom stores no count of its own; readers take it from the sample size table, so
    // sample_count must match that.
    append_vector(flags);
}

// No version word here: the frame number is the sample itself and lies directly behind the atom
// header.
MDAT_TC_Writer::MDAT_TC_Writer(uint32_t start_frame) : Atom_Writer("mdat") { append_u32_be(start_frame); }

TREF_TC_Entry_Writer::TREF_TC_Entry_Writer(int32_t track_id) : Atom_Writer("tmcd") {
    if (track_id < 0) throw std::runtime_error("Tref TC Entry invalid track index");
    append_u32_be(uint32_t(track_id));
}
