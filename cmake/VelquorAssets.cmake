# Data compiled into the executables:
#   velquor_page_assets  the built page (${VELQUOR_WEB_DIST}) as the embedded asset table
#   velquor_test_assets  the small page of tests/fixtures/dist, for the test executables
#   the window icon's raw pixels and the deployment file, incbin'd into context/ sources.
#
# Each asset table library defines velquor::assets::embedded_asset_table(); an executable
# links exactly one of them. velquor_core only declares it.
#
# The generator (tools/assetgen) runs at build time, after the page is built, and walks the
# folder then; its dependency file names every file and folder it read, so adding,
# removing or changing a file runs it again.

function(velquor_add_asset_table target prefix dist_dir)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  set(table ${out}/${prefix}_table.cpp)
  add_custom_command(
    OUTPUT ${table} ${out}/${prefix}_accessor.cpp ${out}/${prefix}_blob.S ${out}/${prefix}.bin
    COMMAND velquor_assetgen --dist ${dist_dir} --out ${out} --prefix ${prefix} --seed 1
            --depfile ${out}/${prefix}.d
    DEPENDS velquor_assetgen ${ARG_DEPENDS}
    DEPFILE ${out}/${prefix}.d
    COMMENT "Embedding ${dist_dir}"
    VERBATIM)
  set_source_files_properties(${out}/${prefix}_blob.S PROPERTIES OBJECT_DEPENDS ${out}/${prefix}.bin)
  add_library(${target} STATIC ${table} ${out}/${prefix}_accessor.cpp ${out}/${prefix}_blob.S)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

velquor_add_asset_table(velquor_page_assets velquor_page ${VELQUOR_WEB_DIST}
  DEPENDS velquor_web ${VELQUOR_WEB_DIST}/index.html)
velquor_add_asset_table(velquor_test_assets velquor_test ${CMAKE_SOURCE_DIR}/tests/fixtures/dist)
set_target_properties(velquor_test_assets PROPERTIES EXCLUDE_FROM_ALL TRUE)

# The window icon: the logo artwork turned into 256 x 256 RGBA pixels at build time.
set(VELQUOR_ICON_RGBA ${CMAKE_BINARY_DIR}/generated/context/default_window_icon.rgba)
add_custom_command(
  OUTPUT ${VELQUOR_ICON_RGBA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/context
  COMMAND velquor_png2rgba ${CMAKE_SOURCE_DIR}/context/icons/logo.png ${VELQUOR_ICON_RGBA} 256 256
  DEPENDS velquor_png2rgba ${CMAKE_SOURCE_DIR}/context/icons/logo.png
  COMMENT "Converting the window icon"
  VERBATIM)
# Sources of velquor_core (picked up by its glob) that incbin generated or data files.
set_source_files_properties(${CMAKE_SOURCE_DIR}/context/default_window_icon.cpp PROPERTIES
  OBJECT_DEPENDS ${VELQUOR_ICON_RGBA}
  COMPILE_DEFINITIONS "VELQUOR_ICON_RGBA_FILE=\"${VELQUOR_ICON_RGBA}\"")
set_source_files_properties(${CMAKE_SOURCE_DIR}/context/deployment_defaults.cpp PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/context/deployment.json
  COMPILE_DEFINITIONS "VELQUOR_DEPLOYMENT_FILE=\"${CMAKE_SOURCE_DIR}/context/deployment.json\"")
