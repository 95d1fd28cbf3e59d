// Several instances of the exporter at once, as an editing host holds them:
// exports on separate threads (over several hosts, and instances of one
// host), two instances' selectors interleaved on one thread, and exports one
// after another on one instance with the parameters changed between them.
// Each movie, summary and progress is the one the same export gives run
// alone.

#include <fstream>
#include <latch>
#include <map>
#include <thread>

#include "host_fixture.h"

namespace {

// The sequences the exports run; exports of one sequence in a row share a host.
Host_Config sequence_config(int sequence) {
    Host_Config config = quiet_config();
    if (sequence == 0) {
        config.width = 64, config.height = 48, config.frame_count = 6;
    } else if (sequence == 1) {
        config.width = 48, config.height = 32, config.frame_count = 5;
        config.ticks_per_frame = config.ticks_per_second / 30000 * 1001;
        config.pixel_aspect = {10, 11};
    } else {
        config.width = 33, config.height = 17, config.frame_count = 4;
        config.ticks_per_frame = config.ticks_per_second / 50;
    }
    return config;
}

struct Instance_Export {
    int sequence;
    int32_t codec, quality, chunks;  // chunks 0: no snappy
    bool threading;
    int32_t sound;  // AudioQUANTIF, 1 to 4; 0: no sound
    int32_t channels = 1, order = 0, rate = 48000;
};

// Every parameter an export sets, so that it does not depend on what an
// earlier export on its instance left.
Export_Request export_request(const Instance_Export& e, const std::string& path) {
    Export_Request request;
    request.output_path = path;
    request.export_audio = e.sound != 0;
    request.changes = {{"ADBEVideoCodec", int_param(e.codec)},
                       {"ComboboxQuality", int_param(e.quality)},
                       {"checkboxFrameThreading", int_param(e.threading)},
                       {"CheckboxPremult", int_param(1)},
                       // Snappy on while the chunk count is set, then as the export asks.
                       {"CheckboxSnappy", int_param(1)},
                       {"SliderChunkCount", int_param(e.chunks ? e.chunks : 8)},
                       {"CheckboxSnappy", int_param(e.chunks != 0)},
                       {"AudioQUANTIF", int_param(e.sound ? e.sound : 1)},
                       {"AudioChannels", int_param(e.channels)},
                       {"AudioOrders", int_param(e.order)},
                       {"AudioSampleRate", int_param(e.rate)}};
    return request;
}

// What an export gave: its movie's bytes and what the host was told.
struct Export_Result {
    std::string error;  // why the export is not whole, or a host check
    std::vector<char> movie;
    std::u16string video_summary, audio_summary, bitrate_summary;
    std::vector<Progress_Phase> progress;
    uint32_t frames_accepted = 0;
};

Export_Result result_of(const Export_Outcome& outcome, const std::string& path) {
    Export_Result r;
    if (outcome.refusal) r.error = refusal_text(*outcome.refusal);
    if (!outcome.source_error.empty()) r.error += outcome.source_error;
    for (const std::string& e : outcome.host_errors) r.error += "host check: " + e + "; ";
    std::ifstream in(path, std::ios::binary);
    r.movie.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.video_summary = outcome.video_summary;
    r.audio_summary = outcome.audio_summary;
    r.bitrate_summary = outcome.bitrate_summary;
    r.progress = outcome.progress;
    r.frames_accepted = outcome.frames_accepted;
    unlink(path.c_str());
    return r;
}

Export_Result alone(const Instance_Export& e, const std::string& path) {
    Stand_In_Host host(sequence_config(e.sequence));
    return result_of(host.run_export(export_request(e, path)), path);
}

enum class Schedule {
    At_Once,      // each export on a thread of its own, all started together
    Interleaved,  // two instances on one thread, their selectors interleaved
    One_Instance  // one instance, one export after another
};

struct Instances_Case {
    const char* name;
    Schedule schedule;
    std::vector<Instance_Export> exports;
};

// Exports of a sequence that others in the row share run on instances of one
// host, made beforehand; the others each make and destroy a host of their
// own on their thread.
std::vector<Export_Result> run_at_once(const std::vector<Instance_Export>& exports,
                                       const std::vector<std::string>& paths) {
    std::map<int, int> exports_of;
    for (const Instance_Export& e : exports) ++exports_of[e.sequence];
    std::map<int, std::unique_ptr<Stand_In_Host>> shared;
    for (const auto& [sequence, count] : exports_of)
        if (count > 1) shared[sequence] = std::make_unique<Stand_In_Host>(sequence_config(sequence));
    std::vector<Export_Result> results(exports.size());
    std::latch start(std::ptrdiff_t(exports.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < exports.size(); ++i)
        threads.emplace_back([&, i] {
            const int sequence = exports[i].sequence;
            const Export_Request request = export_request(exports[i], paths[i]);
            std::unique_ptr<Stand_In_Host> own;
            if (!shared.count(sequence)) own = std::make_unique<Stand_In_Host>(sequence_config(sequence));
            Host_Instance instance(own ? *own : *shared.at(sequence));
            start.arrive_and_wait();
            try {
                results[i] = result_of(Export_Conversation(instance, request).run(true), paths[i]);
            } catch (const std::exception& e) {
                results[i].error = e.what();
                unlink(paths[i].c_str());
            }
        });
    for (std::thread& t : threads) t.join();
    return results;
}

// A begins, B begins, A's parameters, B's export, A's summary, A's export,
// B ends, A ends.
std::vector<Export_Result> run_interleaved(const std::vector<Instance_Export>& exports,
                                           const std::vector<std::string>& paths) {
    Stand_In_Host host(sequence_config(exports[0].sequence));
    const Export_Request request_a = export_request(exports[0], paths[0]);
    const Export_Request request_b = export_request(exports[1], paths[1]);
    Host_Instance a(host), b(host);
    Export_Conversation ca(a, request_a), cb(b, request_b);
    ca.begin();
    cb.begin();
    ca.parameters() && ca.changes();
    cb.parameters() && cb.changes() && cb.queries() && cb.export_movie();
    ca.queries();
    ca.export_movie();
    cb.end();
    ca.end();
    return {result_of(ca.take_outcome(), paths[0]), result_of(cb.take_outcome(), paths[1])};
}

// One BeginInstance and one set of default parameters; each export changes
// them and runs its queries and export; the last ends the instance.
std::vector<Export_Result> run_on_one_instance(const std::vector<Instance_Export>& exports,
                                               const std::vector<std::string>& paths) {
    Stand_In_Host host(sequence_config(exports[0].sequence));
    Host_Instance instance(host);
    std::vector<Export_Result> results;
    for (size_t i = 0; i < exports.size(); ++i) {
        const Export_Request request = export_request(exports[i], paths[i]);
        Export_Conversation conversation(instance, request);
        if (i == 0) conversation.begin() && conversation.parameters();
        conversation.changes() && conversation.queries() && conversation.export_movie();
        if (i + 1 == exports.size()) conversation.end();
        results.push_back(result_of(conversation.take_outcome(), paths[i]));
    }
    return results;
}

TEST(Instances, EachExportIsTheOneItGivesAlone) {
    const Instances_Case cases[] = {
        {"2 at once", Schedule::At_Once, {{0, 1, 0, 8, true, 1}, {1, 7, 1, 1, false, 0}}},
        {"4 at once",
         Schedule::At_Once,
         {{0, 2, 2, 0, true, 4, 0}, {0, 3, 0, 64, false, 2, 2, 1}, {1, 8, 0, 8, true, 3, 1, 0, 44100},
          {2, 6, 0, 1, true, 0}}},
        {"8 at once",
         Schedule::At_Once,
         {{0, 7, 0, 8, true, 1}, {0, 7, 2, 1, false, 0}, {1, 8, 1, 64, true, 2, 0}, {1, 1, 1, 0, false, 4, 2, 2},
          {2, 4, 0, 8, true, 3}, {2, 5, 0, 1, false, 1, 0}, {0, 3, 0, 0, true, 0}, {1, 2, 2, 8, true, 1, 2, 0}}},
        {"two instances interleaved on one thread",
         Schedule::Interleaved,
         {{0, 7, 1, 8, true, 1}, {0, 4, 0, 1, false, 2, 2, 2}}},
        {"exports one after another on one instance",
         Schedule::One_Instance,
         {{1, 1, 0, 8, true, 1}, {1, 7, 2, 0, false, 0}, {1, 4, 0, 64, true, 4, 2, 1, 44100},
          {1, 1, 0, 8, true, 1}}},
    };
    for (const Instances_Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        std::vector<Export_Result> expected;
        for (size_t i = 0; i < c.exports.size(); ++i) {
            paths.push_back(test_path("instance_" + std::to_string(i) + ".mov"));
            expected.push_back(alone(c.exports[i], paths.back()));
        }
        const std::vector<Export_Result> results = c.schedule == Schedule::At_Once ? run_at_once(c.exports, paths)
                                                 : c.schedule == Schedule::Interleaved
                                                     ? run_interleaved(c.exports, paths)
                                                     : run_on_one_instance(c.exports, paths);
        ASSERT_EQ(results.size(), c.exports.size());
        for (size_t i = 0; i < c.exports.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "export " << i);
            const Export_Result &want = expected[i], &got = results[i];
            ASSERT_EQ(want.error, "");
            EXPECT_EQ(got.error, "");
            EXPECT_EQ(got.frames_accepted, sequence_config(c.exports[i].sequence).frame_count);
            EXPECT_FALSE(want.movie.empty());
            EXPECT_TRUE(got.movie == want.movie) << "the movie differs from the one it gives alone";
            EXPECT_EQ(utf8(got.video_summary), utf8(want.video_summary));
            EXPECT_EQ(utf8(got.audio_summary), utf8(want.audio_summary));
            EXPECT_EQ(utf8(got.bitrate_summary), utf8(want.bitrate_summary));
            ASSERT_EQ(got.progress.size(), want.progress.size());
            for (size_t k = 0; k < want.progress.size(); ++k) {
                EXPECT_EQ(got.progress[k].label, want.progress[k].label);
                EXPECT_EQ(got.progress[k].fractions, want.progress[k].fractions);
            }
        }
    }
}

}  // namespace
