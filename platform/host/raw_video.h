// The host's raw-video source: BGRA frames from a file or a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host_sources.h"

// How often a frame waited for is said to be waited for.
constexpr int kLongFrameWaitSeconds = 5;
// Called on the host's thread each kLongFrameWaitSeconds that a frame has
// not come, with what it waits for: "10 s for frame 99 of vf".
using Frame_Wait = std::function<void(const std::string& waited)>;

// Raw frames of width x height from a file, or from standard input for "-",
// read ahead in order on a thread of the source's own into a few frame
// buffers, which it lends at their own size; another size is drawn by the
// nearest source pixel.
// frames is how many the export asks for: a regular file may hold more (0:
// all it holds), a pipe must give it. A regular file is asked frames in any
// order, a pipe only in order. Throws std::runtime_error when the input
// cannot be opened, holds a partial frame or fewer frames than asked. A wait
// on a pipe also ends when cancel_fd (if not -1) becomes readable: the frame
// asked then fails as cancelled; a long one is told to on_wait.
std::unique_ptr<Video_Source> make_raw_video(const std::string& path, uint32_t width, uint32_t height,
                                             uint32_t frames, int cancel_fd = -1, Frame_Wait on_wait = {});
