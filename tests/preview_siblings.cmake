# The suites and the fuzz replay of the real preview siblings need those
# built first; the TIFF suite writes its files with libtiff where it is found.
foreach(pair "tiff_sibling_test;qvtif_real" "wmf_sibling_test;qvwmf_real" "wmf_replay;qvwmf_real"
             "tiff_replay;qvtif_real")
  list(GET pair 0 client)
  list(GET pair 1 sibling)
  if(TARGET ${client} AND TARGET ${sibling})
    add_dependencies(${client} ${sibling})
  endif()
endforeach()
if(TARGET tiff_sibling_test)
  find_package(TIFF QUIET)
  if(TIFF_FOUND)
    target_link_libraries(tiff_sibling_test PRIVATE TIFF::TIFF)
    target_compile_definitions(tiff_sibling_test PRIVATE QV_HAVE_LIBTIFF)
  endif()
endif()
