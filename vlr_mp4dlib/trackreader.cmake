# Sample table iterators and the track reader, with their tests.
target_sources(vlr_mp4dlib PRIVATE src/mp4d_box_read.cpp src/mp4d_trackreader.cpp)

add_executable(vlr_trackreader_tests
  tests/test_box_read.cpp
  tests/test_trackreader.cpp
  tests/test_trackreader_files.cpp
)
target_link_libraries(vlr_trackreader_tests PRIVATE vlr_mp4dlib GTest::gtest GTest::gtest_main)
target_compile_definitions(vlr_trackreader_tests PRIVATE
  VLR_TRACKREADER_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/trackreader")
gtest_discover_tests(vlr_trackreader_tests DISCOVERY_TIMEOUT 60)
