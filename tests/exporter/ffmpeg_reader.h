// ffprobe and ffmpeg as independent readers of the exported movies.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Standard output of a shell command, and whether it exited 0.
inline bool run_command(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    return pclose(p) == 0;
}

inline bool have_ffmpeg() {
    std::string out;
    return run_command("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1 && echo ok", out) &&
           out == "ok\n";
}

// ffprobe's key=value fields of one stream ("v:0", "a:0", "d:0") and of the
// container format, keys as ffprobe prints them (tags as "TAG:name").
inline std::map<std::string, std::string> probe_stream(const std::string& path, const std::string& stream) {
    std::string out;
    std::map<std::string, std::string> fields;
    if (!run_command("ffprobe -v error -count_frames -select_streams " + stream +
                         " -show_streams -of default=noprint_wrappers=1 '" + path + "' 2>/dev/null",
                     out))
        return fields;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return fields;
}

// The first stream of a kind decoded to raw bytes ("bgra" or "gray" video,
// "s16le", "s24le", "s32le", "f32le" audio).
inline bool decode_raw(const std::string& path, const std::string& map, const std::string& format,
                       std::vector<uint8_t>& bytes, const std::string& extra = "") {
    std::string out;
    const bool video = format == "bgra" || format == "gray";
    const std::string cmd = "ffmpeg -v error -i '" + path + "' -map " + map + " " + extra +
                            (video ? " -f rawvideo -pix_fmt " + format : " -f " + format) + " - 2>/dev/null";
    bool ok = run_command(cmd, out);
    bytes.assign(out.begin(), out.end());
    return ok;
}
