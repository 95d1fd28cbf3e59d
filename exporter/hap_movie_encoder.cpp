/*
 * Encodes a movie's frames in parallel and writes them in the order they were pushed. The slots
 * form a ring: each pushed frame is loaded into the slot at ring_index_ and run on a thread of its
 * own, and its output is written when the ring comes back to that slot or is flushed. workers_,
 * failures_ and busy_ are indexed like slots_; a worker touches only its own slot and failure
 * entry, and the pushing thread reads them after the join. The encoders must be opened before the
 * first push, and closing flushes the ring before the writer is closed. Without a file there is no
 * writer, and the frames are encoded and dropped.
 */
#include "hap_movie_encoder.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dispatch/dispatch.h"
#include "processor_count.h"

namespace {

// The two fields describe the same variant to different parties, the sample code to the movie
// writer and the codec to the slots, so they must be changed as a pair.
struct Movie_Codec {
    const char* sample_code;
    uint32_t hap_codec;
};

Movie_Codec movie_codec(uint8_t codec) {
    switch (codec) {
    case Hap_Movie_Alpha_Only: return {"HapA", HAP_Codec_HAPAlphaOnly};
    case Hap_Movie_Hap: return {"Hap1", HAP_Codec_HAP};
    case Hap_Movie_Hap_Alpha: return {"Hap5", HAP_Codec_HAPA};
    case Hap_Movie_Hap_Q: return {"HapY", HAP_Codec_HAPQ};
    case Hap_Movie_Hap_Q_Alpha: return {"HapM", HAP_Codec_HAPQA};
    case Hap_Movie_Hap_R: return {"Hap7", HAP_Codec_HAPBC7};
    default: throw std::runtime_error("Unsupported HAP Codec");
    }
}

}  // namespace

// Lets the slots use at most half of the memory but never fewer than one slot. With 16 wanted,
// slots of 1 GB and 16 GB of memory, 8 fit and 8 are used. A size of 0 means unknown and leaves
// the wanted count as it is.
uint32_t frame_ring_slot_count(uint32_t wanted, uint64_t slot_bytes, uint64_t memory_bytes) {
    if (memory_bytes == 0 || slot_bytes == 0) return wanted;
    const uint64_t fit = memory_bytes / 2 / slot_bytes;
    return fit >= wanted ? wanted : fit == 0 ? 1 : uint32_t(fit);
}

// Falls back from the available processors to the physical ones and then to 1, so the ring never
// ends up without a slot.
uint32_t Hap_Movie_Encoder::get_cpu_count() {
    uint32_t count = available_processor_count();
    if (count == 0) count = physical_processor_count();
    return count == 0 ? 1 : count;
}

