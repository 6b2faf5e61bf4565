# Shared helpers for the project's targets.

# Warnings for our own code. Third-party headers come in as SYSTEM includes.
function(drum_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# A test file spends about half its compile on the headers it shares with the
# rest of its program (GoogleTest, the standard library, the layers under
# test), and a library's file on those of its library. With DRUM_UNITY (on for
# CI, off for a developer's tree, where one edited file should compile alone)
# a test program or library compiles its files in batches of
# DRUM_UNITY_BATCH, one compile a batch, so those headers are read once a
# batch. A file that cannot share a batch (a name it defines clashes with
# another file's, or a header it includes defines macros that break the next
# file's) sets SKIP_UNITY_BUILD_INCLUSION and compiles alone.
option(DRUM_UNITY "Compile the test programs' and libraries' files in batches" OFF)
set(DRUM_UNITY_BATCH 8 CACHE STRING "Files a batch when DRUM_UNITY is on")
function(drum_unity target)
  if(DRUM_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DRUM_UNITY_BATCH})
  endif()
endfunction()

# drum_library(NAME SOURCES... [DEPS libs...])
# A static library whose headers are included as "folder/file.h" from the repository root.
function(drum_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  drum_warnings(${name})
  drum_unity(${name})
endfunction()

# The labels whose GoogleTest programs this tree leaves out of its build and
# its tests (scripts/build's DRUM_SANITIZED_ONLY, set by scripts/test on CI):
# they build and run in the sanitized tree (build-asan/), whole and shuffled,
# so that CI neither compiles nor runs them twice. Their targets stay defined
# (not built by default) for whoever builds one by name.
set(DRUM_SANITIZED_ONLY "" CACHE STRING "Test labels whose GoogleTest programs only the sanitized tree builds and runs")

# drum_test(NAME SOURCES... [DEPS libs...] [LABELS ...])
# One GoogleTest executable with the shared test helpers (tests/support) and
# their main, which starts every case from fresh program-wide state; every
# TEST becomes a CTest case.
function(drum_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  drum_unity(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support GTest::gtest GTest::gmock test_support_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  drum_warnings(${name})
  foreach(label IN LISTS ARG_LABELS)
    if(label IN_LIST DRUM_SANITIZED_ONLY)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
  endforeach()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "DRUM_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# drum_area_tests(AREA DEPS libs... [LABEL label] [RESOURCES object-library] [FIXTURES files...]
#                 [APART files...] [QT_VIEW files...] [LEAK_CHECKED files...] [OWN files...])
# The test program AREA_tests of every *_test.cpp of the current folder, with
# the folder's fixture_*.cpp (FIXTURES names them instead), linked with DEPS
# and with the objects of RESOURCES (the dialog scripts the pages run); every
# TEST is a CTest case labelled AREA (or LABEL). One program an area links once and
# starts once for discovery, where a program per file linked every library
# again. Test files that cannot share it get programs of their own, with the
# same fixtures and links:
#   APART         one program AREA_FILE each (a file that stands in for a C
#                 library function, or one long enough to keep apart from the
#                 rest when each program runs whole);
#   QT_VIEW       one program AREA_qt_tests: files that need Qt's widget
#                 application, which must be made before the plain one that
#                 the window layer's text measures make (one a process);
#   LEAK_CHECKED  one program AREA_leak_tests (AREA_qt_leak_tests for those
#                 also in QT_VIEW), whose cases get the label leaks too
#                 (drum_leak_checked);
#   OWN           none: the caller makes their programs (other links).
# Sets AREA_test_programs in the caller to every program made, for the
# definitions and dependencies the caller adds.
function(drum_area_tests area)
  cmake_parse_arguments(ARG "" "LABEL;RESOURCES" "DEPS;FIXTURES;APART;QT_VIEW;LEAK_CHECKED;OWN" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${area})
  endif()
  if(DEFINED ARG_FIXTURES)
    list(TRANSFORM ARG_FIXTURES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(fixtures ${ARG_FIXTURES})
  else()
    file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixture_*.cpp)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(TRANSFORM ARG_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM ARG_LEAK_CHECKED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM ARG_OWN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM ARG_QT_VIEW PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(programs)
  set(groups)
  foreach(apart IN LISTS ARG_APART)
    if(NOT apart IN_LIST tests)
      message(FATAL_ERROR "drum_area_tests(${area}): ${apart} is not a test file of this folder")
    endif()
    get_filename_component(test_name ${apart} NAME_WE)
    list(APPEND groups "${area}_${test_name}=${apart}")
  endforeach()
  foreach(listed IN LISTS ARG_LEAK_CHECKED ARG_OWN ARG_QT_VIEW)
    if(NOT listed IN_LIST tests)
      message(FATAL_ERROR "drum_area_tests(${area}): ${listed} is not a test file of this folder")
    endif()
  endforeach()
  list(REMOVE_ITEM tests ${ARG_APART} ${ARG_LEAK_CHECKED} ${ARG_OWN} ${ARG_QT_VIEW})
  set(leak_programs)
  foreach(kind IN ITEMS leak qt_leak qt)
    set(files)
    foreach(file IN LISTS ARG_LEAK_CHECKED ARG_QT_VIEW)
      set(leak FALSE)
      set(qt FALSE)
      if(file IN_LIST ARG_LEAK_CHECKED)
        set(leak TRUE)
      endif()
      if(file IN_LIST ARG_QT_VIEW)
        set(qt TRUE)
      endif()
      if((kind STREQUAL "leak" AND leak AND NOT qt) OR (kind STREQUAL "qt_leak" AND leak AND qt)
         OR (kind STREQUAL "qt" AND qt AND NOT leak))
        list(APPEND files ${file})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    if(files)
      string(REPLACE ";" "," file_list "${files}")
      list(APPEND groups "${area}_${kind}_tests=${file_list}")
      if(NOT kind STREQUAL "qt")
        list(APPEND leak_programs ${area}_${kind}_tests)
      endif()
    endif()
  endforeach()
  if(tests)
    string(REPLACE ";" "," test_list "${tests}")
    list(APPEND groups "${area}_tests=${test_list}")
  endif()
  foreach(group IN LISTS groups)
    string(REGEX REPLACE "=.*" "" program "${group}")
    string(REGEX REPLACE "^[^=]*=" "" sources "${group}")
    string(REPLACE "," ";" sources "${sources}")
    drum_test(${program}
      SOURCES ${sources} ${fixtures}
      DEPS ${ARG_DEPS}
      LABELS ${ARG_LABEL})
    if(ARG_RESOURCES)
      target_link_libraries(${program} PRIVATE $<TARGET_OBJECTS:${ARG_RESOURCES}>)
    endif()
    list(APPEND programs ${program})
  endforeach()
  if(leak_programs)
    drum_leak_checked(${ARG_LABEL} ${leak_programs})
  endif()
  set(${area}_test_programs ${programs} PARENT_SCOPE)
endfunction()

# drum_leak_checked(AREA PROGRAMS...)
# The tests of these programs of the current folder (already defined) get the
# label leaks beside AREA (cmake/leak_labels.cmake, read by ctest): they open
# what once leaked, and scripts/test runs them under the leak detector.
function(drum_leak_checked area)
  set(setup ${CMAKE_CURRENT_BINARY_DIR}/leak_labels_setup.cmake)
  file(WRITE ${setup}
    "set(DRUM_LEAK_FOLDER [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(DRUM_LEAK_AREA ${area})\n"
    "set(DRUM_LEAK_PROGRAMS \"${ARGN}\")\n"
    "include([==[${PROJECT_SOURCE_DIR}/cmake/leak_labels.cmake]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${setup})
endfunction()

# drum_fuzzer(NAME SOURCES... [DEPS libs...])
# A libFuzzer target (clang with -DDRUM_BUILD_FUZZERS=ON); scripts/fuzz runs each briefly.
function(drum_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # A finding of either sanitizer ends the run with an error: a report that
  # only prints would let the run pass.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_property(GLOBAL APPEND PROPERTY DRUM_FUZZERS ${name})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# drum_add_subfolders([SKIP names...] [DATA names...])
# Adds every subfolder of the current source folder to the build, in name
# order. A folder joins once it exists; one without a CMakeLists.txt stops the
# configuration (a misspelt or half-made folder must not drop out silently).
# SKIP: folders the caller adds itself (or never). DATA: folders that hold
# files only.
function(drum_add_subfolders)
  cmake_parse_arguments(ARG "" "" "SKIP;DATA" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    get_filename_component(name ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR name IN_LIST ARG_SKIP OR name IN_LIST ARG_DATA)
      continue()
    endif()
    if(NOT EXISTS ${entry}/CMakeLists.txt)
      message(FATAL_ERROR "${entry} has no CMakeLists.txt: give it one, or list it as a data folder")
    endif()
    add_subdirectory(${name})
  endforeach()
endfunction()

# drum_check_listed(PARENT folder LISTED folders...)
# Stops the configuration when a subfolder of PARENT has a CMakeLists.txt but
# is missing from LISTED, the ordered list the caller adds by hand.
function(drum_check_listed)
  cmake_parse_arguments(ARG "" "PARENT" "LISTED" ${ARGN})
  set(base ${PROJECT_SOURCE_DIR})
  if(NOT ARG_PARENT STREQUAL ".")
    set(base ${PROJECT_SOURCE_DIR}/${ARG_PARENT})
  endif()
  file(GLOB entries LIST_DIRECTORIES true ${base}/*)
  foreach(entry IN LISTS entries)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${entry})
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt AND NOT relative IN_LIST ARG_LISTED)
      message(FATAL_ERROR "${relative} has a CMakeLists.txt but is not in the folder list of ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()

# drum_boot_code(OUT_VAR SYMBOL ASM HEADER [INCLUDES dirs...])
# Assembles boot code with nasm at build time and embeds its bytes as
# `extern const uint8_t SYMBOL[]`, declared (with its size) in HEADER, which
# the generated source includes. Appends the generated source to OUT_VAR.
function(drum_boot_code out_var symbol asm header)
  cmake_parse_arguments(ARG "" "" "INCLUDES" ${ARGN})
  find_program(NASM_PROGRAM nasm REQUIRED)
  get_filename_component(asm_name ${asm} NAME_WE)
  get_filename_component(asm_dir ${asm} DIRECTORY)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/boot/${asm_name}.bin)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/boot/${asm_name}.cpp)
  set(include_flags -I${asm_dir}/)
  set(includes)
  foreach(dir IN LISTS ARG_INCLUDES asm_dir)
    list(APPEND include_flags -I${dir}/)
    file(GLOB found ${dir}/*.inc)
    list(APPEND includes ${found})
  endforeach()
  list(REMOVE_DUPLICATES include_flags)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/boot
    COMMAND ${NASM_PROGRAM} -f bin ${include_flags} ${asm} -o ${bin}
    DEPENDS ${asm} ${includes}
    COMMENT "Assembling ${asm_name}")
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${cpp} -DNAME=${symbol} -DHEADER=${header}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_binary.cmake
    DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/embed_binary.cmake)
  set(${out_var} ${${out_var}} ${cpp} PARENT_SCOPE)
endfunction()
