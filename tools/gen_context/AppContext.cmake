include_guard(GLOBAL)

set(OSTREL_GEN_CONTEXT_PY ${CMAKE_CURRENT_LIST_DIR}/gen_context.py)

# ostrel_app_acl(TARGET name MANIFESTS file... CAPABILITIES file...)
#
# Makes the static library `name` that builds the permission catalogue and the resolved access
# table from literal data (ostrel/app_acl.hpp). The manifests are expanded and the grants
# resolved when the program is built; a grant or set member that names nothing fails the build.
function(ostrel_app_acl)
  cmake_parse_arguments(ACL "" "TARGET" "MANIFESTS;CAPABILITIES" ${ARGN})
  if(NOT ACL_TARGET OR NOT ACL_MANIFESTS OR NOT ACL_CAPABILITIES)
    message(FATAL_ERROR "ostrel_app_acl: TARGET, MANIFESTS and CAPABILITIES are required")
  endif()
  set(out ${OSTREL_GENERATED_DIR}/app_context/${ACL_TARGET}.cpp)
  set(args)
  foreach(f ${ACL_MANIFESTS})
    list(APPEND args --manifest ${f})
  endforeach()
  foreach(f ${ACL_CAPABILITIES})
    list(APPEND args --capability ${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_GENERATED_DIR}/app_context
    COMMAND Python3::Interpreter ${OSTREL_GEN_CONTEXT_PY} acl ${args} --out ${out}
    DEPENDS ${OSTREL_GEN_CONTEXT_PY} ${ACL_MANIFESTS} ${ACL_CAPABILITIES}
    COMMENT "Resolving the access rules into ${ACL_TARGET}"
    VERBATIM)
  add_library(${ACL_TARGET} STATIC ${out})
  target_link_libraries(${ACL_TARGET} PUBLIC ostrel_literal_acl)
  ostrel_strict(${ACL_TARGET})
endfunction()

# ostrel_app_context(TARGET name CONFIG file ACL acl_target
#                    [ASSETS_FACTORY qualified_name] [ICON_SYMBOL qualified_name])
#
# Makes the static library `name` with ostrel::generate_app_context() (ostrel/app_context.hpp)
# from the configuration record `file` and the access rules of `acl_target`. The asset table
# factory (default page_assets::make_embedded_assets) and the 16 x 16 RGBA default window icon
# (default ostrel::kDefaultWindowIconRgba) are declared, not defined: link the libraries that
# define them into the program.
function(ostrel_app_context)
  cmake_parse_arguments(CTX "" "TARGET;CONFIG;ACL;ASSETS_FACTORY;ICON_SYMBOL" "" ${ARGN})
  if(NOT CTX_TARGET OR NOT CTX_CONFIG OR NOT CTX_ACL)
    message(FATAL_ERROR "ostrel_app_context: TARGET, CONFIG and ACL are required")
  endif()
  if(NOT CTX_ASSETS_FACTORY)
    set(CTX_ASSETS_FACTORY page_assets::make_embedded_assets)
  endif()
  if(NOT CTX_ICON_SYMBOL)
    set(CTX_ICON_SYMBOL ostrel::kDefaultWindowIconRgba)
  endif()
  set(out ${OSTREL_GENERATED_DIR}/app_context/${CTX_TARGET}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTREL_GENERATED_DIR}/app_context
    COMMAND Python3::Interpreter ${OSTREL_GEN_CONTEXT_PY} context --config ${CTX_CONFIG}
            --assets-factory ${CTX_ASSETS_FACTORY} --icon-symbol ${CTX_ICON_SYMBOL} --out ${out}
    DEPENDS ${OSTREL_GEN_CONTEXT_PY} ${CTX_CONFIG}
    COMMENT "Generating the application context ${CTX_TARGET}"
    VERBATIM)
  add_library(${CTX_TARGET} STATIC ${out})
  target_link_libraries(${CTX_TARGET} PUBLIC ${CTX_ACL} ostrel_context_support)
  ostrel_strict(${CTX_TARGET})
endfunction()
