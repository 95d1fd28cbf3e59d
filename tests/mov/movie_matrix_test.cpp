// Every movie of the case matrix, written and read back with the tests' own
// walker: containers exactly filled, sample tables addressing exactly the
// frame bytes and the audio delivered (plus its silence), timecode, track
// references and ids.
#include <gtest/gtest.h>

#include <cstdio>

#include "movie_cases.h"
#include "movie_check.h"

namespace movtest {
namespace {

TEST(Movie_Matrix, every_case_reads_back_as_written) {
    const std::vector<Movie_Case> cases = movie_matrix();
    testing::internal::CaptureStdout();  // the corrected rate's messages
    for (const Movie_Case& c : cases) {
        SCOPED_TRACE(c.name());
        const std::string path = temp_path(c.name() + ".mov");
        write_movie(c, path);
        check_movie(c, path);
        std::remove(path.c_str());
        if (HasFatalFailure()) break;
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace movtest
