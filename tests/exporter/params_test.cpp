// The parameter tree as the host stores it, the enable rules after changes,
// and the summary lines.

#include <fstream>
#include <sstream>

#include "host_fixture.h"

namespace {

// Returns the whole file as one string. A file that cannot be opened gives an empty string rather
// than an error, so a missing golden file shows up as a mismatch against the dump.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps one exporter instance alive for the length of a test: the constructor begins it and
// generates its parameters, the destructor ends it and checks what it left behind. The
// constructor's checks are non-fatal, so the test body still runs after a failed set-up. A test
// that expects parameter generation to fail cannot use this fixture and has to drive the host
// itself.
struct Instance_Fixture {
    explicit Instance_Fixture(Host_Config config) : host(config) {
        EXPECT_EQ(host.begin_instance(), 0);
        EXPECT_EQ(host.generate_params(), 0);
    }
    ~Instance_Fixture() {
        // Ending the instance first lets the balance check and the error list cover its teardown
        // as well as the test body.
        host.end_instance();
        host.check_balance();
        EXPECT_TRUE(host.errors().empty());
    }
    // Hands the selector's result back unchecked, so the caller decides whether a failure ends the
    // test.
    int32_t post_process() {
        Sdk_Generate_Params_Record record{host.exporter_id(), host.instance()};
        return host.call(Sdk_Sel_Post_Process_Params, &record);
    }
    Sdk_Summary_Record summary(bool audio) {
        Sdk_Summary_Record record{};
        record.exporter_id = host.exporter_id();
        record.private_data = host.instance();
        record.export_audio = audio;
        // The marker text lets a caller tell an audio field the exporter left alone from one it
        // wrote, even one written as an empty string.
        copy(u"untouched", record.audio_summary);
        EXPECT_EQ(host.call(Sdk_Sel_Get_Param_Summary, &record), 0);
        return record;
    }
    static void copy(const char16_t* text, Sdk_Utf16* field) {
        // The assignment inside the condition copies the terminating zero too and then stops on
        // it, so the field needs room for the text plus one unit.
        while ((*field++ = *text++)) {
        }
    }
    Stand_In_Host host;
};

Host_Config hd_config() {
    Host_Config config = quiet_config();
    config.width = 1920, config.height = 1080;
    // Gives 25 fps: with 254016000000 ticks per second, a frame lasts 10160640000 ticks.
    config.ticks_per_frame = config.ticks_per_second / 25;
    return config;
}

// The whole tree: groups, parameters, defaults, ranges, names, lists and the
// enable state after the first validation. Regenerate the golden file by
// running with ORVEL_UPDATE_GOLDEN=1 after a deliberate change.
TEST(Params, TreeMatchesTheGoldenDump) {
    Instance_Fixture f(hd_config());
    const std::string golden_path = std::string(ORVEL_GOLDEN_DIR) + "/params_1920x1080.txt";
    const std::string dump = f.host.params().dump();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the comparison below reads it. An update run therefore compares the dump with
    // what it has just written.
    if (getenv("ORVEL_UPDATE_GOLDEN")) std::ofstream(golden_path) << dump;
    EXPECT_EQ(dump, read_file(golden_path));

    // A second post-process clears every list before filling it again.
    ASSERT_EQ(f.post_process(), 0);
    EXPECT_EQ(f.host.params().dump(), dump);
}

TEST(Params, DefaultsFollowTheSource) {
    // Each dimension falls back on its own: a source of 33x0 keeps its width of 33 and takes the
    // preset height of 480, while 0x0 gives 720x480.
    struct Case {
        uint32_t width, height;
        int32_t expect_width, expect_height;
    } cases[] = {{0, 0, 720, 480}, {1920, 1080, 1920, 1080}, {33, 0, 33, 480}};
    for (const Case& c : cases) {
        Host_Config config = quiet_config();
        // The pixel aspect and frame duration are set for all the cases, so they must reach the
        // parameters even when a dimension is 0 and falls back to its preset.
        config.width = c.width, config.height = c.height, config.pixel_aspect = {40, 33};
        config.ticks_per_frame = 1001;
        Instance_Fixture f(config);
        EXPECT_EQ(param(f.host, "ADBEVideoWidth").values.value.int_value, c.expect_width);
        EXPECT_EQ(param(f.host, "ADBEVideoHeight").values.value.int_value, c.expect_height);
        EXPECT_EQ(param(f.host, "ADBEVideoAspect").values.value.ratio_value.numerator, 40);
        EXPECT_EQ(param(f.host, "ADBEVideoAspect").values.value.ratio_value.denominator, 33);
        EXPECT_EQ(param(f.host, "ADBEVideoFPS").values.value.ticks_value, 1001);
    }
    {  // without the Info suite the presets stay
        Host_Config config = quiet_config();
        config.missing_suites = {SDK_EXPORT_INFO_SUITE};
        Instance_Fixture f(config);
        EXPECT_EQ(param(f.host, "ADBEVideoWidth").values.value.int_value, 720);
        EXPECT_EQ(param(f.host, "ADBEVideoHeight").values.value.int_value, 480);
        // The preset rate is a bare 1 tick per frame, not a duration worked out from the ticks per
        // second.
        EXPECT_EQ(param(f.host, "ADBEVideoFPS").values.value.ticks_value, 1);
    }
}

TEST(Params, FrameRateListTruncatesBeforeMultiplying) {
    // Both tick rates must give the same list entries, because the odd tick is lost in integer
    // division: 240001 / 24000 is 10, times 1001 is 10010; 240001 / 30000 is 8, times 1001 is
    // 8008.
    for (int64_t ticks : {240000, 240001}) {
        Host_Config config = quiet_config();
        config.ticks_per_second = ticks;
        config.ticks_per_frame = ticks / 25;
        Instance_Fixture f(config);
        const auto& list = param(f.host, "ADBEVideoFPS").constrained;
        ASSERT_EQ(list.size(), 10u);
        auto value_of = [&](const char16_t* label) {
            for (const auto& [value, text] : list)
                if (text == label) return value.ticks_value;
            // No expected value is negative, so a missing label fails the comparison instead of
            // passing unnoticed.
            return int64_t(-1);
        };
        EXPECT_EQ(value_of(u"10"), 24000);
        EXPECT_EQ(value_of(u"23.976"), 10010);
        EXPECT_EQ(value_of(u"29.97 (NTSC)"), 8008);
        EXPECT_EQ(value_of(u"59.94"), 4004);
        // The longest frame allowed lasts one second, so the upper bound is the tick rate itself,
        // odd tick included.
        EXPECT_EQ(param(f.host, "ADBEVideoFPS").values.max_value.ticks_value, ticks);
    }
}

TEST(Params, PostProcessKeepsTheStoredChunkCount) {
    Instance_Fixture f(hd_config());
    // 12 is neither the initial count of 8 nor a bound of the range, so a post-process that reset
    // or clamped the value would be noticed.
    f.host.change_param({"SliderChunkCount", int_param(12)});
    ASSERT_EQ(f.post_process(), 0);
    const Host_Param& chunks = param(f.host, "SliderChunkCount");
    EXPECT_EQ(chunks.values.value.int_value, 12);
    EXPECT_EQ(chunks.values.min_value.int_value, 1);
    EXPECT_EQ(chunks.values.max_value.int_value, 64);
}

// The host takes what the export dialog would: values inside a declared range
// (a list beside the range only offers choices), one of a list's values where
// there is no range, 0 or 1 for a check box. A refusal names the valid range
// or values and leaves the stored value alone.
TEST(Params, ChangesOutsideTheDeclarationsAreRefused) {
    Instance_Fixture f(hd_config());
    const int64_t second = f.host.config().ticks_per_second;
    // Builds aspect values for the cases below. The bounds are compared as ratios: 9/10 is 0.9 and
    // falls just under 10/11, about 0.909, whereas 10/11 itself is accepted.
    auto ratio = [](int32_t n, int32_t d) {
        Sdk_Param_Value v{};
        v.ratio_value = {n, d};
        return v;
    };
    struct Case {
        Param_Change change;
        // Otherwise a piece of text that the refusal message must contain; several cases give just
        // the telling part of a longer message.
        const char* refusal;  // null: accepted
    } cases[] = {
        {{"SliderChunkCount", int_param(1)}, nullptr},
        {{"SliderChunkCount", int_param(64)}, nullptr},
        {{"SliderChunkCount", int_param(0)}, "SliderChunkCount \"Chunks count\": 0 is outside its range 1 to 64"},
        {{"SliderChunkCount", int_param(65)}, "65 is outside its range 1 to 64"},
        {{"ADBEVideoCodec", int_param(8)}, nullptr},
        {{"ADBEVideoCodec", int_param(9)},
         "ADBEVideoCodec \"Codec\": 9 is not one of its values 1 \"HAP\", 2 \"HAPA\", 3 \"HAPQ\""},
        {{"AudioSampleRate", int_param(44100)}, nullptr},
        {{"AudioSampleRate", int_param(22050)}, "22050 is not one of its values 8000 \"8000 Hz\""},
        {{"CheckboxSnappy", int_param(0)}, nullptr},
        {{"CheckboxSnappy", int_param(2)}, "CheckboxSnappy \"Use snappy compression\": a check box holds 0 or 1, not 2"},
        {{"ADBEVideoFPS", ticks_param(second / 12)}, nullptr},  // not on the list, inside the range
        {{"ADBEVideoFPS", ticks_param(second)}, nullptr},
        {{"ADBEVideoFPS", ticks_param(second * 1000)},
         "254016000000000 is outside its range 1 to 254016000000 ticks per frame"},
        {{"ADBEVideoFPS", ticks_param(0)}, "0 is outside its range 1 to"},
        {{"ADBEVideoAspect", ratio(4, 3)}, nullptr},
        {{"ADBEVideoAspect", ratio(10, 11)}, nullptr},
        {{"ADBEVideoAspect", ratio(9, 10)}, "9/10 is outside its range 10/11 to 2/1"},
        {{"ADBEVideoAspect", ratio(1, 0)}, "1/0 is not a ratio with a positive denominator"},
        {{"NoSuchParam", int_param(1)}, "the exporter has no parameter NoSuchParam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.identifier + " " + std::to_string(c.change.value.ticks_value));
        const Host_Param* p = f.host.params().find(c.change.identifier);
        // The cases share one instance, so the value to preserve is whatever the last accepted
        // change stored: the refused chunk count 0 must leave the 64 accepted just before it. An
        // unknown identifier has no stored value, and the comparison at the end is skipped.
        const Sdk_Param_Value before = p ? p->values.value : Sdk_Param_Value{};
        if (!c.refusal) {
            EXPECT_EQ(f.host.change_param(c.change), 0);
            continue;
        }
        try {
            f.host.change_param(c.change);
            ADD_FAILURE() << "accepted";
        } catch (const Param_Refused& e) {
            EXPECT_EQ(e.identifier, c.change.identifier);
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        if (p) {
            // Comparing the bytes serves integers, ticks and ratios alike. The pointer was found
            // before the change and is read again here, so a change must not move the stored
            // parameters.
            EXPECT_EQ(memcmp(&p->values.value, &before, sizeof before), 0);
        }
    }
}

// The enable rules, whichever parameter changed: every codec value (and two
// outside the list, which the host stores unchecked) with snappy on and off
// and each channel choice.
TEST(Params, EnableRulesFollowCodecSnappyAndChannels) {
    Host_Config config = hd_config();
    // Without this the host would refuse codecs 0 and 9, and the rules for unknown codecs could
    // not be reached.
    config.unchecked_params = true;
    Instance_Fixture f(config);
    struct Codec_Case {
        int32_t codec;
        // 1 means greyed out. Quality stays enabled for codecs 1, 2, 7 and 8, premultiply for 2, 4
        // and 8; an unknown codec disables both.
        int32_t quality_disabled, premultiply_disabled;
    } codecs[] = {{1, 0, 1}, {2, 0, 0}, {3, 1, 1}, {4, 1, 0}, {5, 1, 1},
                  {6, 1, 1}, {7, 0, 1}, {8, 0, 0}, {0, 1, 1}, {9, 1, 1}};
    for (const Codec_Case& c : codecs) {
        for (int32_t snappy : {0, 1}) {
            for (int32_t channels : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "codec " << c.codec << " snappy " << snappy << " channels "
                                                << channels);
                f.host.change_param({"ADBEVideoCodec", int_param(c.codec)});
                f.host.change_param({"CheckboxSnappy", int_param(snappy)});
                // The flags are read after this last change, so an audio change must still leave
                // the codec and snappy rules correctly applied.
                ASSERT_EQ(f.host.change_param({"AudioChannels", int_param(channels)}), 0);
                EXPECT_EQ(param(f.host, "ComboboxQuality").values.disabled, c.quality_disabled);
                EXPECT_EQ(param(f.host, "CheckboxPremult").values.disabled, c.premultiply_disabled);
                EXPECT_EQ(param(f.host, "SliderChunkCount").values.disabled, snappy == 1 ? 0 : 1);
                EXPECT_EQ(param(f.host, "AudioOrders").values.disabled, channels == 2 ? 0 : 1);
                // Values, ranges and the hidden flag stay as the host holds them.
                EXPECT_EQ(param(f.host, "SliderChunkCount").values.value.int_value, 8);
                EXPECT_EQ(param(f.host, "SliderChunkCount").values.max_value.int_value, 64);
                EXPECT_EQ(param(f.host, "ADBEVideoCodec").values.value.int_value, c.codec);
            }
        }
    }
}

TEST(Params, ValidationWithoutTheParamSuiteGives7) {
    Host_Config config = quiet_config();
    config.missing_suites = {SDK_EXPORT_PARAM_SUITE};
    // The host is driven directly because Instance_Fixture expects the parameters to be generated
    // without error; the instance must then be ended by hand.
    Stand_In_Host host(config);
    ASSERT_EQ(host.begin_instance(), 0);
    EXPECT_EQ(host.generate_params(), Sdk_Result_Memory_Error) << "the validation that follows fails";
    EXPECT_TRUE(host.params().params().empty());
    Sdk_Summary_Record summary;
    // The filler makes a stray write visible, even a lone terminating zero. The two identifying
    // fields are set after it, and the copy for comparison is taken last. The summary call must
    // still report success.
    memset(&summary, 0x5A, sizeof summary);
    summary.exporter_id = host.exporter_id();
    summary.private_data = host.instance();
    Sdk_Summary_Record before = summary;
    EXPECT_EQ(host.call(Sdk_Sel_Get_Param_Summary, &summary), 0);
    EXPECT_EQ(memcmp(&summary, &before, sizeof summary), 0);
    host.end_instance();
}

TEST(Summary, LinesByCodecSnappyQualityAndAudio) {
    struct Case {
        // Applied in order on top of the 1080p defaults, so a case lists just what differs: codec
        // HAP, quality fast, snappy with 8 chunks, 16-bit stereo at 48000 Hz.
        std::vector<Param_Change> changes;
        // Null when the case is about audio alone; the video line is then not checked. Codecs 3
        // and 4 show no quality, and turning snappy off replaces the chunk count.
        const char* video;
        const char* audio;  // null: export-audio flag 0, field untouched
    } cases[] = {
        {{{"ADBEVideoCodec", int_param(4)}, {"CheckboxSnappy", int_param(0)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAPQA, No snappy", "PCM 16 bits, Stereo, 48000 Hz)"},
        {{{"ADBEVideoCodec", int_param(7)}, {"ComboboxQuality", int_param(2)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAP R (RGB), slow, Chunks 8", nullptr},
        {{{"ADBEVideoCodec", int_param(2)}, {"ComboboxQuality", int_param(1)}, {"SliderChunkCount", int_param(3)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAPA, normal, Chunks 3", nullptr},
        {{{"ComboboxQuality", int_param(5)}, {"CheckboxSnappy", int_param(0)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAP, Quality normal, No snappy", nullptr},
        {{{"ADBEVideoCodec", int_param(3)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAPQ, Chunks 8", nullptr},
        {{{"ADBEVideoCodec", int_param(9)}, {"AudioQUANTIF", int_param(2)}},
         "1920x1080, 25.00 fps, 1.0000 PAR, HAP, fast, Chunks 8", "PCM 24 bits, Stereo, 48000 Hz)"},
        {{{"AudioQUANTIF", int_param(2)}, {"AudioChannels", int_param(2)}, {"AudioOrders", int_param(1)}},
         nullptr, "PCM 24 bits, 5.1 (L, R, Ls, Rs, C, Lfe), 48000 Hz)"},
        {{{"AudioQUANTIF", int_param(4)}, {"AudioChannels", int_param(0)}, {"AudioSampleRate", int_param(44100)}},
         nullptr, "PCM 32 bits float, Mono, 44100 Hz)"},
        {{{"AudioQUANTIF", int_param(9)}, {"AudioChannels", int_param(2)}, {"AudioOrders", int_param(-1)}},
         nullptr, "PCM NA, 5.1 (NA), 48000 Hz)"},
        {{{"AudioChannels", int_param(3)}}, nullptr, "Unknown audio channels"},
        {{{"ADBEVideoFPS", ticks_param(254016000000 / 30000 * 1001)}, {"ADBEVideoAspect", [] {
              Sdk_Param_Value v{};
              // 1024 / 702 is 1.45868, shown rounded to four decimals as 1.4587. The frame
              // duration beside it is 254016000000 / 30000 * 1001 = 8475667200 ticks, which reads
              // as 29.97 fps.
              v.ratio_value = {1024, 702};
              return v;
          }()}},
         "1920x1080, 29.97 fps, 1.4587 PAR, HAP, fast, Chunks 8", nullptr},
    };
    for (const Case& c : cases) {
        Host_Config config = hd_config();
        config.unchecked_params = true;  // values outside the lists, as a preset might hold
        Instance_Fixture f(config);
        for (const Param_Change& change : c.changes) f.host.change_param(change);
        // Audio export is requested exactly when the case expects an audio line; otherwise the
        // marker set by summary() has to survive.
        Sdk_Summary_Record record = f.summary(c.audio != nullptr);
        if (c.video) {
            EXPECT_EQ(utf8(record.video_summary), c.video);
        }
        EXPECT_EQ(utf8(record.audio_summary), c.audio ? c.audio : "untouched");
        EXPECT_EQ(utf8(record.bitrate_summary), "Bitrate estimation not available");
    }
}

}  // namespace
