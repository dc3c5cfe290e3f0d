// The graph's images on the GPU, the material overrides of its tags, and its records' indices
// turned from the graph's own lists into the storage's.
#include <zy/engine/graph/graph.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/string/helpers.h>

#include <type_traits>

#include <zy/utils/math/matrix.h>

#include "process.h"
#include "runtime.h"

namespace {
	using zy::graph::runtime::member;

	// The storage index of the name at `position` of the graph's list, or `value` unchanged when
	// the position lies outside the list.
	template <typename T, typename Map>
	T storageIndex(T value, const pod::Graph::names_t& list, const Map& table) {
		if constexpr (std::is_signed_v<T>)
			if (value < 0) return value;
		if (static_cast<std::uint64_t>(value) >= list.size()) return value;
		auto found = table.indices.find(list[static_cast<std::size_t>(value)]);
		return found == table.indices.end() ? value : static_cast<T>(found->second);
	}

	VkFilter filterOf(const ext::json::Value& tag) {
		const auto& filter = member(member(tag, "renderer"), "filter");
		if (!filter.is_string()) return VK_FILTER_LINEAR;
		const std::string text = zy::string::lowercase(filter.get<std::string>());
		if (text == "linear") return VK_FILTER_LINEAR;
		if (text == "nearest") return VK_FILTER_NEAREST;
		ZY_LOG_WARNING("Invalid Filter enum string specified: {}", text);
		return VK_FILTER_LINEAR;
	}

	// The storage's texture made from the very same pixels, sampled the same way: a load of the
	// model under another key decoded them already.
	const ext::vulkan::Texture2D* sameTexture(const pod::Graph::Storage& storage, const zy::Image& image, const ext::vulkan::Texture2D& wanted) {
		const void* pixels = image.pixelsIdentity();
		if (!pixels) return nullptr;
		const auto found = storage.texturesByPixels.find(pixels);
		if (found == storage.texturesByPixels.end()) return nullptr;
		const auto* owner = storage.images.find(found->second);
		const auto* texture = storage.texture2Ds.find(found->second);
		if (!owner || !texture || owner->pixelsIdentity() != pixels || !texture->generated() || texture->aliased) return nullptr;
		const auto& a = texture->sampler.descriptor;
		const auto& b = wanted.sampler.descriptor;
		if (texture->srgb != wanted.srgb || a.minFilter != b.minFilter || a.magFilter != b.magFilter) return nullptr;
		return texture;
	}

	void overrideTextureIndex(std::int32_t& field, const ext::json::Value& value, const pod::Graph::Storage& storage) {
		if (value.is_string()) {
			auto found = storage.textures.map.find(value.get<std::string>());
			if (found != storage.textures.map.end()) field = found->second.index;
		} else if (value.is_number()) {
			field = value.as<std::int32_t>();
		}
	}
}

