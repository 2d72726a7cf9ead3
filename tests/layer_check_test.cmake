# The layer check (cmake/VelquorLayerCheck.cmake) over the small tree of
# tests/fixtures/layers: it must report exactly the includes against the layers there, and
# nothing else (downward includes, the platform's own GTK, the one file allowed plain GLib
# and headers that do not exist are fine).
#
#   cmake -DSOURCE_DIR=<project root> -P layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/expected_reports.cmake)
set(expected
  "src/invocation.hpp (base) includes src/router.hpp (commands)"
  "src/platform/window.cpp (platform) includes src/commands/run.hpp (commands)"
  "src/plugins/dialog.cpp (plugins) includes <gtk/gtk.h>"
  "src/plugins/dialog.cpp (plugins) includes <glib-object.h>"
  "src/runtime/pool.cpp (base) includes <glib.h>"
  "src/utils/text.hpp (base) includes src/platform/window.hpp (platform)")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE_DIR}/tests/fixtures/layers -P ${SOURCE_DIR}/cmake/VelquorLayerCheck.cmake
  RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with includes against the layers")
endif()

string(REGEX MATCHALL "src/[^\n]* includes [^:\n]*:" found "${report}")
list(TRANSFORM found REPLACE ":$" "")
velquor_expect_reports("layer check" "${report}" "${found}" ${expected})
