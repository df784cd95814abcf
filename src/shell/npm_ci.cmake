# Installs the front-end's npm packages from its lock file, only when node_modules is missing or
# older than the lock. A file lock keeps build directories that share ui/ from racing.
#   cmake -DUI_DIR=... -DNPM=... -P npm_ci.cmake
file(LOCK ${UI_DIR}/.npm-ci.lock GUARD PROCESS TIMEOUT 900)
set(marker ${UI_DIR}/node_modules/.package-lock.json)
if(EXISTS ${marker} AND NOT ${UI_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  return()
endif()
# --engine-strict: a Node.js outside the tools' engine ranges stops here, naming the package,
# instead of failing later inside the bundler.
execute_process(COMMAND ${NPM} ci --engine-strict --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci in ${UI_DIR} failed (${rc})")
endif()
