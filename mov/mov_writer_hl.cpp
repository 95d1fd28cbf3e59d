/*
 * Writes a QuickTime movie in one pass: a fixed header, then the media data as they arrive, then
 * the movie atom at close. Audio is kept in blocks of one second for all tracks, reserved in the
 * file as silence between the video frames and overwritten by seeking back once a track's buffer
 * is full. m_file_position holds the file length, and any seek back must return to the end before
 * the next append. A failed write or seek marks the stream as failed, after which nothing more is
 * written. set_audio_tracks() must come before any samples, and close() last, since it alone makes
 * the file a finished movie.
 */
#include "mov_writer_hl.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "image_extension_atoms.h"
#include "moov_writer.h"
#include "sample_table_atoms.h"

namespace {

// Makes room for one more entry ahead of a write, growing geometrically:
// reserve(size() + 1) alone would reallocate on every frame.
template <class T>
void reserve_one_more(std::vector<T>& table) {
    // Once this returns, the next push_back cannot allocate and so cannot throw. Capacity starts
    // at 64 entries and doubles when full.
    if (table.size() == table.capacity()) table.reserve(std::max<size_t>(64, table.size() * 2));
}

// The "mdat" atom starts at byte 32: a 32-bit size of 1 announcing a 64-bit size, the type at 36,
// then the real size at 40 to 47. Media data therefore begin at byte 48.
constexpr uint64_t file_header_size = 48;
constexpr uint64_t mdat_size_field = 40;  // 64-bit size of the media-data atom
constexpr uint64_t mdat_start = 32;

// ftyp "qt  " 0x20050300 ["qt  ", 0, 0, 0], then the 64-bit mdat header
// whose size close() patches.
const uint8_t file_header[file_header_size] = {
    0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00,
    'q',  't',  ' ',  ' ',  0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,
    0x00, 0x00, 0x00, 0x01, 'm', 'd', 'a', 't', 0,   0,   0,   0,   0,    0,    0,    0,
};

}  // namespace

// Passes interlace type 3 and colour type 2, which give a movie without a field atom and with a
// gamma atom in place of colour parameters.
Mov_Writer_HL::Mov_Writer_HL(const char* path, uint16_t width, uint16_t height, uint8_t depth, uint32_t fps_num,
                             uint32_t fps_den, const char* sample_code, uint32_t creation_time, bool timecode,
                             uint32_t timecode_start_frame, bool drop_frame, float pixel_aspect)
    : Mov_Writer_HL(path, width, height, depth, fps_num, fps_den, sample_code, creation_time, timecode,
                    timecode_start_frame, drop_frame, 3, 2, pixel_aspect) {}

Mov_Writer_HL::Mov_Writer_HL(const char* path, uint16_t width, uint16_t height, uint8_t depth, uint32_t fps_num,
                             uint32_t fps_den, const char* sample_code, uint32_t creation_time, bool timecode,
                             uint32_t timecode_start_frame, bool drop_frame, uint32_t interlace_type,
                             uint32_t colour_type, float pixel_aspect)
    : m_path(path),
      m_width(width),
      m_height(height),
      m_depth(depth),
      m_interlace_type(interlace_type),
      m_colour_type(colour_type),
      m_rate{fps_num, fps_den},
      m_creation_time(creation_time),
      m_pixel_aspect(pixel_aspect),
      m_timecode(timecode) {
    // Exactly four bytes are copied and no terminator is looked for, so sample_code must point to
    // at least four characters.
    std::memcpy(m_sample_code, sample_code, 4);
    open_file();
    // Without a timecode track the start frame and the drop-frame flag are forced to neutral
    // values, whatever the caller passed.
    m_timecode_start_frame = timecode ? timecode_start_frame : 0;
    m_drop_frame = timecode && drop_frame;
    m_timecode_sample_offset = 0;
}

