# drelmar_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [GUI]
#                  [NO_MAIN | QT_MAIN] [LOCK <resource>] [TIMEOUT <seconds>])
#
# QT_MAIN: the main is tests/support/qt_main.cpp, one QApplication for the
# run, for tests that make Qt's windows in their own process; NO_MAIN: the
# test has its own.
#
# LOCK keeps tests that share a resource (such as the monitor's fixed UDP
# port) from running at the same time. TIMEOUT gives each case longer than
# the usual minute (three under a sanitizer), for one that starts several
# servers.
#
# Builds one GoogleTest executable, with tests/support/must_run.cpp's
# DRELMAR_TESTS_MUST_RUN in it, and registers its cases with CTest.
# GUI tests run on Qt's offscreen platform so they need no display. In the
# Windows build the cases run under Wine, in the test run's Wine session
# (tests/wine), and the main is tests/support/wmain.cpp.
function(drelmar_add_test)
  cmake_parse_arguments(ARG "GUI;NO_MAIN;QT_MAIN" "NAME;LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest drelmar_must_run)
  # The shared helpers under tests/support.
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(WIN32)
    if(NOT ARG_NO_MAIN)
      target_link_libraries(${ARG_NAME} PRIVATE drelmar_test_wmain)
    endif()
  else()
    if(ARG_QT_MAIN)
      target_link_libraries(${ARG_NAME} PRIVATE drelmar_qt_main)
    elseif(NOT ARG_NO_MAIN)
      target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${ARG_NAME} PRIVATE
      DRELMAR_TESTSERVER="$<TARGET_FILE:drelmar-testserver>")
    add_dependencies(${ARG_NAME} drelmar-testserver)
  endif()
  # One value to each property: gtest_discover_tests flattens the list it
  # is given and drops empty items, so an empty or many-valued ENVIRONMENT
  # would shift every property after it onto the wrong name.
  # A sanitizer makes every allocation and copy several times dearer (its
  # realloc always moves), so the same test gets more time there.
  if(ARG_TIMEOUT)
    set(properties TIMEOUT ${ARG_TIMEOUT})
  elseif(DRELMAR_SANITIZE)
    set(properties TIMEOUT 180)
  else()
    set(properties TIMEOUT 60)
  endif()
  if(ARG_GUI)
    list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(WIN32)
    # The cases are read from the sources when configuring: listing them
    # from the program would run Wine while building, or, at the start of
    # the test run, before the Wine session that makes each start quick.
    list(APPEND properties FIXTURES_REQUIRED wine_session
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    gtest_add_tests(TARGET ${ARG_NAME} SOURCES ${ARG_SOURCES} TEST_LIST cases)
    set_tests_properties(${cases} PROPERTIES ${properties})
    return()
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES ${properties})
endfunction()

# drelmar_add_version_resource(<target> DESCRIPTION <text>)
#
# Gives a Windows program the version resource that Explorer's Details tab
# and installers read: the project's version, the company and the product,
# and <text> as what the program is. Does nothing in other builds.
function(drelmar_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "drelmar_add_version_resource(${target}): no DESCRIPTION")
  endif()
  get_target_property(program ${target} OUTPUT_NAME)
  if(NOT program)
    set(program ${target})
  endif()
  # A Windows version has four numbers; the project's may have fewer.
  set(version_numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number ${PROJECT_VERSION_${part}})
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND version_numbers ${number})
  endforeach()
  list(JOIN version_numbers "," version_numbers)
  set(description ${ARG_DESCRIPTION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
