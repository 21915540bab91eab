# The fuzz targets and their host, shared by the libFuzzer build (fuzz/) and
# the replay programs every build runs over the corpora (tests/).
set(QV_FUZZ_TARGETS info load binary save wmf tiff)
# The command-line host's picture readers and writers, where they are built.
if(TARGET qvpictures)
  list(APPEND QV_FUZZ_TARGETS picture)
endif()
# qvpdf's own reading of a program and of its describing run, and what it
# and its warm interpreter read of each other, where it is built.
if(TARGET qvpdf_page)
  list(APPEND QV_FUZZ_TARGETS page warm)
endif()
# libqveps's requests and conversion, as every surface calls them.
if(TARGET libqveps)
  list(APPEND QV_FUZZ_TARGETS request convert)
endif()
# The host's EPS writer, where libqveps builds it.
if(TARGET qveps_eps_writer)
  list(APPEND QV_FUZZ_TARGETS eps_writer)
endif()
set(QV_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)

if(NOT TARGET qv_fuzzhost)
  add_library(qv_fuzzhost STATIC ${QV_FUZZ_DIR}/fuzz_host.cpp)
  target_include_directories(qv_fuzzhost PUBLIC ${QV_FUZZ_DIR})
  target_link_libraries(qv_fuzzhost PUBLIC qveps_core qvkernel_diag)
endif()

# The siblings the binary target loads, built beside the libraries.
set(QV_FUZZ_DEPENDS "")
if(TARGET qv_test_siblings)
  set(QV_FUZZ_DEPENDS qv_test_siblings)
endif()
