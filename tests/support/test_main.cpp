// The main of every test executable: GoogleTest's, with the tests' scratch
// folders ended as each test ends.
#include <gtest/gtest.h>

#include "scratch_folder.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    end_scratch_folders_with_their_tests();
    return RUN_ALL_TESTS();
}
