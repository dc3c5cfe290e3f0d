// What a converted entity tree put into the storage, given back when the tree goes: its records
// are cleared and their names kept for the next conversion of a graph of the same name, and a
// 2-D texture no material samples any more is unbound and its place kept for the next texture.
// Records are never removed: every index into the storage is a place in its key order.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/settings.h>

#include "runtime.h"

#include <algorithm>

namespace {
	namespace vk = ext::vulkan;
	using Storage = pod::Graph::Storage;

	bool samples(const pod::Material& material, std::int32_t texture) {
		for (std::int32_t field : {material.iAlbedo, material.iNormal, material.iEmissive, material.iOcclusion, material.iMetallicRoughness})
			if (field == texture) return true;
		return false;
	}

	bool sampledAnywhere(const Storage& storage, std::int32_t texture) {
		for (const auto& [name, material] : storage.materials.map)
			if (samples(material, texture)) return true;
		for (const auto& instance : storage.instances.values)
			if (instance.lightmapID == texture) return true;
		return false;
	}

	// Every graph graphic binding the image binds the empty texture in its place from now on.
	void unbind(Storage& storage, VkImage image) {
		if (image == VK_NULL_HANDLE) return;
		for (std::uint64_t id : storage.graphics) {
			vk::Graphic* graphic = vk::Graphic::find(id);
			if (!graphic) continue;
			bool changed = false;
			for (auto& texture : graphic->material.textures)
				if (texture.aliased && texture.image == image) {
					texture.aliasTexture(vk::Texture2D::empty);
					changed = true;
				}
			if (changed) graphic->updatePipelines();
		}
	}

	// The 2-D texture behind a texture record nothing samples any more: unbound, released when
	// the storage owned it, and its place (under the record's name) kept for the next one.
	void releaseTexture(Storage& storage, std::int32_t index) {
		if (index < 0 || static_cast<std::size_t>(index) >= storage.textures.keys.size()) return;
		const std::string name = storage.textures.keys[static_cast<std::size_t>(index)];
		auto& record = storage.textures.map[name];
		const std::int32_t place = record.index;
		// Only a texture conversion made: its record and its 2-D texture share the name.
		if (place < 0 || static_cast<std::size_t>(place) >= storage.texture2Ds.keys.size() || storage.texture2Ds.keys[static_cast<std::size_t>(place)] != name)
			return;
		for (const auto& [other, texture] : storage.textures.map)
			if (other != name && texture.index == place) return;
		auto& texture = storage.texture2Ds.map[name];
		unbind(storage, texture.image);
		texture.destroy(vk::settings::defaultDeferBufferDestroy);
		texture = vk::Texture2D{};
		if (vk::Texture2D::empty.image) texture.aliasTexture(vk::Texture2D::empty);
		record = {};
		if (std::find(storage.released.textures.begin(), storage.released.textures.end(), name) == storage.released.textures.end())
			storage.released.textures.push_back(name);
	}

	// The records stored under the instance's name, cleared, and the entity number given back;
	// false for records that are not the tree's own (another storage's, or taken again since).
	bool releaseInstance(Storage& storage, const pod::Graph& graph, const std::string& name, const zy::stl::vector<zy::Entity*>& owners) {
		auto* instance = storage.instances.find(name);
		if (!instance) return false;
		const std::uint32_t number = instance->objectID;
		const std::string key = std::to_string(number);
		auto entity = storage.entities.map.find(key);
		if (entity == storage.entities.map.end() || name != graph.name + "[" + key + "]") return false;
		if (std::find(owners.begin(), owners.end(), entity->second.pointer) == owners.end()) return false;
		entity->second = {};
		*instance = {};
		if (auto at = storage.instances.indices.find(name); at != storage.instances.indices.end() && at->second < storage.instanceAddresses.values.size())
			storage.instanceAddresses.values[at->second] = {};
		if (auto commands = storage.drawCommands.map.find(name); commands != storage.drawCommands.map.end())
			for (auto& command : commands->second) command = {};
		if (auto primitives = storage.primitives.map.find(name); primitives != storage.primitives.map.end())
			for (auto& primitive : primitives->second) primitive = {};
		if (auto mesh = storage.meshes.map.find(name); mesh != storage.meshes.map.end()) {
			mesh->second.destroy();
			mesh->second = zy::Mesh{};
		}
		storage.released.entities[graph.name].push_back(number);
		return true;
	}
}

void zy::graph::release(zy::Entity& entity) {
	if (!entity.hasComponent<pod::Graph>()) return;
	auto& graph = entity.getComponent<pod::Graph>();
	{
		std::lock_guard lock(storageMutex());
		auto& storage = targetStorage();
		// The entity released (in its destroy phase it has no uid any more) and the others of its
		// tree that still live.
		zy::stl::vector<zy::Entity*> owners;
		for (const auto& node : graph.nodes)
			if (zy::Entity* owner = node.entity == &entity ? &entity : zy::graph::entity(node)) owners.push_back(owner);
		bool released = false;
		for (const auto& name : graph.instances) released = releaseInstance(storage, graph, name, owners) || released;
		if (released) {
			// Its materials sample nothing from now on; a texture only they sampled goes.
			zy::stl::vector<std::int32_t> sampled;
			for (const auto& name : graph.materials) {
				auto material = storage.materials.map.find(name);
				if (material == storage.materials.map.end()) continue;
				const auto& m = material->second;
				for (std::int32_t field : {m.iAlbedo, m.iNormal, m.iEmissive, m.iOcclusion, m.iMetallicRoughness})
					if (field >= 0) sampled.push_back(field);
				material->second = {};
			}
			for (std::int32_t texture : sampled)
				if (!sampledAnywhere(storage, texture)) releaseTexture(storage, texture);
			for (zy::Entity* owner : owners)
				if (owner->hasComponent<vk::Graphic>()) std::erase(storage.graphics, owner->getComponent<vk::Graphic>().id());
			runtime::markChanged();
		}
	}
	unlinkFollowers(entity, graph);
	graph = pod::Graph{};
}
