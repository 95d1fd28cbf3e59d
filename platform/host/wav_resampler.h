// The SoX resampler of the host's WAV source, streamed block by block, and
// the mix of the file's channels into the export's that it takes.
#pragma once

#include <soxr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One output channel of a mix: the input channels it takes and their gains.
struct Mix_Term {
    uint32_t input;
    float gain;
};

// A mixed channel of one frame of the file's channels.
inline float mixed(const float* frame, const std::vector<Mix_Term>& terms) {
    float v = 0.0f;
    for (const Mix_Term& t : terms) v += frame[t.input] * t.gain;
    return v;
}

// The SoX resampler at its high quality, one for all of the export's
// channels, which it holds as separate planes (each channel's output is
// bit for bit what a resampler of its own gives). A block of the file's
// frames is taken, then mixed into the export's channels and converted once
// what waits runs out, all on the host's thread; what it gave waits in the
// channels' queues until it is taken.
class Resampler {
public:
    // Throws std::runtime_error when the library cannot start it.
    Resampler(uint32_t in_rate, uint32_t out_rate, std::vector<std::vector<Mix_Term>> mix, uint32_t file_channels);

    // Takes the file's next frames, interleaved, leaving the caller a buffer
    // to fill again; none once the input has ended, and all that the
    // resampler holds then comes out.
    void give(std::vector<float>& frames) {
        block_.swap(frames);
        holds_block_ = true;
    }

    bool holds_block() const { return holds_block_; }

    // The block taken, mixed and converted; what it gave is queued.
    void convert();

    // Frames waiting in every channel's queue.
    size_t ready() const { return queues_[0].size() - head_; }

    // Moves n waiting frames of each channel k to planes[k] + offset.
    void take(size_t n, float* const* planes, size_t offset) {
        for (size_t k = 0; k < queues_.size(); ++k) std::copy_n(queues_[k].data() + head_, n, planes[k] + offset);
        head_ += n;
    }

private:
    struct Release {
        void operator()(soxr_t s) const { soxr_delete(s); }
    };

    const double ratio_;  // output frames per input frame
    const std::vector<std::vector<Mix_Term>> mix_;
    const uint32_t file_channels_;
    std::unique_ptr<soxr, Release> resampler_;
    std::vector<float> block_;  // the file's frames taken, interleaved
    bool holds_block_ = false;  // block_ is not converted yet
    std::vector<std::vector<float>> inputs_;  // the block's mix, a plane per channel
    // What waits to be taken, from head_ on, the same length in each channel.
    std::vector<std::vector<float>> queues_;
    size_t head_ = 0;
};
