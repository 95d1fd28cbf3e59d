/*
 * Assembles the movie atom from its child atoms, then measures and serialises the tree. The
 * constructor first corrects the frame rate, then numbers the tracks, because every child is built
 * from those results. The announced audio tracks and any user data are added afterwards, and
 * get_atom_size() throws until the audio tracks are complete. Measuring and writing visit the same
 * children under the same conditions, so a buffer of the measured size fits the written tree.
 */
#include "moov_writer.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

// The quantity that has to fit 32 bits is frame_count x denominator. For 5,000,000 frames at
// 30000/1001 it is 5,005,000,000, which is too large; the 1000 step is skipped because its limit
// is 4,294,967 frames, and the 100 step gives 2997/100, whose duration is 500,000,000.
Mov_Frame_Rate correct_movie_frame_rate(const Mov_Frame_Rate& rate, uint32_t frame_count) {
    const uint32_t n = rate.numerator, d = rate.denominator;
    const Mov_Frame_Rate fallback{25, 1};
    if (n == 0 || d == 0) {
        std::printf("ERROR src fps invalid : %u/%u. Fps overwrite by 25/1\n", n, d);
        return fallback;
    }
    // A whole rate is reduced, so 50/2 becomes 25/1. Its duration is then the frame count itself,
    // which cannot overflow.
    if (n % d == 0) return {n / d, 1};
    if (uint64_t(frame_count) * d <= 0xFFFFFFFFull) return rate;

    // The durations do not fit: approximate the rate over a smaller
    // denominator, the finest one that the frame count allows.
    const double q = double(n) / double(d);
    struct Step {
        uint32_t denominator;
        uint32_t frame_limit;  // 0xFFFFFFFF / denominator
        const char* message;
    };
    static const Step steps[] = {
        {1000, 4294967u, "ERROR src fps invalid : %u/%u. Fps round 1000 : %u/%u \n"},
        {100, 42949672u, "ERROR src fps invalid : %u/%u. Fps round 100 : %u/%u \n"},
        {10, 429496729u, "ERROR src fps invalid : %u/%u. Fps round 10 : %u/%u \n"},
    };
    for (const Step& step : steps) {
        if (frame_count > step.frame_limit) continue;
        // F x d > 0xFFFFFFFF with F within the limit means d > denominator,
        // so q x denominator < 2^32 and the numerator fits.
        const uint32_t numerator = uint32_t(std::round(q * step.denominator));
        // A rate too slow for this denominator rounds to 0 here and in the coarser steps as well,
        // so the function ends at the 25/1 fallback.
        if (numerator == 0) continue;
        std::printf(step.message, n, d, numerator, step.denominator);
        return {numerator, step.denominator};
    }
    // Reached when the frame count exceeds every limit in the table or the numerators rounded to
    // 0. With denominator 1 the duration fits for any 32-bit frame count.
    const uint32_t m = uint32_t(std::round(q));  // q < 2^32 since d >= 2 here
    if (m == 0) {
        std::printf("ERROR src fps invalid : %u/%u. Fps overwrite by 25/1\n", n, d);
        return fallback;
    }
    std::printf("ERROR src fps invalid : %u/%u. Fps round 1 : %u/%u \n", n, d, m, 1u);
    return {m, 1};
}

// The match is exact, and the constructor passes the corrected rate. A 30000/1001 movie long
// enough to be rounded to 29970/1000 or 2997/100 therefore gets no timecode track.
bool check_timecode_fps(const Mov_Frame_Rate& rate) {
    const uint32_t n = rate.numerator, d = rate.denominator;
    if ((d == 1 && n <= 255) || (d == 1001 && (n == 24000 || n == 30000 || n == 60000))) return true;
    std::printf("Warning unsupported fps (%d/%d), for tc\n", int32_t(n), int32_t(d));
    return false;
}

Moov_Video_Writer::Moov_Video_Writer(const Mov_Frame_Rate& rate, uint32_t time, uint16_t width, uint16_t height,
                                     uint8_t depth, float pixel_aspect, const char* sample_code, uint32_t frame_count,
                                     const std::vector<uint64_t>& video_chunk_offsets,
                                     const std::vector<uint32_t>& video_sample_sizes, bool timecode, bool drop_frame,
                                     uint64_t timecode_sample_offset, uint32_t audio_track_count,
                                     std::vector<Atom_Writer>& extension_atoms)
    : Atom_Writer("moov"),
      m_track_count(audio_track_count + 1),
      m_announced_audio_tracks(audio_track_count),
      m_time(time),
      m_rate(correct_movie_frame_rate(rate, frame_count)),
      m_frame_count(frame_count),
      m_depth(depth),
      m_width(width),
      m_height(height) {
    // The timecode track takes the last number: with two audio tracks the count starts at 3, and
    // the timecode track becomes number 4. This must run before the movie header, which takes the
    // final count, and before the video track, which takes the timecode id. The id stays -1 when
    // there is no such track.
    if (timecode && check_timecode_fps(m_rate)) {
        ++m_track_count;
        m_timecode_track_id = int32_t(m_track_count);
        m_timecode = std::make_unique<TRAK_TC_Writer>(m_track_count, m_time, m_frame_count, m_rate,
                                                      timecode_sample_offset, drop_frame);
    }
    m_mvhd = std::make_unique<MVHD_Writer>(m_time, m_frame_count, m_rate, m_track_count);
    m_video = std::make_unique<TRAK_Video_Writer>(m_time, m_width, m_height, m_depth, pixel_aspect, sample_code,
                                                  m_frame_count, m_rate, video_chunk_offsets, video_sample_sizes,
                                                  m_timecode_track_id, extension_atoms);
    // Starts empty, and is left out of the size and the output unless add_metadata() puts
    // something in it.
    m_udta = std::make_unique<UDTA_Writer>();
}

