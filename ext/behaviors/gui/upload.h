#pragma once

#include <cstddef>
#include <string>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/material.h>
#include <zy/ext/vulkan/mode_memo.h>
#include <zy/ext/vulkan/rendermode.h>

namespace ext::gui {
	// Writes a uniform block that changes every frame straight into its buffer's memory (mapped
	// once and kept so), after the frames `reader` submitted are done with it: a staged upload
	// would cost a submission per block.
	void writeBlock(ext::vulkan::Buffer& buffer, const void* data, std::size_t size, ext::vulkan::RenderMode* reader);
	// The render mode of that name that takes part in frames (registered, or held by an entity of
	// the current scene); null when there is none. With a memo, a registered mode is found once
	// for as long as the registry stays as it was.
	ext::vulkan::RenderMode* findRenderMode(const std::string& name);
	ext::vulkan::RenderMode* findRenderMode(const std::string& name, ext::vulkan::registry::ModeMemo& memo);

	// The buffer of a named uniform block of a material's vertex shader (of the empty pipeline
	// name), looked up once every frame would otherwise pay for it by name, and again whenever the
	// material's list of shaders moved or changed its length.
	class VertexBlock {
	public:
		explicit VertexBlock(const char* name) : name(name) {}
		// Null while the material has no such shader or block.
		ext::vulkan::Buffer* find(ext::vulkan::Material& material);

	private:
		const char* name;
		const ext::vulkan::Shader* shaders = nullptr;
		std::size_t count = 0;
		bool looked = false;
		ext::vulkan::Buffer* buffer = nullptr;
	};
}
