# Unity builds: a target's sources are compiled in batches, one translation unit each, so that the
# headers they share (the standard library, json, fmt, gtest, the family form) are read and their
# templates compiled once per batch instead of once per file: a whole build takes about half the
# CPU time it takes file by file.
#
# A batch is a folder: a file goes into the batch of its own folder, and a folder with fewer than
# TALVO_UNITY_MIN_BATCH files (its own, and those its subfolders hand up) hands them up to the
# batch of its parent, up to the folder that holds all of the target's sources; a batch of one
# or two files would read the shared headers for little. A batch larger than
# TALVO_UNITY_MAX_BATCH is cut into as many equal parts as it needs, in the order of the files'
# names, so that no single step holds up the build. A new file therefore changes the batches of
# its own folder only (and, when it makes a small folder large enough to stand alone, its
# parent's), never those of other folders: adding a family recompiles its group's batches, not
# every batch after it in file order.
#
# The files of a batch share one scope, so names in one file's anonymous namespace must not
# repeat another's in the same namespace (the build fails at once if they do). A file that must
# stay alone is marked SKIP_UNITY_BUILD_INCLUSION; it is compiled by itself.
set(TALVO_UNITY_MIN_BATCH 3)
set(TALVO_UNITY_MAX_BATCH 10)

function(talvo_unity target)
  if(TALVO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # The batches are chosen once every source and its properties are known (at the end of the
    # directory), so that files marked after this call stay alone. (A deferred call reads its
    # arguments when it runs, so the target's name is written into it now.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL talvo_unity_batches [[${target}]])")
  endif()
endfunction()

# The folder of a path, relative to the source tree ("." for the tree itself).
function(talvo_unity_folder out path)
  get_filename_component(dir ${path} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

function(talvo_unity_parent out dir)
  if(dir MATCHES "/")
    string(REGEX REPLACE "/[^/]*$" "" parent "${dir}")
  else()
    set(parent .)
  endif()
  set(${out} "${parent}" PARENT_SCOPE)
endfunction()

function(talvo_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  set(files)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    get_source_file_property(alone ${path} SKIP_UNITY_BUILD_INCLUSION)
    if(path MATCHES "\\.cpp$" AND NOT alone)
      list(APPEND files ${path})
    endif()
  endforeach()
  if(NOT files)
    return()
  endif()
  list(SORT files)

  # The folder that holds every source of the target.
  list(GET files 0 first)
  talvo_unity_folder(top ${first})
  foreach(path ${files})
    talvo_unity_folder(dir ${path})
    while(NOT top STREQUAL ".")
      string(FIND "${dir}/" "${top}/" at)
      if(at EQUAL 0)
        break()
      endif()
      talvo_unity_parent(top "${top}")
    endwhile()
  endforeach()

  # Each folder from the files' own up to the top one (by depth, as "<depth>|<folder>"), with
  # the number of files it holds itself (own_<folder>; a folder it hands them up to: up_<folder>).
  set(folders)
  foreach(path ${files})
    talvo_unity_folder(dir ${path})
    if(NOT DEFINED own_${dir})
      set(own_${dir} 0)
    endif()
    math(EXPR own_${dir} "${own_${dir}} + 1")
    while(TRUE)
      string(REGEX MATCHALL "/" slashes "${dir}")
      list(LENGTH slashes depth)
      if(NOT dir STREQUAL ".")
        math(EXPR depth "${depth} + 1")
      endif()
      list(APPEND folders "${depth}|${dir}")
      if(dir STREQUAL top)
        break()
      endif()
      talvo_unity_parent(dir "${dir}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  # Deepest first, so that a folder has received what its subfolders hand up before it decides.
  list(SORT folders COMPARE NATURAL ORDER DESCENDING)
  foreach(entry ${folders})
    string(REGEX REPLACE "^[0-9]+\\|" "" dir "${entry}")
    if(NOT DEFINED own_${dir})
      set(own_${dir} 0)
    endif()
    if(NOT dir STREQUAL top AND own_${dir} LESS TALVO_UNITY_MIN_BATCH)
      talvo_unity_parent(parent "${dir}")
      if(NOT DEFINED own_${parent})
        set(own_${parent} 0)
      endif()
      math(EXPR own_${parent} "${own_${parent}} + ${own_${dir}}")
      set(up_${dir} "${parent}")
    endif()
  endforeach()

  # Each file to the batch of the folder it ends up in; a large batch cut into equal parts, in the
  # order of the files' names.
  set(batches)
  foreach(path ${files})
    talvo_unity_folder(dir ${path})
    while(DEFINED up_${dir})
      set(dir "${up_${dir}}")
    endwhile()
    list(APPEND batches "${dir}")
    list(APPEND in_${dir} ${path})
  endforeach()
  list(REMOVE_DUPLICATES batches)
  foreach(dir ${batches})
    if(dir STREQUAL ".")
      set(name top)
    else()
      string(MAKE_C_IDENTIFIER "${dir}" name)
    endif()
    list(LENGTH in_${dir} count)
    math(EXPR parts "(${count} + ${TALVO_UNITY_MAX_BATCH} - 1) / ${TALVO_UNITY_MAX_BATCH}")
    set(index 0)
    foreach(path ${in_${dir}})
      if(parts GREATER 1)
        math(EXPR part "${index} * ${parts} / ${count}")
        set(batch "${name}_${part}")
      else()
        set(batch "${name}")
      endif()
      set_source_files_properties(${path} PROPERTIES UNITY_GROUP ${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
endfunction()
