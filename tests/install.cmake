# cmake --install lays out the program, the kernel, the plug-ins and the
# host developer's files, and the installed qveps finds its filter.
if(NOT WIN32 AND TARGET qveps_cli)
  add_test(NAME InstalledLayout
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_install.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/scratch/install)
  # A host of the installed kernel, built with this build's compiler and flags;
  # sanitizer builds need their runtime first, so they leave this part out.
  if(NOT QV_SANITIZE AND NOT QV_FUZZ)
    set_tests_properties(InstalledLayout PROPERTIES ENVIRONMENT "QV_HOST_CXX=${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS}")
  endif()
endif()