// Only releases the stream. A movie destroyed without close() has no movie atom, and its
// media-data size is still zero.
Mov_Writer_HL::~Mov_Writer_HL() {
    if (m_file) std::fclose(m_file);
}

// --- File ----------------------------------------------------------------

void Mov_Writer_HL::open_file() {
    if (!m_path) throw std::runtime_error("Can't open NULL file");
    m_file = std::fopen(m_path, "wb");
    if (!m_file) {
        // Saved first, because building the message may itself change errno.
        const int error = errno;
        throw std::runtime_error(std::string("Can't open file : ") + m_path + ". Error : " + std::to_string(error) +
                                 ". " + std::strerror(error));
    }
    try {
        write_to_file(file_header, file_header_size);
    } catch (...) {
        // This runs inside the constructor, and the destructor is not called for an object whose
        // constructor throws, so the stream must be closed here.
        release_stream();
        throw;
    }
    m_file_position = file_header_size;
}

void Mov_Writer_HL::release_stream() {
    if (m_file) std::fclose(m_file);  // the movie is abandoned: its close result changes nothing
    // Keeps the destructor from closing the same stream twice and makes later calls fail the
    // pointer check.
    m_file = nullptr;
}

void Mov_Writer_HL::check_file_pointer() const {
    if (!m_file) throw std::runtime_error("Invalid file pointer");
    if (m_stream_failed)
        throw std::runtime_error("Movie file unusable: an earlier write or seek failed, its length is unknown");
}

void Mov_Writer_HL::write_to_file(const void* data, uint64_t size) {
    // Lets an empty video frame through without touching its data pointer.
    if (size == 0) return;
    // The bytes may still sit in the stream's buffer after a full count, so some write errors show
    // up only in a later call or in close().
    const size_t written = std::fwrite(data, 1, size, m_file);
    if (written != size) {
        // Some of the bytes may have reached the file: its length no longer
        // matches the recorded position.
        mark_stream_failed();
        std::printf("Number of bytes to write : %" PRIu64 ". Number bytes write : %zu\n", size, written);
        throw std::runtime_error("Error file write");
    }
}

void Mov_Writer_HL::seek_from_start(uint64_t offset) {
    constexpr uint64_t long_max = uint64_t(std::numeric_limits<off_t>::max());
    // Refused before the stream moves, so the file position is still known and the stream is not
    // marked as failed.
    if (offset > long_max)
        throw std::runtime_error("Seek from start error (offset > LONG_MAX) : " + std::to_string(offset) +
                                 ". LONG_MAX : " + std::to_string(long_max) + ". ");
    const int result = fseeko(m_file, off_t(offset), SEEK_SET);
    if (result != 0) {
        mark_stream_failed();
        throw std::runtime_error("Seek from start error (return != 0) : " + std::to_string(result) +
                                 ". Offset from start : " + std::to_string(offset) + ". ");
    }
}

// Appends go wherever the stream stands, so this must follow every write made after
// seek_from_start().
void Mov_Writer_HL::seek_to_end() {
    const int result = fseeko(m_file, 0, SEEK_END);
    if (result != 0) {
        mark_stream_failed();
        throw std::runtime_error("Seek to end of file error (return != 0) : " + std::to_string(result) + ". ");
    }
}

// --- Video ---------------------------------------------------------------

void Mov_Writer_HL::check_frame_room(uint32_t frame_count) const {
    // Callers pass the current count plus one, which wraps to 0 when 4294967295 frames are already
    // recorded.
    if (frame_count == 0) throw std::runtime_error("Too many video frames (max 4294967295)");
    // Tested before anything is written, so finish_movie() can narrow the count to 32 bits. At
    // 48000 Hz the limit is reached after about 24.8 hours.
    if (has_audio_tracks() && expected_audio_samples(frame_count) > 0xFFFFFFFFull)
        throw std::runtime_error("Audio track too long: more than 4294967295 sample frames per track");
}

