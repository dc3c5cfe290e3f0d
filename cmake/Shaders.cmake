# GLSL sources are compiled to SPIR-V at build time: every stage under source_root lands
# under output_root with ".spv" added (a/b.frag -> a/b.frag.spv), built by the named target.
function(zy_compile_shaders target source_root output_root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${source_root}/*.vert" "${source_root}/*.frag" "${source_root}/*.comp" "${source_root}/*.geom"
    "${source_root}/*.tesc" "${source_root}/*.tese" "${source_root}/*.rgen" "${source_root}/*.rchit"
    "${source_root}/*.rmiss" "${source_root}/*.rahit")
  set(outputs)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${source_root}" "${source}")
    set(output "${output_root}/${relative}.spv")
    get_filename_component(output_dir "${output}" DIRECTORY)
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
      COMMAND Vulkan::glslc --target-env=vulkan1.2 -I "${CMAKE_SOURCE_DIR}/shaders" "${source}" -o "${output}"
      DEPENDS "${source}"
      COMMENT "glslc ${relative}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# The engine's own shaders go into the sample data root's shader folder.
zy_compile_shaders(zy_shaders "${CMAKE_SOURCE_DIR}/shaders" "${CMAKE_SOURCE_DIR}/data/shaders")
