// The storage's GPU buffers: created at their start size, filled every tick from the records in
// key order, grown (with a renderer rebuild) when the records outgrow them, and released with
// everything else the storage holds.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/device/memory.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include "runtime.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
	namespace vk = ext::vulkan;
	using Storage = pod::Graph::Storage;
	using mat4 = pod::Matrix<float, 4, 4>;

	constexpr VkDeviceSize cameraBlockSize = 768;

	std::array<vk::Buffer*, 8> allBuffers(Storage& storage) {
		auto& b = storage.buffers;
		return {&b.camera, &b.drawCommands, &b.instances, &b.instanceAddresses, &b.joints, &b.materials, &b.textures, &b.lights};
	}
}

// Map nodes stay where they are while names are only added: the list holds until the key list
// changes or a graph is processed.
void zy::graph::runtime::refreshViews(Storage& storage, bool changed) {
	auto& flat = storage.flat;
	if (!changed && flat.joints.size() == storage.joints.keys.size()) return;
	flat.joints.clear();
	for (const auto& key : storage.joints.keys) flat.joints.push_back(&storage.joints.map[key]);
}

namespace {
	// Writes `bytes` into the buffer through `fill` (which writes them to a destination): straight
	// into the buffer's mapping when it is mapped memory large enough, else through the scratch
	// copy and the buffer's upload, which grows the buffer when it must. True when it grew.
	template <typename Fill>
	bool upload(vk::Buffer& buffer, std::size_t bytes, zy::stl::vector<std::uint8_t>& scratch, Fill&& fill) {
		if (!bytes || !buffer.buffer) return false;
		if (!vk::settings::defaultStageBuffers && bytes <= buffer.size) {
			fill(static_cast<std::uint8_t*>(buffer.map()));
			buffer.unmap();
			return false;
		}
		if (scratch.size() < bytes) scratch.resize(bytes);
		fill(scratch.data());
		return buffer.update(scratch.data(), bytes);
	}

	// The records lie in key order in one array: one copy.
	template <typename T>
	bool uploadRecords(vk::Buffer& buffer, const zy::stl::vector<T>& records, zy::stl::vector<std::uint8_t>& scratch) {
		const std::size_t bytes = records.size() * sizeof(T);
		return upload(buffer, bytes, scratch, [&](std::uint8_t* to) { std::memcpy(to, records.data(), bytes); });
	}

	bool uploadJoints(vk::Buffer& buffer, const zy::stl::vector<const zy::stl::vector<mat4>*>& lists, zy::stl::vector<std::uint8_t>& scratch) {
		std::size_t count = 0;
		for (const auto* list : lists) count += list->size();
		return upload(buffer, count * sizeof(mat4), scratch, [&](std::uint8_t* to) {
			for (const auto* list : lists) {
				if (list->empty()) continue;
				std::memcpy(to, list->data(), list->size() * sizeof(mat4));
				to += list->size() * sizeof(mat4);
			}
		});
	}

	template <typename T>
	bool uploadVector(vk::Buffer& buffer, const zy::stl::vector<T>& values) {
		return buffer.update(values.data(), values.size() * sizeof(T));
	}

	zy::stl::vector<pod::DrawCommand> allDrawCommands(const Storage& storage) {
		zy::stl::vector<pod::DrawCommand> commands;
		for (const auto& key : storage.drawCommands.keys) {
			auto found = storage.drawCommands.map.find(key);
			if (found != storage.drawCommands.map.end()) commands.insert(commands.end(), found->second.begin(), found->second.end());
		}
		return commands;
	}
}

