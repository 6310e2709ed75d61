# Installs the build into a fresh prefix and runs `maillist labels` from
# there: the installed executable must find its module in the library
# folder; a copy of the executable without the module must say why it
# cannot load it, with exit status 1.
#   cmake -DBUILD_DIR=build -DWORK=dir -DLIBDIR=lib -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK}/prefix"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
if(NOT EXISTS "${WORK}/prefix/${LIBDIR}/maillist/maillist-sheets.so")
  message(FATAL_ERROR "the module is not installed in ${LIBDIR}/maillist")
endif()

execute_process(COMMAND "${WORK}/prefix/bin/maillist" labels --list-templates
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "avery-5160")
  message(FATAL_ERROR "installed maillist labels --list-templates: status ${status}\n${out}${err}")
endif()

file(MAKE_DIRECTORY "${WORK}/alone")
file(COPY "${WORK}/prefix/bin/maillist" DESTINATION "${WORK}/alone")
execute_process(COMMAND "${WORK}/alone/maillist" labels --list-templates
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 1 OR NOT out STREQUAL ""
   OR NOT err MATCHES "^maillist labels: cannot load the label-sheet module: .*maillist-sheets\\.so: ")
  message(FATAL_ERROR "maillist labels without its module: status ${status}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
