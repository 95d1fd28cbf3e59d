/*
 * Mixes blocks of the file's frames into the export's channels and runs them through one soxr
 * stream, whose state carries over from block to block. Each convert follows a give and appends to
 * the queues that take empties; a give of no frames makes the next convert drain the stream.
 */
#include "wav_resampler.h"

#include <stdexcept>
#include <string>
#include <utility>

// The sizes are read from the member mix_, as the parameter is empty once moved; mix_ must
// therefore stay declared before inputs_ and queues_.
Resampler::Resampler(uint32_t in_rate, uint32_t out_rate, std::vector<std::vector<Mix_Term>> mix,
                     uint32_t file_channels)
    : ratio_(double(out_rate) / in_rate),
      mix_(std::move(mix)),
      file_channels_(file_channels),
      inputs_(mix_.size()),
      queues_(mix_.size()) {
    const soxr_io_spec_t planes = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread, the caller's: the library's OpenMP threads (at
    // num_threads 0) are one per processor and wait for one another,
    // which on a busy machine was slower than one.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler_.reset(soxr_create(in_rate, out_rate, unsigned(mix_.size()), &error, &planes, &quality, &runtime));
    if (!resampler_ || error)
        throw std::runtime_error("WAV: the resampler from " + std::to_string(in_rate) + " to " +
                                 std::to_string(out_rate) + " Hz cannot start: " + soxr_strerror(error));
}

void Resampler::convert() {
    holds_block_ = false;
    const size_t n = block_.size() / file_channels_;
    for (size_t k = 0; k < mix_.size(); ++k) {
        std::vector<float>& q = queues_[k];
        // Drops the frames already taken. Every queue needs the old head_, so it is reset after
        // the loop.
        q.erase(q.begin(), q.begin() + ptrdiff_t(head_));
        inputs_[k].resize(n);
        for (size_t i = 0; i < n; ++i) inputs_[k][i] = mixed(&block_[i * file_channels_], mix_[k]);
    }
    head_ = 0;
    std::vector<const float*> in(mix_.size());
    std::vector<float*> out(mix_.size());
    // An estimate with slack: 1000 frames from 44100 to 48000 Hz get 1088 + 64 = 1152. If it falls
    // short, the loop calls again with the frames left over.
    const size_t room = n ? size_t(double(n) * ratio_) + 64 : 4096;
    for (size_t used_all = 0; n == 0 || used_all < n;) {
        const size_t at = queues_[0].size();
        for (size_t k = 0; k < mix_.size(); ++k) {
            queues_[k].resize(at + room);
            in[k] = inputs_[k].data() + used_all;
            out[k] = queues_[k].data() + at;
        }
        size_t used = 0, written = 0;
        // A null input tells soxr that the input has ended; the calls then repeat until one writes
        // nothing.
        const soxr_error_t error = soxr_process(resampler_.get(), n ? in.data() : nullptr, n - used_all, &used,
                                                out.data(), room, &written);
        for (std::vector<float>& q : queues_) q.resize(at + written);
        if (error) throw std::runtime_error(std::string("WAV: the resampler failed: ") + error);
        used_all += used;
        if (n == 0 && written == 0) return;
    }
}
