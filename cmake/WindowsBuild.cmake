# What the Windows build (the windows preset, cmake/mingw-w64-x86_64.cmake)
# takes from Debian in its own form, since Debian ships these for Linux only:
# SQLite compiled from the amalgamation of Debian's source package,
# GoogleTest compiled from Debian's googletest source, and the header-only
# libraries through a folder of their own. Included before the project's
# warnings are set, which are for our code and not for theirs.
enable_language(C)
# windres, for the version resources (drelmar_add_version_resource).
enable_language(RC)

# Header-only libraries: just their headers, linked into a folder of the
# build tree, as /usr/include also holds Linux's own headers.
set(third_party ${PROJECT_BINARY_DIR}/third-party)
file(MAKE_DIRECTORY ${third_party}/include)
# nlohmann-json: its package files are copied beside, and find_package
# places the headers by where those files are.
if(EXISTS /usr/include/nlohmann/json.hpp)
  file(CREATE_LINK /usr/include/nlohmann ${third_party}/include/nlohmann SYMBOLIC)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION ${third_party}/share/cmake)
  set(nlohmann_json_DIR ${third_party}/share/cmake/nlohmann_json CACHE PATH
      "nlohmann-json's package files, in the Windows build's own folder" FORCE)
endif()
# SimpleIni: converts through the Windows API there, so no ConvertUTF.
if(EXISTS /usr/include/SimpleIni.h)
  file(CREATE_LINK /usr/include/SimpleIni.h ${third_party}/include/SimpleIni.h SYMBOLIC)
  add_library(SimpleIni::SimpleIni INTERFACE IMPORTED)
  set_target_properties(SimpleIni::SimpleIni PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${third_party}/include)
endif()

# SQLite, from the one-file form that scripts/sqlite-amalgamation.sh (run by
# scripts/deps.sh windows) keeps in its cache; looked for again when the
# cache found before has gone.
if(NOT EXISTS "${DRELMAR_SQLITE_AMALGAMATION}/sqlite3.c")
  unset(DRELMAR_SQLITE_AMALGAMATION CACHE)
endif()
find_path(DRELMAR_SQLITE_AMALGAMATION sqlite3.c
  PATHS ENV DRELMAR_WINDOWS_CACHE
        /var/cache/drelmar-windows
        $ENV{XDG_CACHE_HOME}/drelmar-windows
        $ENV{HOME}/.cache/drelmar-windows
  PATH_SUFFIXES sqlite3
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The folder holding sqlite3.c and sqlite3.h for the Windows build")
if(NOT DRELMAR_SQLITE_AMALGAMATION)
  message(FATAL_ERROR "No sqlite3.c for the Windows build: run scripts/deps.sh windows")
endif()
add_library(drelmar_sqlite3 STATIC ${DRELMAR_SQLITE_AMALGAMATION}/sqlite3.c)
target_include_directories(drelmar_sqlite3 SYSTEM PUBLIC ${DRELMAR_SQLITE_AMALGAMATION})
# Debian's choices that change what a program or a file sees, so a history
# file behaves alike on both systems; the rest of Debian's list adds
# features nothing of ours uses (full-text search, R-trees, sessions...).
target_compile_definitions(drelmar_sqlite3 PRIVATE
  # Serialized: the history's writer thread and its readers share handles.
  SQLITE_THREADSAFE=1
  # Deleted rounds are overwritten in the file, not left readable in it.
  SQLITE_SECURE_DELETE
  # A reader keeps trying while another process upgrades the schema.
  SQLITE_MAX_SCHEMA_RETRY=25
  # A name beginning "file:" is a URI, as Debian's library reads it.
  SQLITE_USE_URI=1
  # In Debian's library through its configure script's default.
  SQLITE_ENABLE_MATH_FUNCTIONS
  # Nothing of ours loads an extension, so no SQL can make it load a DLL.
  SQLITE_OMIT_LOAD_EXTENSION)
# Optimised as Debian builds it, without debug information: SQLite's own
# code is not what we debug, and its 8 MB source would make a library five
# times the size. Its warnings are its own.
target_compile_options(drelmar_sqlite3 PRIVATE -O2 -g0 -w)
# find_package(SQLite3) anywhere in the build then takes this library.
add_library(SQLite::SQLite3 ALIAS drelmar_sqlite3)
set(SQLite3_INCLUDE_DIR ${DRELMAR_SQLITE_AMALGAMATION})
set(SQLite3_LIBRARY drelmar_sqlite3)

if(BUILD_TESTING)
  # GoogleTest from Debian's source, built by the cross compiler with its
  # own flags, and only what the tests link. Its Windows threading, not
  # winpthreads: the port GoogleTest is tested with on Windows.
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(gtest_disable_pthreads ON)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The test programs run under Wine, in a prefix of this build's own that
  # tests/wine/session.sh makes on the first run; no debug channels, and
  # no offer to install Wine's .NET and HTML engines into it.
  find_program(WINE_PROGRAM wine)
  if(NOT WINE_PROGRAM)
    message(WARNING "Wine is not installed: the tests are built but cannot run "
                    "(scripts/deps.sh windows installs it)")
  endif()
  set(DRELMAR_WINE_ENVIRONMENT
    WINEPREFIX=${PROJECT_BINARY_DIR}/wine
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=
    LC_ALL=C.UTF-8)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${DRELMAR_WINE_ENVIRONMENT} ${WINE_PROGRAM})
endif()
