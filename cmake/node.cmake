# The Node.js and npm of the web build and tests, as tools/node/node.sh chooses them: those on PATH
# when that node is recent enough, else the ones tools/node's lock file brings (installed now when
# missing). Sets VELKARUNE_NODE and VELKARUNE_NPM; VELKARUNE_NODE_BIN, the folder the web tests put
# first on PATH (empty when the system's node serves); and VELKARUNE_NODE_ERROR, why no Node.js fits
# (empty when one does).
include_guard(GLOBAL)

execute_process(
  COMMAND sh -c ". \"$0/tools/node/node.sh\" && velkarune_use_node \"$0\" && command -v node" ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE chosen_node ERROR_VARIABLE node_output RESULT_VARIABLE node_result
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
set(VELKARUNE_NODE_BIN "")
set(VELKARUNE_NODE_ERROR "")
if(node_result EQUAL 0)
  if(node_output)
    message(STATUS "${node_output}")
  endif()
  get_filename_component(chosen_dir ${chosen_node} DIRECTORY)
  file(REAL_PATH ${chosen_dir} chosen_dir)
  file(REAL_PATH ${PROJECT_SOURCE_DIR}/tools/node/node_modules/.bin brought_dir)
  if(chosen_dir STREQUAL brought_dir)
    set(VELKARUNE_NODE_BIN ${chosen_dir})
    message(STATUS "The web build uses the Node.js of tools/node (the system's is too old)")
  endif()
else()
  string(REGEX REPLACE ".*\n" "" VELKARUNE_NODE_ERROR "${node_output}")
  if(NOT VELKARUNE_NODE_ERROR)
    set(VELKARUNE_NODE_ERROR "no Node.js recent enough for the web build (run scripts/install-deps)")
  endif()
  message(WARNING "${node_output}")
endif()
find_program(VELKARUNE_NODE node HINTS ${VELKARUNE_NODE_BIN})
find_program(VELKARUNE_NPM npm HINTS ${VELKARUNE_NODE_BIN})