void zy::graph::followGrownBuffers(Storage& storage) {
	// Against what the aliases were last pointed at, not what the buffers were as this tick
	// began: the scene's light upload grows its buffer outside the tick.
	auto buffers = allBuffers(storage);
	auto& followed = storage.buffers.followed;
	bool grown = false;
	for (std::size_t i = 0; i < buffers.size(); ++i) grown = grown || followed[i] != buffers[i]->buffer;
	if (!grown) return;
	const auto replace = [&](vk::Buffer& alias) {
		if (!alias.aliased) return false;
		for (std::size_t i = 0; i < buffers.size(); ++i)
			if (alias.buffer == followed[i] && followed[i] != buffers[i]->buffer) {
				alias = buffers[i]->alias();
				return true;
			}
		return false;
	};
	std::erase_if(storage.graphics, [&](std::uint64_t id) {
		vk::Graphic* graphic = vk::Graphic::find(id);
		if (!graphic) return true;
		bool changed = false;
		for (auto& shader : graphic->material.shaders) {
			for (auto& buffer : shader.buffers) changed = replace(buffer) || changed;
			for (auto& alias : shader.metadata.buffers) changed = replace(alias.buffer) || changed;
		}
		if (changed) graphic->updatePipelines();
		return false;
	});
	for (std::size_t i = 0; i < buffers.size(); ++i) followed[i] = buffers[i]->buffer;
	ZY_LOG_DEBUG("Graph buffers requesting renderer update");
	vk::states::rebuild = true;
}

namespace {
	// The configured start size, brought within the device once: the setting keeps the count used.
	template <std::size_t N>
	VkDeviceSize initialElementsOnTheDevice(const std::pair<vk::Buffer*, VkDeviceSize> (&elements)[N]) {
		VkDeviceSize largest = 0, all = 0;
		for (const auto& [buffer, size] : elements) {
			largest = std::max(largest, size);
			all += size;
		}
		const auto& device = vk::device;
		const std::uint64_t range = device.properties.limits.maxStorageBufferRange;
		const auto heap = vk::deviceLocalBytes(device.memoryProperties);
		const auto asked = zy::graph::initialBufferElements;
		const auto used = zy::graph::initialElementsWithin(asked, largest, all, range, heap);
		if (used < asked) {
			ZY_LOG_WARNING("engine.graph.initial buffer elements {} is more than this device's buffers hold ({} bytes a buffer, {} bytes of memory "
				"for all of them): {} are used", asked, range, heap / 16, used);
			zy::graph::initialBufferElements = used;
		}
		return used;
	}
}

