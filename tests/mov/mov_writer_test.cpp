// The movie file writer: file header, where frames and audio blocks land,
// cloned frames, padding and rounding of the audio, and every refusal and
// failure (bad settings, bad paths, a full device, a failing final flush,
// closing twice or without frames).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "atom_bytes.h"
#include "mov_writer_hl.h"
#include "movie_cases.h"
#include "movie_walker.h"

namespace movtest {
namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector rather
// than an error, so callers that index into the result depend on the file being there.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Turns an exception into its message so that a test can compare the text exactly. When f returns
// normally the fixed text comes back, which matches no expected message and shows up in the
// failure output. Only exceptions derived from std::exception are caught; others travel on to
// gtest.
std::string thrown_by(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The cast keeps the value modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, the run
    // repeats only after 256 bytes, so data shifted by a few bytes no longer compare equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// A writer with the export's settings: 64x32 Hap at the given rate, gamma 2.2.
std::unique_ptr<Mov_Writer_HL> open_writer(const std::string& path, Mov_Frame_Rate rate = {25, 1},
                                           bool timecode = false) {
    // The timecode start of 3600 is what later tests find in the timecode sample as 00000E10.
    return std::make_unique<Mov_Writer_HL>(path.c_str(), 64, 32, 24, rate.numerator, rate.denominator, "Hap1", 0,
                                           timecode, 3600, false, 1.0f);
}

// The audio a track plays, rebuilt from its sample table.
std::vector<uint8_t> track_audio(const Movie_File& file, const Track& t) {
    // Joins the samples in table order, so a wrong offset, size or sample count in the table shows
    // up as a difference in the bytes. The blocks may hold more audio than the table refers to;
    // that surplus is not returned.
    std::vector<uint8_t> audio;
    for (const Sample& s : t.samples) {
        const std::vector<uint8_t> bytes = file.read(s.offset, s.size);
        audio.insert(audio.end(), bytes.begin(), bytes.end());
    }
    return audio;
}

// Reads the 32-bit chunk offset table straight from the atom's body: version and flags in bytes 0
// to 3, the entry count at byte 4, the entries from byte 8 on, all big-endian. It looks for "stco"
// only, so it suits movies small enough not to need 64-bit entries.
std::vector<uint64_t> chunk_offsets(const Movie_File& file, const Track& t) {
    const Atom* stbl = t.trak->child("mdia")->child("minf")->child("stbl");
    const std::vector<uint8_t> stco = file.body(*stbl->child("stco"));
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < be32(&stco[4]); ++i) offsets.push_back(be32(&stco[8 + 4 * i]));
    return offsets;
}

// 48 bytes: a 32-byte file type atom, then the 16-byte head of the media data atom. The 1 in that
// atom's 32-bit size field says that the real size is in the 64-bit field at byte 40, which stays
// 0 until close. Media data therefore begin at byte 48, the base of the offsets in the tests
// below.
const uint8_t file_header[] = {0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00,
                               'q',  't',  ' ',  ' ',  0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,
                               0x00, 0x00, 0x00, 0x01, 'm', 'd', 'a', 't', 0,   0,   0,   0,   0,    0,    0,    0};

TEST(Mov_Writer, new_file_holds_only_its_header) {
    const std::string path = temp_path("header.mov");
    {
        // The inner scope destroys the writer before the file is read back, so that whatever its
        // stream still held has reached the file.
        auto writer = open_writer(path);
        EXPECT_EQ(writer->get_video_frame_count(), 0u);
        EXPECT_EQ(writer->get_file_position(), 48u);
    }
    // Destroyed without close: the header, a media-data size of 0, no movie atom.
    EXPECT_EQ(file_bytes(path), std::vector<uint8_t>(std::begin(file_header), std::end(file_header)));
}

TEST(Mov_Writer, frames_are_recorded_where_they_were_written) {
    // One movie per case: the frame sizes to add, the file offset expected for each frame, and
    // what the writer prints on the way.
    struct Case {
        std::vector<uint32_t> sizes;
        std::vector<uint64_t> offsets;
        const char* printed;
    };
    // An empty frame still becomes a sample, with a printed warning instead of an exception. It
    // takes no room, so it shares its offset with the next frame: 48 + 100 = 148 for both.
    const Case cases[] = {
        {{100}, {48}, ""},
        {{100, 0, 50}, {48, 148, 148}, "WARNING : Invalid video chunk size zero\n"},
    };
    for (const Case& c : cases) {
        const std::string path = temp_path("frames.mov");
        auto writer = open_writer(path);
        uint64_t media = 0;
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // The seed is the frame's index, so frames swapped in the file would not compare
            // equal.
            writer->add_video_frame(pattern(c.sizes[i], uint8_t(i)).data(), c.sizes[i]);
            media += c.sizes[i];
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(writer->get_file_position(), 48 + media);
        writer->close();

        const std::vector<uint8_t> bytes = file_bytes(path);
        // The size counts the atom's own 16-byte head too: sizes 100, 0 and 50 give 166.
        EXPECT_EQ(be64(&bytes[40]), 16 + media) << "media-data size";
        // An atom starts with its 4-byte size, so the type is found 4 bytes behind the end of the
        // media.
        EXPECT_EQ(fourcc(&bytes[48 + media + 4]), "moov") << "movie atom right behind the media";
        const Movie_File file(path);
        const std::vector<Track> tracks = read_tracks(file);
        ASSERT_EQ(tracks[0].samples.size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(tracks[0].samples[i].offset, c.offsets[i]);
            EXPECT_EQ(tracks[0].samples[i].size, c.sizes[i]);
            EXPECT_EQ(file.read(c.offsets[i], c.sizes[i]), pattern(c.sizes[i], uint8_t(i)));
        }
    }
}

// A clone adds a sample table entry that points at the last frame's bytes and writes no media.
// Without an earlier frame there is nothing to point at: the call prints its message and returns
// false, without throwing, and the writer stays usable.
TEST(Mov_Writer, cloned_frame_shares_the_previous_bytes) {
    const std::string path = temp_path("clone.mov");
    auto writer = open_writer(path);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer->clone_previous_frame());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Impossible de cloner la frame precedente, car aucune frame n'a ete ecrite\n");
    writer->add_video_frame(pattern(10, 1).data(), 10);
    writer->add_video_frame(pattern(20, 2).data(), 20);
    EXPECT_TRUE(writer->clone_previous_frame());
    EXPECT_EQ(writer->get_video_frame_count(), 3u);
    // 48 + 10 + 20: the position is the same as before the clone.
    EXPECT_EQ(writer->get_file_position(), 78u);
    writer->close();
    const Movie_File file(path);
    const std::vector<Track> tracks = read_tracks(file);
    ASSERT_EQ(tracks[0].samples.size(), 3u);
    // The second frame starts at 48 + 10 = 58, and the clone refers to the same place.
    EXPECT_EQ(tracks[0].samples[2].offset, 58u);
    EXPECT_EQ(tracks[0].samples[2].size, 20u);
}

