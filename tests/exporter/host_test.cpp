// The stand-in host's rendering: what the exporter receives is the source
// picture turned bottom-up, premultiplied when asked, in rows of the given
// length whose padding is zero, handed over by its render loop. Its
// conversation: the first selector that refuses stops the export and is
// named, an instance that began is ended, and an export that throws leaves
// nothing of itself in the host.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "host_fixture.h"

namespace {

// The plug-in of refusing_plugin.cpp, opened beside the host that loads it:
// the refusal and the leak it is to make and the selectors it has been
// called with.
class Refusing_Plugin {
public:
    Refusing_Plugin() : library_(dlopen(ORVEL_REFUSING_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (!library_) throw std::runtime_error(dlerror());
        refuse_ = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(dlsym(library_, "orvel_test_refuse"));
        calls_ = reinterpret_cast<size_t (*)(int32_t*, size_t)>(dlsym(library_, "orvel_test_calls"));
        leak_ = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(dlsym(library_, "orvel_test_leak"));
        file_type_ = reinterpret_cast<void (*)(uint32_t)>(dlsym(library_, "orvel_test_file_type"));
        file_types_ = reinterpret_cast<size_t (*)(uint32_t*, size_t)>(dlsym(library_, "orvel_test_file_types"));
        if (!refuse_ || !calls_ || !leak_ || !file_type_ || !file_types_) throw std::runtime_error("the refusing plug-in lacks its test entries");
    }
    ~Refusing_Plugin() {
        leak(-1);
        declare_file_type(0);
        dlclose(library_);
    }
    Refusing_Plugin(const Refusing_Plugin&) = delete;
    Refusing_Plugin& operator=(const Refusing_Plugin&) = delete;

    // From now on the call-th call of selector answers result; -1 refuses nothing.
    void refuse(int32_t selector, int32_t call = 1, int32_t result = 0) { refuse_(selector, call, result); }
    // From now on the call-th call of selector leaks a block (what 0) or a suite (1).
    void leak(int32_t selector, int32_t call = 1, int32_t what = 0) { leak_(selector, call, what); }
    // From now on Startup declares this file type (0: the exporter's own).
    void declare_file_type(uint32_t file_type) { file_type_(file_type); }
    // The file types of the BeginInstance and Export records since.
    std::vector<uint32_t> file_types() const {
        std::vector<uint32_t> types(file_types_(nullptr, 0));
        file_types_(types.data(), types.size());
        return types;
    }
    std::vector<int32_t> calls() const {
        std::vector<int32_t> selectors(calls_(nullptr, 0));
        calls_(selectors.data(), selectors.size());
        return selectors;
    }

private:
    void* library_;
    void (*refuse_)(int32_t, int32_t, int32_t);
    size_t (*calls_)(int32_t*, size_t);
    void (*leak_)(int32_t, int32_t, int32_t);
    void (*file_type_)(uint32_t);
    size_t (*file_types_)(uint32_t*, size_t);
};

Host_Config refusing_config() {
    Host_Config config = quiet_config();
    config.plugin_path = ORVEL_REFUSING_PLUGIN_PATH;
    config.width = 32, config.height = 16, config.frame_count = 3;
    return config;
}

bool file_exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The render loop driven as the exporter drives it: the record checked by
// its size and version, each frame handed over in order (from a cached cycle
// when asked) until the callback refuses one, whose result the loop returns.
TEST(RenderLoop, ChecksItsRecordAndHandsFramesOverUntilOneIsRefused) {
    struct Case {
        const char* name;
        int32_t record_size, version;
        uint32_t passes, pixel_format, frame_cache;
        int64_t refused_frame;
        int32_t result;
        uint32_t frames_seen;
    } cases[] = {
        {"whole", int32_t(sizeof(Sdk_Render_Loop_Params)), 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 0, -1, 0, 5},
        {"straight", 36, 1, 1, Sdk_Pixel_BGRA_8u_Straight, 0, -1, 0, 5},
        {"cached cycle", 36, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 2, -1, 0, 5},
        {"cache beyond the frames", 36, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 9, -1, 0, 5},
        {"frame 2 refused", 36, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 0, 2, Sdk_Result_Frame_Failed, 3},
        {"cached, frame 3 refused", 36, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 2, 3, Sdk_Result_Frame_Failed, 4},
        {"record too short", 35, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 0, -1, 1, 0},
        {"record too long", 40, 1, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 0, -1, 1, 0},
        {"version 2", 36, 2, 1, Sdk_Pixel_BGRA_8u_Premultiplied, 0, -1, 1, 0},
        {"two passes", 36, 1, 2, Sdk_Pixel_BGRA_8u_Premultiplied, 0, -1, 1, 0},
        {"unknown pixel format", 36, 1, 1, 0x61726763, 0, -1, 1, 0},
    };
    struct Seen {
        const Sdk_PPix_Suite* ppix;
        int64_t refused_frame;
        std::vector<uint32_t> numbers;
        std::vector<std::vector<uint8_t>> frames;
    };
    const Sdk_Frame_Completion take = [](uint32_t pass, uint32_t number, uint32_t repeat, Sdk_PPix_Handle frame,
                                         void* context) -> int32_t {
        auto& seen = *static_cast<Seen*>(context);
        char* pixels = nullptr;
        if (pass != 0 || repeat != 1 || seen.ppix->GetPixels(frame, Sdk_PPix_Read, &pixels) != 0) return 3;
        seen.numbers.push_back(number);
        seen.frames.emplace_back(pixels, pixels + 16 * 8 * 4);
        return int64_t(number) == seen.refused_frame ? Sdk_Result_Frame_Failed : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host_Config config = quiet_config();
        config.width = 16, config.height = 8;
        config.alpha = Alpha_Pattern::Ramp;
        config.frame_cache = c.frame_cache;
        Stand_In_Host host(config);
        ASSERT_EQ(host.begin_instance(), 0);
        ASSERT_EQ(host.generate_params(), 0);
        Sdk_SPBasic_Suite* basic = host.standard_params()->get_sp_basic_suite();
        const void* utility = nullptr;
        const void* ppix = nullptr;
        ASSERT_EQ(basic->AcquireSuite(SDK_EXPORTER_UTILITY_SUITE, 1, &utility), 0);
        ASSERT_EQ(basic->AcquireSuite(SDK_PPIX_SUITE, 1, &ppix), 0);

        Sdk_Render_Loop_Params params{};
        params.record_size = c.record_size;
        params.version = c.version;
        params.pixel_format = c.pixel_format;
        params.start_time = 0;
        params.end_time = 5 * config.ticks_per_frame;
        Seen seen{static_cast<const Sdk_PPix_Suite*>(ppix), c.refused_frame, {}, {}};
        const auto loop = static_cast<const Sdk_Exporter_Utility_Suite*>(utility)->DoMultiPassExportLoop;
        EXPECT_EQ(loop(host.exporter_id(), &params, c.passes, take, &seen), c.result);

        ASSERT_EQ(seen.numbers.size(), c.frames_seen);
        const bool premultiplied = c.pixel_format == Sdk_Pixel_BGRA_8u_Premultiplied;
        auto source = make_synthetic_video();
        for (uint32_t k = 0; k < c.frames_seen; ++k) {
            EXPECT_EQ(seen.numbers[k], k);
            const uint32_t picture = c.frame_cache ? k % c.frame_cache : k;
            std::vector<uint8_t> want(16 * 8 * 4);
            render_host_frame(*source, picture, 16, 8, true, premultiplied, 16 * 4, want.data());
            EXPECT_TRUE(seen.frames[k] == want) << "frame " << k << " is picture " << picture;
        }
        // Only a record the loop cannot take is a host error.
        EXPECT_EQ(host.errors().size(), c.frames_seen == 0 ? 1u : 0u);
        basic->ReleaseSuite(SDK_PPIX_SUITE, 1);
        basic->ReleaseSuite(SDK_EXPORTER_UTILITY_SUITE, 1);
        host.end_instance();
    }
}

// A raw file's frame count is taken by the host when it opens the file,
// whether the caller opens it first or the export does; a given count stays.
TEST(FrameCount, ARawFileIsCountedWhenItOpens) {
    struct Case {
        uint32_t given;
        bool opened_first;
        uint32_t exported;
    } cases[] = {{0, true, 5}, {0, false, 5}, {3, true, 3}, {3, false, 3}};
    const std::string raw = test_path("frames.raw");
    {
        std::vector<uint8_t> bytes(5 * 16 * 8 * 4, 0x80);
        FILE* f = fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "given " << c.given << (c.opened_first ? ", opened first" : ""));
        Host_Config config = quiet_config();
        config.width = 16, config.height = 8;
        config.raw_video_path = raw;
        config.frame_count = c.given;
        Stand_In_Host host(config);
        if (c.opened_first) {
            EXPECT_EQ(host.video_source().frame_count(), c.exported);
            EXPECT_EQ(host.frame_count(), c.exported);
        }
        Export_Request request;
        request.output_path = test_path("counted.mov");
        request.export_audio = false;
        const Export_Outcome outcome = host.run_export(request);
        ASSERT_TRUE(outcome.ok()) << outcome.export_result();
        EXPECT_EQ(outcome.frames_accepted, c.exported);
        EXPECT_EQ(host.frame_count(), c.exported);
    }
    unlink(raw.c_str());
}

constexpr int32_t kRefusal = 42;  // a result the exporter never gives

TEST(Conversation, TheFirstRefusedSelectorStopsTheExportAndIsNamed) {
    struct Case {
        int32_t selector, call;
        const char* name;
        std::vector<int32_t> calls;  // as the plug-in receives them
    } cases[] = {
        {-1, 1, "", {0, 2, 3, 4, 5, 5, 6, 10, 13, 14, 9, 8}},
        {Sdk_Sel_Startup, 1, "Startup", {0}},
        {Sdk_Sel_Begin_Instance, 1, "BeginInstance", {0, 2}},
        {Sdk_Sel_Generate_Default_Params, 1, "GenerateDefaultParams", {0, 2, 3, 8}},
        {Sdk_Sel_Post_Process_Params, 1, "PostProcessParams", {0, 2, 3, 4, 8}},
        {Sdk_Sel_Validate_Param_Changed, 1, "ValidateParamChanged", {0, 2, 3, 4, 5, 8}},  // the enable rules
        {Sdk_Sel_Validate_Param_Changed, 2, "ValidateParamChanged", {0, 2, 3, 4, 5, 5, 8}},  // the change
        {Sdk_Sel_Get_Param_Summary, 1, "GetParamSummary", {0, 2, 3, 4, 5, 5, 6, 8}},
        {Sdk_Sel_Query_File_Extension, 1, "QueryFileExtension", {0, 2, 3, 4, 5, 5, 6, 10, 8}},
        {Sdk_Sel_Query_Output_Settings, 1, "QueryOutputSettings", {0, 2, 3, 4, 5, 5, 6, 10, 13, 8}},
        {Sdk_Sel_Validate_Output_Settings, 1, "ValidateOutputSettings", {0, 2, 3, 4, 5, 5, 6, 10, 13, 14, 8}},
        {Sdk_Sel_Export, 1, "Export", {0, 2, 3, 4, 5, 5, 6, 10, 13, 14, 9, 8}},
        {Sdk_Sel_End_Instance, 1, "EndInstance", {0, 2, 3, 4, 5, 5, 6, 10, 13, 14, 9, 8}},
    };
    Refusing_Plugin plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.selector < 0 ? "no refusal" : c.name) << ", call " << c.call);
        Export_Request request;
        request.output_path = test_path("refused.mov");
        request.changes = {{"ADBEVideoCodec", int_param(1)}};
        unlink(request.output_path.c_str());
        plugin.refuse(c.selector, c.call, kRefusal);
        Stand_In_Host host(refusing_config());
        const Export_Outcome outcome = host.run_export(request);

        EXPECT_EQ(plugin.calls(), c.calls) << "the conversation stops at the refusal; a begun instance is ended";
        const bool refused = c.selector >= 0;
        // A refused EndInstance stops nothing: it is recorded apart.
        const bool released = c.selector != Sdk_Sel_End_Instance;
        const std::optional<Selector_Refusal>& said = released ? outcome.refusal : outcome.release_refusal;
        EXPECT_EQ(said ? selector_name(said->selector) : "", c.name);
        EXPECT_EQ(said ? said->result : 0, refused ? kRefusal : 0);
        EXPECT_EQ(released ? outcome.release_refusal.has_value() : outcome.refusal.has_value(), false);
        EXPECT_EQ(outcome.ok(), !refused);
        const bool sent = !refused || c.selector == Sdk_Sel_Export || c.selector == Sdk_Sel_End_Instance;
        EXPECT_EQ(outcome.exported, sent) << "the export is sent once every selector before it accepted";
        EXPECT_EQ(outcome.export_result(), c.selector == Sdk_Sel_Export ? kRefusal : 0);
        // A refused EndInstance leaves the export whole, and the movie in place.
        const bool exported = !refused || c.selector == Sdk_Sel_End_Instance;
        EXPECT_EQ(outcome.export_whole(), exported);
        EXPECT_EQ(outcome.frames_accepted, exported ? 3u : 0u);
        EXPECT_EQ(file_exists(request.output_path), exported);
        EXPECT_TRUE(outcome.host_errors.empty()) << outcome.host_errors.front();
        EXPECT_EQ(host.outstanding_blocks(), 0u);
        EXPECT_TRUE(host.outstanding_suites().empty());
    }
}

