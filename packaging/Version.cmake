# Writes the version source file: the project version and, in a git checkout, the commit as
# `git describe --always --dirty` tells it. Runs at every build (so a new commit or an edited tree
# shows) and rewrites the file only when its text changes, so that nothing rebuilds needlessly.
#
#   cmake -DSOURCE_DIR=... -DTEMPLATE=... -DOUTPUT=... -DKVS_VERSION=... -P Version.cmake
set(KVS_COMMIT "")
# Only the project's own checkout counts: a source archive unpacked inside some other git
# repository must not take that repository's commit.
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" describe --always --dirty
      WORKING_DIRECTORY "${SOURCE_DIR}"
      OUTPUT_VARIABLE described
      RESULT_VARIABLE status
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(status EQUAL 0 AND described MATCHES "^[0-9A-Za-z._+-]+$")
      set(KVS_COMMIT "${described}")
    endif()
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
