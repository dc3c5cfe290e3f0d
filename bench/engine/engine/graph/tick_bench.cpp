// The storage tick of 10k instances, their addresses and 10k joint matrices into mapped GPU
// buffers (no staging), beside the floor: one memcpy of the same bytes, already contiguous, into
// the same buffers' mappings. The tick counts the heap allocations it made.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <zy/engine/graph/graph.h>

#include "support/allocations.h"
#include "support/gpu.h"

namespace {
	constexpr std::size_t tickedRecords = 10000;

	// Both benchmarks build their own copy of this data, so they move the same records. The joints
	// come in whole skins of 32: 10000 / 32 gives 312 skins, hence 9984 matrices rather than
	// 10000.
	struct Ticked {
		pod::Graph::Storage storage;
		Ticked() {
			// As processing stores them: the instances, then their addresses.
			for (std::size_t i = 0; i < tickedRecords; ++i) {
				auto& instance = storage.instances[std::to_string(i)];
				instance.objectID = std::uint32_t(i);
				// Element 12 is the x translation of the column-major matrix, so each instance has
				// a different model.
				instance.model[12] = float(i);
			}
			for (std::size_t i = 0; i < tickedRecords; ++i) storage.instanceAddresses[std::to_string(i)].drawID = std::uint32_t(i);
			for (std::size_t s = 0; s < tickedRecords / 32; ++s) storage.joints["skin" + std::to_string(s)].resize(32);
		}
	};

	// Has to run before zy::graph::initialize, since it changes process-wide settings; false means
	// there is no device, and the caller skips.
	bool mappedBuffers() {
		if (!bench::gpu()) return false;
		ext::vulkan::settings::defaultStageBuffers = false;
		zy::graph::initialBufferElements = tickedRecords;
		return true;
	}

	void BM_GraphTick(benchmark::State& state) {
		if (!mappedBuffers()) return state.SkipWithError("no X display for the device");
		Ticked ticked;
		zy::graph::initialize(ticked.storage);
		// An untimed first tick keeps any work done only once out of both the time and the
		// allocation count.
		zy::graph::tick(ticked.storage);
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			const auto before = bench::allocations();
			zy::graph::tick(ticked.storage);
			// Sums the counter's growth over each tick; dividing by the iterations below gives the
			// mean.
			allocations += bench::allocations() - before;
		}
		state.counters["allocations per tick"] = double(allocations) / double(state.iterations());
		zy::graph::destroy(ticked.storage);
	}

	void BM_GraphTickFloor(benchmark::State& state) {
		if (!mappedBuffers()) return state.SkipWithError("no X display for the device");
		Ticked ticked;
		zy::graph::initialize(ticked.storage);
		// Flattening and joining happen before the loop, leaving only map, memcpy and unmap to be
		// timed.
		const auto instances = ticked.storage.instances.flatten();
		const auto addresses = ticked.storage.instanceAddresses.flatten();
		zy::stl::vector<pod::Matrix<float, 4, 4>> joints;
		for (const auto& key : ticked.storage.joints.keys) {
			const auto& list = ticked.storage.joints.map[key];
			joints.insert(joints.end(), list.begin(), list.end());
		}
		auto& b = ticked.storage.buffers;
		// Nothing here checks the size: the buffer must already have room for the given bytes.
		const auto copy = [](ext::vulkan::Buffer& buffer, const void* data, std::size_t bytes) {
			std::memcpy(buffer.map(), data, bytes);
			buffer.unmap();
		};
		for (auto _ : state) {
			copy(b.instances, instances.data(), instances.size() * sizeof(pod::Instance));
			copy(b.instanceAddresses, addresses.data(), addresses.size() * sizeof(pod::Instance::Addresses));
			copy(b.joints, joints.data(), joints.size() * sizeof(pod::Matrix<float, 4, 4>));
			// Makes the compiler assume memory is read here, so the copies cannot be optimised
			// away.
			benchmark::ClobberMemory();
		}
		zy::graph::destroy(ticked.storage);
	}
}

BENCHMARK(BM_GraphTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphTickFloor)->Unit(benchmark::kMicrosecond);