TEST(Mov_Writer, metadata_version_stays_1) {
    const std::string path = temp_path("metadata.mov");
    auto writer = open_writer(path);
    UDTA_Metadata md;
    md.enabled = 1;
    // The version set here must not reach the file: the ORVL body compared below still begins with
    // 01 00.
    md.version = 5;
    md.alpha_mode = UDTA_Alpha_Straight;
    writer->set_metadata(md);
    writer->add_video_frame(pattern(10, 1).data(), 10);
    writer->close();
    const Movie_File file(path);
    const Atom* udta = file.moov().child("udta");
    ASSERT_NE(udta, nullptr);
    EXPECT_EQ(hex(file.body(*udta->child("ORVL"))), hex(bytes_of("0100 02 00 z16")));
}

TEST(Mov_Writer, closed_writer_refuses_further_work_and_keeps_the_file) {
    const std::string path = temp_path("closed.mov");
    auto writer = open_writer(path, {25, 1}, true);
    writer->add_video_frame(pattern(10, 1).data(), 10);
    writer->close();
    // Taken right after the first close, so the comparison at the end covers the refused calls as
    // well as the destructor.
    const std::vector<uint8_t> finished = file_bytes(path);
    EXPECT_EQ(thrown_by([&] { writer->close(); }), "Invalid file pointer");
    EXPECT_EQ(thrown_by([&] { writer->add_video_frame(pattern(10, 1).data(), 10); }), "Invalid file pointer");
    // The destructor runs on an already closed writer and must leave the finished file untouched.
    writer.reset();
    EXPECT_EQ(file_bytes(path), finished);
}

