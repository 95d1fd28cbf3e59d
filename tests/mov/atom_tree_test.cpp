// The containers and the movie atom: display width and aperture, track
// references, sample-table children, frame-rate correction, the timecode
// rate test, track numbering, and the user-data rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "atom_bytes.h"
#include "moov_writer.h"
#include "movie_walker.h"

namespace movtest {
namespace {

// Builds track and movie atoms with the writers and checks them from the outside: serialise turns
// a writer into bytes, and Movie_File parses them back into a tree whose child order, sizes and
// raw bodies are compared. The display-width and rate functions are called directly with tables of
// inputs, and their console messages are part of the expected result. The whole-movie tests share
// make_moov, which fixes the number of audio tracks up front; that many add_audio_track calls must
// follow before the movie can be sized or serialised.
TEST(Video_Track, display_width_from_the_pixel_aspect) {
    struct Case {
        uint16_t width;
        float ratio;
        uint16_t display;
        const char* printed;
    };
    // Every ordered comparison with NaN is false, so a plain "<= 0" test would let it through; the
    // table expects it to be refused with the "<= 0" message all the same.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A refused ratio returns the stored width untouched, without raising it to even: 65535 x
    // 1.00001 is about 65535.66, rounds to 65536, does not fit, and the odd 65535 comes back. 1920
    // x 40 = 76800 is refused in the same way.
    const Case cases[] = {
        {1920, 1.0f, 1920, ""},
        {719, 1.5f, 1080, ""},  // 1078.5 rounds to 1079, raised to even
        {720, 0.9f, 648, ""},
        {1440, 4.0f / 3.0f, 1920, ""},
        {720, 0.0f, 720, "WARNING : Video Track width_display <= 0 pour le pixel ratio : 0\n"},
        {720, -2.0f, 720, "WARNING : Video Track width_display <= 0 pour le pixel ratio : -2\n"},
        {720, nan, 720, "WARNING : Video Track width_display <= 0 pour le pixel ratio : nan\n"},
        // Beyond the 16-bit field: refused rather than cut to its low bits.
        {720, inf, 720, "WARNING : Video Track width_display > 65535 pour le pixel ratio : inf\n"},
        {1920, 40.0f, 1920, "WARNING : Video Track width_display > 65535 pour le pixel ratio : 40\n"},
        {65535, 1.00001f, 65535, "WARNING : Video Track width_display > 65535 pour le pixel ratio : 1.00001\n"},
        {65533, 1.00001f, 65534, ""},  // 65533.66 rounds to 65534
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const uint16_t display = video_display_width(c.width, c.ratio);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.width << " x " << c.ratio;
        EXPECT_EQ(display, c.display) << c.width << " x " << c.ratio;
    }
}

TEST(Video_Track, aperture_and_pixel_aspect_carry_the_display_width) {
    // The track constructor adds to this list: it goes in with gama alone and must come back with
    // pasp appended, so it cannot be a temporary or const.
    std::vector<Atom_Writer> extensions = {GAMA_Writer(2, 0x3333)};
    const TRAK_Video_Writer track(0, 719, 480, 24, 1.5f, "Hap1", 2, Mov_Frame_Rate{25, 1}, {48, 60}, {12, 20}, -1,
                                  extensions);
    ASSERT_EQ(extensions.size(), 2u);
    // The pixel aspect is written as display width over stored width, 0x438 = 1080 to 0x2CF = 719,
    // not as the 1.5 passed in, so it agrees with the rounded, even display width.
    EXPECT_EQ(hex(serialise(extensions[1])), hex(bytes_of("00000010 'pasp' 00000438 000002CF")));

    const Movie_File file(serialise(track));
    const Atom& trak = file.top()[0];
    // No "tref" here, because the timecode track id passed above is -1.
    EXPECT_EQ(trak.child_types(), (std::vector<std::string>{"tkhd", "tapt", "load", "edts", "mdia"}));
    const Atom& tapt = *trak.child("tapt");
    // An 8-byte header plus three children of 20 bytes each, an 8-byte header and a 12-byte body:
    // 8 + 3 * 20 = 68.
    EXPECT_EQ(tapt.size, 68u);
    // After the version and flags word come width and height in 16.16 fixed point: 0x0438 = 1080
    // and 0x01E0 = 480 in the upper halves. "clef" and "prof" carry the display width, "enof" the
    // stored 719.
    EXPECT_EQ(hex(file.body(*tapt.child("clef"))), hex(bytes_of("00000000 04380000 01E00000")));
    EXPECT_EQ(hex(file.body(*tapt.child("prof"))), hex(bytes_of("00000000 04380000 01E00000")));
    EXPECT_EQ(hex(file.body(*tapt.child("enof"))), hex(bytes_of("00000000 02CF0000 01E00000")));
    const std::vector<uint8_t> tkhd = file.body(*trak.child("tkhd"));
    // The width is at byte 76 of the body, in 16.16 fixed point. The track header keeps the stored
    // width, not the display width.
    EXPECT_EQ(be32(&tkhd[76]), 719u << 16);

    // The description ends with gama then pasp, then the terminator.
    const Atom& stbl = *trak.child("mdia")->child("minf")->child("stbl");
    EXPECT_EQ(stbl.child_types(), (std::vector<std::string>{"stsd", "stts", "sdtp", "stsc", "stsz", "stco"}));
    const std::vector<uint8_t> stsd = file.body(*stbl.child("stsd"));
    // The last 32 bytes are gama (12), pasp (16) and the four zero bytes of the terminator.
    const std::vector<uint8_t> tail(stsd.end() - 32, stsd.end());
    EXPECT_EQ(hex(tail), hex(bytes_of("0000000C 'gama' 00023333 00000010 'pasp' 00000438 000002CF 00000000")));
}

// Runs both track kinds with and without a timecode id; a negative id must leave "tref" out
// altogether rather than write an empty one.
TEST(Tracks, reference_the_timecode_track_only_when_there_is_one) {
    const Mov_Frame_Rate rate{25, 1};
    for (int32_t timecode_id : {-1, 3}) {
        SCOPED_TRACE(timecode_id);
        std::vector<Atom_Writer> extensions;
        const Movie_File video(
            serialise(TRAK_Video_Writer(0, 8, 8, 24, 1.0f, "Hap1", 1, rate, {48}, {4}, timecode_id, extensions)));
        // 1920 samples at 48000 Hz last exactly one frame at 25 fps, matching the single video
        // sample above.
        const Movie_File audio(
            serialise(TRAK_Audio_Writer(2, 0, 1, rate, 16, 48000, 1920, 2, {100}, timecode_id, false, 0)));
        for (const Movie_File* file : {&video, &audio}) {
            const Atom* tref = file->top()[0].child("tref");
            if (timecode_id < 0) {
                EXPECT_EQ(tref, nullptr);
            } else {
                // Has to be fatal, since the next lines dereference the pointer.
                ASSERT_NE(tref, nullptr);
                EXPECT_EQ(tref->size, 20u);
                // The body of "tref" is itself one 12-byte atom: its header, then the id of the
                // referenced track. With the outer header that makes the 20 bytes checked above.
                EXPECT_EQ(hex(file->body(*tref)), hex(bytes_of("0000000C 'tmcd' 00000003")));
            }
        }
        EXPECT_EQ(audio.top()[0].child("mdia")->child("minf")->child("stbl")->child_types(),
                  (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "stco"}));
    }
}

TEST(Tracks, timecode_track_sizes) {
    const Movie_File file(serialise(TRAK_TC_Writer(2, 0, 250, Mov_Frame_Rate{25, 1}, 1000, false)));
    const Atom& trak = file.top()[0];
    EXPECT_EQ(trak.size, 571u);
    const Atom& mdia = *trak.child("mdia");
    const Atom& minf = *mdia.child("minf");
    const Atom& stbl = *minf.child("stbl");
    std::vector<uint64_t> sizes;
    // Flattens the tree parent by parent, not depth first: the three children of "trak", then
    // those of "mdia", "minf" and "stbl".
    for (const Atom* parent : {&trak, &mdia, &minf, &stbl})
        for (const Atom& a : parent->children) sizes.push_back(a.size);
    // Each parent is its children plus 8 bytes, for example "stbl": 8 + 50 + 24 + 28 + 24 + 20 =
    // 154, so one changed leaf shifts every total above it.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{92, 36, 435, 32, 59, 336, 79, 59, 36, 154, 50, 24, 28, 24, 20}));
    EXPECT_EQ(minf.child("gmhd")->child_types(), (std::vector<std::string>{"gmin", "tmcd"}));
    // Version and flags, a count of one, then the chunk offset 0x3E8 = 1000 given to the
    // constructor.
    EXPECT_EQ(hex(file.body(*stbl.child("stco"))), hex(bytes_of("00000000 00000001 000003E8")));
}

// A rate can be written only if frames times denominator fits in 32 bits and neither of its terms
// is zero. When it does not fit, the denominators 1000, 100, 10 and 1 are tried in that order with
// a rounded numerator, and 25/1 is the last resort.
TEST(Movie_Atom, frame_rate_correction) {
    struct Case {
        Mov_Frame_Rate rate;
        uint32_t frames;
        Mov_Frame_Rate written;
        const char* printed;
    };
    // At 4294000 frames, 1001 gives 4298294000, over the limit of 4294967295, while 1000 gives
    // 4294000000 and fits. At 5000000 frames 1000 is too large as well, so 100 is used. Rounded
    // rates are not reduced (300/10 stays), but 50/2 silently becomes 25/1. For 1/3 only the
    // denominator 1 would fit, and there the rate rounds to 0, hence the overwrite.
    const Case cases[] = {
        {{25, 1}, 250, {25, 1}, ""},
        {{50, 2}, 250, {25, 1}, ""},
        {{30000, 1001}, 100000, {30000, 1001}, ""},
        {{30000, 1001}, 4294000, {29970, 1000}, "ERROR src fps invalid : 30000/1001. Fps round 1000 : 29970/1000 \n"},
        {{30000, 1001}, 5000000, {2997, 100}, "ERROR src fps invalid : 30000/1001. Fps round 100 : 2997/100 \n"},
        {{24000, 1001}, 4290000, {24000, 1001}, ""},
        {{24000, 1001}, 4300000, {2398, 100}, "ERROR src fps invalid : 24000/1001. Fps round 100 : 2398/100 \n"},
        {{30000, 1001}, 50000000, {300, 10}, "ERROR src fps invalid : 30000/1001. Fps round 10 : 300/10 \n"},
        {{30000, 1001}, 500000000, {30, 1}, "ERROR src fps invalid : 30000/1001. Fps round 1 : 30/1 \n"},
        {{1, 3}, 2000000000, {25, 1}, "ERROR src fps invalid : 1/3. Fps overwrite by 25/1\n"},
        {{0, 1}, 10, {25, 1}, "ERROR src fps invalid : 0/1. Fps overwrite by 25/1\n"},
        {{25, 0}, 10, {25, 1}, "ERROR src fps invalid : 25/0. Fps overwrite by 25/1\n"},
        {{4294967295u, 2}, 3000000000u, {2147483648u, 1},
         "ERROR src fps invalid : 4294967295/2. Fps round 1 : 2147483648/1 \n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const Mov_Frame_Rate written = correct_movie_frame_rate(c.rate, c.frames);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(written.numerator, c.written.numerator) << c.rate.numerator << "/" << c.rate.denominator;
        EXPECT_EQ(written.denominator, c.written.denominator) << c.rate.numerator << "/" << c.rate.denominator;
        // The rule itself, checked for every row. The product is taken in 64 bits because a 32-bit
        // one would wrap and always pass.
        EXPECT_LE(uint64_t(c.frames) * written.denominator, 0xFFFFFFFFull);
    }
}

// Whole rates pass up to 255 and fail at 256; of the fractional ones tried, 48000/1001 and
// 2997/100 are refused although 24000, 30000 and 60000 over 1001 pass.
TEST(Movie_Atom, timecode_rates) {
    const Mov_Frame_Rate supported[] = {{25, 1}, {30, 1}, {255, 1}, {24000, 1001}, {30000, 1001}, {60000, 1001}};
    const Mov_Frame_Rate unsupported[] = {{256, 1}, {48000, 1001}, {2997, 100}};
    // One capture spans the whole supported list, since none of these may print. It must be closed
    // before the loop below opens its own, as googletest allows a single stdout capture at a time.
    testing::internal::CaptureStdout();
    for (const Mov_Frame_Rate& r : supported) EXPECT_TRUE(check_timecode_fps(r)) << r.numerator << "/" << r.denominator;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const Mov_Frame_Rate& r : unsupported) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(check_timecode_fps(r));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning unsupported fps (" + std::to_string(r.numerator) +
                                                              "/" + std::to_string(r.denominator) + "), for tc\n");
    }
}

