#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Every test binary runs with HOME pointing at a private temporary directory.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    quillfen::testing::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
