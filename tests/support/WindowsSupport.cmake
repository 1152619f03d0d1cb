# The part of the test support that the Windows tests share: temporary directories, log
# capture and the test main (the child-process and X helpers are Linux-only).
add_library(quillfen_test_support STATIC log_capture.cpp temp_dir.cpp)
target_include_directories(quillfen_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quillfen_test_support PUBLIC quillfen_base Threads::Threads PRIVATE quillfen_warnings)

add_library(quillfen_test_main STATIC test_main.cpp)
target_link_libraries(quillfen_test_main PUBLIC quillfen_test_support GTest::gtest GTest::gmock)