// A movie without frames has a duration of 0, which the sample table code refuses. That happens
// late in close, after the media data size is patched and the timecode sample is appended, so the
// file has already changed when the exception arrives.
TEST(Mov_Writer, close_without_frames_fails_once_and_appends_nothing_more) {
    struct Case {
        bool timecode;
        const char* message;
        const char* printed;
        uint64_t file_size;  // header, then the timecode sample when asked
    };
    // With timecode the file grows by one 12-byte atom before the failure: 48 + 12 = 60. The
    // message then comes from the timecode track's table instead of the video's.
    const Case cases[] = {
        {false, "STBL : Duration 0 for the file", "STBL : Duration 0 invalid\n", 48},
        {true, "STBL TC : Duration 0 for the file", "STBL TC : Duration 0 invalid\n", 60},
    };
    for (const Case& c : cases) {
        const std::string path = temp_path("empty.mov");
        auto writer = open_writer(path, {25, 1}, c.timecode);
        testing::internal::CaptureStdout();
        EXPECT_EQ(thrown_by([&] { writer->close(); }), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The writer is over: a second close neither patches nor appends.
        EXPECT_EQ(thrown_by([&] { writer->close(); }), "Invalid file pointer");
        writer.reset();
        const std::vector<uint8_t> bytes = file_bytes(path);
        ASSERT_EQ(bytes.size(), c.file_size);
        // 16 is the bare head of an atom without media. A value of 0 would mean that close failed
        // before patching.
        EXPECT_EQ(be64(&bytes[40]), 16u) << "media-data size patched";
        if (c.timecode) {
            // The appended atom is 12 bytes long: its size, its type, and the start value 3600 as
            // a 32-bit big-endian number.
            EXPECT_EQ(hex({bytes.begin() + 48, bytes.end()}), hex(bytes_of("0000000C 'mdat' 00000E10")));
        }
    }
}

// The second constructor's interlace and colour types pick the video
// description's extension atoms at close: "fiel" unless type 3, then "gama"
// for colour type 2 or "colr", then "pasp". A type without an atom fails the
// close after the media data is finished and leaves no movie atom.
TEST(Mov_Writer, interlace_and_colour_types_through_close) {
    // An empty message marks a case whose close succeeds, and the test branches on it. The
    // extension bytes are compared only in those cases.
    struct Case {
        uint32_t interlace, colour;
        const char* extensions;  // the description's bytes behind its fixed fields; empty when close fails
        const char* message;
    };
    // Follows the chosen atoms in each successful case: a 16-byte "pasp" with the equal pair 64
    // and 64, then four zero bytes that end the list of extensions.
    const char* pasp_and_end = " 00000010 'pasp' 00000040 00000040 00000000";
    // The gamma is a 16.16 fixed-point number: 0002 3333 is 2 + 13107/65536, about 2.2. Interlace
    // types 0 to 2 give a "fiel" of 10 bytes, and type 3 leaves it out whatever the colour type.
    const Case cases[] = {
        {3, 2, "0000000C 'gama' 0002 3333", ""},
        {0, 2, "0000000A 'fiel' 0100 0000000C 'gama' 0002 3333", ""},
        {1, 0, "0000000A 'fiel' 0209 00000012 'colr' 'nclc' 0001 0001 0001", ""},
        {2, 1, "0000000A 'fiel' 020E 00000012 'colr' 'nclc' 0005 0001 0006", ""},
        {3, 1, "00000012 'colr' 'nclc' 0005 0001 0006", ""},
        {4, 2, "", "Field atom interlace type invalide"},
        {0, 3, "", "Colr atom colorspace type invalide"},
        {3, 7, "", "Colr atom colorspace type invalide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("interlace " + std::to_string(c.interlace) + ", colour " + std::to_string(c.colour));
        const std::string path = temp_path("extensions.mov");
        // This constructor takes the interlace and colour types just before its last argument; the
        // other one, used by the rest of these tests, takes neither.
        Mov_Writer_HL writer(path.c_str(), 64, 32, 24, 25, 1, "Hap1", 0, true, 3600, false, c.interlace, c.colour,
                             1.0f);
        writer.add_video_frame(pattern(100, 1).data(), 100);
        if (*c.message) {
            EXPECT_EQ(thrown_by([&] { writer.close(); }), c.message);
            EXPECT_EQ(thrown_by([&] { writer.close(); }), "Invalid file pointer");
            // Media data patched and the timecode sample appended; nothing more.
            const std::vector<uint8_t> bytes = file_bytes(path);
            // Header, the one frame and the timecode atom make 160 bytes, so no part of a movie
            // atom got out before the failure. The patched size is 16 + 100 = 116, and the
            // timecode atom starts at 48 + 100 = 148.
            ASSERT_EQ(bytes.size(), 48u + 100 + 12);
            EXPECT_EQ(be64(&bytes[40]), 116u);
            EXPECT_EQ(hex({bytes.begin() + 148, bytes.end()}), hex(bytes_of("0000000C 'mdat' 00000E10")));
            continue;
        }
        writer.close();
        const Movie_File file(path);
        const std::vector<Track> tracks = read_tracks(file);
        ASSERT_FALSE(tracks.empty());
        const std::vector<uint8_t>& entry = tracks[0].sample_entry;
        // The fixed fields of a video description take 78 bytes here and the extensions begin
        // behind them. The check must stop the test on a shorter entry, or the iterators below
        // would run past its end.
        ASSERT_GE(entry.size(), 78u);
        EXPECT_EQ(hex({entry.begin() + 78, entry.end()}), hex(bytes_of(std::string(c.extensions) + pasp_and_end)));
    }
}

// Both failures come out of the constructor itself, so no writer object exists afterwards.
TEST(Mov_Writer, open_failures) {
    EXPECT_EQ(thrown_by([] { Mov_Writer_HL(nullptr, 8, 8, 24, 25, 1, "Hap1", 0, false, 0, false, 1.0f); }),
              "Can't open NULL file");
    // The folder is never created, so opening fails with error 2; the expected message carries the
    // path, the number and the system's text for it.
    const std::string missing = temp_path("no_such_folder") + "/movie.mov";
    EXPECT_EQ(thrown_by([&] { Mov_Writer_HL(missing.c_str(), 8, 8, 24, 25, 1, "Hap1", 0, false, 0, false, 1.0f); }),
              "Can't open file : " + missing + ". Error : 2. No such file or directory");
}

// /dev/full can be opened, but data written to it fail for lack of space. After one failed write
// the length of the file is unknown, so the writer must refuse further frames and must not write a
// movie atom on close.
TEST(Mov_Writer, full_device_fails_the_write_and_every_later_step) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Mov_Writer_HL writer("/dev/full", 8, 8, 24, 25, 1, "Hap1", 0, true, 0, false, 1.0f);
    // A smaller frame could wait in the buffer and make add_video_frame succeed, as the next test
    // shows.
    const std::vector<uint8_t> frame(1 << 20, 1);  // larger than any stream buffer
    testing::internal::CaptureStdout();
    EXPECT_EQ(thrown_by([&] { writer.add_video_frame(frame.data(), uint32_t(frame.size())); }), "Error file write");
    // Only the start of the line is compared, as the number of bytes that did get written is not
    // fixed. rfind with position 0 tests for a prefix.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Number of bytes to write : 1048576. Number bytes write : ", 0), 0u);
    // The failed frame is not counted and the position stays behind the header, so the tables
    // would not refer to bytes that never arrived.
    EXPECT_EQ(writer.get_video_frame_count(), 0u);
    EXPECT_EQ(writer.get_file_position(), 48u);
    // Even 10 bytes, which would fit in the buffer, are refused: the earlier failure decides, not
    // this write.
    EXPECT_EQ(thrown_by([&] { writer.add_video_frame(frame.data(), 10); }),
              "Movie file unusable: an earlier write or seek failed, its length is unknown");
    EXPECT_EQ(thrown_by([&] { writer.close(); }),
              "Movie not finished: an earlier write or seek failed, no movie atom written");
    // The failed close still counts as the close, so a second one finds no open file.
    EXPECT_EQ(thrown_by([&] { writer.close(); }), "Invalid file pointer");
}

// Here add_video_frame succeeds because its 100 bytes only reach the buffer. The error surfaces in
// close, when the seek back to patch the media data size has to flush that buffer first.
TEST(Mov_Writer, full_device_with_buffered_frames_fails_the_close) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Mov_Writer_HL writer("/dev/full", 8, 8, 24, 25, 1, "Hap1", 0, false, 0, false, 1.0f);
    writer.add_video_frame(pattern(100, 1).data(), 100);  // still in the stream's buffer
    const std::string message = thrown_by([&] { writer.close(); });
    EXPECT_EQ(message.rfind("Seek from start error (return != 0) : -1", 0), 0u) << message;
    EXPECT_EQ(thrown_by([&] { writer.close(); }), "Invalid file pointer");
}

