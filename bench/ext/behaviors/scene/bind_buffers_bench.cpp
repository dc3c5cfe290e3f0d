// The scene behavior's per-frame hand-over to the lighting pass on lavapipe (under an X display),
// at the sample's sizes (12 2-D, 4 cube and 11 3-D textures), the textures unchanged, into the
// mapped scene block (no staging); beside a hand loop that takes the frame's camera of the scene,
// fills the same 1088 bytes from it and the settings, writes them the same way and copies the same
// 27 image descriptors. The engine's side counts its heap allocations and descriptor rewrites per
// call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <numbers>
#include <string>

#include <ext/behaviors/scene/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>

#include "support/allocations.h"
#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;
	using Settings = ext::ExtSceneBehavior::Metadata;

	// A scene naming the behavior, its main view taken up by the renderer, and a player whose
	// camera looks through a perspective projection.
	struct BoundScene {
		// Borrowed: loadScene hands back a reference, and the destructor ends the scene through
		// zy::scene::destroy, so nothing deletes this pointer.
		zy::Entity* scene = nullptr;

		// The root path, the limits and the pipeline switches are set before loadScene, so they
		// are in place when the scene and its behavior come up. The first bind comes last, after a
		// tick with the player already in the scene.
		BoundScene() {
			zy::io::root = std::string(ZY_BENCH_SOURCE_DIR) + "/data/";
			// These limits add up to 12 + 4 + 11 = 27 textures, the size of the descriptor array
			// that the hand loop fills.
			ext::config["engine"]["scenes"]["textures"]["max"] = ext::json::Value::parse(R"({"2D": 12, "cube": 4, "3D": 11})");
			ext::config["engine"]["scenes"]["vxgi"]["cascades"] = 1;
			vk::settings::pipelines::deferred = true;
			vk::settings::pipelines::vxgi = false;
			vk::settings::pipelines::bloom = false;
			vk::settings::pipelines::rt = false;
			vk::settings::pipelines::postProcess = false;
			vk::settings::defaultStageBuffers = false;
			scene = &zy::scene::loadScene("Bench", zy::Serializer(ext::json::Value::parse(R"({"name": "Bench", "behaviors": ["ExtSceneBehavior"]})")));
			zy::Entity& player = scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Player"})")), true);
			player.getComponent<zy::Camera>().setProjection(zy::matrix::perspective(std::numbers::pi_v<float> / 2, 1.0f, 0.1f, 100.0f));
			player.getComponent<zy::Camera>().getTransform().position = {1, 2, 3};
			// The player was added after the scene was loaded, so the graph is marked stale before
			// the tick walks it.
			zy::scene::invalidateGraphs();
			vk::tick();
			bind();
		}
		// The order matters: the renderer is synchronized before anything it may use goes away,
		// then the scene and the graph storage are destroyed, and the instantiator collects last.
		~BoundScene() {
			vk::synchronize();
			zy::scene::destroy();
			zy::graph::destroy(zy::graph::storage);
			zy::instantiator::collect();
		}
		void bind() const { ext::ExtSceneBehavior::bindBuffers(*scene, "", "compute", "deferred"); }
		vk::Graphic& blitter() const { return scene->getComponent<vk::DeferredRenderMode>().getBlitter(); }
	};

	void BM_SceneBindBuffers(benchmark::State& state) {
		// Asked before BoundScene is built, because its constructor already ticks the renderer.
		if (!bench::renderer()) return state.SkipWithError("no X display for the renderer");
		BoundScene bound;
		if (!bound.blitter().initialized) return state.SkipWithError("the main view was not taken up");
		// One more bind outside the timed loop, so that first-call work does not show up in the
		// counters.
		bound.bind();
		std::uint64_t allocations = 0, rewrites = 0;
		for (auto _ : state) {
			const auto before = bench::allocations();
			const auto epoch = vk::descriptorSources::current();
			bound.bind();
			allocations += bench::allocations() - before;
			// Adds at most 1 per call, however many descriptors changed: the epoch is only
			// compared before and after. The counter is a total over the run, while allocations
			// are averaged per call.
			rewrites += vk::descriptorSources::current() != epoch;
		}
		state.counters["allocations per call"] = double(allocations) / double(state.iterations());
		state.counters["descriptor rewrites"] = double(rewrites);
	}

	// Copies raw bytes and checks no bounds: offset + size must stay within 1088, and value must
	// point to at least size readable bytes.
	void putAt(std::array<std::uint8_t, 1088>& block, std::size_t offset, const void* value, std::size_t size) { std::memcpy(block.data() + offset, value, size); }

	void BM_SceneBindBuffersFloor(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display for the renderer");
		BoundScene bound;
		auto& graphic = bound.blitter();
		if (!graphic.initialized) return state.SkipWithError("the main view was not taken up");
		const Settings& settings = bound.scene->getComponent<Settings>();
		const vk::Buffer& ubo = graphic.material.getShader("compute", "deferred").getUniformBuffer("UBO");
		const auto& sources = graphic.material.textures;
		std::array<VkDescriptorImageInfo, 27> infos{};
		std::array<std::uint8_t, 1088> previous{};
		const std::uint32_t counts[4] = {0, 0, 0, 0};
		// Widened to 32 bits because putAt reads four bytes from each address, which a narrower
		// flag would not provide.
		const std::uint32_t msaa = 1, skybox = 1, lightmaps = settings.useLightmaps;
		for (auto _ : state) {
			// The camera of the frame, as any pass that draws the scene's view asks for it.
			const zy::Camera& camera = zy::scene::getCamera(zy::scene::getController(*bound.scene));
			// Zeroed on each pass, so the gaps between fields (such as 860 to 863 and 932 to 943)
			// and the tail from 1024 on are written as zeros.
			std::array<std::uint8_t, 1088> block{};
			for (std::uint8_t e = 0; e < 2; ++e) {
				// One eye takes 400 bytes: six 64-byte matrices (384), a 12-byte position and 4
				// bytes of padding. The second eye therefore starts at 400, its position lies at
				// 784, and the shared fields begin at 800.
				const std::size_t at = e * 400;
				const auto& view = camera.getView(e);
				const auto& projection = camera.getProjection(e);
				const auto eye = camera.getEye(e);
				const auto product = zy::matrix::multiply(projection, view);
				const auto inverseView = zy::matrix::inverse(view), inverseProjection = zy::matrix::inverse(projection);
				putAt(block, at, &view, 64);
				putAt(block, at + 64, &projection, 64);
				putAt(block, at + 128, &product, 64);
				putAt(block, at + 192, previous.data() + at + 128, 64);
				putAt(block, at + 256, &inverseView, 64);
				putAt(block, at + 320, &inverseProjection, 64);
				putAt(block, at + 384, &eye, 12);
			}
			putAt(block, 800, counts, 16);
			putAt(block, 816, &settings.shaderParameters, 16);
			putAt(block, 832, &settings.shaderMode, 4);
			putAt(block, 836, &settings.shaderScalar, 4);
			putAt(block, 840, &msaa, 4);
			putAt(block, 844, &settings.frameAccumulate, 4);
			putAt(block, 848, &settings.ambient, 12);
			putAt(block, 864, &settings.maxShadows, 4);
			putAt(block, 868, &settings.shadowSamples, 4);
			putAt(block, 872, &lightmaps, 4);
			putAt(block, 876, &skybox, 4);
			putAt(block, 880, &settings.fogColor, 12);
			putAt(block, 892, &settings.fogStepScale, 4);
			putAt(block, 896, &settings.fogDensityOffset, 12);
			putAt(block, 908, &settings.fogDensityScale, 4);
			putAt(block, 912, &settings.fogRange, 8);
			putAt(block, 920, &settings.fogDensityThreshold, 4);
			putAt(block, 924, &settings.fogDensityMultiplier, 4);
			putAt(block, 928, &settings.fogAbsorbtion, 4);
			putAt(block, 944, &settings.exposure, 4);
			putAt(block, 948, &settings.gamma, 4);
			putAt(block, 952, &settings.bloomThreshold, 4);
			const auto identity = zy::matrix::identity();
			putAt(block, 960, &identity, 64);
			// The block is put together in local memory and reaches the mapped buffer in a single
			// copy. The cast is there because ubo is held as a const reference.
			std::memcpy(const_cast<vk::Buffer&>(ubo).map(), block.data(), block.size());
			const_cast<vk::Buffer&>(ubo).unmap();
			// Bounded by both sizes: with fewer than 27 textures the remaining entries stay
			// zeroed, and with more the surplus is left out.
			for (std::size_t i = 0; i < infos.size() && i < sources.size(); ++i) infos[i] = {sources[i].sampler.sampler, sources[i].view, sources[i].imageLayout};
			// Nothing reads infos afterwards, so without this the compiler could drop the
			// descriptor copy.
			benchmark::DoNotOptimize(infos);
			benchmark::ClobberMemory();
		}
	}
}

BENCHMARK(BM_SceneBindBuffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneBindBuffersFloor)->Unit(benchmark::kMicrosecond);
