// The host's WAV source and how it maps a sound's channels into an export's.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_sources.h"

// The export's length in host ticks, which bounds what a WAV's reading
// sees; a duration of -1 for none.
struct Export_Span {
    int64_t duration = -1;
    int64_t ticks_per_second = 0;
};

// How a WAV is read: what ends a wait on a stream, where a stream is saved,
// and how much of the WAV the export reads.
struct Wav_Reading {
    int cancel_fd = -1;  // a wait on a stream also ends once it is readable; -1: none
    int spill_folder_fd = AT_FDCWD;  // AT_FDCWD: the current folder
    std::string spill_folder_name = "the current directory";  // as messages name it
    Export_Span span;
    // A stream's header is read on a thread of the source's own as its bytes
    // come, and waited for only by the first samples(), so that a writer
    // that sends all the pictures before the sound is not waited for: until
    // then format() is {} and check_channels() checks nothing, and a fault
    // the header shows is thrown by samples().
    bool header_waits = false;
};

// A WAV (PCM of 8 to 32 bits, 32/64-bit float) from a file, or from standard
// input for "-". Of the input, the reading sees the header, and the samples
// as far as the span needs them and the resampler's look-ahead past them
// (all of them without a span): nothing past that is read, so that the same
// bytes give the same samples or the same refusal by every way in. A
// regular file is read where the export asks; a stream (a pipe, a FIFO) is
// saved from the export's start by a reader of the source's own into an
// unnamed temporary file in the spill folder, as far as the reading sees,
// then read on and thrown away, so that its writer never waits. A data size
// of 0xFFFFFFFF, or of 0 not followed by chunks well formed to the end of
// the input or of the reading, means the samples run to the end of the
// input; one that passes the input's end, that they run to where it ends,
// said in a warning. Float samples that are not a number are read as 0,
// infinite ones as +-1 and finite ones beyond +-65536 as that bound, said
// once. Its channels are mixed into the export's by channel_mix, and a
// different rate is converted by the SoX resampler at its high quality,
// streamed. Throws std::runtime_error on an unreadable, unsupported or empty
// input or a header whose fields disagree (the field named): at once for a
// file and for a stream's chunks up to its samples; what follows them in a
// stream (its samples, its chunks after them) is checked by the first
// samples(), which also throws when the input cannot be read or saved, or a
// wait on a stream ends at the cancel.
std::unique_ptr<Audio_Source> make_wav_audio(const std::string& path, const Wav_Reading& reading = {});

// The gains by which the host mixes a sound of from channels into to
// channels by position, to rows of from: mono fills both sides of stereo and
// the front left, right and centre of 5.1; stereo becomes mono as (L + R) / 2
// and fills the front left and right of 5.1; 5.1 becomes stereo with the
// centre and each surround at 1/sqrt(2) (-3 dB) and the low-frequency channel
// dropped, and mono as that stereo's (L + R) / 2. Throws std::runtime_error
// naming both layouts for any other pair.
std::vector<float> channel_mix(uint32_t from, uint32_t to);
// "mono", "stereo", "5.1", or "N channels".
std::string layout_name(uint32_t channels);
// The WAV as messages name it, from its input's name (input_name()): "the
// WAV on standard input", "the WAV a.wav".
std::string described_wav(const std::string& name);
