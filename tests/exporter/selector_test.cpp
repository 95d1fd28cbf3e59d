// The entry's contract with the host: selectors, startup record, instance
// suites and their release, and the bookkeeping of host memory.

#include <cstring>

#include "host_fixture.h"

namespace {

// These sixteen names serve two tests. Their count is the number of suites a running instance must
// hold, and each in turn is the one withheld in the missing-suite test. A suite newly acquired by
// the exporter has to be added here too, or the count check in
// BeginAcquiresEverySuiteAndEndReleasesThemAll fails.
const char* const kAllSuites[] = {
    SDK_MEMORY_SUITE,        SDK_EXPORT_PARAM_SUITE,   SDK_EXPORT_PROGRESS_SUITE, SDK_EXPORT_FILE_SUITE,
    SDK_EXPORT_INFO_SUITE,   SDK_ERROR_SUITE,          SDK_CLIP_RENDER_SUITE,     SDK_MARKER_SUITE,
    SDK_PPIX_SUITE,          SDK_SEQUENCE_AUDIO_SUITE, SDK_SEQUENCE_RENDER_SUITE, SDK_TIME_SUITE,
    SDK_WINDOW_SUITE,        SDK_AUDIO_SUITE,          SDK_IMAGE_PROCESSING_SUITE, SDK_EXPORTER_UTILITY_SUITE,
};

TEST(Selectors, UnsupportedOnesAnswerMinus100AndTouchNothing) {
    Stand_In_Host host(quiet_config());
    // The selectors include small values between supported ones as well as -1, 1000 and INT32_MIN,
    // so both a negative number and one far above the range must reach the unsupported answer.
    for (int32_t selector : {1, 7, 11, 12, 15, -1, 1000, INT32_MIN}) {
        unsigned char record[1024];
        memset(record, 0x5A, sizeof record);
        EXPECT_EQ(host.call(selector, record), Sdk_Result_Unsupported) << selector;
        // ASSERT stops at the first changed byte, since one is enough to fail and 1024 messages
        // would hide it.
        for (unsigned char b : record) ASSERT_EQ(b, 0x5A) << "selector " << selector << " wrote its record";
    }
    EXPECT_EQ(host.allocation_count(), 0u);
}

TEST(Selectors, StartupFillsItsFieldsAndKeepsTheOthers) {
    Stand_In_Host host(quiet_config());
    Sdk_Startup_Record record;
    // The pattern makes untouched fields recognisable: a 32-bit field the exporter leaves alone
    // still reads 0x5A5A5A5A, and a 16-bit unit reads 0x5A5A.
    memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(host.call(Sdk_Sel_Startup, &record), 0);
    EXPECT_EQ(record.file_type, 0x4D4F565Fu);  // 'MOV_'
    // The class id is compared as four bytes in memory order, unlike file_type above, which is
    // compared as a number.
    EXPECT_EQ(memcmp(&record.class_id, "HVRO", 4), 0);
    EXPECT_EQ(utf8(record.display_name), "Orvel Hap Encoder");
    // The name has 17 units, at indices 0 to 16, so its zero belongs at 17 and the old pattern
    // must begin again at 18.
    EXPECT_EQ(record.display_name[17], 0);
    EXPECT_EQ(record.display_name[18], 0x5A5A) << "only the name and its zero are written";
    EXPECT_EQ(utf8(record.default_extension), "mov");
    EXPECT_EQ(record.export_request_index, 0);
    EXPECT_EQ(record.wants_no_progress_bar, 0);
    EXPECT_EQ(record.hide_in_interface, 0);
    EXPECT_EQ(record.does_not_support_audio_only, 1);
    EXPECT_EQ(record.can_export_video, 1);
    EXPECT_EQ(record.can_export_audio, 1);
    EXPECT_EQ(record.interface_version, 7);
    EXPECT_EQ(record.can_conform_to_match_params, 1);
    EXPECT_EQ(record.single_frame_only, 0x5A5A5A5A);
    EXPECT_EQ(record.is_cacheable, 0x5A5A5A5A);
    EXPECT_EQ(record.reserved[3], 0x5A5A5A5A);
}

TEST(Selectors, FileExtensionAndOutputValidation) {
    Stand_In_Host host(quiet_config());
    Sdk_File_Extension_Record ext;
    memset(&ext, 0x5A, sizeof ext);
    ASSERT_EQ(host.call(Sdk_Sel_Query_File_Extension, &ext), 0);
    EXPECT_EQ(utf8(ext.extension), "mov");
    EXPECT_EQ(host.call(Sdk_Sel_Validate_Output_Settings, nullptr), 0) << "the record is not read";
}

TEST(Instance, BeginAcquiresEverySuiteAndEndReleasesThemAll) {
    Stand_In_Host host(quiet_config());
    ASSERT_EQ(host.begin_instance(), 0);
    ASSERT_NE(host.instance(), nullptr);
    // The check is by count, so a suite acquired twice or left out shows up as a difference from
    // sixteen.
    EXPECT_EQ(host.outstanding_suites().size(), std::size(kAllSuites));
    EXPECT_EQ(host.outstanding_blocks(), 1u) << "the instance record lives in host memory";
    EXPECT_EQ(host.end_instance(), 0);
    host.check_balance();
    EXPECT_TRUE(host.errors().empty()) << host.errors().front();
}

// Each suite missing in turn: the instance still begins (except without the
// Memory Manager), ends with every acquired suite released, and a whole
// export conversation neither crashes nor leaks.
TEST(Instance, EachMissingSuiteIsToleratedAndNothingLeaks) {
    // Each round builds its own host, so nothing left over from one missing suite can hide or
    // cause a failure in the next. Two frames of 64 by 32 keep the sixteen exports short.
    for (const char* missing : kAllSuites) {
        SCOPED_TRACE(missing);
        Host_Config config = quiet_config();
        config.missing_suites = {missing};
        config.frame_count = 2;
        config.width = 64, config.height = 32;
        Stand_In_Host host(config);
        Export_Request request;
        request.output_path = test_path("missing_suite.mov");
        Export_Outcome outcome = host.run_export(request);
        // The instance record itself is allocated through the Memory Manager, so without that
        // suite there is nowhere to put it and the refusal must be a memory error. The absence of
        // any other suite must not stop Begin or End.
        if (std::string(missing) == SDK_MEMORY_SUITE) {
            ASSERT_TRUE(outcome.refused(Sdk_Sel_Begin_Instance));
            EXPECT_EQ(outcome.refusal->result, Sdk_Result_Memory_Error);
        } else {
            EXPECT_FALSE(outcome.refused(Sdk_Sel_Begin_Instance));
            EXPECT_FALSE(outcome.refused(Sdk_Sel_End_Instance));
        }
        EXPECT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
        // This holds for the refused case as well: a Begin that fails may not leave a block
        // behind.
        EXPECT_EQ(host.outstanding_blocks(), 0u);
    }
}

// The two halves fail at different depths. Without SPBasic no suite can be acquired at all, while
// in the second half the Memory Manager is already held when the allocation fails, so the error
// path has something to undo.
TEST(Instance, NoSPBasicOrNoMemoryForTheRecordGives7) {
    {
        Host_Config config = quiet_config();
        config.no_sp_basic = true;
        Stand_In_Host host(config);
        EXPECT_EQ(host.begin_instance(), Sdk_Result_Memory_Error);
        EXPECT_EQ(host.instance(), nullptr);
        EXPECT_TRUE(host.outstanding_suites().empty());
    }
    {
        Host_Config config = quiet_config();
        config.fail_allocation = 0;
        Stand_In_Host host(config);
        EXPECT_EQ(host.begin_instance(), Sdk_Result_Memory_Error);
        EXPECT_EQ(host.instance(), nullptr);
        EXPECT_TRUE(host.outstanding_suites().empty()) << "the Memory Manager suite is released again";
    }
}

TEST(Instance, EndWithoutAnInstanceReleasesNothing) {
    Stand_In_Host host(quiet_config());
    // The zeroed record carries a null private_data, which End has to accept with result 0 instead
    // of treating it as an instance.
    Sdk_Instance_Record record{};
    EXPECT_EQ(host.call(Sdk_Sel_End_Instance, &record), 0);
    EXPECT_TRUE(host.errors().empty());
}

TEST(OutputSettings, ReportTheParametersOrNothingWithoutVideo) {
    Host_Config config = quiet_config();
    // Pixels that are not square and a rate of 50 frames per second make it visible when a
    // reported value does not come from the host's settings.
    config.width = 1920, config.height = 1080, config.pixel_aspect = {10, 11};
    config.ticks_per_frame = config.ticks_per_second / 50;
    Stand_In_Host host(config);
    ASSERT_EQ(host.begin_instance(), 0);
    // The parameters must exist before the query, because the values expected below are read from
    // them.
    ASSERT_EQ(host.generate_params(), 0);

    Sdk_Output_Settings_Record record;
    memset(&record, 0x5A, sizeof record);
    record.exporter_id = host.exporter_id();
    record.private_data = host.instance();
    record.export_video = 0;
    // The snapshot is taken after the ids and the video flag are set, so the comparison covers
    // whatever the call itself changes.
    Sdk_Output_Settings_Record before = record;
    EXPECT_EQ(host.call(Sdk_Sel_Query_Output_Settings, &record), 0);
    EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);

    record.export_video = 1;
    EXPECT_EQ(host.call(Sdk_Sel_Query_Output_Settings, &record), 0);
    EXPECT_EQ(record.output_width, 1920);
    EXPECT_EQ(record.output_height, 1080);
    // The rate is reported as ticks per frame, not frames per second: at 50 frames per second it
    // is a fiftieth of ticks_per_second.
    EXPECT_EQ(record.output_frame_rate, config.ticks_per_second / 50);
    EXPECT_EQ(record.output_aspect_numerator, 10);
    EXPECT_EQ(record.output_aspect_denominator, 11);
    EXPECT_EQ(record.output_field_type, 0x5A5A5A5A);
    EXPECT_EQ(record.bitrate_kbps, 0x5A5A5A5A);
    host.end_instance();
}

}  // namespace
