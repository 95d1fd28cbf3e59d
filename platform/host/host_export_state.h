// What the host keeps of one export while its conversation runs, reached by
// the suites its instance is called with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "host_progress.h"
#include "stand_in_host.h"

// What one conversation keeps while it runs, reached by its instance's
// suites.
struct Host_Instance::Export_State {
    Export_Outcome outcome;
    std::string output_path;
    struct Renderer {
        int64_t position;  // sample frames
        uint32_t channels;
        uint32_t sample_rate;
    };
    std::map<uint32_t, Renderer> renderers;
    int64_t get_audio_calls = 0;
    std::string progress_label;
    Progress_Bar bar;
    bool phase_open = false;  // a label is set: the fractions given are its phase's
};

inline void note_source_error(Host_Instance::Export_State* state, const std::string& message) {
    if (state && state->outcome.source_error.empty()) state->outcome.source_error = message;
}

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
