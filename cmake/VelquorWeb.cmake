# Builds the page (web/) with Vite into the build tree. The asset table generator
# embeds that folder into the executable; nothing is read from the source tree at run time.
set(VELQUOR_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist CACHE PATH "Built page folder")
if(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  file(GLOB_RECURSE VELQUOR_WEB_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*)
  list(APPEND VELQUOR_WEB_INPUTS ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/package.json
    ${CMAKE_SOURCE_DIR}/web/package-lock.json ${CMAKE_SOURCE_DIR}/web/vite.config.ts
    ${CMAKE_SOURCE_DIR}/web/tsconfig.json
    # The built-in deployment values, for a page that runs outside the desktop shell.
    ${CMAKE_SOURCE_DIR}/context/deployment.json)
  add_custom_command(
    OUTPUT ${VELQUOR_WEB_DIST}/index.html
    COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/web run --silent build -- --outDir ${VELQUOR_WEB_DIST} --emptyOutDir
    DEPENDS ${VELQUOR_WEB_INPUTS}
    COMMENT "Building the page"
    VERBATIM)
else()
  # Before the page exists: a one-file placeholder page.
  file(MAKE_DIRECTORY ${VELQUOR_WEB_DIST})
  add_custom_command(
    OUTPUT ${VELQUOR_WEB_DIST}/index.html
    COMMAND ${CMAKE_COMMAND} -E echo "<!doctype html><title>Velquor</title>" > ${VELQUOR_WEB_DIST}/index.html)
endif()
add_custom_target(velquor_web DEPENDS ${VELQUOR_WEB_DIST}/index.html)