// Runs in a child process: closes a movie whose file may not grow past the
// media data, and exits 0 when the close reports the failed flush.
[[noreturn]] void close_under_file_size_limit(const std::string& path) {
    // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with "File too large" instead, and the writer gets to report that.
    signal(SIGXFSZ, SIG_IGN);
    Mov_Writer_HL writer(path.c_str(), 8, 8, 24, 25, 1, "Hap1", 0, false, 0, false, 1.0f);
    writer.add_video_frame(pattern(100, 1).data(), 100);
    // The header and the frame need 148 bytes. The limit holds for the whole process and its hard
    // value cannot be raised again without privilege, hence the child process.
    const rlimit limit = {400, 400};  // room for the media data, not for the movie atom
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = thrown_by([&] { writer.close(); });
    // The parent matches its expected text against the child's stderr, and on a mismatch the
    // message is there to read.
    std::fprintf(stderr, "%s\n", message.c_str());
    // Ends the child at once, without running the destructors or exit handlers inherited from the
    // test program.
    _exit(message == "Error file close : File too large" ? 0 : 1);
}

// The movie atom sits in the stream's buffer until the final flush, which a
// file-size limit makes fail: the close must report it.
TEST(Mov_Writer, failing_final_flush_fails_the_close) {
    const std::string path = temp_path("limited.mov");
    // Both conditions must hold: exit code 0 from the child, and the message on its stderr.
    EXPECT_EXIT(close_under_file_size_limit(path), testing::ExitedWithCode(0), "Error file close : File too large");
}