// The query of the declared parameters takes the export's steps as far as
// the parameters: a refusal stops it and is recorded as the export records
// it, with no parameters to show. Startup is sent once, when the plug-in is
// loaded, and its result stands for every conversation; Shutdown once, when
// the host unloads the plug-in, after an accepted Startup.
TEST(Conversation, TheParameterQueryStopsAtARefusalAndStartupComesOnce) {
    struct Case {
        int32_t selector;
        const char* name;
        std::vector<int32_t> calls;  // the query's, an export's when the query is not refused, the unload's
    } cases[] = {
        {-1, "", {0, 2, 3, 4, 5, 8, 2, 3, 4, 5, 6, 10, 13, 14, 9, 8, 1}},
        {Sdk_Sel_Startup, "Startup", {0}},
        {Sdk_Sel_Begin_Instance, "BeginInstance", {0, 2, 1}},
        {Sdk_Sel_Generate_Default_Params, "GenerateDefaultParams", {0, 2, 3, 8, 1}},
        {Sdk_Sel_Post_Process_Params, "PostProcessParams", {0, 2, 3, 4, 8, 1}},
        {Sdk_Sel_Validate_Param_Changed, "ValidateParamChanged", {0, 2, 3, 4, 5, 8, 1}},
        {Sdk_Sel_End_Instance, "EndInstance", {0, 2, 3, 4, 5, 8, 1}},
    };
    Refusing_Plugin plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector < 0 ? "no refusal" : c.name);
        plugin.refuse(c.selector, 1, kRefusal);
        {
            Stand_In_Host host(refusing_config());
            const Declared_Params declared = host.declared_params();
            const bool released = c.selector != Sdk_Sel_End_Instance;
            const std::optional<Selector_Refusal>& said = released ? declared.refusal : declared.release_refusal;
            EXPECT_EQ(said ? selector_name(said->selector) : "", c.name);
            EXPECT_EQ(said ? said->result : 0, c.selector < 0 ? 0 : kRefusal);
            EXPECT_EQ(released ? declared.release_refusal.has_value() : declared.refusal.has_value(), false);
            // Made whole before the instance ended, they are what the exporter declares.
            const bool made = c.selector < 0 || c.selector == Sdk_Sel_End_Instance;
            EXPECT_EQ(declared.params.find("ADBEVideoCodec") != nullptr, made);
            if (!made) {
                EXPECT_TRUE(declared.params.params().empty());
            }
            if (c.selector < 0 || c.selector == Sdk_Sel_Startup) {
                Export_Request request;
                request.output_path = test_path("queried.mov");
                const Export_Outcome outcome = host.run_export(request);
                EXPECT_EQ(outcome.refusal ? selector_name(outcome.refusal->selector) : "", c.name);
                unlink(request.output_path.c_str());
            }
            EXPECT_TRUE(host.errors().empty()) << host.errors().front();
        }
        EXPECT_EQ(plugin.calls(), c.calls);
    }
}