Moov_Video_Writer::~Moov_Video_Writer() = default;

void Moov_Video_Writer::add_audio_track(uint16_t bits_per_sample, uint32_t sample_rate, uint32_t sample_count,
                                        uint16_t channels, const std::vector<uint64_t>& chunk_offsets,
                                        bool float_samples, uint32_t channel_layout_code) {
    // The movie header already carries the announced track count, so an extra track is refused.
    if (m_added_audio_tracks >= m_announced_audio_tracks)
        throw std::runtime_error("Not enough audio track set at start");
    // Track 1 is the video, so the first audio track gets number 2. The counter moves only after
    // the track is stored, so an exception while building it does not use up a number.
    m_audio.push_back(std::make_unique<TRAK_Audio_Writer>(
        m_added_audio_tracks + 2, m_time, m_frame_count, m_rate, bits_per_sample, sample_rate, sample_count, channels,
        chunk_offsets, m_timecode_track_id, float_samples, channel_layout_code));
    ++m_added_audio_tracks;
}

void Moov_Video_Writer::add_metadata(const UDTA_Metadata& md, bool alpha_atom) {
    if (!md.enabled) return;
    const char* invalid = nullptr;
    // Only the first failed test is reported. The crop sums are made in 64 bits so that a large
    // offset cannot wrap: a 1920-wide movie at crop_x 100 needs a full_width of at least 2020.
    if (md.version != 1)
        invalid = "Invalid version";
    else if (md.alpha_mode > 2)
        invalid = "Invalid alpha mode";
    else if (md.crop && (md.full_width == 0 || md.full_height == 0 ||
                         uint64_t(md.crop_x) + m_width > md.full_width ||
                         uint64_t(md.crop_y) + m_height > md.full_height))
        invalid = "Invalid crop box";
    if (invalid) {
        std::printf("%s\n", invalid);
        std::printf("Can't write ALFA and ORVL metadata (invalid values)\n");
        return;
    }
    // User data is optional, so a failure to build it is printed and the movie is still written
    // without it.
    try {
        m_udta->add_atom(std::make_unique<OrvelUDTA_Writer>(md));
    } catch (...) {
        std::printf("Fail to create ORVL Metadata");
    }
    // Needs a 32-bit picture depth as well as a real alpha mode, and is tried even if the previous
    // atom failed.
    if (alpha_atom && m_depth == 32 &&
        (md.alpha_mode == UDTA_Alpha_Premultiplied || md.alpha_mode == UDTA_Alpha_Straight)) {
        try {
            m_udta->add_atom(std::make_unique<AdobeAlfaUDTA_Writer>(md));
        } catch (...) {
            std::printf("Fail to create ALFA Metadata");
        }
    }
}

void Moov_Video_Writer::check_audio_tracks_complete() const {
    if (m_added_audio_tracks != m_announced_audio_tracks) throw std::runtime_error("Not enough audio track created");
}

// The children share a throwaway 64-bit flag; is_64bit describes only this atom, whose header
// depends on the total size of the body.
uint64_t Moov_Video_Writer::get_atom_size(bool& is_64bit) const {
    bool child_64bit = false;
    uint64_t body = m_mvhd->get_atom_size(child_64bit) + m_video->get_atom_size(child_64bit);
    check_audio_tracks_complete();
    for (const auto& track : m_audio) body += track->get_atom_size(child_64bit);
    if (m_timecode) body += m_timecode->get_atom_size(child_64bit);
    if (!m_udta->is_empty()) body += m_udta->get_atom_size(child_64bit);
    return get_atom_header_size(body, is_64bit);
}

// dst must have room for get_atom_size() bytes. Each child returns the number of bytes it wrote,
// which places the next one directly behind it.
uint64_t Moov_Video_Writer::write_atom(uint8_t* dst) const {
    uint64_t written = write_atom_header(dst);
    written += m_mvhd->write_atom(dst + written);
    written += m_video->write_atom(dst + written);
    for (const auto& track : m_audio) written += track->write_atom(dst + written);
    if (m_timecode) written += m_timecode->write_atom(dst + written);
    if (!m_udta->is_empty()) written += m_udta->write_atom(dst + written);
    return written;
}

void Moov_Video_Writer::print_atom_tree() const {
    print_atom();
    m_mvhd->print_atom();
    m_video->print_atom_tree();
    for (const auto& track : m_audio) track->print_atom_tree();
    if (m_timecode) m_timecode->print_atom_tree();
    if (m_udta->is_empty())
        std::printf("UDTA : Empty (not write)\n");
    else
        m_udta->print_atom_tree();
}