// Each row breaks one rule, and the exact message shows which check refused it. A refusal must
// leave the writer as it was, without audio and still open to a valid setting.
TEST(Mov_Writer, audio_settings_refused) {
    struct Case {
        const char* name;
        uint32_t tracks, rate;
        uint16_t bits;
        uint32_t channels;
        bool is_float;
        const char* message;
        const char* printed;
    };
    // The last two rows are chosen for their sizes: 70000 channels at 100 Hz and 8 bits make only
    // 7 MB a second, so the channel limit alone applies, while 64 tracks of 3000000 frames of 32
    // bytes make 6144000000 bytes a second, above 4 GiB.
    const Case cases[] = {
        {"65 tracks", 65, 48000, 16, 2, false, "Unsupported audio track count (max 64 supported)", ""},
        {"rate 0", 1, 0, 16, 2, false, "Invalid 0 frequency", ""},
        {"no channel", 1, 48000, 16, 0, false, "Invalid 0 nb channels by track", ""},
        {"12-bit integer", 1, 48000, 12, 2, false, "Unsupported audio quantif for integer",
         "ERR : Invalid Audio quantif (int) : 12\n"},
        {"16-bit float", 1, 48000, 16, 2, true, "Unsupported audio quantif for float", ""},
        {"24-bit float", 1, 48000, 24, 2, true, "Unsupported audio quantif for float", ""},
        {"channels beyond the tables' 16 bits", 1, 100, 8, 70000, false,
         "Unsupported audio channel count (max 65535 by track)", ""},
        {"a second of audio beyond 32 bits", 64, 3000000, 32, 8, false,
         "Unsupported audio settings (one second of every track exceeds 4 GiB)", ""},
    };
    for (const Case& c : cases) {
        const std::string path = temp_path("settings.mov");
        auto writer = open_writer(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(thrown_by([&] { writer->set_audio_tracks(c.tracks, c.rate, c.bits, c.channels, c.is_float, 0); }),
                  c.message)
            << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_FALSE(writer->has_audio_tracks()) << c.name;
        // Nothing was stored: a valid configuration is still accepted.
        writer->set_audio_tracks(1, 48000, 16, 2, false, 0);
        EXPECT_TRUE(writer->has_audio_tracks());
    }

    const std::string path = temp_path("settings.mov");
    auto writer = open_writer(path);
    // Zero tracks is accepted as no audio and does not use up the one permitted call: the next
    // call still succeeds, and only the one after that is refused.
    writer->set_audio_tracks(0, 48000, 16, 2, false, 0);
    EXPECT_FALSE(writer->has_audio_tracks());
    writer->set_audio_tracks(1, 48000, 16, 2, false, 0);
    EXPECT_EQ(thrown_by([&] { writer->set_audio_tracks(1, 48000, 16, 2, false, 0); }),
              "Set audio tracks call multiple times");

    // The audio blocks follow the video's seconds: a rate without any is refused.
    auto no_rate = open_writer(path, {0, 1});
    // Opening the writer with the rate 0/1 is accepted; the rate is refused once audio is set.
    EXPECT_EQ(thrown_by([&] { no_rate->set_audio_tracks(1, 48000, 16, 2, false, 0); }),
              "Invalid frame rate for audio : 0/1");
}

TEST(Mov_Writer, audio_calls_refused) {
    const std::string path = temp_path("calls.mov");
    auto silent = open_writer(path);
    const std::vector<uint8_t> samples(4 * 48000);
    // A count of zero returns quietly even though track 0 does not exist; with 10 samples the same
    // index is refused.
    EXPECT_NO_THROW(silent->add_audio_samples(samples.data(), 0, 0));
    EXPECT_EQ(thrown_by([&] { silent->add_audio_samples(samples.data(), 10, 0); }),
              "Invalid audio track index : 0 Nb Audio tracks (0)");

    auto writer = open_writer(path);
    writer->set_audio_tracks(1, 48000, 16, 2, false, 0);
    EXPECT_EQ(thrown_by([&] { writer->add_audio_samples(samples.data(), 10, 1); }),
              "Invalid audio track index : 1 Nb Audio tracks (1)");
    // Three valid pointers, so that the call claiming three planes has an array of that length
    // behind it.
    const uint8_t* planes[3] = {samples.data(), samples.data(), samples.data()};
    // The track is stereo, so one plane is too few and three are too many. Both give the same
    // message.
    for (uint32_t count : {1u, 3u})
        EXPECT_EQ(thrown_by([&] { writer->add_planar_audio_samples(planes, count, 10, 0); }),
                  "Error add planar audio (not enough audio plane)");
}

// Unsigned 8-bit audio has its zero level at 0x80, so padding with zero bytes would not be
// silence. The test checks the padding in the part the track plays and in the rest of the block.
TEST(Mov_Writer, eight_bit_audio_rests_at_0x80) {
    const std::string path = temp_path("u8.mov");
    auto writer = open_writer(path);
    writer->set_audio_tracks(1, 8000, 8, 1, false, 0);
    const std::vector<uint8_t> samples(1000, 0x10);
    writer->add_audio_samples(samples.data(), 1000, 0);
    // Ten frames at 25 a second last 0.4 s, which is 3200 samples at 8000 Hz.
    for (int i = 0; i < 10; ++i) writer->add_video_frame(pattern(30, uint8_t(i)).data(), 30);
    writer->close();

    const Movie_File file(path);
    const std::vector<Track> tracks = read_tracks(file);
    ASSERT_EQ(tracks[1].sample_entry_type, "raw ");
    std::vector<uint8_t> expected(3200, 0x80);  // 0.4 s
    std::fill_n(expected.begin(), 1000, 0x10);
    EXPECT_EQ(track_audio(file, tracks[1]), expected);
    // The whole block, also past the track's end, is silence at 0x80.
    std::vector<uint8_t> block(8000, 0x80);
    std::fill_n(block.begin(), 1000, 0x10);
    // The block holds a full second, 8000 bytes, and is the first thing behind the header.
    EXPECT_EQ(file.read(48, 8000), block);
}

TEST(Mov_Writer, audio_blocks_precede_the_frames_of_each_second) {
    const std::string path = temp_path("blocks.mov");
    auto writer = open_writer(path);
    writer->set_audio_tracks(1, 48000, 16, 2, false, 0);
    // One second of 16-bit stereo at 48000 Hz: 48000 x 4 bytes. No audio is delivered, yet the
    // blocks are still laid out.
    const uint64_t block = 192000;
    for (int i = 0; i < 30; ++i) writer->add_video_frame(pattern(100, uint8_t(i)).data(), 100);
    writer->close();
    const Movie_File file(path);
    const std::vector<Track> tracks = read_tracks(file);
    // Frame 24 ends exactly at 1.0 s, and reaching that second puts the next block before it.
    // Frames 0 to 23 therefore lie behind one block and frames 24 to 29 behind two.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(tracks[0].samples[i].offset, 48 + block + 100 * i + (i >= 24 ? block : 0)) << "frame " << i;
    EXPECT_EQ(chunk_offsets(file, tracks[1]), (std::vector<uint64_t>{48, 48 + block + 24 * 100}));
}

TEST(Mov_Writer, two_tracks_run_ahead_of_the_video) {
    const std::string path = temp_path("ahead.mov");
    auto writer = open_writer(path);
    writer->set_audio_tracks(2, 48000, 16, 2, false, 0);
    // Whole seconds of the first track are written as they fill up; its last half second has to
    // wait for the third block.
    const std::vector<uint8_t> left = pattern(4 * 120000, 3), right = pattern(4 * 57600, 9);  // 2.5 s and 1.2 s
    writer->add_audio_samples(left.data(), 120000, 0);
    writer->add_audio_samples(right.data(), 57600, 1);
    for (int i = 0; i < 75; ++i) writer->add_video_frame(pattern(50, uint8_t(i)).data(), 50);  // 3 s
    writer->close();

    const Movie_File file(path);
    const std::vector<Track> tracks = read_tracks(file);
    ASSERT_EQ(tracks.size(), 3u);
    const std::vector<uint8_t>* delivered[] = {&left, &right};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(tracks[1 + t].id, uint32_t(2 + t));
        std::vector<uint8_t> expected = *delivered[t];
        // The movie lasts 3 s, so both tracks must play 144000 frames, the undelivered rest as
        // silence.
        expected.resize(4 * 144000, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers, over half a
        // megabyte each.
        EXPECT_TRUE(track_audio(file, tracks[1 + t]) == expected);
    }
    // Blocks 0 and 1 were appended by the audio before any frame; block 2
    // came before frame 49. Track 1's chunk sits one chunk into each block.
    const std::vector<uint64_t> blocks = {48, 48 + 384000, 48 + 2 * 384000 + 49 * 50};
    EXPECT_EQ(chunk_offsets(file, tracks[1]), blocks);
    std::vector<uint64_t> second = blocks;
    for (uint64_t& offset : second) offset += 192000;
    EXPECT_EQ(chunk_offsets(file, tracks[2]), second);
    // The two blocks of 384000 bytes written ahead push the first frame to offset 768048.
    EXPECT_EQ(tracks[0].samples[0].offset, 48 + 2 * 384000u);
}

// The audio arrives after 3.2 s of video, so both passes have to fill blocks that were laid out
// earlier. Equal files mean that samples, padding and tables all agree, whichever call delivered
// them.
TEST(Mov_Writer, planar_audio_writes_the_same_file_as_interleaved) {
    const std::vector<uint8_t> interleaved = pattern(4 * 144000, 5);
    std::vector<uint8_t> left(2 * 144000), right(2 * 144000);
    for (size_t f = 0; f < 144000; ++f) {
        // An interleaved frame is 4 bytes: bytes 0 and 1 go to the left plane, 2 and 3 to the
        // right.
        std::copy_n(&interleaved[4 * f], 2, &left[2 * f]);
        std::copy_n(&interleaved[4 * f + 2], 2, &right[2 * f]);
    }
    std::vector<uint8_t> files[2];
    for (int planar = 0; planar < 2; ++planar) {
        const std::string path = temp_path("planar.mov");
        auto writer = open_writer(path);
        writer->set_audio_tracks(1, 48000, 16, 2, false, 0);
        for (int i = 0; i < 80; ++i) writer->add_video_frame(pattern(20, uint8_t(i)).data(), 20);
        if (planar) {
            const uint8_t* planes[2] = {left.data(), right.data()};
            // The count is in sample frames per plane, the same 144000 as for the interleaved
            // call, not the total over both channels.
            writer->add_planar_audio_samples(planes, 2, 144000, 0);
        } else {
            writer->add_audio_samples(interleaved.data(), 144000, 0);
        }
        writer->close();
        files[planar] = file_bytes(path);
    }
    EXPECT_TRUE(files[0] == files[1]);
}

TEST(Mov_Writer, audio_length_follows_the_video) {
    // samples and chunks describe what the track refers to, and blocks what the file contains.
    // They differ when the video ends on a whole second: 25 frames at 25 a second have already
    // laid out a second block, which the one-second track does not use.
    struct Case {
        uint32_t frames, cloned;
        Mov_Frame_Rate rate;
        uint32_t sample_rate;
        double delivered_seconds;
        uint32_t samples, chunks, blocks;  // blocks in the file, referenced or not
    };
    // The track's length comes from the video, not from the audio delivered: 10 frames at 25 a
    // second make 0.4 x 48000 = 19200 samples, and 30 frames at 29970/1000 make 48048.05, rounded
    // to 48048.
    const Case cases[] = {
        {25, 0, {25, 1}, 48000, 1.0, 48000, 1, 2},
        {10, 0, {25, 1}, 48000, 0.1, 19200, 1, 1},
        {30, 0, {29970, 1000}, 48000, 0.5, 48048, 2, 2},
        {100, 0, {25, 1}, 48000, 1.0, 192000, 4, 5},
        {100, 0, {25, 1}, 48000, 0.0, 192000, 4, 5},
        {3, 0, {2, 1}, 3, 0.0, 5, 2, 2},  // 4.5 samples rounded away from zero
        // Cloned frames reserve nothing: close pads the audio with blocks.
        {1, 74, {25, 1}, 48000, 0.5, 144000, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate.numerator) + "/" +
                     std::to_string(c.rate.denominator));
        const std::string path = temp_path("length.mov");
        auto writer = open_writer(path, c.rate);
        writer->set_audio_tracks(1, c.sample_rate, 16, 1, false, 0);
        const uint32_t delivered = uint32_t(c.delivered_seconds * c.sample_rate);
        const std::vector<uint8_t> samples = pattern(2 * delivered, 11);
        writer->add_audio_samples(samples.data(), delivered, 0);
        for (uint32_t i = 0; i < c.frames; ++i) writer->add_video_frame(pattern(40, uint8_t(i)).data(), 40);
        for (uint32_t i = 0; i < c.cloned; ++i) writer->clone_previous_frame();
        EXPECT_EQ(writer->get_expected_audio_sample_count(), c.samples);
        writer->close();

        const Movie_File file(path);
        const std::vector<Track> tracks = read_tracks(file);
        EXPECT_EQ(tracks[1].media_duration, c.samples);
        EXPECT_EQ(chunk_offsets(file, tracks[1]).size(), c.chunks);
        const uint64_t media = file.top()[1].body_size();
        // Clones add no media, so only the added frames count at 40 bytes each. The first case
        // gives 25 x 40 + 2 x 96000 = 193000.
        EXPECT_EQ(media, uint64_t(c.frames) * 40 + uint64_t(c.blocks) * 2 * c.sample_rate);
        std::vector<uint8_t> expected = samples;
        // No case delivers more than the track holds, so this only ever appends silence.
        expected.resize(2 * c.samples, 0);
        EXPECT_TRUE(track_audio(file, tracks[1]) == expected);
    }
}

