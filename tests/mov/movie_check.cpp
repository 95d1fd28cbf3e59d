/*
 * Reads the written movie back through Movie_File and compares it with what the case predicts,
 * first the order of the top-level and movie atoms, then each track's headers, sample entry and
 * sample bytes. check_movie must settle the top-level order before it calls check_tracks, which
 * picks atoms and tracks by position. The file ranges of video frames and audio runs gather in one
 * list, sorted at the end to show that they stay inside the media data and apart from one another.
 * Faults thrown by the reader end up as test failures.
 */
#include "movie_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "movie_walker.h"

namespace movtest {

namespace {

// Half-open, [begin, end), so ranges that merely touch do not overlap.
struct Range {
    uint64_t begin, end;
    std::string what;
};

// Sample entry type of a PCM track as a reader must find it.
std::string audio_entry_type(const Movie_Case& c) {
    // Tested before the bit depth, so rate and channel count override it: 16-bit stereo at 48000
    // is "sowt", but at 96000, or with 6 channels, it is "lpcm".
    if (c.sample_rate > 48000 || c.channels > 2) return "lpcm";
    if (c.audio.bits == 8) return "raw ";
    if (c.audio.bits == 16) return "sowt";
    if (c.audio.bits == 24) return "in24";
    return c.audio.is_float ? "fl32" : "in32";
}

void check_tracks(const Movie_Case& c, const Movie_File& movie) {
    const std::vector<Track> tracks = read_tracks(movie);
    std::vector<std::string> handlers;
    for (const Track& t : tracks) handlers.push_back(t.handler);
    std::vector<std::string> expected_handlers = {"vide"};
    if (c.has_audio()) expected_handlers.push_back("soun");
    if (c.timecode_track()) expected_handlers.push_back("tmcd");
    // Fatal, because the code below takes tracks[0] as video, tracks[1] as audio and the last
    // track as timecode.
    ASSERT_EQ(handlers, expected_handlers);

    const uint32_t num = c.written_rate.numerator, den = c.written_rate.denominator;
    // The time scale is the rate's numerator, so one frame lasts `den` units: 10 frames at
    // 30000/1001 last 10010.
    const uint32_t movie_duration = c.frames * den;
    const std::vector<uint8_t> mvhd = movie.body(*movie.moov().child("mvhd"));
    EXPECT_EQ(be32(&mvhd[12]), num);
    EXPECT_EQ(be32(&mvhd[16]), movie_duration);
    EXPECT_EQ(be32(&mvhd[96]), tracks.size() + 1) << "next track id";

    // Ids count from 1 in file order and the timecode track comes last, so its id equals the
    // number of tracks: 3 for video, audio and timecode. 0 stands for no timecode track.
    const uint32_t timecode_id = c.timecode_track() ? uint32_t(tracks.size()) : 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        SCOPED_TRACE("track " + t.handler);
        EXPECT_EQ(t.id, i + 1);
        EXPECT_EQ(t.tkhd_duration, movie_duration);
        EXPECT_EQ(t.edit_duration, movie_duration);
        if (timecode_id && t.handler != "tmcd")
            EXPECT_EQ(t.timecode_references, std::vector<uint32_t>{timecode_id});
        else
            EXPECT_TRUE(t.timecode_references.empty());
        // Checked apart from the ids, since an empty "tref" would also leave timecode_references
        // empty.
        EXPECT_EQ(t.trak->child("tref") != nullptr, timecode_id && t.handler != "tmcd");
        EXPECT_EQ(t.chunk_offset_type, "stco");
    }

    std::vector<Range> ranges;
    const std::vector<Atom>& top = movie.top();
    const Atom& mdat = top[1];
    const uint64_t media_begin = mdat.body_offset(), media_end = mdat.offset + mdat.size;

