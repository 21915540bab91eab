# The plug-in publishes exactly fltInfo, fltLoad and fltSave.
if(NOT WIN32)
  add_test(NAME ExportedSymbols
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:qveps>)
endif()
# The installed kernel: its documented API, no test hooks, a versioned SONAME.
if(NOT WIN32)
  add_test(NAME KernelExportsOnlyItsApi
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_kernel_exports.sh $<TARGET_FILE:qvkernel>)
endif()
if(NOT WIN32 AND TARGET libqveps)
  add_test(NAME LibqvepsExportsOnlyItsApi
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_libqveps_exports.sh $<TARGET_FILE:libqveps>
                   ${CMAKE_SOURCE_DIR}/libqveps/qveps.h)
endif()
