// Checks a written movie against its case with the tests' own reader.
#pragma once

#include <string>

#include "movie_cases.h"

namespace movtest {

// Adds a test failure for every difference between the file and the case.
void check_movie(const Movie_Case& c, const std::string& path);

}  // namespace movtest
