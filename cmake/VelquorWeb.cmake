# Builds the page (web/) with Vite into the build tree. The asset table generator
# embeds that folder into the executable; nothing is read from the source tree at run time.
# A build folder given another's page folder (the sanitizer folders take the normal folder's,
# scripts/test) embeds that page as it is and does not build it again.
set(VELQUOR_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist CACHE PATH "Built page folder")
if(NOT VELQUOR_WEB_DIST STREQUAL "${CMAKE_BINARY_DIR}/web-dist")
  if(NOT EXISTS ${VELQUOR_WEB_DIST}/index.html)
    message(FATAL_ERROR "VELQUOR_WEB_DIST=${VELQUOR_WEB_DIST} holds no built page: build the folder it belongs to first")
  endif()
elseif(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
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