// Each conversation's faults are its own: what the parameter query's
// instance leaks is found by the query's checks alone, and what the
// export's leaks by the export's alone.
TEST(Conversation, EachConversationFindsItsOwnFaults) {
    struct Case {
        const char* name;
        int32_t what;  // 0: a block, 1: a suite
        int32_t call;  // of GenerateDefaultParams: 1 the query's, 2 the export's
        std::vector<std::string> query_faults, export_faults;
    } cases[] = {
        {"a block, by the query", 0, 1, {"1 Memory Manager block(s) never freed"}, {}},
        {"a block, by the export", 0, 2, {}, {"1 Memory Manager block(s) never freed"}},
        {"a suite, by the query", 1, 1, {"suite never released: " SDK_TIME_SUITE " 1"}, {}},
        {"a suite, by the export", 1, 2, {}, {"suite never released: " SDK_TIME_SUITE " 1"}},
    };
    Refusing_Plugin plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin.refuse(-1);
        plugin.leak(Sdk_Sel_Generate_Default_Params, c.call, c.what);
        Stand_In_Host host(refusing_config());
        const Declared_Params declared = host.declared_params();
        EXPECT_FALSE(declared.refusal);
        EXPECT_EQ(declared.host_errors, c.query_faults);
        Export_Request request;
        request.output_path = test_path("leaked.mov");
        const Export_Outcome outcome = host.run_export(request);
        EXPECT_TRUE(outcome.export_whole());
        EXPECT_EQ(outcome.host_errors, c.export_faults);
        unlink(request.output_path.c_str());
    }
}

