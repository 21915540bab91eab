# The host's EPS writer (eps_writer*.cpp), a static library that libqveps
# links and the suites, fuzz target and benchmarks call directly. zlib and
# libtiff are each used where this build can link them (a 32-bit
# or cross build may find only the machine's own); without one, what needs
# it is refused in words at run time.
include(CheckCSourceCompiles)
find_package(PkgConfig QUIET)

# Sets var ON when source compiles and links against the libraries.
function(qv_writer_library_links var includes libraries source)
  set(CMAKE_REQUIRED_INCLUDES ${includes})
  set(CMAKE_REQUIRED_LIBRARIES ${libraries})
  check_c_source_compiles("${source}" ${var})
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

set(QV_WRITER_DEFINITIONS "")
set(QV_WRITER_LIBRARIES "")
set(QV_WRITER_INCLUDES "")

# A library found as name, used (QV_HAVE_name) when source links against it.
macro(qv_writer_use name found includes libraries source)
  if(${found})
    qv_writer_library_links(QV_${name}_LINKS "${includes}" "${libraries}" "${source}")
    if(QV_${name}_LINKS)
      list(APPEND QV_WRITER_DEFINITIONS QV_HAVE_${name})
      list(APPEND QV_WRITER_LIBRARIES ${libraries})
      list(APPEND QV_WRITER_INCLUDES ${includes})
    endif()
  endif()
endmacro()

find_package(ZLIB QUIET)
qv_writer_use(ZLIB ZLIB_FOUND "${ZLIB_INCLUDE_DIRS}" "${ZLIB_LIBRARIES}" "#include <zlib.h>
  int main(void) { z_stream z = {0}; int s = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    deflateEnd(&z); return s == Z_OK && adler32_combine(1, 1, 0) == 1 ? 0 : 1; }")
find_package(TIFF QUIET)
qv_writer_use(TIFF TIFF_FOUND "${TIFF_INCLUDE_DIRS}" "${TIFF_LIBRARIES}" "#include <tiffio.h>
  int main(void) { return TIFFClientOpen(\"\", \"w\", 0, 0, 0, 0, 0, 0, 0, 0) != 0; }")
message(STATUS "qveps: the EPS writer uses ${QV_WRITER_DEFINITIONS}")
# The suites and the fuzz target read the writer's output back with the same
# libraries (named by path: imported targets are seen in this directory only).
set(QV_WRITER_DEFINITIONS "${QV_WRITER_DEFINITIONS}" CACHE INTERNAL "")
set(QV_WRITER_LIBRARIES "${QV_WRITER_LIBRARIES}" CACHE INTERNAL "")
set(QV_WRITER_INCLUDES "${QV_WRITER_INCLUDES}" CACHE INTERNAL "")

add_library(qveps_eps_writer STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_choice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_encode.cpp ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_flate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_jpeg.cpp ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_lzw.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_preview.cpp ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_program.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_text.cpp ${CMAKE_CURRENT_SOURCE_DIR}/eps_writer_tiff.cpp)
target_include_directories(qveps_eps_writer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(qveps_eps_writer PRIVATE ${QV_WRITER_DEFINITIONS} _FILE_OFFSET_BITS=64)
target_include_directories(qveps_eps_writer SYSTEM PRIVATE ${QV_WRITER_INCLUDES})
target_link_libraries(qveps_eps_writer PUBLIC qvdeflate qvpictures PRIVATE qvhex qvkernel_headers ${QV_WRITER_LIBRARIES} Threads::Threads)

# A program that calls the writer directly (a suite, the fuzz target, a
# benchmark): the writer, the libraries it was built with to read its output
# back, and libjpeg where it links, to make and decode JPEGs to embed.
function(qv_link_eps_writer target)
  target_link_libraries(${target} PRIVATE qveps_eps_writer ${QV_WRITER_LIBRARIES})
  target_compile_definitions(${target} PRIVATE ${QV_WRITER_DEFINITIONS})
  target_include_directories(${target} SYSTEM PRIVATE ${QV_WRITER_INCLUDES})
  find_package(JPEG QUIET)
  if(JPEG_FOUND)
    qv_writer_library_links(QV_JPEG_LINKS "${JPEG_INCLUDE_DIRS}" "${JPEG_LIBRARIES}" "#include <stdio.h>
      #include <jpeglib.h>
      int main(void) { struct jpeg_compress_struct c; struct jpeg_error_mgr e; c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c); jpeg_destroy_compress(&c); return 0; }")
    if(QV_JPEG_LINKS)
      target_link_libraries(${target} PRIVATE ${JPEG_LIBRARIES})
      target_include_directories(${target} SYSTEM PRIVATE ${JPEG_INCLUDE_DIRS})
      target_compile_definitions(${target} PRIVATE QV_HAVE_JPEG)
    endif()
  endif()
endfunction()
