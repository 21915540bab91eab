# A real preview sibling: target NAME_real, library NAME (qvtif, qvwmf) in
# lib/siblings/real/, exporting only fltInfo and fltLoad. The integration of
# these into lib/ itself is decided elsewhere.
set(QV_PREVIEW_SIBLING_DIR ${CMAKE_CURRENT_LIST_DIR})
function(qv_add_preview_sibling library)
  set(target ${library}_real)
  add_library(${target} SHARED ${ARGN} ${QV_PREVIEW_SIBLING_DIR}/preview_output.cpp
    ${QV_PREVIEW_SIBLING_DIR}/host_rows.cpp)
  target_include_directories(${target} PRIVATE ${QV_PREVIEW_SIBLING_DIR})
  target_link_libraries(${target} PRIVATE qvkernel)
  set(directory ${QV_OUTPUT_DIR}/siblings/real)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${library}
    LIBRARY_OUTPUT_DIRECTORY ${directory} RUNTIME_OUTPUT_DIRECTORY ${directory}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive/siblings/${target})
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--version-script=${QV_PREVIEW_SIBLING_DIR}/preview.map)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${QV_PREVIEW_SIBLING_DIR}/preview.map)
    target_link_options(${target} PRIVATE ${QV_LINK_NO_UNDEFINED})
  endif()
endfunction()