// The instance and the export are of the file type Startup declared.
TEST(Conversation, TheFileTypeIsTheOneStartupDeclared) {
    struct Case {
        uint32_t declared, received;
    } cases[] = {{0, 0x4D4F565F}, {0x54455354, 0x54455354}};  // the exporter's 'MOV_', 'TEST'
    Refusing_Plugin plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.received);
        plugin.refuse(-1);
        plugin.declare_file_type(c.declared);
        Stand_In_Host host(refusing_config());
        Export_Request request;
        request.output_path = test_path("typed.mov");
        EXPECT_TRUE(host.run_export(request).ok());
        EXPECT_EQ(plugin.file_types(), std::vector<uint32_t>(2, c.received)) << "BeginInstance's and Export's";
        unlink(request.output_path.c_str());
    }
}

// What the host answers the plug-in's file suite between exports: no path,
// as no export is running.
int32_t platform_path_between_exports(Stand_In_Host& host) {
    Sdk_SPBasic_Suite* basic = host.standard_params()->get_sp_basic_suite();
    const void* table = nullptr;
    if (basic->AcquireSuite(SDK_EXPORT_FILE_SUITE, 2, &table) != 0) throw std::runtime_error("no file suite");
    Sdk_Utf16 path[SDK_PATH_UNITS];
    int32_t length = SDK_PATH_UNITS;
    const uint32_t file_object = 7;  // one the host may hand an export
    const auto* file = static_cast<const Sdk_Export_File_Suite*>(table);
    const int32_t result = file->GetPlatformPath(file_object, &length, path);
    basic->ReleaseSuite(SDK_EXPORT_FILE_SUITE, 2);
    return result;
}

