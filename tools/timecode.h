// Timecode text hh:mm:ss:ff of a frame count at a frame rate, without any
// drop-frame rule: a fractional rate uses its truncated divisors as they are.
#pragma once

#include <cstdint>
#include <string>

struct Timecode {
    float fps = 0.0f;
    int64_t frames = 0;
};

void set_timecode(Timecode* timecode, float fps, int64_t frames);

// Each part keeps the low 8 bits of its quotient or remainder. A rate that
// gives no usable divisor (zero, magnitude below 1, not finite, not a
// number, or too large for 64-bit divisors) splits into four zeros.
void split_timecode(const Timecode* timecode, uint8_t* hours, uint8_t* minutes, uint8_t* seconds,
                    uint8_t* frame);

// "hh:mm:ss:ff"; a part of 100 or more is written as its value mod 100.
std::string timecode_to_string(const Timecode* timecode);

// "Timecode : fps : 25 ; frames : 90000 ; 01:00:00:00" and a newline.
void print_timecode(const Timecode* timecode);
