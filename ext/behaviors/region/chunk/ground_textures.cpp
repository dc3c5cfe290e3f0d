/*
 * Counts the holders of each image file's texture in one table. A hold either adds a holder to the
 * entry it finds or loads the texture and enters it with one holder; a drop takes one away and
 * erases the entry at zero. Each hold that returned a texture needs one drop.
 */
#include "ground_textures.h"

#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>

namespace {
	struct Held {
		ext::vulkan::Texture2D texture;
		std::size_t holders = 0;
	};

	// Main thread only, as chunks load and go there. Never destroyed: whatever is held at exit
	// went with the device.
	zy::stl::unordered_map<std::string, Held>& groundTextureTable() {
		static auto* table = new zy::stl::unordered_map<std::string, Held>;
		return *table;
	}
}

const ext::vulkan::Texture2D* ext::region::groundTextures::hold(const std::string& filename, const zy::Image& image) {
	auto& table = groundTextureTable();
	if (auto found = table.find(filename); found != table.end()) {
		++found->second.holders;
		return &found->second.texture;
	}
	Held made;
	if (!made.texture.loadFromImage(image, ext::vulkan::Texture::DefaultFormat, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)) {
		// Not deferred, since no frame has used this texture. The table is untouched, so a later
		// hold tries the load again.
		made.texture.destroy(false);
		return nullptr;
	}
	made.holders = 1;
	return &table.emplace(filename, std::move(made)).first->second.texture;
}

void ext::region::groundTextures::drop(const std::string& filename) {
	auto& table = groundTextureTable();
	auto found = table.find(filename);
	// An unknown name changes nothing. With two holders the first drop leaves 1 and returns; the
	// second reaches 0 and goes on to release.
	if (found == table.end() || --found->second.holders > 0) return;
	found->second.texture.destroy(ext::vulkan::settings::defaultDeferBufferDestroy);
	table.erase(found);
}

std::size_t ext::region::groundTextures::held() { return groundTextureTable().size(); }
