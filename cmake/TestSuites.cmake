# Run by ctest (through the test directory's include file): lists the suites of the
# test program and adds one test per suite, so each suite runs in one process
# instead of one process per test case. Groups come from ZY_TEST_GROUPS entries
# "Prefix*|label|lock" joined with "," in GROUPS; "a+b" as the lock holds both locks.
# SYNCHRONISED names suites ("Suite") and single cases ("Suite.Case"), joined with ",",
# that run with SYNCHRONISED_ENVIRONMENT (entries joined with ","): a case named alone
# leaves its suite's test and becomes a test of its own.
#   -D EXE=<test program> -D OUT=<file to write> -D WORKDIR=<dir> -D GROUPS=<groups> -D TIMEOUT=<s>
#   [-D SYNCHRONISED=<names> -D SYNCHRONISED_ENVIRONMENT=<VAR=value,...>]
cmake_policy(SET CMP0007 NEW)
cmake_policy(SET CMP0057 NEW)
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
string(REPLACE "," ";" synchronised "${SYNCHRONISED}")
string(REPLACE "," ";" synchronised_environment "${SYNCHRONISED_ENVIRONMENT}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (typed suites add a comment).
  # gtest_main's own greeting ("Running main() from ...") is no suite either.
  if(line STREQUAL "" OR line MATCHES "^ " OR line MATCHES "^Running main\\(\\)" OR NOT line MATCHES "\\.")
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
  # Single cases run on their own with the synchronised environment.
  set(cases "")
  foreach(name IN LISTS synchronised)
    if(name MATCHES "^${suite}\\.")
      list(APPEND cases "${name}")
    endif()
  endforeach()
  set(filter "${suite}.*")
  if(cases)
    list(JOIN cases ":" excluded)
    set(filter "${filter}:-${excluded}")
  endif()
  set(environment "")
  if("${suite}" IN_LIST synchronised)
    set(environment "${synchronised_environment}")
  endif()
  foreach(test IN ITEMS "${suite}" ${cases})
    set(test_filter "${filter}")
    set(test_environment "${environment}")
    if(NOT test STREQUAL suite)
      set(test_filter "${test}")
      set(test_environment "${synchronised_environment}")
    endif()
    string(APPEND script "add_test([==[${test}]==] [==[${EXE}]==] [==[--gtest_filter=${test_filter}]==])\n")
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${TIMEOUT}")
    if(labels)
      string(APPEND script " LABELS [==[${labels}]==]")
    endif()
    if(lock)
      string(APPEND script " RESOURCE_LOCK [==[${lock}]==]")
    endif()
    if(test_environment)
      string(APPEND script " ENVIRONMENT [==[${test_environment}]==]")
    endif()
    string(APPEND script ")\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${script}")
