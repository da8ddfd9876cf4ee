# Run as a test: every test CTest knows has a timeout, and each of its
# environment entries is NAME=value. Properties handed to
# gtest_discover_tests in a shape it flattens wrongly end up under the wrong
# names (ENVIRONMENT set to "TIMEOUT", a property called "60"), which lets a
# hang stall the run and tests that share a port run side by side.
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<dir> -P test_properties.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${CTEST}" --show-only=json-v1
  WORKING_DIRECTORY "${BUILD_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status})")
endif()

set(known TIMEOUT ENVIRONMENT RESOURCE_LOCK WORKING_DIRECTORY SKIP_REGULAR_EXPRESSION
          DISABLED LABELS FIXTURES_SETUP FIXTURES_CLEANUP FIXTURES_REQUIRED DEPENDS)
set(faults "")
string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${listing}" tests ${i})  # parsed once, not once a field
  string(JSON name GET "${test}" name)
  string(JSON nprops ERROR_VARIABLE none LENGTH "${test}" properties)
  set(timeout 0)
  if(NOT none AND nprops GREATER 0)
    math(EXPR lastprop "${nprops} - 1")
    foreach(j RANGE ${lastprop})
      string(JSON prop GET "${test}" properties ${j} name)
      if(NOT prop IN_LIST known)
        list(APPEND faults "${name}: a property named '${prop}'")
      elseif(prop STREQUAL "TIMEOUT")
        string(JSON timeout GET "${test}" properties ${j} value)
      elseif(prop STREQUAL "ENVIRONMENT")
        string(JSON nenv LENGTH "${test}" properties ${j} value)
        math(EXPR lastenv "${nenv} - 1")
        foreach(k RANGE ${lastenv})
          string(JSON entry GET "${test}" properties ${j} value ${k})
          if(NOT entry MATCHES "^[A-Za-z_][A-Za-z0-9_]*=")
            list(APPEND faults "${name}: environment entry '${entry}'")
          endif()
        endforeach()
      endif()
    endforeach()
  endif()
  if(NOT timeout GREATER 0)
    list(APPEND faults "${name}: no TIMEOUT")
  endif()
endforeach()

list(LENGTH faults nfaults)
if(nfaults GREATER 0)
  list(SUBLIST faults 0 10 shown)
  list(JOIN shown "\n  " text)
  message(FATAL_ERROR "${nfaults} faults in the tests' properties, such as:\n  ${text}")
endif()
message(STATUS "${count} tests, each with a timeout and a sound environment")
