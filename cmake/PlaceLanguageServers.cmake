# cmake -DSRC=<language-servers> -DDEST=<bin/language-servers> -P PlaceLanguageServers.cmake
# Copies the installed folder whole, so what ships is exactly what the lock
# pins. Without an install (scripts/setup not run) it only warns: the build
# then ships no language servers and the server says so when asked.
if(NOT EXISTS "${SRC}/node_modules/.quorvane-lock")
  message(WARNING "language-servers/node_modules is not installed (run scripts/setup); "
                  "the build ships no language servers")
  return()
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(COPY "${SRC}/package.json" "${SRC}/package-lock.json" "${SRC}/node_modules" DESTINATION "${DEST}")
# Written last: its presence means the copy is whole.
file(COPY_FILE "${SRC}/package-lock.json" "${DEST}/.quorvane-lock")
