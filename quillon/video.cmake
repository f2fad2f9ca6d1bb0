# AVC, HEVC and HDR-video validators.
file(GLOB quillon_video_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/lumo_validator*.cpp)
add_library(quillon_video STATIC ${quillon_video_sources})
target_include_directories(quillon_video PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(quillon_video PUBLIC vlr_mp4dlib)

file(GLOB quillon_video_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_video_*.cpp)
if(quillon_video_test_sources)
  add_executable(quillon_video_tests ${quillon_video_test_sources})
  target_include_directories(quillon_video_tests PRIVATE ${CMAKE_SOURCE_DIR}/vlr_mp4dlib/tests)
  target_link_libraries(quillon_video_tests PRIVATE quillon_video GTest::gtest GTest::gtest_main)
  target_compile_definitions(quillon_video_tests PRIVATE
    VIDEO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/video"
    VIDEO_SHARED_MEDIA_DIR="${PROJECT_SOURCE_DIR}/../shared/testmedia/")
  gtest_discover_tests(quillon_video_tests DISCOVERY_TIMEOUT 60)
endif()
