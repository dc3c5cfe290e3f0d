# Run by ctest (through the test directory's include file): lists the suites of the
# test program and adds one test per suite, so each suite runs in one process
# instead of one process per test case. Groups come from ZY_TEST_GROUPS entries
# "Prefix*|label|lock" joined with "," in GROUPS; "a+b" as the lock holds both locks.
#   -D EXE=<test program> -D OUT=<file to write> -D WORKDIR=<dir> -D GROUPS=<groups> -D TIMEOUT=<s>
cmake_policy(SET CMP0007 NEW)
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}")
endif()

string(REPLACE "," ";" groups "${GROUPS}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (typed suites add a comment).
  if(line STREQUAL "" OR line MATCHES "^ " OR NOT line MATCHES "\\.")
    continue()
  endif()
  string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
  set(labels "")
  set(lock "")
  foreach(group IN LISTS groups)
    string(REPLACE "|" ";" fields "${group}")
    list(GET fields 0 pattern)
    string(REGEX REPLACE "([][.+^$()])" "\\\\\\1" pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE "?" "." pattern "${pattern}")
    if(suite MATCHES "^${pattern}$")
      list(GET fields 1 labels)
      list(LENGTH fields count)
      if(count GREATER 2)
        list(GET fields 2 lock)
        string(REPLACE "+" ";" lock "${lock}")
      endif()
      break()
    endif()
  endforeach()
  string(APPEND script "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${TIMEOUT}")
  if(labels)
    string(APPEND script " LABELS [==[${labels}]==]")
  endif()
  if(lock)
    string(APPEND script " RESOURCE_LOCK [==[${lock}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${OUT}" "${script}")
