# GLSL sources are compiled to SPIR-V at build time: every stage under source_root lands
# under output_root with ".spv" added, built by the named target. A source's stage comes from
#   - its extension: a/b.frag -> a/b.frag.spv;
#   - or its whole file name when that is a stage name: a/vert -> a/vert.spv (the names the
#     renderer loads, "/shaders/display/renderTarget/vert.spv" and the like);
#   - or a ray-tracing suffix: a/shader.ray-gen -> a/shader.ray-gen.spv.
# Other files (included ".glsl" headers, notes) are not compiled. Every shader targets Vulkan 1.2,
# which ray queries and ray-tracing stages need; includes are tracked through glslc's depfiles.
set(ZY_SHADER_STAGES
  "vert|vertex" "frag|fragment" "comp|compute" "geom|geometry" "tesc|tesscontrol" "tese|tesseval"
  "rgen|rgen" "rmiss|rmiss" "rchit|rchit" "rahit|rahit" "rint|rint" "rcall|rcall"
  "ray-gen|rgen" "ray-miss|rmiss" "ray-hit-closest|rchit" "ray-hit-any|rahit" "ray-intersect|rint" "ray-callable|rcall")

# The glslc stage of a shader file, empty when the file is no shader.
function(zy_shader_stage path out)
  get_filename_component(name "${path}" NAME)
  set(stage "")
  foreach(entry IN LISTS ZY_SHADER_STAGES)
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 suffix)
    list(GET pair 1 glslc_stage)
    if(name STREQUAL suffix OR name MATCHES "\\.${suffix}$")
      set(stage "${glslc_stage}")
    endif()
  endforeach()
  set(${out} "${stage}" PARENT_SCOPE)
endfunction()

function(zy_compile_shaders target source_root output_root)
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS "${source_root}/*")
  set(outputs)
  foreach(source IN LISTS candidates)
    zy_shader_stage("${source}" stage)
    if(stage STREQUAL "")
      continue()
    endif()
    file(RELATIVE_PATH relative "${source_root}" "${source}")
    set(output "${output_root}/${relative}.spv")
    # Depfiles stay in the build tree, out of the data root.
    set(depfile "${CMAKE_BINARY_DIR}/shader-deps/${target}/${relative}.d")
    get_filename_component(output_dir "${output}" DIRECTORY)
    get_filename_component(depfile_dir "${depfile}" DIRECTORY)
    add_custom_command(
      OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}" "${depfile_dir}"
      COMMAND Vulkan::glslc --target-env=vulkan1.2 -I "${CMAKE_SOURCE_DIR}/shaders" -MD -MF "${depfile}"
        -fshader-stage=${stage} "${source}" -o "${output}"
      DEPENDS "${source}"
      DEPFILE "${depfile}"
      COMMENT "glslc ${relative}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# The engine's own shaders go into the sample data root's shader folder.
zy_compile_shaders(zy_shaders "${CMAKE_SOURCE_DIR}/shaders" "${CMAKE_SOURCE_DIR}/data/shaders")
