/*
 * Draws an export's progress over one terminal line, redrawing only when the whole percentage
 * changes, until end() closes the line.
 */
#include "host_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "stand_in_host.h"

void Progress_Bar::show(const Host_Config& config, const std::string& label, float fraction) {
    if (!config.show_progress || !config.progress_stream) return;
    FILE* out = config.progress_stream;
    if (!isatty(fileno(out))) return;
    const int percent = int(std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
    if (percent == shown) return;
    // Integer division rounds down: 37 percent fills 14 of the 40 cells, and the padding takes the
    // other 26.
    const int width = 40, filled = percent * width / 100;
    fprintf(out, "\r%-20s [%.*s%*s] %3d%%", label.c_str(), filled, "########################################",
            width - filled, "", percent);
    fflush(out);
    shown = percent;
}

void Progress_Bar::end(const Host_Config& config) {
    if (shown >= 0) fputc('\n', config.progress_stream);
    shown = -1;
}
