# The plug-in publishes exactly fltInfo, fltLoad and fltSave.
if(NOT WIN32)
  add_test(NAME ExportedSymbols
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:qveps>)
endif()
