# The fuzz targets replayed over their seed corpora and over every input a
# fuzzer ever found (tests/crashers/NAME/), without libFuzzer, as tests.
if(WIN32)
  return()  # the fuzz host is POSIX code; the corpora run in the native builds
endif()
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)
foreach(name ${QV_FUZZ_TARGETS})
  add_executable(${name}_replay ${QV_FUZZ_DIR}/${name}_fuzz.cpp ${QV_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE qv_fuzzhost)
  qv_use_test_kernel(${name}_replay)
  add_dependencies(${name}_replay ${QV_TEST_DEPENDS})
  add_test(NAME fuzz_corpus.${name}
           COMMAND ${name}_replay ${QV_FUZZ_DIR}/corpus/${name} ${CMAKE_CURRENT_SOURCE_DIR}/crashers/${name})
  set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 300
                       ENVIRONMENT QV_FUZZ_PLUGIN_DIR=${QV_OUTPUT_DIR}/siblings/present)
  if(name STREQUAL "page" OR name STREQUAL "warm")
    target_link_libraries(${name}_replay PRIVATE qvpdf_page)
  elseif(name STREQUAL "eps_writer")
    qv_link_eps_writer(${name}_replay)
    target_include_directories(${name}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(name STREQUAL "picture")
    target_link_libraries(${name}_replay PRIVATE qvpictures)
  elseif(name STREQUAL "request" OR name STREQUAL "convert")
    target_link_libraries(${name}_replay PRIVATE libqveps)
  endif()
endforeach()
