# Sources that see Xlib's headers (directly or through a header that includes them)
# are compiled on their own: Xlib defines plain names such as Window, Screen, None
# and Status as types and macros that collide with the engine's in a shared batch.
function(zy_keep_xlib_sources_apart)
  foreach(source IN LISTS ARGN)
    file(STRINGS "${source}" xlib REGEX "#[ \t]*include[ \t]*[<\"](X11/|vulkan/vulkan_xlib|.*keymap\\.h|.*screenshot\\.h)|VK_USE_PLATFORM_XLIB_KHR")
    if(xlib)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
