# vlr_library(<name> SOURCES <files...> PUBLIC_HEADERS <files...>
#             [PUBLIC_LINKS <targets...>] [PRIVATE_LINKS <targets...>])
#
# A static library whose interface is exactly the headers it names: they are
# linked into <build>/include/<name>/, the only folder dependents see. The
# sources still find every header beside them, so private headers stay
# usable inside the library and invisible outside it. A listed file that
# does not exist stops the configuration.
function(vlr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_HEADERS;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  foreach(file IN LISTS ARG_SOURCES ARG_PUBLIC_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "${name}: ${CMAKE_CURRENT_SOURCE_DIR}/${file} does not exist")
    endif()
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  set(interface_dir ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${interface_dir})
  file(MAKE_DIRECTORY ${interface_dir})
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${interface_dir}/${header_name} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${interface_dir})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# vlr_test(<name> SOURCES <files...> LINKS <targets...>
#          [PRIVATE_INCLUDES <dirs...>] [DEFINITIONS <defs...>])
#
# A GoogleTest executable registered with CTest. PRIVATE_INCLUDES opens a
# module's private headers to its own tests. Nothing without VLR_TESTS.
# CTest lists each case under its GoogleTest name (Suite.Test/case): with
# NO_PRETTY_VALUES the printed parameter value, which may hold addresses,
# stays out of the name.
function(vlr_test name)
  if(NOT VLR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_INCLUDES;DEFINITIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()
