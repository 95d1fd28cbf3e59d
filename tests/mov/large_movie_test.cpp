// A movie whose media data cross 4 GiB: the chunk offsets switch to 64-bit
// entries, and both our walker and ffprobe find every sample. Writes and
// deletes about 4.4 GB in the temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "mov_writer_hl.h"
#include "movie_cases.h"
#include "movie_walker.h"

namespace movtest {
namespace {

constexpr uint32_t frame_size = 16u << 20;
// One frame per second, each preceded by its second of audio: 4.36 GB, the
// last frames and audio blocks past 4 GiB.
constexpr uint32_t frame_count = 257;

void stamp(std::vector<uint8_t>& frame, uint32_t index) {
    std::memcpy(frame.data(), &index, 4);
    std::memcpy(frame.data() + frame.size() - 4, &index, 4);
}

TEST(Large_Movie, media_beyond_4_GiB_takes_64_bit_offsets) {
    const std::string path = temp_path("large.mov");
    std::vector<uint8_t> frame(frame_size, 0x5A);
    std::vector<uint8_t> audio(4 * 48000);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 13);
    {
        Mov_Writer_HL writer(path.c_str(), 3840, 2160, 24, 1, 1, "Hap1", 0, true, 0, false, 1.0f);
        writer.set_audio_tracks(1, 48000, 16, 2, false, 0);
        for (uint32_t i = 0; i < frame_count; ++i) {
            stamp(frame, i);
            writer.add_video_frame(frame.data(), frame_size);
            writer.add_audio_samples(audio.data(), 48000, 0);
        }
        writer.close();
    }

    {
        const Movie_File file(path);
        EXPECT_GT(file.top()[1].size, 1ull << 32);
        EXPECT_EQ(file.top()[1].header_size, 16u);
        const std::vector<Track> tracks = read_tracks(file);
        ASSERT_EQ(tracks.size(), 3u);
        EXPECT_EQ(tracks[0].chunk_offset_type, "co64");
        EXPECT_EQ(tracks[1].chunk_offset_type, "co64");
        EXPECT_EQ(tracks[2].chunk_offset_type, "co64");  // the timecode sample sits behind the media data
        ASSERT_EQ(tracks[0].samples.size(), frame_count);
        uint64_t previous_end = 0;
        for (uint32_t i = 0; i < frame_count; ++i) {
            const Sample& s = tracks[0].samples[i];
            ASSERT_EQ(s.size, frame_size);
            ASSERT_GE(s.offset, previous_end);
            previous_end = s.offset + s.size;
            uint32_t head, tail;
            std::memcpy(&head, file.read(s.offset, 4).data(), 4);
            std::memcpy(&tail, file.read(s.offset + s.size - 4, 4).data(), 4);
            ASSERT_EQ(head, i);
            ASSERT_EQ(tail, i);
        }
        EXPECT_GT(tracks[0].samples.back().offset, 1ull << 32);
        // Every second of audio, also those stored beyond 4 GiB.
        ASSERT_EQ(tracks[1].samples.size(), 48000u * frame_count);
        for (uint32_t second = 0; second < frame_count; ++second) {
            const Sample& s = tracks[1].samples[second * 48000];
            ASSERT_EQ(file.read(s.offset, audio.size()), audio) << "second " << second;
        }
        EXPECT_GT(tracks[1].samples.back().offset, 1ull << 32);
    }

    if (std::system("command -v ffprobe >/dev/null 2>&1") == 0) {
        FILE* pipe = popen(("ffprobe -v error -count_packets -show_entries stream=nb_frames,nb_read_packets -of csv=p=0 '" +
                            path + "'").c_str(), "r");
        char line[256] = {};
        std::string out;
        while (std::fgets(line, sizeof line, pipe)) out += line;
        pclose(pipe);
        // Frames counted from the tables and read back as packets.
        EXPECT_EQ(out.substr(0, out.find('\n')), "257,257");
        EXPECT_NE(out.find("\n12336000,"), std::string::npos) << out;
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace movtest
