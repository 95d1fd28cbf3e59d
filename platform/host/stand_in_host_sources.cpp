/*
 * Makes the host's video and audio sources on first request and keeps them for later calls, under
 * one recursive mutex. A configured path selects a raw video or a WAV; an empty one selects
 * synthetic pictures or a tone.
 */
#include "host_export_state.h"
#include "host_routing.h"
#include "raw_video.h"
#include "stand_in_host.h"

Video_Source& Stand_In_Host::video_source() {
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    if (video_) return *video_;
    if (config_.raw_video_path.empty()) {
        video_ = make_synthetic_video();
    } else {
        const auto waited = [this](const std::string& wait) {
            // Without an audio source made yet, or without a warn callback, the note stays empty
            // and the wait goes unreported.
            const std::string note = audio_ && config_.warn ? audio_->wait_note(wait) : "";
            if (note.empty()) return;
            // The line goes below the bar of the export that waits.
            const Host_Instance* instance = calling_instance();
            if (instance && instance->export_) instance->export_->bar.end(config_);
            config_.warn(note);
        };
        video_ = make_raw_video(config_.raw_video_path, config_.width, config_.height, config_.frame_count,
                                cancel_fd(), waited);
    }
    return *video_;
}

uint32_t Stand_In_Host::frame_count() const {
    // audio_source() calls this with the mutex already held, which only a recursive mutex allows.
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    return config_.frame_count == 0 && video_ ? video_->frame_count() : config_.frame_count;
}

Audio_Source& Stand_In_Host::audio_source() {
    std::lock_guard<std::recursive_mutex> lock(sources_mutex_);
    if (audio_) return *audio_;
    if (config_.wav_path.empty()) {
        audio_ = make_tone_audio();
    } else {
        // The export's length, once the frame count is known, bounds what is read of the WAV.
        Wav_Reading reading;
        reading.cancel_fd = cancel_fd();
        reading.spill_folder_fd = config_.spill_folder_fd;
        reading.spill_folder_name = config_.spill_folder_name;
        reading.header_waits = config_.wav_header_waits;
        // With a configured count of 0 and no video made yet, the span keeps its duration of -1
        // and the WAV's view has no end.
        if (frame_count() > 0) reading.span = {duration(), config_.ticks_per_second};
        audio_ = make_wav_audio(config_.wav_path, reading);
    }
    return *audio_;
}