TEST(Mov_Writer, audio_beyond_32_bit_sample_counts_is_refused) {
    // One frame every 2^32 - 1 seconds at 1 Hz: each frame adds 4294967295
    // samples to the audio the track must hold.
    const std::string path = temp_path("long.mov");
    auto writer = open_writer(path, {1, 0xFFFFFFFF});
    writer->set_audio_tracks(1, 1, 8, 1, false, 0);
    writer->add_video_frame(pattern(10, 1).data(), 10);
    // The first frame uses up the limit exactly and is accepted; a second one would need
    // 8589934590 samples.
    EXPECT_EQ(writer->get_expected_audio_sample_count(), 0xFFFFFFFFull);
    // Taken before the refused calls. The check has to come ahead of the write, or a refused frame
    // would leave bytes in the file and move this position.
    const uint64_t position = writer->get_file_position();
    const std::string refused = "Audio track too long: more than 4294967295 sample frames per track";
    EXPECT_EQ(thrown_by([&] { writer->add_video_frame(pattern(10, 2).data(), 10); }), refused);
    EXPECT_EQ(thrown_by([&] { writer->clone_previous_frame(); }), refused);
    EXPECT_EQ(writer->get_video_frame_count(), 1u);
    EXPECT_EQ(writer->get_file_position(), position);

    // Audio set after frames that already outlast it.
    auto late = open_writer(path, {1, 0xFFFFFFFF});
    // Without audio the limit does not apply, so both frames are accepted. The refusal then has to
    // come from set_audio_tracks, which must also leave the writer without audio.
    late->add_video_frame(pattern(10, 1).data(), 10);
    late->add_video_frame(pattern(10, 2).data(), 10);
    EXPECT_EQ(thrown_by([&] { late->set_audio_tracks(1, 1, 8, 1, false, 0); }), refused);
    EXPECT_FALSE(late->has_audio_tracks());
}

}  // namespace
}  // namespace movtest