// Makes a movie of three video samples, with audio_tracks tracks announced but not yet added. The
// tests that want audio add 5760 samples at 48000 Hz, which is three frames at 25 fps.
std::unique_ptr<Moov_Video_Writer> make_moov(uint32_t audio_tracks, bool timecode, Mov_Frame_Rate rate = {25, 1},
                                             uint8_t depth = 24, uint16_t width = 64, uint16_t height = 32) {
    // The chunks lie back to back: 48 + 52 = 100 and 100 + 100 = 200. Both vectors are static, so
    // they stay valid after the helper returns.
    static const std::vector<uint64_t> offsets = {48, 100, 200};
    static const std::vector<uint32_t> sizes = {52, 100, 30};
    std::vector<Atom_Writer> extensions = {GAMA_Writer(2, 0x3333)};
    return std::make_unique<Moov_Video_Writer>(rate, 0, width, height, depth, 1.0f, "Hap1", 3, offsets, sizes,
                                               timecode, false, 1000, audio_tracks, extensions);
}

TEST(Movie_Atom, numbers_tracks_video_audio_timecode) {
    auto moov = make_moov(2, true);
    // Two audio tracks were announced and none added, so serialising must throw. The same object
    // is then completed and used, so the failed attempt must leave it usable.
    EXPECT_THROW(serialise(*moov), std::runtime_error);
    for (int i = 0; i < 2; ++i) moov->add_audio_track(16, 48000, 5760, 2, {300}, false, 0);
    try {
        moov->add_audio_track(16, 48000, 5760, 2, {300}, false, 0);
        ADD_FAILURE() << "a third audio track was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough audio track set at start");
    }
    const Movie_File file(serialise(*moov));
    EXPECT_EQ(file.top()[0].child_types(), (std::vector<std::string>{"mvhd", "trak", "trak", "trak", "trak"}));
    const std::vector<Track> tracks = read_tracks(file);
    ASSERT_EQ(tracks.size(), 4u);
    const char* handlers[] = {"vide", "soun", "soun", "tmcd"};
    // Ids follow file order from 1, with the timecode track last. Video and audio refer to its id
    // 4, while the timecode track refers to nothing.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tracks[i].id, i + 1);
        EXPECT_EQ(tracks[i].handler, handlers[i]);
        EXPECT_EQ(tracks[i].timecode_references, i < 3 ? std::vector<uint32_t>{4} : std::vector<uint32_t>{});
    }
    // The last field of the movie header, at byte 96 of its 100-byte body, is the next free track
    // id: four tracks give 5.
    EXPECT_EQ(be32(&file.body(*file.top()[0].child("mvhd"))[96]), 5u);
}

