# The include directions of docs/ARCHITECTURE.md, checked on the include
# lines of every C++ source of the library and the programs:
#   cmake -DROOT=<checkout> -P tests/layers.cmake     a problem a line, status 1 if any
#   cmake -DSELFTEST=<scratch dir> -P tests/layers.cmake
#                                                     the check itself, on small trees made there
#
# Layers, lowest first. A file may include the headers of its own folder and
# of the folders of lower layers; two folders of one layer include neither
# the other. A folder of the library that is not in this table is a problem
# until it is given its place (here and in docs/ARCHITECTURE.md).
cmake_minimum_required(VERSION 3.20)
set(LAYER_platform 0)
set(LAYER_decompress 0)
set(LAYER_SRC 1)
set(LAYER_catalogue 2)
set(LAYER_exactindex 3)
set(LAYER_check 4)
set(LAYER_query 5)
set(LAYER_cli 6)
set(LAYER_tools 7)
# The programs' mains: SRC/main.cpp is the interactive program's, on the
# layer of tools/. tests/, fuzz/ and bench/ stand outside the layers.
set(PROGRAM_FILES SRC/main.cpp)
set(OUTSIDE tests fuzz bench man examples docs)

# The folder (layer name) of a file given by its path from the root.
function(layer_of path out)
  if(path IN_LIST PROGRAM_FILES)
    set(${out} tools PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "^[^/]+" top "${path}")
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# Appends to ${out} one line per include of a file of ${root} that runs
# upward or sideways, cannot be placed, or comes from a folder of no layer.
function(check_layers root out)
  set(problems "")
  file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*.cpp" "${root}/*.h")
  foreach(f ${files})
    string(REGEX MATCH "^[^/]+" top "${f}")
    # (a build tree inside the checkout, whatever its name, holds CMake's own sources)
    if(top IN_LIST OUTSIDE OR top MATCHES "^build" OR NOT f MATCHES "/" OR EXISTS "${root}/${top}/CMakeCache.txt")
      continue()
    endif()
    layer_of("${f}" from)
    if(NOT DEFINED LAYER_${from})
      list(APPEND problems "${f}: the folder ${from}/ has no layer (tests/layers.cmake, docs/ARCHITECTURE.md)")
      continue()
    endif()
    get_filename_component(dir "${f}" DIRECTORY)
    file(STRINGS "${root}/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      # As the compiler looks: beside the file, then the root, then SRC/.
      set(target "")
      foreach(candidate "${dir}/${inc}" "${inc}" "SRC/${inc}")
        get_filename_component(abs "${root}/${candidate}" ABSOLUTE)
        if(EXISTS "${abs}" AND NOT IS_DIRECTORY "${abs}")
          file(RELATIVE_PATH target "${root}" "${abs}")
          break()
        endif()
      endforeach()
      if(target STREQUAL "")
        list(APPEND problems "${f}: #include \"${inc}\" is found neither beside it, from the root, nor in SRC/")
        continue()
      endif()
      layer_of("${target}" to)
      if(to STREQUAL from)
        continue()
      endif()
      if(NOT DEFINED LAYER_${to})
        list(APPEND problems "${f}: includes ${target}, of a folder of no layer")
      elseif(LAYER_${to} GREATER LAYER_${from})
        list(APPEND problems "${f}: includes ${target}: ${from}/ (layer ${LAYER_${from}}) must not include ${to}/ (layer ${LAYER_${to}})")
      elseif(LAYER_${to} EQUAL LAYER_${from})
        list(APPEND problems "${f}: includes ${target}: ${from}/ and ${to}/ are of one layer and include neither the other")
      endif()
    endforeach()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

if(DEFINED SELFTEST)
  # Each case: a name, the number of problems the check must find, and the
  # files of its tree as PATH=INCLUDED[,INCLUDED] (an empty header otherwise).
  set(cases
    "down|0|SRC/ops.h= catalogue/catalogue.h=ops.h catalogue/read.cpp=catalogue.h,platform/platform.h platform/platform.h= tools/a.cpp=catalogue/catalogue.h,ops.h"
    "SRC up to catalogue|1|SRC/ops.h= SRC/insert.cpp=ops.h,catalogue/catalogue.h catalogue/catalogue.h="
    "platform up to SRC|1|SRC/ops.h= platform/lock.cpp=ops.h"
    "one layer sideways|1|platform/platform.h= decompress/d.cpp=platform/platform.h"
    "main is a program|0|SRC/main.cpp=cli/cli.h cli/cli.h="
    "query up to cli|1|query/q.cpp=cli/cli.h cli/cli.h="
    "a folder of no layer|1|gadgets/g.cpp="
    "a build tree is no folder|0|out/CMakeCache.txt= out/CMakeFiles/id.cpp=gadget.h"
    "a bare name of a folder's header|1|SRC/insert.cpp=catalogue.h catalogue/catalogue.h=")
  set(failed 0)
  foreach(c ${cases})
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 want)
    list(GET parts 2 tree)
    string(MAKE_C_IDENTIFIER "${name}" id)
    set(root "${SELFTEST}/${id}")
    file(REMOVE_RECURSE "${root}")
    string(REPLACE " " ";" entries "${tree}")
    foreach(e ${entries})
      string(REGEX REPLACE "=.*" "" path "${e}")
      string(REGEX REPLACE "^[^=]*=" "" incs "${e}")
      set(text "")
      if(NOT incs STREQUAL "")
        string(REPLACE "," ";" incs "${incs}")
        foreach(i ${incs})
          string(APPEND text "#include \"${i}\"\n")
        endforeach()
      endif()
      file(WRITE "${root}/${path}" "${text}")
    endforeach()
    check_layers("${root}" found)
    list(LENGTH found got)
    if(NOT got EQUAL want)
      message("layers self-test \"${name}\": ${got} problems, expected ${want}: ${found}")
      set(failed 1)
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "the layer check misjudged a tree")
  endif()
  message("layers self-test: every tree judged as expected")
  return()
endif()

# A relative ROOT (the documented "-DROOT=.") is taken from the current
# directory: the glob above matches nothing under a relative root, and a
# check that reads no file would pass any tree.
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
file(GLOB_RECURSE sources "${ROOT}/SRC/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "layers: no source under ${ROOT}/SRC: not a checkout")
endif()
check_layers("${ROOT}" found)
if(found)
  foreach(p ${found})
    message("${p}")
  endforeach()
  list(LENGTH found n)
  message(FATAL_ERROR "${n} include(s) against the layers of docs/ARCHITECTURE.md")
endif()
message("layers: every include runs to its own folder or a lower layer")