// An export that throws (its plug-in cannot be loaded, a change is refused,
// the request's own callback throws) ends a begun instance first and leaves
// no export state behind: the next export on the same host runs whole.
TEST(Conversation, AThrowLeavesNothingOfTheExportBehind) {
    struct Case {
        const char* name;
        void (*prepare)(Host_Config&, Export_Request&);
        const char* thrown;
        std::vector<int32_t> calls;
    } cases[] = {
        // Until the test puts the plug-in at its path.
        {"the plug-in cannot be loaded",
         [](Host_Config& c, Export_Request&) { c.plugin_path = test_path("plugin.so"); },
         "cannot load the exporter plug-in", {}},
        {"a refused change", [](Host_Config&, Export_Request& r) { r.changes = {{"NoSuchParameter", int_param(1)}}; },
         "the exporter has no parameter NoSuchParameter", {0, 2, 3, 4, 5, 8}},
        {"the callback throws",
         [](Host_Config&, Export_Request& r) {
             r.on_params_set = [](const Host_Param_Store&) { throw std::runtime_error("stopped by the caller"); };
         },
         "stopped by the caller", {0, 2, 3, 4, 5, 8}},
    };
    Refusing_Plugin plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host_Config config = refusing_config();
        Export_Request request;
        request.output_path = test_path("thrown.mov");
        c.prepare(config, request);
        plugin.refuse(-1);
        Stand_In_Host host(config);
        try {
            host.run_export(request);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.thrown), std::string::npos) << e.what();
        }
        EXPECT_EQ(plugin.calls(), c.calls);
        EXPECT_EQ(host.outstanding_blocks(), 0u);
        EXPECT_TRUE(host.outstanding_suites().empty());
        EXPECT_TRUE(host.errors().empty()) << host.errors().front();
        if (!c.calls.empty()) {
            EXPECT_NE(platform_path_between_exports(host), 0);
        }

        if (config.plugin_path != ORVEL_REFUSING_PLUGIN_PATH) {
            ASSERT_EQ(symlink(ORVEL_REFUSING_PLUGIN_PATH, config.plugin_path.c_str()), 0);
        }
        plugin.refuse(-1);
        Export_Request again_request;
        again_request.output_path = test_path("again.mov");
        const Export_Outcome again = host.run_export(again_request);
        EXPECT_TRUE(again.ok()) << (again.refusal ? refusal_text(*again.refusal) : "");
        EXPECT_EQ(again.frames_accepted, 3u);
        // Startup is sent once, when the plug-in is loaded.
        std::vector<int32_t> again_calls{2, 3, 4, 5, 6, 10, 13, 14, 9, 8};
        if (c.calls.empty()) again_calls.insert(again_calls.begin(), Sdk_Sel_Startup);
        EXPECT_EQ(plugin.calls(), again_calls);
        if (config.plugin_path != ORVEL_REFUSING_PLUGIN_PATH) unlink(config.plugin_path.c_str());
    }
}