// Asking for the size alone must already throw when one of the two announced tracks is missing,
// before any bytes are written.
TEST(Movie_Atom, missing_audio_track_fails_sizing) {
    auto moov = make_moov(2, false);
    moov->add_audio_track(16, 48000, 5760, 2, {300}, false, 0);
    bool is_64bit;
    try {
        moov->get_atom_size(is_64bit);
        ADD_FAILURE() << "sized with an audio track missing";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not enough audio track created");
    }
}

TEST(Movie_Atom, unsupported_timecode_rate_drops_the_timecode_track) {
    // The capture starts before make_moov because the warning is printed during construction.
    testing::internal::CaptureStdout();
    auto moov = make_moov(1, true, {2997, 100});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning unsupported fps (2997/100), for tc\n");
    // The same -1 that the track writers take as "no timecode track", which is why the video and
    // audio tracks below carry no reference.
    EXPECT_EQ(moov->timecode_track_id(), -1);
    moov->add_audio_track(16, 48000, 5760, 2, {300}, false, 0);
    const Movie_File file(serialise(*moov));
    for (const Track& t : read_tracks(file)) EXPECT_TRUE(t.timecode_references.empty());
    EXPECT_EQ(read_tracks(file).size(), 2u);
}

// User data is all or nothing when a value is invalid: one bad field drops both atoms and "udta"
// itself. For valid data "ORVL" is written whenever it is enabled, and "ALFA" only with depth 32
// and a nonzero alpha mode.
TEST(Movie_Atom, user_data_rules) {
    struct Case {
        const char* name;
        uint8_t enabled, alpha_mode, crop;
        uint16_t version;
        uint32_t crop_x;
        uint8_t depth;
        std::vector<std::string> atoms;  // in "udta"; empty: no "udta"
        const char* printed;
    };
    // The video is as wide as the full 1920 picture, so a crop at column 0 just fits, while column
    // 1 would end at 1921 and is refused.
    const Case cases[] = {
        {"disabled", 0, 2, 0, 1, 0, 32, {}, ""},
        {"straight at depth 24", 1, 2, 0, 1, 0, 24, {"ORVL"}, ""},
        {"straight at depth 32", 1, 2, 0, 1, 0, 32, {"ORVL", "ALFA"}, ""},
        {"premultiplied at depth 32", 1, 1, 0, 1, 0, 32, {"ORVL", "ALFA"}, ""},
        {"no alpha mode at depth 32", 1, 0, 0, 1, 0, 32, {"ORVL"}, ""},
        {"crop box inside", 1, 1, 1, 1, 0, 24, {"ORVL"}, ""},
        {"crop box one column out", 1, 1, 1, 1, 1, 24, {},
         "Invalid crop box\nCan't write ALFA and ORVL metadata (invalid values)\n"},
        {"version 2", 1, 1, 0, 2, 0, 32, {}, "Invalid version\nCan't write ALFA and ORVL metadata (invalid values)\n"},
        {"alpha mode 3", 1, 3, 0, 1, 0, 32, {},
         "Invalid alpha mode\nCan't write ALFA and ORVL metadata (invalid values)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto moov = make_moov(0, false, {25, 1}, c.depth, 1920, 1080);
        UDTA_Metadata md;
        md.enabled = c.enabled;
        md.version = c.version;
        md.alpha_mode = c.alpha_mode;
        md.crop = c.crop;
        md.full_width = 1920;
        md.full_height = 1080;
        md.crop_x = c.crop_x;
        testing::internal::CaptureStdout();
        moov->add_metadata(md, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        const Movie_File file(serialise(*moov));
        const Atom* udta = file.top()[0].child("udta");
        if (c.atoms.empty()) {
            EXPECT_EQ(udta, nullptr);
        } else {
            ASSERT_NE(udta, nullptr);
            EXPECT_EQ(udta->child_types(), c.atoms);
            // Header 8, "ORVL" 28 and, if present, "ALFA" 18: 36 or 54 bytes.
            EXPECT_EQ(udta->size, 8 + 28 + (c.atoms.size() == 2 ? 18 : 0));
        }
    }
}

TEST(Movie_Atom, tree_print_walks_every_track_and_the_user_data) {
    // The tracks list their reference and aperture atoms by their own lines.
    const std::string header_and_tracks =
        "ATOM : mvhd. LENGTH : 108\n"
        "ATOM : trak. LENGTH : 736\n"
        "\tATOM : tkhd. LENGTH : 92\n"
        "\tATOM : tapt. LENGTH : 68\n"
        "\tATOM : load. LENGTH : 24\n"
        "\tATOM : edts. LENGTH : 36\n"
        "\tATOM : tref. LENGTH : 20\n"
        "\tATOM : mdia. LENGTH : 488\n"
        "\t\tATOM : mdhd. LENGTH : 32\n"
        "\t\tATOM : hdlr. LENGTH : 56\n"
        "\t\tATOM : minf. LENGTH : 392\n"
        "\t\t\tATOM : vmhd. LENGTH : 20\n"
        "\t\t\tATOM : hdlr. LENGTH : 59\n"
        "\t\t\tATOM : dinf. LENGTH : 36\n"
        "\t\t\tATOM : stbl. LENGTH : 269\n"
        "\t\t\t\tATOM : stsd. LENGTH : 134\n"
        "\t\t\t\tATOM : stts. LENGTH : 24\n"
        "\t\t\t\tATOM : sdtp. LENGTH : 15\n"
        "\t\t\t\tATOM : stsc. LENGTH : 28\n"
        "\t\t\t\tATOM : stsz. LENGTH : 32\n"
        "\t\t\t\tATOM : stco. LENGTH : 28\n"
        "ATOM : trak. LENGTH : 540\n"
        "\tATOM : tkhd. LENGTH : 92\n"
        "\tATOM : edts. LENGTH : 36\n"
        "\tATOM : tref. LENGTH : 20\n"
        "\tATOM : mdia. LENGTH : 384\n"
        "\t\tATOM : mdhd. LENGTH : 32\n"
        "\t\tATOM : hdlr. LENGTH : 57\n"
        "\t\tATOM : minf. LENGTH : 287\n"
        "\t\t\tATOM : smhd. LENGTH : 16\n"
        "\t\t\tATOM : hdlr. LENGTH : 59\n"
        "\t\t\tATOM : dinf. LENGTH : 36\n"
        "\t\t\tATOM : stbl. LENGTH : 168\n"
        "\t\t\t\tATOM : stsd. LENGTH : 68\n"
        "\t\t\t\tATOM : stts. LENGTH : 24\n"
        "\t\t\t\tATOM : stsc. LENGTH : 28\n"
        "\t\t\t\tATOM : stsz. LENGTH : 20\n"
        "\t\t\t\tATOM : stco. LENGTH : 20\n" +
        timecode_track_tree;
    // Depth 32, so that the alpha mode set further down brings in "ALFA" as well.
    auto moov = make_moov(1, true, {25, 1}, 32);
    moov->add_audio_track(16, 48000, 5760, 2, {300}, false, 0);
    testing::internal::CaptureStdout();
    moov->print_atom_tree();
    // 8 + 108 + 736 + 540 + 571 = 1963; the empty user data gets a line of its own but adds no
    // bytes.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ATOM : moov. LENGTH : 1963\n" + header_and_tracks + "UDTA : Empty (not write)\n");

    UDTA_Metadata md;
    md.enabled = 1;
    md.alpha_mode = UDTA_Alpha_Straight;
    moov->add_metadata(md, true);
    testing::internal::CaptureStdout();
    moov->print_atom_tree();
    // Metadata added after a first print must still count: 1963 + 54 = 2017, with the track lines
    // unchanged.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ATOM : moov. LENGTH : 2017\n" + header_and_tracks +
                  "ATOM : udta. LENGTH : 54\n\tATOM : ORVL. LENGTH : 28\n\tATOM : ALFA. LENGTH : 18\n");
}

}  // namespace
}  // namespace movtest
