# drelmar_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [GUI] [NO_MAIN]
#                  [LOCK <resource>] [TIMEOUT <seconds>])
#
# LOCK keeps tests that share a resource (such as the monitor's fixed UDP
# port) from running at the same time. TIMEOUT gives each case longer than
# the usual minute (three under a sanitizer), for one that starts several
# servers.
#
# Builds one GoogleTest executable and registers its cases with CTest.
# GUI tests run on Qt's offscreen platform so they need no display.
function(drelmar_add_test)
  cmake_parse_arguments(ARG "GUI;NO_MAIN" "NAME;LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest)
  # The shared helpers under tests/support.
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE
    DRELMAR_TESTSERVER="$<TARGET_FILE:drelmar-testserver>")
  add_dependencies(${ARG_NAME} drelmar-testserver)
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
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES ${properties})
endfunction()