void Mov_Writer_HL::add_video_frame(const uint8_t* data, uint32_t size) {
    check_file_pointer();
    check_frame_room(m_video_frame_count + 1);
    // The silence block goes ahead of the frame, which keeps each second of audio close to the
    // pictures it belongs to. It moves m_file_position, so the frame's offset must be read
    // afterwards.
    if (is_audio_block_due()) reserve_audio_block();
    if (size == 0) std::printf("WARNING : Invalid video chunk size zero\n");
    // Room first, so that nothing can fail between the write and its record.
    reserve_one_more(m_video_chunk_offsets);
    reserve_one_more(m_video_sample_sizes);
    write_to_file(data, size);
    // Reached only after a complete write: the tables never list a frame that is not wholly handed
    // to the stream.
    record_video_chunk(m_file_position, size);
    m_file_position += size;
}

// Leaves m_file_position alone, because a cloned frame is recorded here with an older offset and
// adds no bytes to the file.
void Mov_Writer_HL::record_video_chunk(uint64_t offset, uint32_t size) {
    m_video_chunk_offsets.push_back(offset);
    m_video_sample_sizes.push_back(size);
    ++m_video_frame_count;
}

bool Mov_Writer_HL::clone_previous_frame() {
    if (m_video_frame_count == 0) {
        std::printf("Impossible de cloner la frame precedente, car aucune frame n'a ete ecrite\n");
        return false;
    }
    check_frame_room(m_video_frame_count + 1);
    // The new sample shares the bytes of the previous one. No audio block is reserved here; blocks
    // that fall behind are caught up by later frames, by audio flushes or by the padding at close.
    record_video_chunk(m_video_chunk_offsets.back(), m_video_sample_sizes.back());
    return true;
}

// A later call replaces the earlier values. The values are checked only at close, in
// Moov_Video_Writer::add_metadata(). The version in md is not copied; m_metadata keeps its own.
void Mov_Writer_HL::set_metadata(const UDTA_Metadata& md) {
    m_metadata.enabled = md.enabled;
    m_metadata.alpha_mode = md.alpha_mode;
    m_metadata.crop = md.crop;
    m_metadata.full_width = md.full_width;
    m_metadata.full_height = md.full_height;
    m_metadata.crop_x = md.crop_x;
    m_metadata.crop_y = md.crop_y;
}

// --- Audio ---------------------------------------------------------------