// A quality outside 1 to 3 is brought to the nearer end, so 0 becomes 1 and 9 becomes 3.
Hap_Movie_Encoder::Hap_Movie_Encoder(const char* path, uint16_t width, uint16_t height, uint8_t bits_per_pixel,
                                     uint64_t frame_rate, uint32_t creation_time, uint16_t chunk_count,
                                     uint8_t timecode, uint32_t timecode_start_frame, uint8_t drop_frame,
                                     uint8_t codec, int32_t frame_threading, uint8_t quality, uint8_t no_file,
                                     uint32_t simd_mask, float pixel_aspect)
    : width_(width), height_(height), bits_per_pixel_(bits_per_pixel), chunk_count_(chunk_count),
      quality_(quality == 0 ? 1 : quality > 3 ? 3 : quality), codec_(codec), no_file_(no_file) {
    // Looked up before the writer is created, so an unsupported codec throws before the path is
    // handed to it.
    const Movie_Codec mapped = movie_codec(codec);
    // frame_rate is unpacked as pack_frame_rate packs it: the numerator in the low 32 bits, the
    // denominator in the high ones. 30000/1001 arrives with 30000 below and 1001 above.
    if (!no_file_)
        writer_ = std::make_unique<Mov_Writer_HL>(path, width, height, bits_per_pixel, uint32_t(frame_rate),
                                                  uint32_t(frame_rate >> 32), mapped.sample_code, creation_time,
                                                  timecode != 0, timecode_start_frame, drop_frame != 0,
                                                  pixel_aspect);
    simd_mask_ = simd_mask;
    // Only the value 1 turns threading off; 0 and every other value give a threaded ring.
    const uint8_t threaded = frame_threading != 1;
    slot_count_ = threaded ? std::min<uint32_t>(get_cpu_count(), HAP_MOVIE_MAX_SLOTS) : 1;
    if (threaded) {
        // Each slot holds a frame copy and its textures: very large frames
        // keep fewer in flight rather than outgrow the memory.
        const uint64_t slot_bytes =
            frame_encoder_buffer_bytes(width, height, mapped.hap_codec, chunk_count, bits_per_pixel, threaded);
        const uint64_t memory = physical_memory_bytes();
        const uint32_t fitting = frame_ring_slot_count(slot_count_, slot_bytes, memory);
        if (fitting < slot_count_) {
            printf("Frame threading : %u frames in flight instead of %u, so that their buffers (%.1f GB) stay "
                   "within half of the memory (%.1f GB)\n",
                   fitting, slot_count_, double(slot_bytes) * fitting / 1e9, double(memory) / 2e9);
            fflush(stdout);
            slot_count_ = fitting;
        }
    }
    try {
        for (uint32_t i = 0; i < slot_count_; ++i) {
            // The slots are created with zero copy off, so the host's frame is needed only while
            // push_frame runs.
            slots_[i] = create_frame_encoder(width, height, chunk_count, mapped.hap_codec, quality_, threaded,
                                             simd_mask_, 0);
            if (!slots_[i]) throw std::runtime_error("fail to init cpu encoding");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the slots made so
        // far are freed here.
        release();
        throw;
    }
}

Hap_Movie_Encoder::~Hap_Movie_Encoder() { release(); }

// Joins every worker before anything is freed, since a running worker still uses its slot. Outputs
// not yet written and failures not yet raised are dropped, so a complete movie needs close_movie
// first. Everything is reset on the way, which makes a second call harmless.
void Hap_Movie_Encoder::release() {
    for (uint32_t i = 0; i < HAP_MOVIE_MAX_SLOTS; ++i) {
        if (workers_[i].joinable()) {
            try {
                workers_[i].join();
            } catch (const std::system_error&) {
                // Cannot happen for a joinable thread of ours; the slot is
                // then left unfreed rather than freed under a running worker.
                slots_[i] = nullptr;
            }
        }
        failures_[i] = nullptr;
        busy_[i] = 0;
    }
    writer_.reset();
    for (Frame_Encoder*& slot : slots_) {
        free_frame_encoder(slot);
        slot = nullptr;
    }
}

void Hap_Movie_Encoder::configure_audio(uint32_t track_count, uint32_t sample_rate, uint16_t bits_per_sample,
                                        uint32_t channels_per_track, uint8_t float_samples, uint32_t layout) {
    if (writer_)
        writer_->set_audio_tracks(track_count, sample_rate, bits_per_sample, channels_per_track, float_samples != 0,
                                  layout);
}

// Does nothing without a writer, since the mode is only recorded in the movie's metadata and does
// not alter how frames are encoded.
void Hap_Movie_Encoder::set_alpha_mode(uint8_t alpha_mode) {
    if (!writer_) return;
    UDTA_Metadata metadata;
    metadata.enabled = 1;
    metadata.version = 1;
    metadata.alpha_mode = alpha_mode;
    writer_->set_metadata(metadata);
}

void Hap_Movie_Encoder::set_alpha_premultiplied() { set_alpha_mode(UDTA_Alpha_Premultiplied); }

void Hap_Movie_Encoder::set_alpha_straight() { set_alpha_mode(UDTA_Alpha_Straight); }

void Hap_Movie_Encoder::open_encoders(uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode,
                                      uint32_t thread_count) {
    // Opening can throw, so it runs here one slot after another; the commit below returns its
    // failure instead, which lets it run on the queue's threads.
    for (uint32_t i = 0; i < slot_count_; ++i)
        open_frame_encoder(slots_[i], pixel_format, bits_per_pixel, pad_mode, thread_count);
    // The slots' pages are brought in now, in parallel while the cores are
    // free, instead of one slot after the other on the host's thread as the
    // first frames arrive (a few milliseconds per 1080p slot).
    int32_t failures[HAP_MOVIE_MAX_SLOTS] = {};
    // Assumes 4 bytes per pixel and no padding, 7680 bytes for a width of 1920. Should the host's
    // rows be longer, the input copy grows when the first such frame is loaded.
    const uint64_t row_bytes = uint64_t(width_) * 4;
    // dispatch_apply returns only when all iterations are done, so capturing the local array by
    // reference is valid, and each iteration writes just its own element.
    dispatch_apply(slot_count_, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [&](size_t i) { failures[i] = commit_frame_encoder_buffers(slots_[i], row_bytes); });
    for (uint32_t i = 0; i < slot_count_; ++i)
        if (failures[i]) throw std::bad_alloc();
}

// Adds a second or third context to every slot but no buffers, so open_encoders is needed as well.
// push_frame then picks the context for each frame.
void Hap_Movie_Encoder::open_encoder_textures(uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode,
                                              uint32_t thread_count, uint8_t context_index) {
    for (uint32_t i = 0; i < slot_count_; ++i)
        open_frame_encoder_texture(slots_[i], pixel_format, bits_per_pixel, pad_mode, thread_count, context_index);
}

uint32_t Hap_Movie_Encoder::advance_ring_index() {
    const uint32_t next = ring_index_ + 1;
    ring_index_ = next >= slot_count_ ? 0 : next;
    return next;
}

// Joins slot index's worker; its failure, if any, is raised here on the
// host's thread. The slot stays busy until its output is written.
void Hap_Movie_Encoder::join_slot(uint32_t index) {
    // A slot that was never started, or is already joined, has no joinable thread, and join would
    // throw on it.
    if (workers_[index].joinable()) workers_[index].join();
    if (std::exception_ptr failure = failures_[index]) {
        // Cleared before the rethrow, so that the failure is raised once and a later flush passes
        // over this slot instead of writing its output.
        failures_[index] = nullptr;
        busy_[index] = 0;
        std::rethrow_exception(failure);
    }
}

void Hap_Movie_Encoder::write_slot_output(uint32_t index) {
    join_slot(index);
    const uint8_t* data;
    uint32_t size;
    get_frame_encoder_output(slots_[index], &data, &size);
    // An empty result is reported and left out of the movie without failing the export.
    if (size == 0) {
        printf("WARNING : Empty hap frame queue 1\n");
    } else if (writer_) {
        writer_->add_video_frame(data, size);
    }
    busy_[index] = 0;
}

// With 4 slots, frames 0 to 3 fill the ring; frame 4 finds slot 0 busy, waits for frame 0, writes
// it and takes its place. That keeps the movie in push order and bounds the frames in flight. An
// unthreaded encoder has one slot and encodes textures inside this call, but its Hap step still
// runs on a thread that the next push joins.
void Hap_Movie_Encoder::push_frame(const uint8_t* pixels, uint64_t row_bytes, uint8_t context_index) {
    if (context_index >= 3) throw std::runtime_error("Invalid encodeur index");
    const uint32_t i = ring_index_;
    // Must come before the load, which would overwrite the input the worker may still be reading
    // and start replacing a result not yet written.
    if (busy_[i]) write_slot_output(i);
    Frame_Encoder* slot = slots_[i];
    set_frame_encoder_input(slot, pixels, row_bytes, context_index);
    failures_[i] = nullptr;
    // std::thread reports a thread it cannot start by throwing, which fails
    // the export like any other failure of this frame.
    workers_[i] = std::thread([this, i, slot] {
        // An exception leaving a thread's function would end the process, so it is stored for
        // join_slot to raise. No lock is needed, because the entry is read only after the join.
        try {
            run_frame_encoder(slot);
        } catch (...) {
            failures_[i] = std::current_exception();
        }
    });
    // Set only once the thread exists: if starting it throws, the slot is not marked busy and the
    // ring does not move on.
    busy_[i] = 1;
    ring_index_ = i + 1 >= slot_count_ ? 0 : i + 1;
}

void Hap_Movie_Encoder::flush_frames() {
    if (slot_count_ == 0) {
        printf("WARN flush 1\n");
        return;
    }
    // Starts at ring_index_, which is where the oldest frame sits. After 6 frames in 4 slots the
    // index is 2, and slots 2, 3, 0, 1 hold frames 2, 3, 4, 5. In a ring that never filled, the
    // idle slots are passed over.
    for (uint32_t visited = 0; visited < slot_count_; ++visited) {
        const uint32_t i = ring_index_;
        ring_index_ = i + 1 >= slot_count_ ? 0 : i + 1;
        if (busy_[i]) write_slot_output(i);
    }
}

// Audio goes straight to the writer and not through the ring, so samples can reach it ahead of
// video frames still in the slots.
void Hap_Movie_Encoder::write_audio_samples(const uint8_t* samples, int64_t frames, uint32_t track) {
    if (writer_) writer_->add_audio_samples(samples, frames, track);
}

void Hap_Movie_Encoder::write_planar_audio_samples(const uint8_t* const* planes, uint32_t plane_count,
                                                   int64_t frames, uint32_t track) {
    if (writer_) writer_->add_planar_audio_samples(planes, plane_count, frames, track);
}

void Hap_Movie_Encoder::set_movie_timecode_start(uint32_t start_frame) {
    if (writer_) writer_->set_timecode_start(start_frame);
}

void Hap_Movie_Encoder::close_movie() {
    // Runs even without a writer, to join the workers and raise their failures. If it throws,
    // close_attempted_ is still false and close_movie_after_error can close the file.
    flush_frames();
    if (!writer_) return;
    // Set before the call, so that a close that throws counts as attempted.
    close_attempted_ = true;
    writer_->close();
}

// Closes the file of a failed export without flushing, so frames still in the ring are not
// written. Memory and runtime errors are printed rather than thrown, which keeps them from
// replacing the failure that led here.
void Hap_Movie_Encoder::close_movie_after_error() {
    // A close that already failed has reported its failure and let the file
    // go; closing again would only add a misleading second message.
    if (!writer_ || close_attempted_) return;
    close_attempted_ = true;
    try {
        writer_->close();
    } catch (const std::bad_alloc& e) {
        printf("Close : Memory error%s\n", e.what());
    } catch (const std::runtime_error& e) {
        printf("close : Runtime error%s\n", e.what());
    }
}

// Called by the host for each completed frame. The catch clauses turn every exception into a
// failed status, since none may unwind into the host's code. A worker's failure from an earlier
// frame can also surface here, through push_frame.
int32_t frame_completion_callback(uint32_t, uint32_t, uint32_t repeat_count, Sdk_PPix_Handle frame, void* context) {
    auto* c = static_cast<Frame_Callback_Context*>(context);
    if (!c || !c->encoder) {
        printf("ENCODER NULL\n");
        return Sdk_Result_Frame_Failed;
    }
    try {
        char* pixels = nullptr;
        if (c->ppix->GetPixels(frame, Sdk_PPix_Read, &pixels) != 0 || !pixels)
            throw std::runtime_error("could not GetPixels on completed frame");
        int32_t row_bytes = 0;
        if (c->ppix->GetRowBytes(frame, &row_bytes) != 0)
            throw std::runtime_error("could not GetRowBytes on completed frame");
        // The frame is read as height rows of row_bytes: refuse any frame that
        // is not the export's size or whose rows cannot hold its pixels.
        Sdk_Rect bounds{};
        if (c->ppix->GetBounds(frame, &bounds) != 0)
            throw std::runtime_error("could not GetBounds on completed frame");
        // Widened before subtracting, because the difference of two extreme 32-bit bounds would
        // overflow.
        const int64_t w = int64_t(bounds.right) - bounds.left, h = int64_t(bounds.bottom) - bounds.top;
        const Hap_Movie_Encoder& e = *c->encoder;
        if (w != e.width() || h != e.height())
            throw std::runtime_error("Invalid frame size : " + std::to_string(w) + "x" + std::to_string(h) +
                                     " for an export of " + std::to_string(e.width()) + "x" +
                                     std::to_string(e.height()));
        // The slots read 4 bytes per pixel going down from the first row, so a width of 1920 needs
        // at least 7680 bytes per row and a negative pitch is refused. The upper limit is the one
        // set_frame_encoder_input puts on a whole frame.
        if (row_bytes < 0 || uint64_t(row_bytes) < uint64_t(e.width()) * 4 ||
            uint64_t(row_bytes) * e.height() > UINT32_MAX)
            throw std::runtime_error("Invalid row bytes : " + std::to_string(row_bytes) + " for a width of " +
                                     std::to_string(e.width()));
        // A repeated frame is encoded and written once per repetition; a count of 0 pushes nothing
        // and still succeeds. Context 0 is the one open_encoders sets up.
        for (uint32_t i = 0; i < repeat_count; ++i)
            c->encoder->push_frame(reinterpret_cast<const uint8_t*>(pixels), uint64_t(row_bytes), 0);
        return Sdk_Result_Ok;
    } catch (const std::exception& e) {
        printf("Exception callback\n%s\n", e.what());
    } catch (...) {
        printf("Exception Inconnue callback\n");
    }
    return Sdk_Result_Frame_Failed;
}

bool hap_movie_answer_true() { return true; }
