// Constants of the scaled YCoCg-DXT5 encoder shared by its portable and
// vector forms (internal to each unit that includes it).
#pragma once

namespace {

constexpr float YCOCG_HALF_STEP = 1.0f / 510.0f;  // half of one 8-bit level
constexpr float YCOCG_CENTRE = 128.0f / 255.0f;
constexpr float YCOCG_ONE_LEVEL = 1.0f / 255.0f;
constexpr float YCOCG_SEVENTH = 1.0f / 7.0f;
constexpr float YCOCG_FOURTEENTH = 1.0f / 14.0f;
constexpr float YCOCG_THIRD = 1.0f / 3.0f;
constexpr float YCOCG_TWO_THIRDS = 2.0f / 3.0f;
constexpr float YCOCG_SCALE_2_LIMIT = 32.0f / 255.0f;  // below it, scale 4
constexpr float YCOCG_SCALE_1_LIMIT = 64.0f / 255.0f;  // below it, scale 2
constexpr float YCOCG_BELOW_HALF = 0.49999997f;         // largest float below 0.5

}  // namespace
