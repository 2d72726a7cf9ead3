# C++ files compile in batches: one translation unit includes a few files of the same folder
# and target, so the heavy headers (GTK and WebKit, GoogleTest, the JSON library, fmt, the
# test fixtures) are parsed and their templates compiled once per batch instead of once per
# file. Names private to a file (its anonymous namespace) must therefore differ between the
# files of one folder.
#
# A batch names its files by their path under the source root, so its text, and with it the
# compiler cache's key, is the same in every checkout.
#
# -DVELQUOR_BATCH=1 compiles each file alone (an entry per file in compile_commands.json, for
# editors).
set(VELQUOR_BATCH 5 CACHE STRING "C++ files of one folder compiled together in one translation unit")

# velquor_batches(<out> <name> <file>...): <out> gets the batch files standing for the C++
# files, and the other files (C, assembly, files that compile alone) as they are.
function(velquor_batches out name)
  set(result)
  set(keys)
  foreach(file IN LISTS ARGN)
    # A file with build settings of its own (cmake/VelquorAssets.cmake) compiles alone, as does
    # one marked VELQUOR_COMPILE_ALONE: its object must not bring its neighbours' code (and
    # what that code needs) into each executable that links it.
    get_source_file_property(definitions ${file} COMPILE_DEFINITIONS)
    get_source_file_property(alone ${file} VELQUOR_COMPILE_ALONE)
    if(NOT file MATCHES "\\.cpp$" OR definitions OR alone OR VELQUOR_BATCH LESS_EQUAL 1)
      list(APPEND result ${file})
      continue()
    endif()
    get_filename_component(folder ${file} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(files_${key})
    endif()
    list(APPEND files_${key} ${file})
  endforeach()
  foreach(key IN LISTS keys)
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    set(first 0)
    while(first LESS count)
      list(SUBLIST files ${first} ${VELQUOR_BATCH} batch)
      math(EXPR first "${first} + ${VELQUOR_BATCH}")
      list(LENGTH batch size)
      if(size EQUAL 1)
        list(APPEND result ${batch})
        continue()
      endif()
      set(text "")
      foreach(file IN LISTS batch)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
        string(APPEND text "#include \"${relative}\"\n")
      endforeach()
      set(path ${CMAKE_CURRENT_BINARY_DIR}/batches/${name}/${key}_${first}.cpp)
      file(CONFIGURE OUTPUT ${path} CONTENT "${text}")
      list(APPEND result ${path})
    endwhile()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
