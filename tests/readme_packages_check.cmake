# Fails when the quick start's apt-get line in README.md and the packages
# that .ci/run installs differ: a fresh machine set up by the README must
# be able to build the program and run the whole suite.
#   cmake -DREADME=README.md -DCI_RUN=.ci/run -P readme_packages_check.cmake
cmake_minimum_required(VERSION 3.25)

# The words of `text` (blanks, tabs, line ends and backslashes between them).
function(words_of text out)
  string(REGEX REPLACE "[ \t\r\n\\\\]+" ";" list "${text}")
  list(FILTER list EXCLUDE REGEX "^$")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

file(READ "${CI_RUN}" ci)
if(NOT ci MATCHES "packages=\\(([^)]*)\\)")
  message(FATAL_ERROR "${CI_RUN}: no packages=(...) list")
endif()
words_of("${CMAKE_MATCH_1}" ci_packages)

file(READ "${README}" readme)
# From "apt-get install" to the first line end that no backslash continues.
if(NOT readme MATCHES "apt-get install( -y)?(([^\n]*\\\\\n)*[^\n]*)")
  message(FATAL_ERROR "${README}: no apt-get install line")
endif()
words_of("${CMAKE_MATCH_2}" readme_packages)

set(missing "${ci_packages}")
list(REMOVE_ITEM missing ${readme_packages})
set(extra "${readme_packages}")
list(REMOVE_ITEM extra ${ci_packages})
if(missing OR extra)
  message(FATAL_ERROR "README.md's apt-get line and .ci/run's packages differ:\n"
                      "  in .ci/run only: ${missing}\n  in README.md only: ${extra}")
endif()
list(LENGTH ci_packages count)
message(STATUS "README.md's apt-get line names the ${count} packages of .ci/run")
