# The language servers that ship beside the programs: the npm folder
# language-servers/ (package.json, its lock and the node_modules that
# scripts/setup installs) is placed at bin/language-servers, where
# quorvane_server finds it beside itself. Building quorvane_server places it.
set(QV_LANGUAGE_SERVERS_SRC ${CMAKE_SOURCE_DIR}/language-servers)
set(QV_LANGUAGE_SERVERS_DEST ${CMAKE_BINARY_DIR}/bin/language-servers)
add_custom_command(
  OUTPUT ${QV_LANGUAGE_SERVERS_DEST}/.quorvane-lock
  COMMAND ${CMAKE_COMMAND} -DSRC=${QV_LANGUAGE_SERVERS_SRC} -DDEST=${QV_LANGUAGE_SERVERS_DEST}
          -P ${CMAKE_SOURCE_DIR}/cmake/PlaceLanguageServers.cmake
  DEPENDS ${QV_LANGUAGE_SERVERS_SRC}/package.json ${QV_LANGUAGE_SERVERS_SRC}/package-lock.json
          ${CMAKE_SOURCE_DIR}/cmake/PlaceLanguageServers.cmake
  COMMENT "Placing the language servers in bin/language-servers"
  VERBATIM)
add_custom_target(language_servers ALL DEPENDS ${QV_LANGUAGE_SERVERS_DEST}/.quorvane-lock)
add_dependencies(quorvane_server language_servers)