void Mov_Writer_HL::set_audio_tracks(uint32_t track_count, uint32_t sample_rate, uint16_t bits_per_sample,
                                     uint32_t channels_per_track, bool float_samples, uint32_t channel_layout_code) {
    // Audio can be configured once. A call with zero tracks changes nothing, so a real
    // configuration may still follow it.
    if (m_audio_track_count) throw std::runtime_error("Set audio tracks call multiple times");
    if (track_count == 0) return;
    if (track_count > 64) throw std::runtime_error("Unsupported audio track count (max 64 supported)");
    if (sample_rate == 0) throw std::runtime_error("Invalid 0 frequency");
    if (channels_per_track == 0) throw std::runtime_error("Invalid 0 nb channels by track");
    if (float_samples) {
        if (bits_per_sample != 32 && bits_per_sample != 64)
            throw std::runtime_error("Unsupported audio quantif for float");
    } else if (bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24 && bits_per_sample != 32) {
        std::printf("ERR : Invalid Audio quantif (int) : %d\n", int(bits_per_sample));
        throw std::runtime_error("Unsupported audio quantif for integer");
    }
    // The sample tables hold 16-bit channel counts, and the block arithmetic
    // is 32-bit; the block test divides by the rate.
    if (channels_per_track > 0xFFFF) throw std::runtime_error("Unsupported audio channel count (max 65535 by track)");
    const uint16_t bytes_per_sample = bits_per_sample / 8;
    // One second of one track: 48000 Hz, stereo, 16-bit gives 192,000 bytes, and two such tracks
    // make a block of 384,000. The product is made in 64 bits and checked before it is narrowed to
    // the 32-bit members.
    const uint64_t chunk_bytes = uint64_t(channels_per_track) * sample_rate * bytes_per_sample;
    if (chunk_bytes * track_count > 0xFFFFFFFFull)
        throw std::runtime_error("Unsupported audio settings (one second of every track exceeds 4 GiB)");
    if (m_rate.numerator == 0 || m_rate.denominator == 0)
        throw std::runtime_error("Invalid frame rate for audio : " + std::to_string(m_rate.numerator) + "/" +
                                 std::to_string(m_rate.denominator));

    const uint8_t silence = bits_per_sample == 8 ? 0x80 : 0;  // unsigned 8-bit PCM rests at 0x80
    // Allocated into locals, so running out of memory here leaves the writer without audio, as it
    // was, and not half configured.
    std::vector<std::vector<uint8_t>> buffers(track_count, std::vector<uint8_t>(chunk_bytes, silence));
    std::vector<uint8_t> silence_block(chunk_bytes * track_count, silence);
    std::vector<uint8_t> scratch(chunk_bytes);

    // Checked against the frames already written, in case audio comes late.
    const uint32_t saved_rate = m_sample_rate;
    // expected_audio_samples() reads the members and returns 0 without tracks, so the new settings
    // are put in place for the test and taken back before a possible throw.
    m_sample_rate = sample_rate;
    m_audio_track_count = track_count;
    const bool fits = expected_audio_samples(m_video_frame_count) <= 0xFFFFFFFFull;
    m_audio_track_count = 0;
    m_sample_rate = saved_rate;
    if (!fits) throw std::runtime_error("Audio track too long: more than 4294967295 sample frames per track");

    m_audio_track_count = track_count;
    m_sample_rate = sample_rate;
    m_bits_per_sample = bits_per_sample;
    m_channels_per_track = channels_per_track;
    m_float_samples = float_samples;
    m_channel_layout_code = channel_layout_code;
    m_bytes_per_sample = bytes_per_sample;
    m_chunk_bytes = uint32_t(chunk_bytes);
    m_block_bytes = uint32_t(chunk_bytes * track_count);
    m_silence = silence;
    m_track_fill.assign(track_count, 0);
    m_track_chunks_written.assign(track_count, 0);
    // Moving hands over the buffers already filled with silence, without copying or allocating
    // again.
    m_track_buffers = std::move(buffers);
    m_silence_block = std::move(silence_block);
    m_planar_scratch = std::move(scratch);
}

void Mov_Writer_HL::check_audio_track_index(uint32_t track) const {
    if (track >= m_audio_track_count)
        throw std::runtime_error("Invalid audio track index : " + std::to_string(track) + " Nb Audio tracks (" +
                                 std::to_string(m_audio_track_count) + ")");
}

bool Mov_Writer_HL::is_audio_block_due() const {
    if (!has_audio_tracks()) return false;
    // The second that the next frame ends in. At 25 fps the first frame gives 1 / 25 = 0, so block
    // 0 is written ahead of it; with 24 frames recorded the result is 25 / 25 = 1, and block 1
    // goes in before the 25th frame.
    const uint64_t seconds_reached = (uint64_t(m_video_frame_count) + 1) * m_rate.denominator / m_rate.numerator;
    return m_reserved_block_count <= seconds_reached;
}

uint64_t Mov_Writer_HL::expected_audio_samples(uint32_t frame_count) const {
    if (frame_count == 0 || !has_audio_tracks()) return 0;
    // Video duration times sample rate, rounded to the nearest sample: 100 frames at 30000/1001
    // with 48000 Hz give 160,160.
    const double seconds = double(frame_count) / (double(m_rate.numerator) / double(m_rate.denominator));
    return uint64_t(std::round(double(m_sample_rate) * seconds));
}

