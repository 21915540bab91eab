# The Python module's tests (pytest) over the library this build made, where
# the system's Python can load it: not in sanitizer or fuzz builds (their
# runtime must come first), not across pointer sizes or systems.
if(WIN32 OR CMAKE_CROSSCOMPILING OR QV_SANITIZE OR QV_FUZZ OR NOT TARGET libqveps)
  return()
endif()
find_program(QV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QV_PYTHON3)
  return()
endif()
execute_process(COMMAND ${QV_PYTHON3} -c "import pytest, struct; print(struct.calcsize('P'))"
  OUTPUT_VARIABLE QV_PYTHON_POINTER OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE QV_PYTEST_MISSING ERROR_QUIET)
if(QV_PYTEST_MISSING)
  message(STATUS "qveps: no pytest for ${QV_PYTHON3}; the Python module's tests are left out")
  return()
endif()
if(NOT QV_PYTHON_POINTER EQUAL CMAKE_SIZEOF_VOID_P)
  return()
endif()
# The records of qveps.h as the C compiler lays them out, for the check of
# the module's ctypes copies.
add_executable(record_layout ${CMAKE_CURRENT_SOURCE_DIR}/record_layout.c)
target_include_directories(record_layout PRIVATE ${CMAKE_SOURCE_DIR}/libqveps)
add_test(NAME PythonModule
         COMMAND ${QV_PYTHON3} -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/python/tests)
set_tests_properties(PythonModule PROPERTIES ENVIRONMENT
  "QVEPS_LIBRARY=$<TARGET_FILE:libqveps>;QVEPS_PROGRAM=$<TARGET_FILE:qveps_cli>;QVEPS_RECORD_LAYOUT=$<TARGET_FILE:record_layout>;QVEPS_SAMPLES=${CMAKE_SOURCE_DIR}/samples;PYTHONDONTWRITEBYTECODE=1")
