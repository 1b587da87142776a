# Builds the README's embedding example as a game would, and runs it on a real module:
#   1. against an install into WORK_DIR/prefix, through find_package, and through pkg-config;
#   2. against the source tree, through add_subdirectory, which builds and installs nothing of ours
#      but the library that the game links.
# No way in gives the game Lua's include folder: our headers do not include Lua.
# Then loads the installed dialog_core.so into the stock lua5.4, from the place that it searches
# for C modules under INSTALL_PREFIX, moved to the test's prefix.
#
# cmake -DSOURCE_DIR= -DBUILD_DIR= -DWORK_DIR= -DGENERATOR= -DCXX_COMPILER= -DC_COMPILER=
#       -DBUILD_TYPE= -DINSTALL_PREFIX= -DLIBDIR= -DLUA_CMODDIR= -DLUA= -DPKG_CONFIG=
#       -DLUA_INCLUDE_DIRS= -P run.cmake
# (LIBDIR and LUA_CMODDIR as the install places them, under the prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The example's run ends with the continuation of 01101c's start_battle.
function(expect_played program scripts)
  run(${program} ${scripts})
  if(NOT out MATCHES "-> the battle starts\n$" OR NOT out MATCHES ": ")
    message(FATAL_ERROR "${program} did not play 01101c's start_battle:\n${out}")
  endif()
endfunction()

# `flags`, what `source` gives the game's compiler, name none of Lua's include folders.
function(expect_no_lua_dir source flags)
  foreach(dir ${LUA_INCLUDE_DIRS})
    string(FIND "${flags}" "${dir}" at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "${source} gives the game Lua's ${dir}: ${flags}")
    endif()
  endforeach()
endfunction()

# The game's own source compiles in `build` with none of Lua's include folders.
function(expect_no_lua_includes build)
  file(READ ${build}/compile_commands.json commands)
  string(JSON last LENGTH "${commands}")
  math(EXPR last "${last} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file STREQUAL "${main}")
      string(JSON command GET "${commands}" ${i} command)
      expect_no_lua_dir(${build} "${command}")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${build}: no compile command for ${main}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The first C++ block under the README's Embedding.
file(READ ${SOURCE_DIR}/README.md readme)
foreach(mark "## Embedding" "```cpp\n")
  string(FIND "${readme}" "${mark}" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.md: no C++ example under Embedding")
  endif()
  string(LENGTH "${mark}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${readme}" ${at} -1 readme)
endforeach()
string(FIND "${readme}" "\n```\n" end)
string(SUBSTRING "${readme}" 0 ${end} example)
set(main ${WORK_DIR}/main.cpp)
file(WRITE ${main} "${example}\n")

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCONSUMER_MAIN=${main} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)

run(${configure} -B ${WORK_DIR}/found -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/found)
expect_played(${WORK_DIR}/found/consumer ${prefix}/share/kataribe/scripts)
expect_no_lua_includes(${WORK_DIR}/found)

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags kataribe)
expect_no_lua_dir("pkg-config --cflags kataribe" "${out}")
run(${PKG_CONFIG} --cflags --libs kataribe)
separate_arguments(flags UNIX_COMMAND "${out}")
run(${CXX_COMPILER} -std=c++17 ${main} -o ${WORK_DIR}/pkg_config_consumer ${flags})
expect_played(${WORK_DIR}/pkg_config_consumer ${prefix}/share/kataribe/scripts)

run(${configure} -B ${WORK_DIR}/added -DKATARIBE_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/added --parallel)
expect_played(${WORK_DIR}/added/consumer ${SOURCE_DIR}/scripts)
expect_no_lua_includes(${WORK_DIR}/added)
# Each target that builds anything has its folder of rules, TARGET.dir: the library's is the one.
file(GLOB_RECURSE built LIST_DIRECTORIES true ${WORK_DIR}/added/kataribe/*)
list(FILTER built INCLUDE REGEX "/CMakeFiles/[^/]+\\.dir$")
list(REMOVE_ITEM built ${WORK_DIR}/added/kataribe/src/CMakeFiles/kataribe.dir)
if(built)
  message(FATAL_ERROR "add_subdirectory builds more than the library: ${built}")
endif()
run(${CMAKE_COMMAND} --install ${WORK_DIR}/added --prefix ${WORK_DIR}/added-prefix)
file(GLOB_RECURSE installed ${WORK_DIR}/added-prefix/*)
if(installed)
  message(FATAL_ERROR "add_subdirectory installed files of ours: ${installed}")
endif()

# A prefix that lua5.4 does not search (neither /usr/local nor /usr) is reached directly.
run(${LUA} -e "io.write(package.cpath)")
string(FIND "${out}" "${INSTALL_PREFIX}/${LUA_CMODDIR}/?.so" searched)
if(searched LESS 0)
  set(cpath "${prefix}/${LUA_CMODDIR}/?.so")
else()
  string(REPLACE "${INSTALL_PREFIX}/" "${prefix}/" cpath "${out}")
endif()
set(ENV{LUA_CPATH_5_4} "${cpath}")
run(${LUA} -e "require 'dialog_core' assert(type(docoroutine) == 'function' and type(say) == 'function')")