    // Video: every frame where the table says, with its bytes.
    const Track& video = tracks[0];
    EXPECT_EQ(video.sample_entry_type, c.sample_code);
    // Offsets into sample_entry start behind the entry's 8-byte header, so the width at 32 in the
    // format's own layout is at 24 here.
    EXPECT_EQ(be16(&video.sample_entry[24]), 320);
    EXPECT_EQ(be16(&video.sample_entry[26]), 180);
    EXPECT_EQ(be16(&video.sample_entry[74]), c.depth);
    EXPECT_EQ(video.tkhd_width, 320u << 16);
    EXPECT_EQ(video.tkhd_height, 180u << 16);
    EXPECT_EQ(video.media_time_scale, num);
    EXPECT_EQ(video.media_duration, movie_duration);
    EXPECT_EQ(video.stts_total_duration, movie_duration);
    // Fatal, because the loop below indexes samples by frame number.
    ASSERT_EQ(video.samples.size(), c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) {
        const Sample& s = video.samples[i];
        ASSERT_EQ(movie.read(s.offset, s.size), frame_bytes(c, i)) << "frame " << i;
        ranges.push_back({s.offset, s.offset + s.size, "frame " + std::to_string(i)});
    }

    if (c.has_audio()) {
        const Track& audio = tracks[1];
        const uint64_t expected_samples = c.expected_audio_samples();
        EXPECT_EQ(audio.tkhd_volume, 0x0100);
        EXPECT_EQ(audio.sample_entry_type, audio_entry_type(c));
        const bool version2 = audio.sample_entry_type == "lpcm";
        EXPECT_EQ(be16(&audio.sample_entry[8]), version2 ? 2 : 1);
        // A version 2 entry keeps the channel count as 32 bits at 40, a version 1 entry as 16 bits
        // at 16.
        EXPECT_EQ(version2 ? be32(&audio.sample_entry[40]) : be16(&audio.sample_entry[16]), c.channels);
        if (version2) {
            EXPECT_EQ(be32(&audio.sample_entry[48]), c.audio.bits);
            // Float 1, signed integer 4, packed 8; 8-bit samples are unsigned.
            EXPECT_EQ(be32(&audio.sample_entry[52]), c.audio.is_float ? 9u : c.audio.bits == 8 ? 8u : 12u);
        }
        EXPECT_EQ(audio.media_time_scale, c.sample_rate);
        EXPECT_EQ(audio.media_duration, expected_samples);
        EXPECT_EQ(audio.stts_total_duration, expected_samples);
        ASSERT_EQ(audio.samples.size(), expected_samples);
        // Rebuild the track from its table, one contiguous run at a time.
        std::vector<uint8_t> rebuilt;
        for (size_t i = 0; i < audio.samples.size();) {
            // One table sample is one PCM frame across the channels, so 16-bit stereo gives 4
            // bytes.
            ASSERT_EQ(audio.samples[i].size, c.frame_bytes());
            // j stops at the first sample that does not start where the one before it ended. With
            // 4-byte samples at 100, 104 and 200, the first run is bytes 100 to 108 and the next
            // starts at i = 2.
            size_t j = i + 1;
            while (j < audio.samples.size() &&
                   audio.samples[j].offset == audio.samples[j - 1].offset + audio.samples[j - 1].size)
                ++j;
            const uint64_t begin = audio.samples[i].offset;
            const uint64_t end = audio.samples[j - 1].offset + audio.samples[j - 1].size;
            const std::vector<uint8_t> run = movie.read(begin, end - begin);
            rebuilt.insert(rebuilt.end(), run.begin(), run.end());
            ranges.push_back({begin, end, "audio run at sample " + std::to_string(i)});
            i = j;
        }
        // Compared as a bool, so a mismatch prints this message and not the contents of two long
        // buffers.
        EXPECT_TRUE(rebuilt == expected_track_audio(c)) << "audio differs from what was delivered";
    }

