# Benchmark of the E-AC-3 ES parser; include this file from bench/CMakeLists.txt
# (needs find_package(benchmark) done and the vxpinfolib target defined).
add_executable(bench_vxp_es_parser ${CMAKE_CURRENT_LIST_DIR}/../bench/bench_vxp_es_parser.cpp)
target_link_libraries(bench_vxp_es_parser PRIVATE vxpinfolib benchmark::benchmark)
target_compile_definitions(bench_vxp_es_parser PRIVATE
  VXP_BENCH_STREAM="${CMAKE_CURRENT_LIST_DIR}/tests/data/sample_eac3joc.ec3")
