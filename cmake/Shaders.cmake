# GLSL sources under shaders/ are compiled to SPIR-V at build time into the data
# root's shader folder: shaders/a/b.frag -> data/shaders/a/b.frag.spv
file(GLOB_RECURSE ZY_SHADER_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/shaders/*.vert" "${CMAKE_SOURCE_DIR}/shaders/*.frag"
  "${CMAKE_SOURCE_DIR}/shaders/*.comp" "${CMAKE_SOURCE_DIR}/shaders/*.geom"
  "${CMAKE_SOURCE_DIR}/shaders/*.tesc" "${CMAKE_SOURCE_DIR}/shaders/*.tese"
  "${CMAKE_SOURCE_DIR}/shaders/*.rgen" "${CMAKE_SOURCE_DIR}/shaders/*.rchit"
  "${CMAKE_SOURCE_DIR}/shaders/*.rmiss" "${CMAKE_SOURCE_DIR}/shaders/*.rahit")
set(ZY_SHADER_OUTPUTS)
foreach(source IN LISTS ZY_SHADER_SOURCES)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}/shaders" "${source}")
  set(output "${CMAKE_SOURCE_DIR}/data/shaders/${relative}.spv")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    COMMAND Vulkan::glslc --target-env=vulkan1.2 -I "${CMAKE_SOURCE_DIR}/shaders" "${source}" -o "${output}"
    DEPENDS "${source}"
    COMMENT "glslc ${relative}"
    VERBATIM)
  list(APPEND ZY_SHADER_OUTPUTS "${output}")
endforeach()
add_custom_target(zy_shaders ALL DEPENDS ${ZY_SHADER_OUTPUTS})
