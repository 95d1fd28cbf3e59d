/*
 * Builds the matrix of test movies, writes a movie for a case through Mov_Writer_HL, and works out
 * what the finished file must contain. A case stores no media: frames and audio are generated from
 * its seed, so write_movie and a later check get the same bytes by calling the same functions. The
 * order of the matrix matters, because the index picks each case's settings and seed and
 * ffprobe_subset decodes it again.
 */
#include "movie_cases.h"

#include <algorithm>
#include <ostream>

#include "mov_writer_hl.h"
#include "scratch_folder.h"

namespace movtest {

namespace {

// Small deterministic generator; the bytes only have to differ.
struct Lcg {
    uint64_t state;
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The multiplier spreads
    // neighbouring seeds far apart.
    explicit Lcg(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Returns the upper 31 bits, since the low bits of such a generator repeat after short
        // periods.
        return uint32_t(state >> 33);
    }
};

// The order is part of the matrix index: ffprobe_subset computes a format's position from it.
const Audio_Format audio_formats[] = {
    {"s16", 16, false}, {"s24", 24, false}, {"s32", 32, false}, {"f32", 32, true}, {"u8", 8, false}};

// rate is given to the writer and written is what the movie atom should carry. In the last row 42
// frames last 4200000294 units and 43 last 4300000301, past 32 bits, so its 50 frames force the
// change.
struct Rate_Case {
    Mov_Frame_Rate rate, written;
    uint32_t frames;
};

// The last rate's durations overflow 32 bits after 42 frames, so the movie
// atom writes it over 1000 instead.
const Rate_Case rate_cases[] = {
    {{25, 1}, {25, 1}, 32},
    {{30000, 1001}, {30000, 1001}, 40},
    {{24000, 1001}, {24000, 1001}, 33},
    {{60000, 1001}, {60000, 1001}, 75},
    {{2997000209u, 100000007u}, {29970, 1000}, 50},
};
constexpr uint32_t rate_count = sizeof rate_cases / sizeof rate_cases[0];

}  // namespace

// Format, channels, sample rate, frame rate and timecode keep the names in the matrix distinct.
// Six channels also show their layout code.
std::string Movie_Case::name() const {
    std::string n = std::string(audio.name);
    if (has_audio()) n += "_" + std::to_string(channels) + "ch" + (channels == 6 ? std::to_string(layout_code) : "") +
                          "_" + std::to_string(sample_rate);
    n += "_" + std::to_string(rate.numerator) + "_" + std::to_string(rate.denominator);
    n += timecode ? "_tc" : "_notc";
    n += metadata == Metadata::Off ? "_nomd" : metadata == Metadata::Premultiplied ? "_premul" : "_straight";
    if (cleared_at > 0) n += "_cleared";
    return n;
}

// gtest finds this through the type's namespace and prints the name instead of raw bytes.
void PrintTo(const Movie_Case& c, std::ostream* os) { *os << c.name(); }

// Asking for timecode is not enough: the written rate must be a whole number up to 255 or one of
// the three rates over 1001. The case written as 29970/1000 therefore has no timecode track.
bool Movie_Case::timecode_track() const {
    const uint32_t n = written_rate.numerator, d = written_rate.denominator;
    return timecode && ((d == 1 && n <= 255) || (d == 1001 && (n == 24000 || n == 30000 || n == 60000)));
}

uint64_t Movie_Case::expected_audio_samples() const {
    if (!has_audio()) return 0;
    // rate x frames x den / num, rounded to nearest (no case sits on a half).
    const unsigned __int128 numerator = (unsigned __int128)sample_rate * frames * rate.denominator;
    // Adding half the divisor before dividing rounds to nearest: 40 frames at 30000/1001 and 44100
    // Hz make 58858.8, which becomes 58859.
    return uint64_t((2 * numerator + rate.numerator) / (2 * (unsigned __int128)rate.numerator));
}

// One silent configuration and 5 x 3 x 3 with audio, each at 5 rates with and without timecode:
// 460 cases. The other settings cycle with the index at different periods, so they mix without
// multiplying the count.
std::vector<Movie_Case> movie_matrix() {
    struct Audio_Config {
        Audio_Format format;
        uint32_t channels, layout, rate;
    };
    std::vector<Audio_Config> configs = {{{"off", 0, false}, 0, 0, 0}};
    for (const Audio_Format& f : audio_formats)
        for (uint32_t channels : {1u, 2u, 6u})
            for (uint32_t rate : {44100u, 48000u, 96000u})
                configs.push_back({f, channels, channels == 6 ? 1 + (rate / 1000 + f.bits) % 3 : 0, rate});

    std::vector<Movie_Case> cases;
    uint32_t index = 0;
    for (const Audio_Config& a : configs)
        for (const Rate_Case& r : rate_cases)
            for (bool timecode : {false, true}) {
                Movie_Case c;
                c.audio = a.format;
                c.channels = a.channels;
                c.layout_code = a.layout;
                c.sample_rate = a.rate;
                c.rate = r.rate;
                c.written_rate = r.written;
                c.frames = r.frames;
                c.timecode = timecode;
                c.timecode_start = timecode ? 90000 + index : 0;
                c.metadata = Metadata(index % 3);
                if (index % 2) {
                    c.sample_code = "Hap5";
                    c.depth = 32;
                }
                const double seconds = double(r.frames) * r.rate.denominator / r.rate.numerator;
                // Short of a second, exact, over, none, and a full second then a part.
                const double amounts[] = {0.6, seconds, seconds + 0.8, 0.0, 1.1};
                c.audio_seconds = amounts[index % 5];
                c.delivery = Delivery((index / 2) % 3);
                // A clear in the middle of a second, or right at the end of
                // the first, when its buffer is full and not yet written.
                if (c.audio_seconds >= 1.0 && index % 3 == 0) c.cleared_at = index % 2 ? 1.0 : 0.5 * c.audio_seconds;
                c.seed = index;
                cases.push_back(c);
                ++index;
            }
    return cases;
}

std::vector<Movie_Case> ffprobe_subset() {
    // Matrix index = (audio configuration x rate count + rate) x 2 +
    // timecode, the configuration = 1 + (format x 3 + channels) x 3 + sample
    // rate. Each pair of format, channel count and sample rate is met once.
    std::vector<Movie_Case> subset;
    const std::vector<Movie_Case> all = movie_matrix();
    for (uint32_t i = 0; i < all.size(); ++i) {
        // Undoes the loop order of movie_matrix. Index 13 gives configuration 1, rate 1 and
        // timecode on: s16, mono, 44100 Hz at 30000/1001, which the condition below selects.
        const uint32_t config = i / (2 * rate_count), rate = i / 2 % rate_count;
        const bool timecode = i % 2;
        if (config == 0) {
            // All five rates are kept for the silent configuration, which with the 15 audio cases
            // makes 20.
            if (timecode) subset.push_back(all[i]);
            continue;
        }
        const uint32_t format = (config - 1) / 9, channels = (config - 1) / 3 % 3, sample_rate = (config - 1) % 3;
        if (sample_rate == (format + channels) % 3 && rate == config % rate_count && timecode == (config % 3 != 2))
            subset.push_back(all[i]);
    }
    return subset;
}

std::vector<uint8_t> frame_bytes(const Movie_Case& c, uint32_t i) {
    // The frame index takes the low 20 bits, so no two frames of the matrix share a seed.
    Lcg rng(uint64_t(c.seed) << 20 | i);
    // Between 1 and 1500 bytes, never an empty frame.
    std::vector<uint8_t> bytes(1 + rng.next() % 1500);
    for (uint8_t& b : bytes) b = uint8_t(rng.next());
    return bytes;
}

std::vector<uint8_t> delivered_audio(const Movie_Case& c) {
    const uint64_t frames = uint64_t(c.audio_seconds * c.sample_rate);
    std::vector<uint8_t> bytes(frames * c.frame_bytes());
    Lcg rng(c.seed + 12345);
    for (uint8_t& b : bytes) b = uint8_t(rng.next());
    return bytes;
}

std::vector<uint8_t> expected_track_audio(const Movie_Case& c) {
    std::vector<uint8_t> audio = delivered_audio(c);
    if (const uint64_t at = c.cleared_frame()) {
        // What waits at the clear: the frames since the last whole second,
        // or that whole second, which is written only when more follows.
        const uint64_t waiting = at % c.sample_rate ? at % c.sample_rate : c.sample_rate;
        std::fill(audio.begin() + int64_t((at - waiting) * c.frame_bytes()),
                  audio.begin() + int64_t(at * c.frame_bytes()), c.silence());
    }
    // Must come after the clearing, whose positions count delivered frames and could lie past the
    // end of a shortened buffer. It pads missing audio with silence and cuts what outlasts the
    // video.
    audio.resize(c.expected_audio_samples() * c.frame_bytes(), c.silence());
    return audio;
}

void write_movie(const Movie_Case& c, const std::string& path) {
    Mov_Writer_HL writer(path.c_str(), 320, 180, c.depth, c.rate.numerator, c.rate.denominator, c.sample_code, 0,
                         c.timecode, c.timecode_start, false, 1.0f);
    if (c.has_audio()) writer.set_audio_tracks(1, c.sample_rate, c.audio.bits, c.channels, c.audio.is_float, c.layout_code);
    if (c.metadata != Metadata::Off) {
        UDTA_Metadata md;
        md.enabled = 1;
        md.alpha_mode = c.metadata == Metadata::Premultiplied ? UDTA_Alpha_Premultiplied : UDTA_Alpha_Straight;
        writer.set_metadata(md);
    }

    const std::vector<uint8_t> audio = delivered_audio(c);
    // Without audio the frame size may not be used as a divisor.
    const uint64_t audio_frames = c.has_audio() ? audio.size() / c.frame_bytes() : 0;
    uint64_t sent = 0;
    Lcg rng(c.seed + 999);
    // Irregular blocks, as a host hands them over.
    const uint64_t cleared_frame = c.cleared_frame();
    auto send_audio = [&](uint64_t up_to) {
        while (sent < up_to) {
            // A block must end exactly at the clear position, or sent would step over it and the
            // comparison below would never match.
            const uint64_t limit = sent < cleared_frame ? std::min(up_to, cleared_frame) : up_to;
            const uint64_t n = std::min<uint64_t>(limit - sent, 1 + rng.next() % 30000);
            const uint8_t* data = audio.data() + sent * c.frame_bytes();
            if (c.delivery == Delivery::Planar_After_Video && c.channels > 1) {
                const uint32_t bps = c.audio.bits / 8;
                std::vector<std::vector<uint8_t>> planes(c.channels, std::vector<uint8_t>(n * bps));
                for (uint64_t f = 0; f < n; ++f)
                    for (uint32_t ch = 0; ch < c.channels; ++ch)
                        std::copy_n(data + (f * c.channels + ch) * bps, bps, planes[ch].data() + f * bps);
                std::vector<const uint8_t*> pointers;
                for (auto& p : planes) pointers.push_back(p.data());
                writer.add_planar_audio_samples(pointers.data(), c.channels, int64_t(n), 0);
            } else {
                writer.add_audio_samples(data, int64_t(n), 0);
            }
            sent += n;
            if (sent == cleared_frame) writer.clear_audio_track_buffer(0);
        }
    };
    for (uint32_t i = 0; i < c.frames; ++i) {
        const std::vector<uint8_t> frame = frame_bytes(c, i);
        writer.add_video_frame(frame.data(), uint32_t(frame.size()));
        // Keeps the audio in step with the video: after the last frame the target equals
        // audio_frames. The other deliveries send everything after the loop.
        if (c.delivery == Delivery::Interleaved) send_audio(audio_frames * (i + 1) / c.frames);
    }
    send_audio(audio_frames);
    // Needed for a playable movie: the destructor alone writes no movie atom.
    writer.close();
}

std::string temp_path(const std::string& name) { return scratch_path(name); }

}  // namespace movtest
