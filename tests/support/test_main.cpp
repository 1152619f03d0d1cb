#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Every test binary runs with HOME pointing at a private temporary directory.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    quillfen::testing::TempDir home;
#ifdef _WIN32
    // The profile directory is where a Windows program finds its home.
    _wputenv_s(L"USERPROFILE", home.path().c_str());
    _wputenv_s(L"HOME", home.path().c_str());
#else
    setenv("HOME", home.path().c_str(), 1);
#endif
    return RUN_ALL_TESTS();
}
