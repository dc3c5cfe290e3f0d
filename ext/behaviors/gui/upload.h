#pragma once

#include <cstddef>
#include <string>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/rendermode.h>

namespace ext::gui {
	// Writes a uniform block that changes every frame straight into its buffer's memory (mapped
	// once and kept so), after the frames `reader` submitted are done with it: a staged upload
	// would cost a submission per block.
	void writeBlock(ext::vulkan::Buffer& buffer, const void* data, std::size_t size, ext::vulkan::RenderMode* reader);
	// The render mode of that name that takes part in frames (registered, or held by an entity of
	// the current scene); null when there is none.
	ext::vulkan::RenderMode* findRenderMode(const std::string& name);
}
