# The page's direction check (tools/format/page-layers) over the small page of
# tests/fixtures/page_layers: it must report exactly the imports against the direction
# there (a type-only import and a dynamic import among them), and nothing else (imports
# down, sideways between features or between shell/ and kit/ are fine).
#
#   cmake -DSOURCE_DIR=<project root> -P page_layer_check_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/expected_reports.cmake)
set(expected
  "bottom-imports-above: src/shell/bridge.ts → src/conversation/rows.ts"
  "bottom-imports-above: src/kit/theme.ts → src/app/App.tsx"
  "feature-imports-root: src/settings/title.ts → src/app/App.tsx")

execute_process(
  COMMAND bash ${SOURCE_DIR}/tools/format/page-layers ${SOURCE_DIR}/tests/fixtures/page_layers
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(status EQUAL 0)
  message(FATAL_ERROR "the page's direction check passed a page with imports against it:\n${report}")
endif()

string(REGEX MATCHALL "error [^\n]*" found "${report}")
list(TRANSFORM found REPLACE "^error " "")
velquor_expect_reports("page direction check" "${report}" "${found}" ${expected})
