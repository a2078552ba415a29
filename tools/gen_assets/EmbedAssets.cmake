include_guard(GLOBAL)

# ostrel_embed_assets(TARGET name DIR folder [NAMESPACE ns])
#
# Makes the static library `name` holding every file under `folder` as an embedded asset
# table. It provides the header "<name>.hpp" declaring, in namespace `ns` (default: `name`),
#   const platform::EmbeddedTable& embedded_asset_table();
#   std::unique_ptr<platform::Assets> make_embedded_assets();
# The namespace is kept in the target's property OSTREL_ASSETS_NAMESPACE.
# The table is generated again whenever a file in the folder changes; a file added or removed
# makes CMake list the folder again before the build.
function(ostrel_embed_assets)
  cmake_parse_arguments(EMBED "" "TARGET;DIR;NAMESPACE" "" ${ARGN})
  if(NOT EMBED_TARGET OR NOT EMBED_DIR)
    message(FATAL_ERROR "ostrel_embed_assets: TARGET and DIR are required")
  endif()
  if(NOT EMBED_NAMESPACE)
    set(EMBED_NAMESPACE ${EMBED_TARGET})
  endif()
  if(NOT IS_DIRECTORY ${EMBED_DIR})
    message(WARNING "ostrel_embed_assets: ${EMBED_DIR} does not exist yet; "
                    "${EMBED_TARGET} fails to build until it does (build the page first)")
  endif()

  file(GLOB_RECURSE embed_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${EMBED_DIR}/*)
  set(out ${OSTREL_GENERATED_DIR}/assets/${EMBED_TARGET})
  file(MAKE_DIRECTORY ${out}/include)
  set(source ${out}/${EMBED_TARGET}.cpp)
  set(header ${out}/include/${EMBED_TARGET}.hpp)

  add_custom_command(
    OUTPUT ${source} ${header}
    COMMAND ostrel_gen_assets --dir ${EMBED_DIR} --source ${source} --header ${header}
            --namespace ${EMBED_NAMESPACE}
    DEPENDS ostrel_gen_assets ${embed_files}
    COMMENT "Embedding ${EMBED_DIR} as ${EMBED_TARGET}"
    VERBATIM)

  add_library(${EMBED_TARGET} STATIC ${source} ${header})
  target_include_directories(${EMBED_TARGET} PUBLIC ${out}/include)
  target_link_libraries(${EMBED_TARGET} PUBLIC platform_assets)
  set_target_properties(${EMBED_TARGET} PROPERTIES OSTREL_ASSETS_NAMESPACE ${EMBED_NAMESPACE})
  ostrel_strict(${EMBED_TARGET})
endfunction()
