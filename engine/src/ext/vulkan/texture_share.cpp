/*
 * Shares one GPU texture among users of the same pixels. hold looks up a key made of the use and
 * the pixels' address, creates the texture on a miss, counts the holder and hands the key back.
 * Each successful hold needs one drop with that key.
 */
#include <zy/ext/vulkan/texture_share.h>

#include <fmt/format.h>

#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>

namespace {
	struct SharedTexture {
		// Keeps the pixels, and so their address (the key), for as long as the texture is held.
		zy::Image image;
		ext::vulkan::Texture2D texture;
		std::size_t holders = 0;
	};

	// Never destroyed: whatever is held at exit went with the device.
	zy::stl::unordered_map<std::string, SharedTexture>& sharedTextures() {
		static auto* table = new zy::stl::unordered_map<std::string, SharedTexture>;
		return *table;
	}
}

const ext::vulkan::Texture2D* ext::vulkan::textureShare::hold(const zy::Image& image, std::string_view use,
	const std::function<bool(Texture2D&, const zy::Image&)>& make, std::string& key) {
	// The key stays empty on failure, so a filled key means a hold was counted.
	key.clear();
	const void* pixels = image.pixelsIdentity();
	if (!pixels) return nullptr;
	auto& table = sharedTextures();
	std::string name = fmt::format("{}:{}", use, pixels);
	if (auto found = table.find(name); found != table.end()) {
		++found->second.holders;
		key = std::move(name);
		return &found->second.texture;
	}
	SharedTexture made;
	made.image = image;
	if (!make(made.texture, made.image)) {
		made.texture.destroy(false);
		return nullptr;
	}
	made.holders = 1;
	auto& stored = table.emplace(name, std::move(made)).first->second;
	key = std::move(name);
	return &stored.texture;
}

void ext::vulkan::textureShare::drop(const std::string& key, bool defer) {
	auto& table = sharedTextures();
	auto found = table.find(key);
	// Unknown keys are ignored. With two holders the first drop leaves 1 and returns; the second
	// reaches 0 and destroys the texture.
	if (found == table.end() || --found->second.holders > 0) return;
	found->second.texture.destroy(defer);
	table.erase(found);
}

std::size_t ext::vulkan::textureShare::held() { return sharedTextures().size(); }