TEST(RenderHostFrame, BottomUpPremultipliedAndPadded) {
    struct Case {
        uint32_t width, height, padding;
        bool premultiplied, ramp;
    } cases[] = {
        {17, 9, 0, true, true},  {17, 9, 0, false, true}, {16, 8, 0, true, false}, {5, 1, 0, true, true},
        {6, 2, 0, false, true},  {17, 9, 12, true, true}, {17, 9, 3, false, true}, {64, 33, 0, true, true},
    };
    auto source = make_synthetic_video();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding << " premultiplied "
                                        << c.premultiplied << " ramp " << c.ramp);
        const size_t line = size_t(c.width) * 4, row_bytes = line + c.padding;
        std::vector<uint8_t> room(line * c.height);
        const uint8_t* const picture = source->frame(3, c.width, c.height, c.ramp, room.data());
        if (c.height > 9) {
            // Rows bottom-up: the picture's top-left corner, the frame
            // number's black box (9 rows high at this size), starts the last
            // row, and the first is the grey band at the picture's foot.
            const uint8_t* const top = picture + (c.height - 1) * line;
            EXPECT_TRUE(top[0] == 0 && top[1] == 0 && top[2] == 0);
            for (uint32_t x = 0; x < c.width; ++x)
                ASSERT_TRUE(picture[x * 4] == picture[x * 4 + 1] && picture[x * 4] == picture[x * 4 + 2]) << "x " << x;
        }
        std::vector<uint8_t> out(row_bytes * c.height, 0xEE);
        const uint8_t* const rendered =
            render_host_frame(*source, 3, c.width, c.height, c.ramp, c.premultiplied, uint32_t(row_bytes), out.data());
        EXPECT_EQ(rendered, out.data());
        for (uint32_t r = 0; r < c.height; ++r) {
            const uint8_t* src = picture + size_t(r) * line;
            const uint8_t* got = out.data() + size_t(r) * row_bytes;
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t* s = src + size_t(x) * 4;
                const uint8_t a = s[3];
                for (int k = 0; k < 3; ++k) {
                    const int want = c.premultiplied ? (s[k] * a + 127) / 255 : s[k];
                    ASSERT_EQ(got[x * 4 + k], want) << "row " << r << " x " << x << " channel " << k;
                }
                ASSERT_EQ(got[x * 4 + 3], a) << "row " << r << " x " << x;
            }
            for (uint32_t p = 0; p < c.padding; ++p) ASSERT_EQ(got[line + p], 0) << "row " << r << " padding " << p;
        }
        if (c.ramp && c.width * c.height > 16) {
            // The ramp makes the test see a premultiplication at all.
            size_t translucent = 0;
            for (size_t i = 3; i < room.size(); i += 4) translucent += picture[i] > 0 && picture[i] < 255;
            EXPECT_GT(translucent, 0u);
        }
    }
}

}  // namespace