uint64_t Mov_Writer_HL::get_expected_audio_sample_count() const {
    return expected_audio_samples(m_video_frame_count);
}

// Must be called with the stream at the end of the file. A block holds one chunk per track, back
// to back in track order, and its index in m_block_offsets is the second it covers. Being written
// as silence, any part that no samples replace needs no further work.
void Mov_Writer_HL::reserve_audio_block() {
    check_file_pointer();
    reserve_one_more(m_block_offsets);
    write_to_file(m_silence_block.data(), m_block_bytes);
    // The position before the addition is where the block starts.
    m_block_offsets.push_back(m_file_position);
    m_file_position += m_block_bytes;
    ++m_reserved_block_count;
}

void Mov_Writer_HL::flush_audio_track(uint32_t track) {
    check_audio_track_index(track);
    check_file_pointer();
    // A track's flushes fill the blocks in order, so the number of chunks it has written is also
    // the index of its next block.
    const uint32_t block = m_track_chunks_written[track];
    // The audio ran ahead of the video: its block goes at the end.
    if (block >= m_reserved_block_count) reserve_audio_block();
    // A track never has more chunks written than there are blocks reserved, so the single
    // reservation above is enough to keep this index valid.
    if (block >= m_reserved_block_count) throw std::runtime_error("Error index audio buffer");
    // Track 1 with chunks of 192,000 bytes lands 192,000 bytes into the block. The write replaces
    // bytes already counted, so m_file_position does not change.
    seek_from_start(m_block_offsets[block] + uint64_t(track) * m_chunk_bytes);
    // The whole chunk is written even if the buffer is only partly filled; the remainder is
    // silence.
    write_to_file(m_track_buffers[track].data(), m_chunk_bytes);
    seek_to_end();
    m_track_fill[track] = 0;
    ++m_track_chunks_written[track];
    // Without this, a partly filled next second would end with samples left over from this one.
    std::memset(m_track_buffers[track].data(), m_silence, m_chunk_bytes);
}

// The fill stays: the silenced frames keep their time, and the samples that
// follow land after them.
void Mov_Writer_HL::clear_audio_track_buffer(uint32_t track) {
    check_audio_track_index(track);
    // Affects only the samples still in memory; seconds already flushed to the file are not
    // changed.
    std::memset(m_track_buffers[track].data(), m_silence, m_chunk_bytes);
}

// Copies interleaved frames into the track's buffer, writing each full
// second once more samples arrive behind it.
void Mov_Writer_HL::append_to_track(const uint8_t* data, int64_t frames, uint32_t track) {
    const uint64_t frame_bytes = uint64_t(m_channels_per_track) * m_bytes_per_sample;
    // Stays valid across flushes, because flush_audio_track() refills the buffer in place and
    // never reallocates it.
    uint8_t* buffer = m_track_buffers[track].data();
    while (frames > 0) {
        uint32_t room = m_sample_rate - m_track_fill[track];
        // A buffer that is exactly full is kept until more samples come or the movie is closed. At
        // 48000 Hz with 40,000 frames held, adding 10,000 copies 8,000, flushes, then puts 2,000
        // at the start of the next second.
        if (room == 0) {
            flush_audio_track(track);
            room = m_sample_rate;
        }
        const uint32_t n = uint32_t(std::min<int64_t>(frames, room));
        std::memcpy(buffer + m_track_fill[track] * frame_bytes, data, n * frame_bytes);
        m_track_fill[track] += n;
        data += n * frame_bytes;
        frames -= n;
    }
}

void Mov_Writer_HL::add_audio_samples(const uint8_t* data, int64_t frames, uint32_t track) {
    // Zero frames are accepted even for an invalid track, while a negative count is ignored only
    // after the index has been checked.
    if (frames == 0) return;
    check_audio_track_index(track);
    if (frames < 0) return;
    append_to_track(data, frames, track);
}

