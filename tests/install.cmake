# cmake --install lays out the program, the kernel, the plug-ins and the
# host developer's files, and the installed qveps finds its filter.
if(NOT WIN32 AND TARGET qveps_cli)
  add_test(NAME InstalledLayout
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_install.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/scratch/install)
  # A host of the installed kernel, built with this build's compiler and flags;
  # sanitizer builds need their runtime first, so they leave this part out.
  if(NOT QV_SANITIZE AND NOT QV_FUZZ)
    set(QV_INSTALL_ENVIRONMENT "QV_HOST_CXX=${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS}"
                               "QV_HOST_CC=${CMAKE_C_COMPILER} ${CMAKE_C_FLAGS}")
    # The Python example where the system's Python can load this build.
    find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(QV_PYTHON3)
      execute_process(COMMAND ${QV_PYTHON3} -c "import struct; print(struct.calcsize('P'))"
        OUTPUT_VARIABLE QV_PYTHON_POINTER OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(QV_PYTHON_POINTER EQUAL CMAKE_SIZEOF_VOID_P)
        list(APPEND QV_INSTALL_ENVIRONMENT "QV_PYTHON=${QV_PYTHON3}")
      endif()
    endif()
    set_tests_properties(InstalledLayout PROPERTIES ENVIRONMENT "${QV_INSTALL_ENVIRONMENT}")
  endif()
endif()