void zy::graph::initialize(Storage& storage) {
	// Without a renderer there is nothing to create; uploads into missing buffers do nothing.
	if (!runtime::gpu() || storage.buffers.camera.buffer) return;
	auto& b = storage.buffers;
	b.camera.initialize(nullptr, cameraBlockSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
	const std::pair<vk::Buffer*, VkDeviceSize> elements[] = {{&b.drawCommands, sizeof(pod::DrawCommand)}, {&b.instances, sizeof(pod::Instance)},
		{&b.instanceAddresses, sizeof(pod::Instance::Addresses)}, {&b.joints, sizeof(mat4)}, {&b.materials, sizeof(pod::Material)},
		{&b.textures, sizeof(pod::Texture)}, {&b.lights, sizeof(pod::Light)}};
	const VkDeviceSize n = initialElementsOnTheDevice(elements);
	for (const auto& [buffer, size] : elements) buffer->initialize(nullptr, n * size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
	const auto buffers = allBuffers(storage);
	for (std::size_t i = 0; i < buffers.size(); ++i) b.followed[i] = buffers[i]->buffer;
	std::lock_guard lock(storageMutex());
	runtime::enlist(storage);
}

void zy::graph::tick(Storage& storage) {
	// A loader thread is filling the storage: its records are uploaded next frame.
	std::unique_lock lock(storageMutex(), std::try_to_lock);
	if (!lock) return;
	const bool changed = runtime::takeChanged();
	runtime::refreshViews(storage, changed);
	auto& flat = storage.flat;
	auto& b = storage.buffers;

	bool pending = uploadRecords(b.instances, storage.instances.values, flat.scratch);
	if (!pending) pending = uploadRecords(b.instanceAddresses, storage.instanceAddresses.values, flat.scratch);
	if (!pending) pending = uploadJoints(b.joints, flat.joints, flat.scratch);
	if (changed) {
		const auto commands = allDrawCommands(storage);
		const auto materials = storage.materials.flatten();
		const auto textures = storage.textures.flatten();
		// Kept until all three went up: a tick that skips them for a rebuild leaves them to the next.
		bool made = false;
		if (!pending) {
			pending = uploadVector(b.drawCommands, commands);
			if (!pending) {
				pending = uploadVector(b.materials, materials);
				if (!pending) {
					pending = uploadVector(b.textures, textures);
					made = true;
				}
			}
		}
		if (!made) runtime::keepChanged();
	}
	followGrownBuffers(storage);
}

void zy::graph::render(Storage& storage) {
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (&scene == &zy::Entity::null) return;
	const zy::Camera& camera = zy::scene::getCamera(zy::scene::getController(scene));
	std::array<mat4, 12> block;
	for (std::uint8_t eye = 0; eye < 6; ++eye) {
		block[2 * eye] = camera.getView(eye);
		block[2 * eye + 1] = camera.getProjection(eye);
	}
	storage.buffers.camera.update(block.data(), cameraBlockSize);
	vk::RenderMode* mode = vk::getCurrentRenderMode();
	if (mode && mode->hasBuffer("camera")) mode->getBuffer("camera").update(block.data(), cameraBlockSize);
}

void zy::graph::destroy(Storage& storage, bool) {
	std::lock_guard lock(storageMutex());
	runtime::delist(storage);
	vk::gc::destroyTextures();
	const bool defer = vk::settings::defaultDeferBufferDestroy;
	for (const auto& key : storage.texture2Ds.keys) storage.texture2Ds.map[key].destroy(defer);
	for (auto& texture : storage.shadow2Ds) texture.destroy(defer);
	for (auto& texture : storage.shadowCubes) texture.destroy(defer);
	for (auto& [name, atlas] : storage.atlases.map) atlas.clear(true);
	for (auto& [name, image] : storage.images.map) image.clear();
	for (auto& [name, mesh] : storage.meshes.map) mesh.destroy();

	storage.instances = {};
	storage.instanceAddresses = {};
	storage.primitives = {};
	storage.drawCommands = {};
	storage.meshes = {};
	storage.images = {};
	storage.materials = {};
	storage.textures = {};
	storage.samplers = {};
	storage.skins = {};
	storage.animations = {};
	storage.atlases = {};
	storage.joints = {};
	storage.texture2Ds = {};
	storage.texturesByPixels = {};
	storage.entities = {};
	storage.shadow2Ds.clear();
	storage.shadowCubes.clear();
	storage.graphics.clear();
	storage.released = {};
	storage.flat = {};

	for (auto* buffer : allBuffers(storage)) buffer->destroy(true);
	storage.buffers.followed = {};
	vk::states::rebuild = true;
}

void zy::graph::initialize(zy::Entity& entity) {
	auto& storage = storageOf(entity);
	initialize(storage);
	// Loads from now on go to this scene's storage.
	if (zy::thread::isMain()) runtime::publish(storage, runtime::sceneAllowsLightmaps());
}

void zy::graph::tick(zy::Entity& entity) { tick(storageOf(entity)); }
void zy::graph::render(zy::Entity& entity) { render(storageOf(entity)); }
void zy::graph::destroy(zy::Entity& entity, bool) { destroy(entity.getComponent<Storage>(), false); }

void zy::graph::initialize() { initialize(targetStorage()); }
void zy::graph::tick() { tick(targetStorage()); }
void zy::graph::render() { render(targetStorage()); }

void zy::graph::destroy(bool) {
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (zy::graph::globalStorage || &scene == &zy::Entity::null) destroy(zy::graph::storage, false);
	else if (scene.hasComponent<Storage>()) destroy(scene.getComponent<Storage>(), false);
}