    if (c.timecode_track()) {
        const Track& tc = tracks.back();
        EXPECT_EQ(tc.sample_entry_type, "tmcd");
        const uint8_t* e = tc.sample_entry.data();
        const bool integer_rate = den == 1;
        EXPECT_EQ(be32(e + 12), 0u) << "no drop frame";
        // Fractional rates are expressed over 2997: 2997/125 is 23.976, 2997/100 is 29.97 and
        // 2997/50 is 59.94. The frame count per second below is then the rounded rate, 24000 /
        // 1000 = 24.
        EXPECT_EQ(be32(e + 16), integer_rate ? num : 2997u);
        EXPECT_EQ(be32(e + 20), integer_rate ? 1u : num == 24000 ? 125u : num == 30000 ? 100u : 50u);
        EXPECT_EQ(e[24], integer_rate ? num : num / 1000);
        EXPECT_EQ(tc.media_time_scale, num);
        EXPECT_EQ(tc.stts_total_duration, movie_duration);
        ASSERT_EQ(tc.samples.size(), 1u);
        ASSERT_EQ(tc.samples[0].size, 4u);
        EXPECT_EQ(be32(movie.read(tc.samples[0].offset, 4).data()), c.timecode_start);
        // The timecode sample lies in the second "mdat", so it stays out of `ranges`, which are
        // held against the first one only.
        const Atom& tc_mdat = top[2];
        EXPECT_EQ(tc.samples[0].offset, tc_mdat.body_offset());
    }

    // Samples lie in the media data and never share a byte.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // After sorting by begin, comparing neighbours is enough: if each range ends no later than the
    // next begins, no two can overlap.
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_GE(ranges[i].begin, media_begin) << ranges[i].what;
        EXPECT_LE(ranges[i].end, media_end) << ranges[i].what;
        if (i) {
            EXPECT_LE(ranges[i - 1].end, ranges[i].begin) << ranges[i - 1].what << " overlaps " << ranges[i].what;
        }
    }
}

}  // namespace

void check_movie(const Movie_Case& c, const std::string& path) {
    try {
        const Movie_File movie(path);
        std::vector<std::string> top;
        for (const Atom& a : movie.top()) top.push_back(a.type);
        // The timecode sample is appended whenever asked for, even when the
        // rate leaves the movie without a timecode track.
        std::vector<std::string> expected_top = {"ftyp", "mdat"};
        if (c.timecode) expected_top.push_back("mdat");
        expected_top.push_back("moov");
        // Fatal, because the lines below and check_tracks index the top-level atoms by position.
        ASSERT_EQ(top, expected_top);
        EXPECT_EQ(movie.top()[0].size, 32u);
        // "ftyp" fills the first 32 bytes and the "mdat" header uses the 16-byte, 64-bit size
        // form, so media data begins at byte 48.
        EXPECT_EQ(movie.top()[1].offset, 32u);
        EXPECT_EQ(movie.top()[1].header_size, 16u);
        if (c.timecode) {
            // An 8-byte header and the 4-byte start value.
            EXPECT_EQ(movie.top()[2].size, 12u);
            EXPECT_EQ(be32(movie.body(movie.top()[2]).data()), c.timecode_start);
        }

        const std::vector<std::string> expected_moov = [&] {
            std::vector<std::string> types = {"mvhd", "trak"};
            if (c.has_audio()) types.push_back("trak");
            if (c.timecode_track()) types.push_back("trak");
            if (c.metadata != Metadata::Off) types.push_back("udta");
            return types;
        }();
        EXPECT_EQ(movie.moov().child_types(), expected_moov);
        if (const Atom* udta = movie.moov().child("udta")) {
            const std::vector<std::string> expected_udta =
                c.depth == 32 ? std::vector<std::string>{"ORVL", "ALFA"} : std::vector<std::string>{"ORVL"};
            EXPECT_EQ(udta->child_types(), expected_udta);
            const std::vector<uint8_t> orvl = movie.body(*udta->child("ORVL"));
            EXPECT_EQ(orvl[2], c.metadata == Metadata::Premultiplied ? 1 : 2);
        }
        check_tracks(c, movie);
    } catch (const std::exception& e) {
        // A non-fatal failure, so a caller that stops on HasFatalFailure still goes on to its next
        // case.
        ADD_FAILURE() << "reading the movie failed: " << e.what();
    }
}

}  // namespace movtest