void zy::graph::processing::uploadImages(pod::Graph& graph, pod::Graph::Storage& storage, Working& working) {
	storage.texture2Ds.reserve(storage.images.keys.size());
	for (const auto& name : graph.images) {
		storage.images[name];
		storage.texture2Ds[name];
	}
	// An albedo map holds colours: the image its texture samples is uploaded as sRGB.
	for (const auto& name : graph.materials) {
		const auto& material = storage.materials[name];
		if (material.iAlbedo < 0 || static_cast<std::size_t>(material.iAlbedo) >= graph.textures.size()) continue;
		const auto& texture = storage.textures[graph.textures[static_cast<std::size_t>(material.iAlbedo)]];
		if (texture.index < 0 || static_cast<std::size_t>(texture.index) >= graph.images.size()) continue;
		working.srgb.try_emplace(graph.images[static_cast<std::size_t>(texture.index)], true);
	}
	for (const auto& name : graph.images) {
		auto& image = storage.images[name];
		auto& texture = storage.texture2Ds[name];
		if (texture.generated()) continue;
		const auto tag = runtime::rendererTagOf(graph, name);
		const VkFilter filter = filterOf(tag);
		texture.sampler.descriptor.minFilter = texture.sampler.descriptor.magFilter = filter;
		auto srgb = working.srgb.find(name);
		texture.srgb = srgb != working.srgb.end() && srgb->second;
		// Without a device the texture stays described, to be made by nobody: nothing draws.
		if (!runtime::gpu()) continue;
		if (const auto* same = sameTexture(storage, image, texture)) {
			texture.aliasTexture(*same);
			continue;
		}
		if (!texture.loadFromImage(image, ext::vulkan::Texture::DefaultFormat, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
			ZY_LOG_WARNING("Graph {}: image {} was not uploaded; what samples it reads the fallback texture", graph.name, name);
		else if (const void* pixels = image.pixelsIdentity()) storage.texturesByPixels[pixels] = name;
	}
}

void zy::graph::processing::overrideMaterials(pod::Graph& graph, pod::Graph::Storage& storage) {
	for (const auto& name : graph.materials) {
		auto& material = storage.materials[name];
		const auto tag = runtime::tagOf(graph, name);
		if (!tag.is_object()) continue;
		const auto& overrides = member(tag, "material");
		if (!overrides.is_object()) continue;
		material.base = zy::vector::decode(member(overrides, "base"), material.base);
		material.emissive = zy::vector::decode(member(overrides, "emissive"), material.emissive);
		for (auto [key, field] : {std::pair{"fMetallic", &material.fMetallic}, {"fRoughness", &material.fRoughness},
				 {"fOcclusion", &material.fOcclusion}, {"fAlphaCutoff", &material.fAlphaCutoff}})
			if (member(overrides, key).is_number()) *field = member(overrides, key).as<float>();
		for (auto [key, field] : {std::pair{"iAlbedo", &material.iAlbedo}, {"iNormal", &material.iNormal}, {"iEmissive", &material.iEmissive},
				 {"iOcclusion", &material.iOcclusion}, {"iMetallicRoughness", &material.iMetallicRoughness}})
			overrideTextureIndex(*field, member(overrides, key), storage);
		const auto& mode = member(overrides, "modeAlpha");
		if (mode.is_string()) {
			const std::string text = zy::string::lowercase(mode.get<std::string>());
			if (text == "opaque") material.modeAlpha = 0;
			else if (text == "blend") material.modeAlpha = 1;
			else if (text == "mask") material.modeAlpha = 2;
			else ZY_LOG_WARNING("Invalid AlphaMode enum string specified: {}", text);
		} else if (mode.is_number()) {
			material.modeAlpha = mode.as<std::int32_t>();
		}
	}
}

void zy::graph::processing::remapIndices(pod::Graph& graph, pod::Graph::Storage& storage) {
	// An image's GPU texture has the image's name; its position among the storage's 2-D textures
	// is what the graph graphics bind it at (converted graphs add 2-D textures without images).
	for (const auto& name : graph.textures) {
		auto& texture = storage.textures[name];
		texture.index = storageIndex(texture.index, graph.images, storage.texture2Ds);
	}
	for (const auto& name : graph.materials) {
		auto& material = storage.materials[name];
		for (auto* field : {&material.iAlbedo, &material.iNormal, &material.iEmissive, &material.iOcclusion, &material.iMetallicRoughness})
			*field = storageIndex(*field, graph.textures, storage.textures);
	}
	// Each skin's joint list exists from now on, so that the offsets below stay where they are
	// when the lists are filled later and another graph is processed meanwhile.
	for (const auto& name : graph.skins) {
		auto& joints = storage.joints[name];
		if (joints.empty()) joints.assign(storage.skins[name].joints.size(), zy::matrix::identity<pod::Matrix<float, 4, 4>>());
	}
	// Nothing an instance names lies in the graph's lists: its indices stay.
	if (graph.materials.empty() && graph.textures.empty() && graph.skins.empty()) return;
	// Each skin's first matrix in the joint buffer: the lists before its own, in key order.
	zy::stl::unordered_map<std::string, std::int32_t> firstJoints;
	std::int32_t joints = 0;
	if (!graph.skins.empty())
		for (const auto& key : storage.joints.keys) {
			firstJoints.try_emplace(key, joints);
			auto found = storage.joints.map.find(key);
			if (found != storage.joints.map.end()) joints += static_cast<std::int32_t>(found->second.size());
		}
	for (const auto& name : graph.instances) {
		auto& instance = storage.instances[name];
		if (instance.materialID < graph.materials.size()) instance.materialID = storageIndex(instance.materialID, graph.materials, storage.materials);
		instance.lightmapID = storageIndex(instance.lightmapID, graph.textures, storage.textures);
		if (instance.jointID < 0 || static_cast<std::size_t>(instance.jointID) >= graph.skins.size()) continue;
		const auto first = firstJoints.find(graph.skins[static_cast<std::size_t>(instance.jointID)]);
		instance.jointID = first != firstJoints.end() ? first->second : joints;
	}
}
