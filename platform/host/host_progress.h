// The progress bar of one export on the host's progress stream.
#pragma once

#include <string>

struct Host_Config;

// A bar redrawn in place on a terminal; nothing in a file or a pipe, where
// percentages would only fill a log.
struct Progress_Bar {
    int shown = -1;  // the percentage drawn; -1: none since the bar began
    void show(const Host_Config& config, const std::string& label, float fraction);
    // Ends the line of a bar that was drawn.
    void end(const Host_Config& config);
};
