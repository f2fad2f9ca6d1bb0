# AC-4 configuration and TOC parsers, their comparison and the AC-4 validator sink.
add_library(quillon_ac4 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/ac4_dsi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ac4_toc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ac4_validator.cpp)
target_include_directories(quillon_ac4 PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(quillon_ac4 PUBLIC vlr_mp4dlib)

file(GLOB quillon_ac4_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/test_ac4_*.cpp)
if(quillon_ac4_test_sources)
  add_executable(quillon_ac4_tests ${quillon_ac4_test_sources})
  target_include_directories(quillon_ac4_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests ${PROJECT_SOURCE_DIR}/vlr_mp4dlib/tests)
  target_link_libraries(quillon_ac4_tests PRIVATE quillon_ac4 GTest::gtest GTest::gtest_main)
  target_compile_definitions(quillon_ac4_tests PRIVATE
    AC4_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/data/ac4")
  gtest_discover_tests(quillon_ac4_tests DISCOVERY_TIMEOUT 60)
endif()
