#include <zy/ext/vulkan/graphic.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	namespace vk = ext::vulkan;

	// Every live graphic by id, so that work queued for later finds it or learns it is gone.
	struct LiveGraphics {
		std::mutex mutex;
		std::unordered_map<std::uint64_t, vk::Graphic*> byId;
		std::atomic<std::uint64_t> next{1};
	};
	LiveGraphics& liveGraphics() {
		// Never destroyed: a graphic held in a static is destroyed at exit after this list would be.
		static auto* live = new LiveGraphics;
		return *live;
	}
	std::uint64_t enlist(vk::Graphic* graphic) {
		auto& live = liveGraphics();
		const std::uint64_t id = live.next++;
		std::lock_guard guard(live.mutex);
		live.byId[id] = graphic;
		return id;
	}
	void relist(std::uint64_t id, vk::Graphic* graphic) {
		auto& live = liveGraphics();
		std::lock_guard guard(live.mutex);
		if (graphic) live.byId[id] = graphic;
		else live.byId.erase(id);
	}

	struct Stream {
		zy::Mesh::Input zy::Mesh::*meshInput;
		const char* name;
		VkBufferUsageFlags usage;
	};
	const Stream streams[] = {
		{&zy::Mesh::vertex, "vertex", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
		{&zy::Mesh::index, "index", VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
		{&zy::Mesh::instance, "instance", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
		{&zy::Mesh::indirect, "indirect", VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
	};
	zy::Mesh::Input& descriptorInput(vk::GraphicDescriptor& descriptor, std::size_t stream) {
		switch (stream) {
			case 0: return descriptor.inputs.vertex;
			case 1: return descriptor.inputs.index;
			case 2: return descriptor.inputs.instance;
			default: return descriptor.inputs.indirect;
		}
	}

	void copyInputs(vk::GraphicDescriptor& descriptor, zy::Mesh& mesh) {
		mesh.updateDescriptor();
		descriptor.inputs.vertex = mesh.vertex;
		descriptor.inputs.index = mesh.index;
		descriptor.inputs.instance = mesh.instance;
		descriptor.inputs.indirect = mesh.indirect;
	}

	// A mesh without instances still draws once.
	void defaultInstanceCount(vk::GraphicDescriptor& descriptor, const zy::Mesh& mesh) {
		if (mesh.instance.count == 0 && mesh.instance.attributes.empty()) descriptor.inputs.instance.count = 1;
	}

	// The bytes of an interleaved stream; null (and both inputs marked as having no buffer) when empty.
	const zy::Mesh::buffer_t* interleavedBytes(const zy::Mesh& mesh, zy::Mesh::Input& meshInput, zy::Mesh::Input& input) {
		const auto& bytes = mesh.buffers[static_cast<std::size_t>(meshInput.interleaved)];
		if (!bytes.empty()) return &bytes;
		meshInput.interleaved = -1;
		input.interleaved = -1;
		return nullptr;
	}

	VkBufferUsageFlags streamUsage(const Stream& stream) {
		VkBufferUsageFlags usage = stream.usage;
		if (vk::settings::invariant::deviceAddressing)
			usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
		return usage;
	}

	// Up to `count` elements of an input's first attribute, bounded by the bytes its buffer holds.
	template <typename T>
	void copyElements(const zy::Mesh& mesh, const zy::Mesh::Input& input, std::size_t count, zy::stl::vector<T>& out) {
		out.clear();
		if (input.attributes.empty() || count == 0) return;
		const auto& attribute = input.attributes.front();
		const std::size_t buffer = input.interleaved >= 0 ? static_cast<std::size_t>(input.interleaved) : static_cast<std::size_t>(attribute.buffer);
		if (attribute.buffer < 0 && input.interleaved < 0) return;
		if (buffer >= mesh.buffers.size() || !attribute.pointer || attribute.stride < sizeof(T)) return;
		const auto& bytes = mesh.buffers[buffer];
		const auto* first = static_cast<const std::uint8_t*>(attribute.pointer);
		if (first < bytes.data() || first > bytes.data() + bytes.size()) return;
		const std::size_t available = static_cast<std::size_t>(bytes.data() + bytes.size() - first);
		for (std::size_t e = 0; e < count && e * attribute.stride + sizeof(T) <= available; ++e) {
			T value;
			std::memcpy(&value, first + e * attribute.stride, sizeof(T));
			out.push_back(value);
		}
	}

	// The mesh's draw commands and 8-bit indices outlive it in the graphic for later builds.
	void keepBuildInputs(vk::Graphic& graphic, const zy::Mesh& mesh) {
		copyElements(mesh, mesh.indirect, static_cast<std::size_t>(mesh.indirect.count), graphic.drawCommands);
		if (mesh.index.size == 1) copyElements(mesh, mesh.index, static_cast<std::size_t>(mesh.index.first + mesh.index.count), graphic.narrowIndices);
		else graphic.narrowIndices.clear();
	}
}

ext::vulkan::Graphic::Graphic() : identity(enlist(this)) {}

ext::vulkan::Graphic::Graphic(Graphic&& other) noexcept
	: Buffers(std::move(other)), descriptor(std::move(other.descriptor)), initialized(other.initialized), process(other.process),
	  material(std::move(other.material)), pipelines(std::move(other.pipelines)), namedBuffers(std::move(other.namedBuffers)),
	  accelerationStructures(std::exchange(other.accelerationStructures, {})), drawCommands(std::move(other.drawCommands)),
	  narrowIndices(std::move(other.narrowIndices)), identity(other.identity) {
	relist(identity, this);
	other.identity = enlist(&other);
	other.buffers.clear();
	other.pipelines.clear();
	other.initialized = false;
	// Plans point into the pipeline table and buffer lists they were resolved from.
	other.invalidateRecordings();
}

ext::vulkan::Graphic& ext::vulkan::Graphic::operator=(Graphic&& other) noexcept {
	if (this == &other) return *this;
	// This graphic's old buffers and shaders are gone: what pointed at them no longer holds.
	descriptorSources::changed();
	Buffers::operator=(std::move(other));
	descriptor = std::move(other.descriptor);
	initialized = other.initialized;
	process = other.process;
	material = std::move(other.material);
	pipelines = std::move(other.pipelines);
	namedBuffers = std::move(other.namedBuffers);
	accelerationStructures = std::exchange(other.accelerationStructures, {});
	drawCommands = std::move(other.drawCommands);
	narrowIndices = std::move(other.narrowIndices);
	// This record's old id dies with what it held; the other's goes with its contents.
	relist(identity, nullptr);
	identity = other.identity;
	relist(identity, this);
	other.identity = enlist(&other);
	other.buffers.clear();
	other.pipelines.clear();
	other.initialized = false;
	invalidateRecordings();
	other.invalidateRecordings();
	return *this;
}

ext::vulkan::Graphic::~Graphic() { relist(identity, nullptr); }

ext::vulkan::Graphic* ext::vulkan::Graphic::find(std::uint64_t id) {
	auto& live = liveGraphics();
	std::lock_guard guard(live.mutex);
	auto found = live.byId.find(id);
	return found == live.byId.end() ? nullptr : found->second;
}

void ext::vulkan::Graphic::initialize(const std::string& renderModeName) {
	RenderMode* mode = getRenderMode(renderModeName, true);
	descriptor.renderMode = renderModeName;
	Device* on = mode && mode->device ? mode->device : &ext::vulkan::device;
	material.device = on;
	Buffers::initialize(*on);
	invalidateRecordings();
}

void ext::vulkan::Graphic::initializeMesh(zy::Mesh& mesh, bool create) {
	copyInputs(descriptor, mesh);
	if (create) {
		if (!device) Buffers::initialize(ext::vulkan::device);
		descriptor.bufferOffset = buffers.size();
		const VkDeviceSize saved = alignment;
		alignment = 16;
		for (std::size_t s = 0; s < std::size(streams); ++s) {
			const Stream& stream = streams[s];
			zy::Mesh::Input& meshInput = mesh.*stream.meshInput;
			zy::Mesh::Input& input = descriptorInput(descriptor, s);
			if (mesh.isInterleaved(meshInput)) {
				const auto* bytes = interleavedBytes(mesh, meshInput, input);
				if (!bytes) continue;
				const auto index = initializeBuffer(bytes->data(), bytes->size(), streamUsage(stream));
				input.interleaved = static_cast<std::int32_t>(index);
				namedBuffers[stream.name] = index;
				continue;
			}
			for (auto& attribute : input.attributes) {
				const auto* bytes = mesh.findBuffer(meshInput, attribute);
				if (!bytes || bytes->empty()) {
					attribute.buffer = -1;
					continue;
				}
				const auto index = initializeBuffer(bytes->data(), bytes->size(), streamUsage(stream));
				attribute.buffer = static_cast<std::int32_t>(index);
				namedBuffers[std::string(stream.name) + "[" + attribute.descriptor.name + "]"] = index;
			}
		}
		alignment = saved;
	}
	defaultInstanceCount(descriptor, mesh);
	keepBuildInputs(*this, mesh);
	invalidateRecordings();
}

bool ext::vulkan::Graphic::updateMesh(zy::Mesh& mesh) {
	// The graphic's own buffer indices stay: the mesh's name other buffers.
	GraphicDescriptor::Inputs kept = descriptor.inputs;
	copyInputs(descriptor, mesh);
	const VkDeviceSize saved = alignment;
	alignment = 16;
	bool recreated = false;
	for (std::size_t s = 0; s < std::size(streams); ++s) {
		const Stream& stream = streams[s];
		zy::Mesh::Input& meshInput = mesh.*stream.meshInput;
		zy::Mesh::Input& input = descriptorInput(descriptor, s);
		const zy::Mesh::Input& before = s == 0 ? kept.vertex : s == 1 ? kept.index : s == 2 ? kept.instance : kept.indirect;
		if (mesh.isInterleaved(meshInput)) {
			const auto* bytes = interleavedBytes(mesh, meshInput, input);
			if (!bytes) continue;
			auto named = namedBuffers.find(stream.name);
			if (named == namedBuffers.end() || named->second >= buffers.size()) continue;
			input.interleaved = static_cast<std::int32_t>(named->second);
			if (updateBuffer(bytes->data(), bytes->size(), named->second)) recreated = true;
			continue;
		}
		for (std::size_t a = 0; a < input.attributes.size(); ++a) {
			auto& attribute = input.attributes[a];
			const auto* bytes = mesh.findBuffer(meshInput, attribute);
			if (!bytes || bytes->empty()) {
				attribute.buffer = -1;
				continue;
			}
			auto named = namedBuffers.find(std::string(stream.name) + "[" + attribute.descriptor.name + "]");
			if (named == namedBuffers.end() || named->second >= buffers.size()) {
				attribute.buffer = a < before.attributes.size() ? before.attributes[a].buffer : -1;
				continue;
			}
			attribute.buffer = static_cast<std::int32_t>(named->second);
			if (updateBuffer(bytes->data(), bytes->size(), named->second)) recreated = true;
		}
	}
	alignment = saved;
	defaultInstanceCount(descriptor, mesh);
	keepBuildInputs(*this, mesh);
	invalidateRecordings();
	return recreated;
}

bool ext::vulkan::Graphic::hasPipeline(const GraphicDescriptor& descriptor) const {
	std::lock_guard held(building);
	// Pipelines are added under the recordings' lock, which records look them up under as well.
	std::lock_guard guard(recordings.mutex);
	return pipelines.count(descriptor.hash()) > 0;
}

const ext::vulkan::Pipeline& ext::vulkan::Graphic::getPipeline(const GraphicDescriptor& descriptor) const {
	const Pipeline* pipeline = nullptr;
	{
		std::lock_guard held(building);
		std::lock_guard guard(recordings.mutex);
		auto found = pipelines.find(descriptor.hash());
		if (found != pipelines.end()) pipeline = &found->second;
	}
	if (!pipeline) {
		ZY_LOG_ERROR("does not have pipeline");
		stop();
	}
	return *pipeline;
}

ext::vulkan::Pipeline& ext::vulkan::Graphic::getPipeline(const GraphicDescriptor& descriptor) {
	std::lock_guard held(building);
	{
		std::lock_guard guard(recordings.mutex);
		auto found = pipelines.find(descriptor.hash());
		if (found != pipelines.end()) return found->second;
	}
	return buildPipeline(descriptor);
}

ext::vulkan::Pipeline& ext::vulkan::Graphic::initializePipeline(const GraphicDescriptor& descriptor, bool) {
	std::lock_guard held(building);
	return buildPipeline(descriptor);
}

ext::vulkan::Pipeline& ext::vulkan::Graphic::buildPipeline(const GraphicDescriptor& descriptor) {
	Pipeline* pipeline = nullptr;
	{
		// Entries never move: the pipeline is made outside the lock, while records go on.
		std::lock_guard guard(recordings.mutex);
		pipeline = &pipelines[descriptor.hash()];
	}
	// Building again releases what the earlier build made.
	pipeline->destroy();
	*pipeline = Pipeline{};
	pipeline->initialize(*this, descriptor);
	pipeline->update(*this, descriptor);
	// Written only the first time: render modes on other workers read it meanwhile.
	if (!initialized) initialized = true;
	invalidateRecordings();
	material.validate();
	return *pipeline;
}

void ext::vulkan::Graphic::updatePipelines() {
	for (auto& [key, pipeline] : pipelines) pipeline.update(*this);
}

VkIndexType ext::vulkan::graphic::indexType(std::uint64_t size, bool uint8Enabled) {
	switch (size) {
		case 2: return VK_INDEX_TYPE_UINT16;
		case 4: return VK_INDEX_TYPE_UINT32;
		case 1: return uint8Enabled ? VK_INDEX_TYPE_UINT8_EXT : VK_INDEX_TYPE_MAX_ENUM;
		default: return VK_INDEX_TYPE_MAX_ENUM;
	}
}

std::uint64_t ext::vulkan::graphic::indirectOffset(const zy::Mesh::Input& indirect, std::size_t command) {
	return indirect.offset + command * indirect.size;
}

bool ext::vulkan::Graphic::updateBuffer(const void* data, VkDeviceSize length, const Buffer& buffer, bool stage) const {
	const bool remade = Buffers::updateBuffer(data, length, buffer, stage);
	if (remade) invalidateRecordings();
	return remade;
}

bool ext::vulkan::Graphic::updateBuffer(const void* data, VkDeviceSize length, std::size_t index, bool stage) const {
	const bool remade = Buffers::updateBuffer(data, length, index, stage);
	if (remade) invalidateRecordings();
	return remade;
}

void ext::vulkan::Graphic::invalidateRecordings() const {
	std::lock_guard guard(recordings.mutex);
	++recordings.generation;
}

const ext::vulkan::graphic::RecordPlan& ext::vulkan::Graphic::planFor(const GraphicDescriptor& descriptor) const {
	const auto key = graphic::RecordKey::of(descriptor);
	auto& plans = recordings.plans;
	// At most one plan matches: the search may start anywhere, and the last one issued is likeliest.
	const std::size_t first = recordings.last.load(std::memory_order_relaxed);
	for (std::size_t n = 0; n < plans.size(); ++n) {
		const std::size_t slot = (first + n) % plans.size();
		if (!graphic::planMatches(plans[slot], *this, descriptor, key, recordings.generation)) continue;
		if (n) recordings.last.store(static_cast<std::uint8_t>(slot), std::memory_order_relaxed);
		return plans[slot];
	}
	const std::size_t slot = recordings.next;
	recordings.next = (slot + 1) % plans.size();
	recordings.last.store(static_cast<std::uint8_t>(slot), std::memory_order_relaxed);
	graphic::resolvePlan(plans[slot], *this, descriptor, recordings.generation);
	return plans[slot];
}

ext::vulkan::graphic::RecordPlan ext::vulkan::Graphic::recordPlan(const GraphicDescriptor& descriptor) const {
	std::lock_guard guard(recordings.mutex);
	return planFor(descriptor);
}

void ext::vulkan::Graphic::record(VkCommandBuffer commandBuffer, const GraphicDescriptor& descriptor, std::size_t pass, std::size_t draw) const {
	if (!process) return;
	// Render modes on several threads may record one graphic at once.
	std::lock_guard guard(recordings.mutex);
	graphic::issuePlan(planFor(descriptor), *this, descriptor, commandBuffer, pass, draw);
}

void ext::vulkan::Graphic::destroy() {
	for (auto& [key, pipeline] : pipelines) pipeline.destroy();
	pipelines.clear();
	material.destroy();
	if (device) acceleration::destroy(*device, accelerationStructures);
	Buffers::destroy(settings::defaultDeferBufferDestroy);
	initialized = false;
	invalidateRecordings();
}

void ext::vulkan::graphic::prefetchAhead(std::span<Graphic* const> graphics, std::size_t i) {
	constexpr std::uintptr_t lineSize = 64;
	// Far enough ahead that a load finishes within two records even when other work on the
	// machine slows memory down.
	constexpr std::size_t frontAhead = 3, planAhead = 2;
	const auto lines = [](const void* from, const void* to) {
		const auto end = reinterpret_cast<std::uintptr_t>(to);
		for (auto at = reinterpret_cast<std::uintptr_t>(from) & ~(lineSize - 1); at < end; at += lineSize) __builtin_prefetch(reinterpret_cast<const void*>(at));
	};
	// The graphic's front, from its buffer list through the descriptor, the flags, the shader
	// list and the pipeline table to the recordings' head (the lock, the generation, the slot
	// issued last).
	const auto front = [&](const Graphic* graphic) { lines(graphic, &graphic->recordings.plans); };
	// With the front loaded: the plan the graphic issued last, the head a match reads and the
	// first stage, vertex buffer and offset an issue reads.
	const auto plan = [&](const Graphic* graphic) {
		const auto& recordings = graphic->recordings;
		const auto& kept = recordings.plans[recordings.last.load(std::memory_order_relaxed) % recordings.plans.size()];
		lines(&kept, &kept.stages[1]);
		__builtin_prefetch(kept.vertexBuffers.data());
		__builtin_prefetch(kept.vertexOffsets.data());
	};
	// The start of a walk catches up on the graphics nothing loaded ahead.
	if (i == 0) {
		for (std::size_t k = 1; k < frontAhead && k < graphics.size(); ++k) front(graphics[k]);
		for (std::size_t k = 1; k < planAhead && k < graphics.size(); ++k) plan(graphics[k]);
	}
	if (i + frontAhead < graphics.size()) front(graphics[i + frontAhead]);
	if (i + planAhead < graphics.size()) plan(graphics[i + planAhead]);
}
