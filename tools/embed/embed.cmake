# Libraries that carry a folder of front-end files, built by tools/embed/generate.cpp.
include_guard(GLOBAL)

# velkarune_embed_folder(<library> DIR <folder> FUNCTION <qualified name> [DEPENDS <files>...])
# A static library whose one function returns the table of every file below <folder>.
function(velkarune_embed_folder library)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_table.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND $<TARGET_FILE:vk_embed_generate> ${ARG_DIR} ${out} ${ARG_FUNCTION}
    DEPENDS vk_embed_generate ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  add_library(${library} STATIC ${out})
  target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(profile_depends)
    add_dependencies(${library} vk_test_profile)
  endif()
endfunction()

# velkarune_embed_web(<library> FUNCTION <qualified name> [MODE <vite mode>] [PROFILE shipped|test])
# Builds web/ (npm ci when needed, npm run build) into this build folder and embeds the result, so
# the library always holds what the current sources build. PROFILE test builds the catalogue's test
# profile, whose manifests are the games tests/fakes/catalog generates.
function(velkarune_embed_web library)
  cmake_parse_arguments(ARG "" "FUNCTION;MODE;PROFILE" "" ${ARGN})
  if(NOT ARG_MODE)
    set(ARG_MODE production)
  endif()
  set(profile_env VELKARUNE_WEB_CATALOG_PROFILE=shipped)
  set(profile_depends)
  if(ARG_PROFILE STREQUAL "test")
    get_property(profile_dir GLOBAL PROPERTY VELKARUNE_TEST_PROFILE_DIR)
    get_property(profile_stamp GLOBAL PROPERTY VELKARUNE_TEST_PROFILE_STAMP)
    if(NOT profile_dir)
      message(FATAL_ERROR "the test catalogue profile needs tests/fakes/catalog")
    endif()
    set(profile_env VELKARUNE_WEB_CATALOG_PROFILE=test VELKARUNE_TEST_PROFILE_DIR=${profile_dir})
    set(profile_depends ${profile_stamp})
  elseif(ARG_PROFILE AND NOT ARG_PROFILE STREQUAL "shipped")
    message(FATAL_ERROR "unknown catalogue profile ${ARG_PROFILE} (shipped or test)")
  endif()
  if(NOT VELKARUNE_NPM)
    message(FATAL_ERROR "npm is missing: the launcher embeds the front end that npm builds from web/ "
                        "(run scripts/install-deps)")
  endif()
  set(web ${PROJECT_SOURCE_DIR}/web)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
    ${web}/src/* ${web}/data/* ${web}/public/* ${web}/tests/e2e/pages/*)
  file(GLOB web_config CONFIGURE_DEPENDS ${web}/*.json ${web}/*.ts ${web}/*.js ${web}/*.html)
  # The pages' table of settings and their event types are made from the back end's tables, which
  # tools/setting-table writes.
  list(APPEND web_sources ${web}/src/lib/generated/declaredSettings.ts
    ${web}/src/lib/generated/declaredEvents.ts)
  list(REMOVE_DUPLICATES web_sources)
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/${library}_dist)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_table.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env ${profile_env} ${PROJECT_SOURCE_DIR}/tools/embed/web-build.sh ${web} ${dist} ${ARG_MODE}
    COMMAND $<TARGET_FILE:vk_embed_generate> ${dist} ${out} ${ARG_FUNCTION}
    DEPENDS vk_embed_generate ${PROJECT_SOURCE_DIR}/tools/embed/web-build.sh ${web_sources} ${web_config} ${profile_depends}
    COMMENT "Building web/ (${ARG_MODE}) and embedding it"
    USES_TERMINAL
    VERBATIM)
  add_library(${library} STATIC ${out})
  target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  add_dependencies(${library} vk_declared_settings)
  if(profile_depends)
    add_dependencies(${library} vk_test_profile)
  endif()
endfunction()