void Mov_Writer_HL::add_planar_audio_samples(const uint8_t* const* planes, uint32_t plane_count, int64_t frames,
                                             uint32_t track) {
    if (frames == 0) return;
    check_audio_track_index(track);
    // One channel is already in interleaved order, so it is copied directly from the first plane
    // and plane_count is not examined.
    if (m_channels_per_track == 1) {
        add_audio_samples(planes[0], frames, track);
        return;
    }
    if (plane_count != m_channels_per_track)
        throw std::runtime_error("Error add planar audio (not enough audio plane)");
    if (frames < 0) return;
    const uint32_t bps = m_bytes_per_sample;
    const uint32_t channels = m_channels_per_track;
    // A private copy of the pointers, since they advance from pass to pass and the caller's array
    // must stay as it was.
    std::vector<const uint8_t*> source(planes, planes + channels);
    while (frames > 0) {
        // The scratch buffer holds one second of one track, so longer input is interleaved in
        // several passes.
        const uint32_t n = uint32_t(std::min<int64_t>(frames, m_sample_rate));
        // Each frame takes one sample from every plane in channel order: 16-bit stereo becomes
        // left 0, right 0, left 1, right 1, at four bytes per frame.
        uint8_t* out = m_planar_scratch.data();
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c, out += bps) std::memcpy(out, source[c] + uint64_t(i) * bps, bps);
        append_to_track(m_planar_scratch.data(), n, track);
        for (auto& plane : source) plane += uint64_t(n) * bps;
        frames -= n;
    }
}

// --- Close ---------------------------------------------------------------

void Mov_Writer_HL::flush_audio_tracks() {
    // A track with an empty buffer needs no write, because any block reserved for its next second
    // is already silent.
    for (uint32_t t = 0; t < m_audio_track_count; ++t)
        if (m_track_fill[t]) flush_audio_track(t);
}

void Mov_Writer_HL::pad_audio_to_video_duration() {
    // Ensures that every second the sample tables will refer to exists in the file. For 160,160
    // samples at 48000 Hz, three blocks hold only 144,000, so a fourth is needed. Without video
    // the expected length is zero and nothing is added.
    if (!has_audio_tracks() || m_video_frame_count == 0) return;
    const uint64_t expected = get_expected_audio_sample_count();
    while (uint64_t(m_sample_rate) * m_reserved_block_count < expected) reserve_audio_block();
}

std::vector<uint64_t> Mov_Writer_HL::get_audio_chunk_offsets(uint32_t track, int64_t sample_count) const {
    check_audio_track_index(track);
    std::vector<uint64_t> offsets;
    if (sample_count <= 0) return offsets;
    // One chunk per second begun: 160,160 samples at 48000 Hz give k = 0 to 3, and the last chunk
    // is used for only 16,160 samples.
    for (uint64_t k = 0; k * m_sample_rate < uint64_t(sample_count); ++k) {
        // pad_audio_to_video_duration() has reserved enough blocks when this is called from
        // finish_movie(); the test keeps the loop from reading past the table.
        if (k >= m_reserved_block_count) {
            std::printf("Error, invalid audio buf index : %" PRIu64 "; Nb Offset : %" PRIu64, k,
                        m_reserved_block_count);
            break;
        }
        offsets.push_back(m_block_offsets[k] + uint64_t(track) * m_chunk_bytes);
    }
    return offsets;
}

