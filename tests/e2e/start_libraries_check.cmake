# Fails when the executable loads a label-sheet library at start: cairo,
# Pango, fontconfig, FreeType, HarfBuzz, libxml2 and libcups come with the
# module that `maillist labels` loads, never with the executable.
#   cmake -DLDD=ldd -DBINARY=maillist -P start_libraries_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${LDD}" "${BINARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${LDD} ${BINARY} failed (${status})")
endif()
string(REGEX MATCHALL "lib(cairo|pango|pangocairo|pangoft2|fontconfig|freetype|harfbuzz|xml2|cups)[-.][^ \t\n]*"
       found "${listing}")
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " names)
  message(FATAL_ERROR "${BINARY} loads label-sheet libraries at start:\n  ${names}")
endif()
