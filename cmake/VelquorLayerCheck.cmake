# The layer check: fails when a file includes a header of a layer above its own, or when a
# file outside the platform layer includes a header of the desktop stack (GTK, WebKit, GIO,
# GLib). Everything is included from one source root, so include directories alone cannot
# hide a higher layer; the build runs this check before it compiles (and the tests run it).
#
#   cmake -DROOT=<source root> [-DSTAMP=<file written when the check passes>] -P VelquorLayerCheck.cmake
#
# Quoted includes are looked up beside the including file, then in ROOT/src and ROOT, as the
# compiler does; includes of files that do not exist there are left to the compiler.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/VelquorLayerMap.cmake)

if(NOT ROOT)
  message(FATAL_ERROR "the layer check needs -DROOT=<source root>")
endif()

set(index 0)
foreach(layer IN LISTS VELQUOR_LAYERS)
  set(rank_${layer} ${index})
  math(EXPR index "${index} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/src/*.h ${ROOT}/src/*.c
  ${ROOT}/context/*.cpp ${ROOT}/context/*.hpp)
list(SORT files)

set(faults "")
foreach(file IN LISTS files)
  velquor_layer_of(${file} layer)
  if(NOT layer)
    continue()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      if(header MATCHES "${VELQUOR_PLATFORM_HEADERS}" AND NOT layer STREQUAL "platform"
         AND NOT file IN_LIST VELQUOR_PLATFORM_HEADER_USERS)
        list(APPEND faults "${file} (${layer}) includes <${header}>: the desktop stack belongs to src/platform")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    set(found "")
    foreach(base IN ITEMS ${dir} src .)
      if(EXISTS ${ROOT}/${base}/${header})
        cmake_path(SET found NORMALIZE "${base}/${header}")
        break()
      endif()
    endforeach()
    if(NOT found)
      continue()
    endif()
    velquor_layer_of(${found} target)
    if(target AND rank_${target} GREATER rank_${layer} AND NOT "${file}|${found}" IN_LIST VELQUOR_LAYER_EXCEPTIONS)
      list(APPEND faults "${file} (${layer}) includes ${found} (${target}): a layer includes only its own and lower layers")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layer check: ${count} include(s) against the layers (cmake/VelquorLayerMap.cmake):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
