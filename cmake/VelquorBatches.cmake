# Test files compile in batches: one translation unit includes a few files of the same folder
# and test program, so GoogleTest, the JSON library and the fixtures are parsed and their
# templates compiled once per batch instead of once per file (the tests were over half of the
# build's compile work). Names private to a file (its anonymous namespace) must therefore
# differ between the files of one folder.
#
# A batch names its files by their path under the source root, so its text, and with it the
# compiler cache's key, is the same in every checkout.
#
# -DVELQUOR_BATCH=1 compiles each test file alone (an entry per file in compile_commands.json,
# for editors).
set(VELQUOR_BATCH 5 CACHE STRING "Test files of one folder compiled together in one translation unit")

# velquor_batches(<out> <name> <file>...): <out> gets the batch files standing for the C++
# files, and the other files (C, assembly) as they are.
function(velquor_batches out name)
  set(result)
  set(folders)
  foreach(file IN LISTS ARGN)
    if(NOT file MATCHES "\\.cpp$" OR VELQUOR_BATCH LESS_EQUAL 1)
      list(APPEND result ${file})
      continue()
    endif()
    get_filename_component(folder ${file} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(files_${key})
    endif()
    list(APPEND files_${key} ${file})
  endforeach()
  foreach(key IN LISTS folders)
    set(files ${files_${key}})
    list(SORT files)
    list(LENGTH files count)
    list(GET files 0 first_file)
    get_filename_component(folder ${first_file} DIRECTORY)
    file(RELATIVE_PATH folder_name ${CMAKE_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder_name}" folder_name)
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
      set(path ${CMAKE_CURRENT_BINARY_DIR}/batches/${name}/${folder_name}_${first}.cpp)
      file(CONFIGURE OUTPUT ${path} CONTENT "${text}")
      list(APPEND result ${path})
    endwhile()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
