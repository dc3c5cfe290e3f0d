// Graphics and pipelines on lavapipe (under an X display), each beside its raw peer:
// - recording N graphics that share one pipeline into a render-target mode's pass, beside a
//   hand-written recorder issuing the same push, bind and indexed-indirect calls from prepared handles;
//   the graphics' heap allocations per record are reported; and both in turns within one run;
// - `Pipeline::update` of a small layout and of 120 sampled images, beside vkUpdateDescriptorSets of
//   the same writes and beside the least a later update must add to that write (the look at the
//   mode's work in flight, a lock taken and released), and the update's parts one by one;
// - pipeline creation with an empty and with a filled pipeline cache, beside the same objects made
//   by direct Vulkan calls with the same cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "support/allocations.h"
#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;

	// The mode the graphics are drawn into, and the root the benchmark shaders are read from.
	vk::RenderTargetRenderMode* benchMode() {
		static vk::RenderTargetRenderMode* mode = nullptr;
		if (mode) return mode;
		mode = new vk::RenderTargetRenderMode();
		mode->width = mode->height = 64;
		mode->metadata.json = ext::json::Value::parse(R"({"shaders": false})");
		vk::addRenderMode(mode, "BenchTarget");
		vk::tick();
		return mode;
	}

	void attachShaders(vk::Graphic& graphic, const char* fragment) {
		const std::string saved = zy::io::root;
		zy::io::root = std::string(ZY_BENCH_DATA_DIR) + "/";
		graphic.material.attachShader(zy::io::root + "shaders/draw.vert.spv", VK_SHADER_STAGE_VERTEX_BIT);
		graphic.material.attachShader(zy::io::root + "shaders/" + fragment, VK_SHADER_STAGE_FRAGMENT_BIT);
		zy::io::root = saved;
	}

	// One quad as one indexed-indirect draw command.
	zy::Mesh benchQuad() {
		zy::Mesh mesh;
		mesh.bind<pod::Vertex_3F, std::uint16_t>(true);
		const std::vector<pod::Vertex_3F> vertices{{{-0.5f, -0.5f, 0.5f}}, {{0.5f, -0.5f, 0.5f}}, {{0.5f, 0.5f, 0.5f}}, {{-0.5f, 0.5f, 0.5f}}};
		mesh.insertVertices(vertices);
		const std::vector<std::uint16_t> indices{0, 1, 2, 0, 2, 3};
		mesh.insertIndices(indices);
		mesh.generateIndirect();
		mesh.updateDescriptor();
		return mesh;
	}

	// A graphic with its own pipeline, built for the bench mode.
	std::unique_ptr<vk::Graphic> builtGraphic(const char* fragment) {
		auto graphic = std::make_unique<vk::Graphic>();
		graphic->initialize(benchMode()->getName());
		auto mesh = benchQuad();
		graphic->initializeMesh(mesh);
		graphic->descriptor.cullMode = VK_CULL_MODE_NONE;
		attachShaders(*graphic, fragment);
		graphic->initializePipeline();
		return graphic;
	}

	// The most graphics a recording benchmark draws; each records the first N of one scene, made once,
	// so the heap is laid out alike for every size and both recorders.
	constexpr std::size_t mostGraphics = 10000;

	// Graphics sharing the first one's buffers, material and pipeline (as aliases).
	struct Scene {
		std::unique_ptr<vk::Graphic> owner;
		std::vector<std::unique_ptr<vk::Graphic>> graphics;
		// The same graphics as a render mode lists those it draws.
		std::vector<vk::Graphic*> drawn;
	};
	Scene& benchScene() {
		static Scene scene;
		if (scene.owner) return scene;
		scene.owner = builtGraphic("draw.frag.spv");
		const auto key = scene.owner->descriptor.hash();
		for (std::size_t i = 0; i < mostGraphics; ++i) {
			auto graphic = std::make_unique<vk::Graphic>();
			graphic->descriptor = scene.owner->descriptor;
			for (const auto& buffer : scene.owner->buffers) graphic->buffers.push_back(buffer.alias());
			graphic->device = scene.owner->device;
			graphic->material = scene.owner->material;
			graphic->material.aliased = true;
			vk::Pipeline pipeline = scene.owner->pipelines.at(key);
			pipeline.aliased = true;
			graphic->pipelines.emplace(key, pipeline);
			graphic->initialized = true;
			scene.drawn.push_back(graphic.get());
			scene.graphics.push_back(std::move(graphic));
		}
		return scene;
	}

	// The driver keeps every recorded command in memory from the pool's allocator and gives it back
	// when the pool is reset. From the C heap, that memory costs more or less from run to run (the
	// freed top of the heap is handed back to the system and faulted in again, or not, depending on
	// what else lives above it), which swung the two recorders' ratio both ways. Refilled from its
	// start after every reset, this arena gives both recorders the same steady state. What the pool
	// allocates outside recording (the command buffer itself) comes from the heap.
	class CommandArena {
	public:
		VkAllocationCallbacks callbacks() {
			VkAllocationCallbacks callbacks{};
			callbacks.pUserData = this;
			callbacks.pfnAllocation = [](void* self, std::size_t size, std::size_t alignment, VkSystemAllocationScope) {
				return static_cast<CommandArena*>(self)->allocate(size, alignment);
			};
			callbacks.pfnReallocation = [](void* self, void* original, std::size_t size, std::size_t alignment, VkSystemAllocationScope) {
				return static_cast<CommandArena*>(self)->reallocate(original, size, alignment);
			};
			callbacks.pfnFree = [](void* self, void* memory) { static_cast<CommandArena*>(self)->release(memory); };
			return callbacks;
		}
		// After the pool's reset. False when the driver still holds arena memory, which refilling
		// would overwrite.
		bool rewind() {
			if (live) return false;
			block = used = 0;
			recording = true;
			return true;
		}

	private:
		// In front of every allocation: the heap's own pointer (null for the arena) and the size asked for.
		struct Header {
			void* heap;
			std::size_t size;
		};
		static constexpr std::size_t blockSize = std::size_t{8} << 20;

		void* allocate(std::size_t size, std::size_t alignment) {
			alignment = std::max(alignment, alignof(std::max_align_t));
			const std::size_t total = size + alignment + sizeof(Header);
			std::byte* raw = nullptr;
			void* heap = nullptr;
			if (recording && total <= blockSize) {
				if (used + total > blockSize) {
					++block;
					used = 0;
				}
				if (block == blocks.size()) blocks.push_back(std::make_unique<std::byte[]>(blockSize));
				raw = blocks[block].get() + used;
				used += total;
				++live;
			} else {
				raw = static_cast<std::byte*>(heap = std::malloc(total));
				if (!raw) return nullptr;
			}
			const auto address = reinterpret_cast<std::uintptr_t>(raw + sizeof(Header));
			auto* memory = reinterpret_cast<std::byte*>((address + alignment - 1) & ~(alignment - 1));
			const Header header{heap, size};
			std::memcpy(memory - sizeof(Header), &header, sizeof(Header));
			return memory;
		}
		static Header headerOf(void* memory) {
			Header header;
			std::memcpy(&header, static_cast<std::byte*>(memory) - sizeof(Header), sizeof(Header));
			return header;
		}
		void release(void* memory) {
			if (!memory) return;
			const Header header = headerOf(memory);
			if (header.heap) std::free(header.heap);
			else --live;
		}
		void* reallocate(void* original, std::size_t size, std::size_t alignment) {
			if (!size) {
				release(original);
				return nullptr;
			}
			void* moved = allocate(size, alignment);
			if (moved && original) {
				std::memcpy(moved, original, std::min(size, headerOf(original).size));
				release(original);
			}
			return moved;
		}

		std::vector<std::unique_ptr<std::byte[]>> blocks;
		std::size_t block = 0, used = 0, live = 0;
		bool recording = false;
	};

	// One command buffer of a pool of its own (its commands in an arena, or from the C heap as the
	// engine's pools have them), re-recorded every iteration inside the mode's pass.
	struct PassRecorder {
		CommandArena arena;
		VkAllocationCallbacks callbacks = arena.callbacks();
		const VkAllocationCallbacks* allocator;
		VkCommandPool pool = VK_NULL_HANDLE;
		VkCommandBuffer commandBuffer = VK_NULL_HANDLE;

		explicit PassRecorder(bool inArena = true) : allocator(inArena ? &callbacks : nullptr) {
			auto info = vk::structure<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
			info.queueFamilyIndex = vk::device.queueFamilyIndices.graphics;
			vkCreateCommandPool(vk::device.logicalDevice, &info, allocator, &pool);
			auto allocation = vk::structure<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
			allocation.commandPool = pool;
			allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
			allocation.commandBufferCount = 1;
			vkAllocateCommandBuffers(vk::device.logicalDevice, &allocation, &commandBuffer);
		}
		~PassRecorder() { vkDestroyCommandPool(vk::device.logicalDevice, pool, allocator); }

		// False when the arena could not be refilled.
		bool begin(vk::RenderMode& mode) {
			vkResetCommandPool(vk::device.logicalDevice, pool, 0);
			if (allocator && !arena.rewind()) return false;
			auto info = vk::structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
			info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
			vkBeginCommandBuffer(commandBuffer, &info);
			const auto& target = mode.getRenderTarget();
			auto pass = vk::structure<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
			std::array<VkClearValue, 2> clears{};
			pass.renderPass = target.renderPass;
			pass.framebuffer = target.framebuffers.front();
			pass.renderArea = {{0, 0}, {target.pixelWidth(), target.pixelHeight()}};
			pass.clearValueCount = static_cast<std::uint32_t>(clears.size());
			pass.pClearValues = clears.data();
			vkCmdBeginRenderPass(commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
			return true;
		}
		void end() {
			vkCmdEndRenderPass(commandBuffer);
			vkEndCommandBuffer(commandBuffer);
		}

		// Records a few times untimed, so that the arena and every cache on the way have grown to
		// their steady size before the timed loop; false when the arena could not be refilled.
		template <typename Record>
		bool warmUp(vk::RenderMode& mode, Record&& record) {
			for (int i = 0; i < 3; ++i) {
				if (!begin(mode)) return false;
				record();
				end();
			}
			return true;
		}
	};

	// The engine's side: the first `count` graphics walked as render modes walk theirs, each
	// recording itself with its own descriptor while the next ones are loaded ahead.
	void recordEngine(VkCommandBuffer commandBuffer, const std::vector<vk::Graphic*>& graphics, std::size_t count) {
		const std::span<vk::Graphic* const> walked(graphics.data(), count);
		for (std::size_t j = 0; j < count; ++j) {
			vk::graphic::prefetchAhead(walked, j);
			const auto& graphic = *walked[j];
			graphic.record(commandBuffer, graphic.descriptor, 0, j);
		}
	}

	// The peer's side: the same calls from handles taken out of the graphics beforehand.
	struct PreparedDraw {
		VkPipeline pipeline;
		VkPipelineLayout layout;
		VkDescriptorSet set;
		VkBuffer vertex, index, indirect;
		std::uint32_t commands, stride;
	};
	std::vector<PreparedDraw> prepareDraws(const std::vector<std::unique_ptr<vk::Graphic>>& graphics, std::size_t count) {
		std::vector<PreparedDraw> prepared;
		for (std::size_t j = 0; j < count; ++j) {
			const auto& graphic = *graphics[j];
			const auto& pipeline = graphic.pipelines.begin()->second;
			const auto& inputs = graphic.descriptor.inputs;
			VkBuffer index = VK_NULL_HANDLE, indirect = VK_NULL_HANDLE;
			for (const auto& buffer : graphic.buffers) {
				if (!index && (buffer.usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) index = buffer.buffer;
				if (!indirect && (buffer.usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)) indirect = buffer.buffer;
			}
			prepared.push_back({pipeline.pipeline, pipeline.pipelineLayout, pipeline.descriptorSet,
				graphic.buffers[static_cast<std::size_t>(inputs.vertex.interleaved)].buffer, index, indirect,
				static_cast<std::uint32_t>(inputs.indirect.count), static_cast<std::uint32_t>(inputs.indirect.size)});
		}
		return prepared;
	}
	void recordPrepared(VkCommandBuffer commandBuffer, const std::vector<PreparedDraw>& prepared) {
		for (std::size_t j = 0; j < prepared.size(); ++j) {
			const auto& p = prepared[j];
			const std::uint32_t indices[2] = {0, static_cast<std::uint32_t>(j)};
			vkCmdPushConstants(commandBuffer, p.layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(indices), indices);
			vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &p.set, 0, nullptr);
			vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
			const VkDeviceSize offset = 0;
			vkCmdBindVertexBuffers(commandBuffer, 0, 1, &p.vertex, &offset);
			vkCmdBindIndexBuffer(commandBuffer, p.index, 0, VK_INDEX_TYPE_UINT16);
			vkCmdDrawIndexedIndirect(commandBuffer, p.indirect, 0, p.commands, p.stride);
		}
	}

	constexpr const char* keptCommandMemory = "the driver kept command memory across a reset";

	void recordGraphics(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const auto count = static_cast<std::size_t>(state.range(0));
		const auto& graphics = benchScene().drawn;
		vk::RenderMode& mode = *benchMode();
		PassRecorder recorder;
		const auto record = [&] { recordEngine(recorder.commandBuffer, graphics, count); };
		// The first record of each graphic (which resolves what later ones keep) is in the warm-up.
		if (!recorder.warmUp(mode, record)) return state.SkipWithError(keptCommandMemory);
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			if (!recorder.begin(mode)) return state.SkipWithError(keptCommandMemory);
			const auto before = bench::allocations();
			record();
			allocations += bench::allocations() - before;
			recorder.end();
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
		state.counters["allocs/graphic"] = static_cast<double>(allocations) / static_cast<double>(state.iterations() * state.range(0));
	}
	BENCHMARK(recordGraphics)->Arg(100)->Arg(1000)->Arg(mostGraphics)->ArgNames({"graphics"})->Unit(benchmark::kMicrosecond);

	void recordRaw(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const auto prepared = prepareDraws(benchScene().graphics, static_cast<std::size_t>(state.range(0)));
		vk::RenderMode& mode = *benchMode();
		PassRecorder recorder;
		const auto record = [&] { recordPrepared(recorder.commandBuffer, prepared); };
		if (!recorder.warmUp(mode, record)) return state.SkipWithError(keptCommandMemory);
		for (auto _ : state) {
			if (!recorder.begin(mode)) return state.SkipWithError(keptCommandMemory);
			record();
			recorder.end();
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
	BENCHMARK(recordRaw)->Arg(100)->Arg(1000)->Arg(mostGraphics)->ArgNames({"graphics"})->Unit(benchmark::kMicrosecond);

	// Both recorders in turns within one run, into the same pool, each timed alone: on a shared
	// machine the load changes between two benchmarks but hardly within one iteration, so the
	// ratio of this pair is the steadier figure. The commands go to the arena or, as in the
	// engine's own pools, to the C heap (both recorders then find it in the same state).
	void recordPaired(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const auto count = static_cast<std::size_t>(state.range(0));
		const auto& graphics = benchScene().drawn;
		const auto prepared = prepareDraws(benchScene().graphics, count);
		vk::RenderMode& mode = *benchMode();
		PassRecorder recorder(state.range(1));
		const auto engine = [&] { recordEngine(recorder.commandBuffer, graphics, count); };
		const auto raw = [&] { recordPrepared(recorder.commandBuffer, prepared); };
		if (!recorder.warmUp(mode, engine) || !recorder.warmUp(mode, raw)) return state.SkipWithError(keptCommandMemory);
		using Clock = std::chrono::steady_clock;
		Clock::duration engineTime{}, rawTime{};
		const auto timed = [&](auto&& record, Clock::duration& total) {
			if (!recorder.begin(mode)) return false;
			const auto start = Clock::now();
			record();
			total += Clock::now() - start;
			recorder.end();
			return true;
		};
		bool engineFirst = true;
		for (auto _ : state) {
			// Taking turns at going first, so that neither always finds the other's leftovers in the caches.
			const bool recorded = engineFirst ? timed(engine, engineTime) && timed(raw, rawTime) : timed(raw, rawTime) && timed(engine, engineTime);
			if (!recorded) return state.SkipWithError(keptCommandMemory);
			engineFirst = !engineFirst;
		}
		const auto perGraphic = [&](Clock::duration total) {
			return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations() * state.range(0));
		};
		state.counters["engine ns/graphic"] = perGraphic(engineTime);
		state.counters["raw ns/graphic"] = perGraphic(rawTime);
		state.counters["engine/raw"] = perGraphic(engineTime) / perGraphic(rawTime);
	}
	BENCHMARK(recordPaired)
		->ArgsProduct({{100, 1000, mostGraphics}, {1, 0}})
		->ArgNames({"graphics", "arena"})
		->Unit(benchmark::kMicrosecond);

	// A graphic whose fragment shader sees one uniform block (small) or 120 sampled images too.
	vk::Graphic& updatedGraphic(bool images) {
		static std::unique_ptr<vk::Graphic> small, large;
		auto& slot = images ? large : small;
		if (slot) return *slot;
		if (!images) return *(slot = builtGraphic("draw.frag.spv"));
		auto graphic = std::make_unique<vk::Graphic>();
		graphic->initialize(benchMode()->getName());
		auto mesh = benchQuad();
		graphic->initializeMesh(mesh);
		for (int i = 0; i < 120; ++i) {
			vk::Texture2D texture;
			texture.aliasTexture(vk::Texture2D::empty);
			graphic->material.textures.push_back(texture);
		}
		attachShaders(*graphic, "images.frag.spv");
		graphic->initializePipeline();
		return *(slot = std::move(graphic));
	}

	void pipelineUpdate(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		auto& graphic = updatedGraphic(state.range(0));
		auto& pipeline = graphic.getPipeline();
		for (auto _ : state) pipeline.update(graphic);
		benchMode()->rebuild = false;
		// 1: the updates wrote the kept writes again rather than planning each time.
		state.counters["kept"] = vk::pipeline::keptWritesHold(pipeline.writes, pipeline, graphic, pipeline.descriptor, benchMode()) ? 1 : 0;
	}
	BENCHMARK(pipelineUpdate)->Arg(0)->Arg(1)->ArgNames({"images120"})->Unit(benchmark::kMicrosecond);

	void updateRaw(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		auto& graphic = updatedGraphic(state.range(0));
		auto& pipeline = graphic.getPipeline();
		vk::pipeline::Writes writes;
		vk::pipeline::planWrites(writes, pipeline, graphic, pipeline.descriptor, benchMode());
		state.counters["writes"] = static_cast<double>(writes.writes.size());
		for (auto _ : state)
			vkUpdateDescriptorSets(vk::device.logicalDevice, static_cast<std::uint32_t>(writes.writes.size()), writes.writes.data(), 0, nullptr);
	}
	BENCHMARK(updateRaw)->Arg(0)->Arg(1)->ArgNames({"images120"})->Unit(benchmark::kMicrosecond);

	// The least every later update must do, beside `updateRaw` in the same run: look whether the
	// mode's work is in flight (its own cheap check), and take and release one plain lock around
	// the same driver write.
	void updateFloor(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		auto& graphic = updatedGraphic(state.range(0));
		auto& pipeline = graphic.getPipeline();
		vk::RenderMode* mode = benchMode();
		vk::pipeline::Writes writes;
		vk::pipeline::planWrites(writes, pipeline, graphic, pipeline.descriptor, mode);
		std::mutex lock;
		for (auto _ : state) {
			if (mode->hasWorkInFlight()) mode->synchronize(UINT64_MAX);
			const bool held = lock.try_lock();
			vkUpdateDescriptorSets(vk::device.logicalDevice, static_cast<std::uint32_t>(writes.writes.size()), writes.writes.data(), 0, nullptr);
			if (held) lock.unlock();
		}
	}
	BENCHMARK(updateFloor)->Arg(0)->Arg(1)->ArgNames({"images120"})->Unit(benchmark::kMicrosecond);

	// Where an update's time goes, each part alone: 0 the render mode's look-up by name, 1 the
	// planning of the writes (when the kept ones do not hold), 2 the look at the mode's fences, 3
	// the mode's recording lock, 4 the check that the kept writes hold. The driver's write is
	// `updateRaw`.
	void updateParts(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		auto& graphic = updatedGraphic(state.range(1));
		auto& pipeline = graphic.getPipeline();
		vk::RenderMode* mode = benchMode();
		vk::pipeline::Writes writes;
		switch (state.range(0)) {
			case 0:
				for (auto _ : state) benchmark::DoNotOptimize(vk::getRenderMode(pipeline.descriptor.renderMode, true));
				break;
			case 1:
				for (auto _ : state) vk::pipeline::planWrites(writes, pipeline, graphic, pipeline.descriptor, mode);
				break;
			case 2:
				for (auto _ : state) benchmark::DoNotOptimize(mode->hasWorkInFlight());
				break;
			case 3:
				for (auto _ : state) benchmark::DoNotOptimize(mode->tryGuardMutex());
				break;
			default:
				pipeline.update(graphic);
				mode->rebuild = false;
				for (auto _ : state) benchmark::DoNotOptimize(vk::pipeline::keptWritesHold(pipeline.writes, pipeline, graphic, pipeline.descriptor, mode));
				if (!vk::pipeline::keptWritesHold(pipeline.writes, pipeline, graphic, pipeline.descriptor, mode)) state.SkipWithError("the kept writes do not hold");
				break;
		}
	}
	BENCHMARK(updateParts)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->ArgNames({"part", "images120"})->Unit(benchmark::kMicrosecond);

	// A cache of its own in place of the device's: empty (cold) or filled by a first build (warm).
	struct CacheSwap {
		VkPipelineCache saved = vk::device.pipelineCache;
		VkPipelineCache cache = VK_NULL_HANDLE;
		CacheSwap() {
			auto info = vk::structure<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
			vkCreatePipelineCache(vk::device.logicalDevice, &info, nullptr, &cache);
			vk::device.pipelineCache = cache;
		}
		~CacheSwap() {
			vk::device.pipelineCache = saved;
			vkDestroyPipelineCache(vk::device.logicalDevice, cache, nullptr);
		}
	};

	void pipelineCreate(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const bool warm = state.range(0);
		auto& graphic = updatedGraphic(false);
		std::unique_ptr<CacheSwap> cache;
		if (warm) {
			cache = std::make_unique<CacheSwap>();
			vk::Pipeline first;
			first.initialize(graphic, graphic.descriptor);
			first.destroy();
			// What the driver kept of the first build: a header alone means nothing to reuse.
			std::size_t bytes = 0;
			vkGetPipelineCacheData(vk::device.logicalDevice, cache->cache, &bytes, nullptr);
			state.counters["cacheBytes"] = static_cast<double>(bytes);
		}
		for (auto _ : state) {
			if (!warm) {
				state.PauseTiming();
				// The old swap first: a new one made before it would keep its handle to put back.
				cache.reset();
				cache = std::make_unique<CacheSwap>();
				state.ResumeTiming();
			}
			vk::Pipeline pipeline;
			pipeline.initialize(graphic, graphic.descriptor);
			state.PauseTiming();
			pipeline.destroy();
			state.ResumeTiming();
		}
	}
	BENCHMARK(pipelineCreate)->Arg(0)->Arg(1)->ArgNames({"warm"})->Unit(benchmark::kMicrosecond);

	// The peer: the same pool, set, layouts and pipeline made by direct calls.
	void createRaw(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const bool warm = state.range(0);
		auto& graphic = updatedGraphic(false);
		const VkDevice device = vk::device.logicalDevice;
		const auto& shaders = graphic.material.shaders;
		const auto& target = benchMode()->getRenderTarget();

		const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
		const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
		const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 8};
		const std::array<VkPipelineShaderStageCreateInfo, 2> stages{shaders[0].descriptor, shaders[1].descriptor};
		const VkVertexInputBindingDescription vertexBinding{0, 12, VK_VERTEX_INPUT_RATE_VERTEX};
		const VkVertexInputAttributeDescription vertexAttribute{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
		auto vertexInput = vk::structure<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
		vertexInput.vertexBindingDescriptionCount = vertexInput.vertexAttributeDescriptionCount = 1;
		vertexInput.pVertexBindingDescriptions = &vertexBinding;
		vertexInput.pVertexAttributeDescriptions = &vertexAttribute;
		auto inputAssembly = vk::structure<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
		inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
		auto rasterization = vk::structure<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
		rasterization.polygonMode = VK_POLYGON_MODE_FILL;
		rasterization.cullMode = VK_CULL_MODE_NONE;
		rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
		rasterization.lineWidth = 1.0f;
		const VkPipelineColorBlendAttachmentState blend = target.attachments.front().blendState;
		auto colorBlend = vk::structure<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
		colorBlend.attachmentCount = 1;
		colorBlend.pAttachments = &blend;
		auto multisample = vk::structure<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
		multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
		auto viewport = vk::structure<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
		viewport.viewportCount = viewport.scissorCount = 1;
		const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
		auto dynamic = vk::structure<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
		dynamic.dynamicStateCount = 2;
		dynamic.pDynamicStates = dynamicStates;
		auto depthStencil = vk::structure<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
		depthStencil.depthTestEnable = depthStencil.depthWriteEnable = VK_TRUE;
		depthStencil.depthCompareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
		depthStencil.back.compareOp = VK_COMPARE_OP_ALWAYS;

		const auto build = [&] {
			VkDescriptorPool pool;
			VkDescriptorSetLayout setLayout;
			VkDescriptorSet set;
			VkPipelineLayout layout;
			VkPipeline pipeline;
			auto poolInfo = vk::structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
			poolInfo.maxSets = 1;
			poolInfo.poolSizeCount = 1;
			poolInfo.pPoolSizes = &poolSize;
			vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
			auto setLayoutInfo = vk::structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
			setLayoutInfo.bindingCount = 1;
			setLayoutInfo.pBindings = &binding;
			vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout);
			auto allocation = vk::structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
			allocation.descriptorPool = pool;
			allocation.descriptorSetCount = 1;
			allocation.pSetLayouts = &setLayout;
			vkAllocateDescriptorSets(device, &allocation, &set);
			auto layoutInfo = vk::structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
			layoutInfo.setLayoutCount = 1;
			layoutInfo.pSetLayouts = &setLayout;
			layoutInfo.pushConstantRangeCount = 1;
			layoutInfo.pPushConstantRanges = &range;
			vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
			auto info = vk::structure<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
			info.stageCount = static_cast<std::uint32_t>(stages.size());
			info.pStages = stages.data();
			info.pVertexInputState = &vertexInput;
			info.pInputAssemblyState = &inputAssembly;
			info.pViewportState = &viewport;
			info.pRasterizationState = &rasterization;
			info.pMultisampleState = &multisample;
			info.pDepthStencilState = &depthStencil;
			info.pColorBlendState = &colorBlend;
			info.pDynamicState = &dynamic;
			info.layout = layout;
			info.renderPass = target.renderPass;
			info.basePipelineIndex = -1;
			vkCreateGraphicsPipelines(device, vk::device.pipelineCache, 1, &info, nullptr, &pipeline);
			return std::array<std::uint64_t, 4>{reinterpret_cast<std::uint64_t>(pool), reinterpret_cast<std::uint64_t>(setLayout),
				reinterpret_cast<std::uint64_t>(layout), reinterpret_cast<std::uint64_t>(pipeline)};
		};
		const auto release = [&](const std::array<std::uint64_t, 4>& made) {
			vkDestroyDescriptorPool(device, reinterpret_cast<VkDescriptorPool>(made[0]), nullptr);
			vkDestroyPipelineLayout(device, reinterpret_cast<VkPipelineLayout>(made[2]), nullptr);
			vkDestroyPipeline(device, reinterpret_cast<VkPipeline>(made[3]), nullptr);
			vkDestroyDescriptorSetLayout(device, reinterpret_cast<VkDescriptorSetLayout>(made[1]), nullptr);
		};

		std::unique_ptr<CacheSwap> cache;
		if (warm) {
			cache = std::make_unique<CacheSwap>();
			release(build());
		}
		for (auto _ : state) {
			if (!warm) {
				state.PauseTiming();
				// The old swap first: a new one made before it would keep its handle to put back.
				cache.reset();
				cache = std::make_unique<CacheSwap>();
				state.ResumeTiming();
			}
			const auto made = build();
			state.PauseTiming();
			release(made);
			state.ResumeTiming();
		}
	}
	BENCHMARK(createRaw)->Arg(0)->Arg(1)->ArgNames({"warm"})->Unit(benchmark::kMicrosecond);
}
