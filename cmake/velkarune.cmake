# velkarune_module(<name> [EXCLUDE <files>...] [DEPS <targets>...])
# A static library vk_<name> from every .cpp of the calling folder but the excluded ones (built by a
# library of their own), linked to its dependencies.
function(velkarune_module name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    add_library(vk_${name} STATIC ${sources})
    target_include_directories(vk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vk_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(vk_${name} INTERFACE)
    target_include_directories(vk_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vk_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# velkarune_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...])
# A GoogleTest executable whose tests CTest lists one by one. Unit tests carry the label "unit";
# the target unit_tests builds them all (the sanitizer build builds and runs only those). Each links
# the table of events, to which the test fixture holds every event its back end sends.
function(velkarune_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vk_event_table GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if("unit" IN_LIST ARG_LABELS)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${name})
  endif()
  # Listing the tests of a sanitizer build takes seconds on a loaded machine; the default 5 s limit
  # ended whole CTest runs.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "VELKARUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELKARUNE_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# velkarune_failing_test(<name> <message>)
# A test that fails saying <message>: a test this build cannot run is registered so, and never drops
# out of a run unseen.
function(velkarune_failing_test name message)
  add_test(NAME ${name} COMMAND sh -c "echo \"$1\" >&2; exit 1" fail "${message}")
endfunction()

# velkarune_add_subfolders(): adds every subfolder of the calling folder that has a CMakeLists.txt
# (the collecting folders: one module, piece or target per subfolder).
function(velkarune_add_subfolders)
  file(GLOB subfolders LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS subfolders)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
