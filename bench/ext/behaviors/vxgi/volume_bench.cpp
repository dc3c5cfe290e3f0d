// The voxelizer's volume update on lavapipe (under an X display): a scene of 1,000 graphics that
// voxelize (the voxelizing geometry shader in "vxgi", its 96-byte block mapped, no staging) and a
// player; the update places the volume around the player's camera and writes the block into every
// graphic. Beside a hand loop that was handed the 1,000 blocks'
// buffers once and, from the same camera, computes the same matrix and block and writes them the
// same way. The scene stays as it is between updates, as in a steady frame: the engine finds the
// graphics' blocks again only when the scene's graph or a GPU record changed, which this leaves out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ext/behaviors/vxgi/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/transform.h>

#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;
	using Metadata = ext::VoxelizerSceneBehavior::Metadata;

	constexpr int voxelizing = 1000;

	struct VoxelizedScene {
		zy::Entity* scene = nullptr;
		Metadata metadata;
		bool saved = vk::settings::defaultStageBuffers, vxgi = vk::settings::pipelines::vxgi;

		VoxelizedScene() {
			zy::io::root = std::string(ZY_BENCH_SOURCE_DIR) + "/data/";
			vk::settings::defaultStageBuffers = false;
			// The scene's own voxelizer stays unbound: the benchmark drives the update itself.
			vk::settings::pipelines::vxgi = false;
			scene = &zy::scene::loadScene("Bench", zy::Serializer(ext::json::Value::parse(R"({"name": "Bench"})")));
			scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Player"})")), true);
			for (int i = 0; i < voxelizing; ++i) {
				zy::Entity& child = scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Voxelized"})")), true);
				child.getComponent<vk::Graphic>().material.attachShader(zy::io::root + "shaders/graph/voxelize/geom.spv", VK_SHADER_STAGE_GEOMETRY_BIT,
					vk::settings::pipelines::names::vxgi);
			}
			zy::scene::invalidateGraphs();
			metadata.size = {64, 64, 64};
			metadata.voxelizeScale = 0.5f;
			metadata.cascadePower = 2;
			metadata.granularity = 16;
			metadata.occlusionFalloff = 128;
			metadata.traceStartOffsetFactor = 1;
			metadata.extents.min = {-8, -8, -8};
			metadata.extents.max = {8, 8, 8};
		}
		~VoxelizedScene() {
			vk::synchronize();
			zy::scene::destroy();
			zy::graph::destroy(zy::graph::storage);
			zy::instantiator::collect();
			vk::settings::defaultStageBuffers = saved;
			vk::settings::pipelines::vxgi = vxgi;
		}
	};

	void BM_VxgiVolumeUpdate(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display for the device");
		VoxelizedScene bound;
		std::uint64_t changes = 0;
		for (auto _ : state) {
			const auto epoch = vk::descriptorSources::current();
			ext::vxgi::updateVolume(*bound.scene, bound.metadata);
			changes += vk::descriptorSources::current() != epoch;
		}
		benchmark::DoNotOptimize(bound.metadata.matrix);
		state.counters["graphics"] = voxelizing;
		// Updates after which the blocks had to be found again.
		state.counters["record changes"] = double(changes);
	}

	void BM_VxgiVolumeUpdateFloor(benchmark::State& state) {
		if (!bench::gpu()) return state.SkipWithError("no X display for the device");
		VoxelizedScene bound;
		std::vector<vk::Buffer*> blocks;
		for (zy::Entity* entity : zy::scene::getGraph(*bound.scene))
			if (entity->hasComponent<vk::Graphic>())
				blocks.push_back(&entity->getComponent<vk::Graphic>().material.getShader("geometry", vk::settings::pipelines::names::vxgi).getUniformBuffer("UBO"));
		if (blocks.size() != voxelizing) return state.SkipWithError("the graphics were not made");
		const Metadata& m = bound.metadata;
		for (auto _ : state) {
			const auto& t = zy::scene::getCamera(zy::scene::getController(*bound.scene)).getTransform();
			const auto p = t.reference ? zy::transform::flatten(t).position : t.position;
			float d[3], lo[3], hi[3];
			for (unsigned char i = 0; i < 3; ++i) {
				d[i] = std::floor(std::floor(p[i] - m.extents.min[i]) + m.extents.min[i]);
				if (i == 2) d[i] = -d[i];
				lo[i] = m.extents.min[i] + d[i];
				hi[i] = m.extents.max[i] + d[i];
			}
			float block[24] = {};
			block[0] = 2 / (hi[0] - lo[0]);
			block[5] = 2 / (hi[1] - lo[1]);
			block[10] = 2 / (hi[2] - lo[2]);
			block[12] = -(hi[0] + lo[0]) / (hi[0] - lo[0]);
			block[13] = -(hi[1] + lo[1]) / (hi[1] - lo[1]);
			block[14] = (hi[2] + lo[2]) / (hi[2] - lo[2]);
			block[15] = 1;
			block[16] = m.cascadePower;
			block[17] = m.granularity;
			block[18] = 1.0f / (float(std::max({m.size.x, m.size.y, m.size.z})) * m.voxelizeScale);
			block[19] = m.occlusionFalloff;
			block[20] = m.traceStartOffsetFactor;
			std::memcpy(&block[21], &m.shadows, 4);
			for (vk::Buffer* buffer : blocks) {
				std::memcpy(buffer->map(), block, sizeof(block));
				buffer->unmap();
			}
			benchmark::ClobberMemory();
		}
		state.counters["graphics"] = double(blocks.size());
	}
}

BENCHMARK(BM_VxgiVolumeUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VxgiVolumeUpdateFloor)->Unit(benchmark::kMicrosecond);
