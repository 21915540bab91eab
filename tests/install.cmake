# cmake --install lays out the program, the kernel, the plug-ins and the
# host developer's files, and the installed qveps finds its filter.
if(NOT WIN32 AND TARGET qveps_cli)
  add_test(NAME InstalledLayout
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_install.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/scratch/install)
endif()