void Mov_Writer_HL::finish_movie() {
    // Flushing may reserve a block and padding may add more, so both must be finished before the
    // media-data size is computed.
    flush_audio_tracks();
    pad_audio_to_video_duration();

    seek_from_start(mdat_size_field);
    uint8_t mdat_size[8];
    // The size counts the atom's own 16-byte header, hence the subtraction of the atom's start and
    // not of the first media byte: with no media at all it is 48 - 32 = 16.
    store_u64_be(mdat_size, m_file_position - mdat_start);
    write_to_file(mdat_size, 8);
    // The timecode sample and the movie atom are appended next, and would otherwise overwrite the
    // first media bytes.
    seek_to_end();

    // The start frame goes into a small atom of its own, since the size of the main one is already
    // fixed.
    if (m_timecode) {
        const MDAT_TC_Writer timecode_sample(m_timecode_start_frame);
        uint8_t bytes[12];
        timecode_sample.write_atom(bytes);
        write_to_file(bytes, sizeof bytes);
        // Skips the 8-byte atom header to reach the four data bytes; computed before
        // m_file_position moves past the atom.
        m_timecode_sample_offset = m_file_position + 8;
        m_file_position += sizeof bytes;
    }

    std::vector<Atom_Writer> extension_atoms;
    // Storing the writers by value keeps only their Atom_Writer part, which loses nothing because
    // the derived classes add no members. Type 3 must be skipped, as FIEL_Writer throws on it.
    if (m_interlace_type != 3) extension_atoms.push_back(FIEL_Writer(m_interlace_type));
    // The fraction 0x3333 is 13107 / 65536, or about 0.2. A colour type above 2 reaches
    // COLR_NCLC_Writer, which throws.
    if (m_colour_type == 2)
        extension_atoms.push_back(GAMA_Writer(2, 0x3333));  // gamma 2.2
    else
        extension_atoms.push_back(COLR_NCLC_Writer(m_colour_type));

    // Built last because it needs the final chunk offsets, the frame count and the position of the
    // timecode sample.
    Moov_Video_Writer moov(m_rate, m_creation_time, m_width, m_height, m_depth, m_pixel_aspect, m_sample_code,
                           m_video_frame_count, m_video_chunk_offsets, m_video_sample_sizes, m_timecode, m_drop_frame,
                           m_timecode_sample_offset, m_audio_track_count, extension_atoms);
    if (has_audio_tracks()) {
        // Refused when frames or audio were added, so this always fits.
        const uint64_t expected = get_expected_audio_sample_count();
        // All tracks are declared as long as the video, however many samples each received. A
        // shorter track ends in silence; audio past the end of the video stays in the file without
        // being referenced.
        for (uint32_t t = 0; t < m_audio_track_count; ++t)
            moov.add_audio_track(m_bits_per_sample, m_sample_rate, uint32_t(expected), uint16_t(m_channels_per_track),
                                 get_audio_chunk_offsets(t, int64_t(expected)), m_float_samples,
                                 m_channel_layout_code);
    }
    if (m_metadata.enabled) moov.add_metadata(m_metadata, true);

    bool is_64bit = false;
    // Also confirms that all announced audio tracks were added before any byte of the atom is
    // written.
    const uint64_t size = moov.get_atom_size(is_64bit);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    moov.write_atom(bytes.get());
    write_to_file(bytes.get(), size);
    m_file_position += size;
}

void Mov_Writer_HL::close() {
    // Every path beyond this test leaves m_file null, so a second call always throws here.
    if (!m_file) throw std::runtime_error("Invalid file pointer");
    if (m_stream_failed) {
        release_stream();
        throw std::runtime_error("Movie not finished: an earlier write or seek failed, no movie atom written");
    }
    try {
        finish_movie();
    } catch (...) {
        // Whatever failed, the movie is over: a second close must not append
        // to a file in an unknown state.
        release_stream();
        throw;
    }
    // Buffered bytes (the movie atom among them) reach the file only here.
    int error = std::fflush(m_file) != 0 ? errno : 0;
    // The stream is closed even if the flush failed, and the first error is the one reported. The
    // pointer is cleared before the throw so that the destructor does not close it again.
    if (std::fclose(m_file) != 0 && error == 0) error = errno;
    m_file = nullptr;
    if (error) throw std::runtime_error(std::string("Error file close : ") + std::strerror(error));
}
