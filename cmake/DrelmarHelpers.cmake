# drelmar_add_test(NAME <name> SOURCES <files...> [LIBS <libs...>] [GUI] [NO_MAIN]
#                  [LOCK <resource>])
#
# LOCK keeps tests that share a resource (such as the monitor's fixed UDP
# port) from running at the same time.
#
# Builds one GoogleTest executable and registers its cases with CTest.
# GUI tests run on Qt's offscreen platform so they need no display.
function(drelmar_add_test)
  cmake_parse_arguments(ARG "GUI;NO_MAIN" "NAME;LOCK" "SOURCES;LIBS" ${ARGN})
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
  set(env "")
  if(ARG_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(DRELMAR_SANITIZE)
    list(APPEND env
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  set(lock "")
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 60 ${lock})
endfunction()
