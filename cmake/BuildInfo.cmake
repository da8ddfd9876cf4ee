# Run as a script at every build: writes OUT, a header with the version and
# the git revision of SOURCE_DIR, touching it only when they change so a new
# commit relinks what shows them and nothing else. Outside a git checkout,
# as from a source tarball, the revision is "unknown".
set(revision unknown)
if(EXISTS "${SOURCE_DIR}/.git")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE failed ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND head MATCHES "^[0-9a-f]+$")
      set(revision "${head}")
    endif()
  endif()
endif()
set(text "// Written by cmake/BuildInfo.cmake at build time.\n"
         "#define DRELMAR_VERSION \"${VERSION}\"\n"
         "#define DRELMAR_REVISION \"${revision}\"\n")
string(CONCAT text ${text})
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
