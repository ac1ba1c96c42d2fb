# The BCD template stores the program carries: bcd-template-gen writes them at build time as
# hive files (bcd-templates/<name>.bcd in the build tree, for inspection and tests) and as one
# generated source, BcdTemplateData.cpp, that the target given here compiles in.
#   dw_embed_bcd_templates(<target>)
set(DW_BCD_TEMPLATE_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET bcd-template-gen)
  add_executable(bcd-template-gen
    ${DW_BCD_TEMPLATE_TOOL_DIR}/BcdTemplateGen.cpp
    ${DW_BCD_TEMPLATE_TOOL_DIR}/BcdTemplateContent.cpp
    ${DW_BCD_TEMPLATE_TOOL_DIR}/RegfSerializer.cpp)
  set_target_properties(bcd-template-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(dw_embed_bcd_templates target)
  set(out_dir ${CMAKE_BINARY_DIR}/bcd-templates)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/BcdTemplateData.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND bcd-template-gen ${out_dir} ${source}
    DEPENDS bcd-template-gen
    COMMENT "Generating the BCD template stores"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
endfunction()
