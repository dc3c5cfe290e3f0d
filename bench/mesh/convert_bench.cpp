// Converting the float attributes of a million scene-graph vertices to binary16: the mesh
// conversion beside a plain loop over the processor's conversion instructions.
//
// The mesh converts each float attribute where it lies and gives back the pages the narrower
// values no longer reach; each round converts a fresh copy of the mesh, made (and freed)
// outside the timing. The peer, PlainLoopF16C, converts the same number of floats from one
// array into another it reuses, both already in memory: it finds no attributes, sets no
// descriptors and gives nothing back. PlainLoopF16CNewTarget makes a new target array every
// round, as a conversion into new buffers must; PortablePerValue is the conversion without
// those instructions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/mesh.h>

namespace {
	constexpr std::size_t vertexCount = 1'000'000;
	constexpr std::size_t floatsPerVertex = 13; // position, uv, st, normal, tangent

	const zy::Mesh& baseMesh() {
		static const zy::Mesh mesh = [] {
			std::vector<zy::graph::mesh::Base> data(vertexCount);
			for (std::size_t i = 0; i < vertexCount; ++i) {
				const float f = float(i % 4096) * 0.37f;
				data[i] = {{f, -f, f * 0.5f}, {f / 4096, 1 - f / 4096}, {1, 2, 3, 4}, {0.5f, f}, {0, 1, 0}, {1, 0, 0}, {1, 2}};
			}
			zy::Mesh m;
			m.bind<zy::graph::mesh::Base, std::uint32_t>(false);
			m.insertVertices(data);
			m.updateDescriptor();
			return m;
		}();
		return mesh;
	}

	const std::vector<float>& floats() {
		static const std::vector<float> values = [] {
			std::vector<float> v(vertexCount * floatsPerVertex);
			for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 4096) * 0.37f;
			return v;
		}();
		return values;
	}

	void setCounters(benchmark::State& state) {
		state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(vertexCount));
		state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(vertexCount * floatsPerVertex * sizeof(float)));
	}
}

static void MeshConvertFloatToHalf(benchmark::State& state) {
	for (auto _ : state) {
		state.PauseTiming();
		zy::Mesh mesh = baseMesh();
		state.ResumeTiming();
		mesh.convert<float, zy::float16>();
		benchmark::DoNotOptimize(mesh.buffers.data());
		benchmark::ClobberMemory();
		state.PauseTiming();
		mesh = zy::Mesh(); // the release is not part of the conversion
		state.ResumeTiming();
	}
	state.SetLabel(zy::float16::hardware() ? "F16C path" : "portable path");
	setCounters(state);
}
BENCHMARK(MeshConvertFloatToHalf)->Unit(benchmark::kMillisecond);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx,f16c"))) static void convertWithF16C(const float* source, std::uint16_t* target, std::size_t count) {
	std::size_t i = 0;
	for (; i + 8 <= count; i += 8)
		_mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT));
	for (; i < count; ++i) target[i] = _cvtss_sh(source[i], _MM_FROUND_TO_NEAREST_INT);
}

static void PlainLoopF16C(benchmark::State& state) {
	if (!__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("avx")) {
		state.SkipWithError("no F16C on this processor");
		return;
	}
	const auto& source = floats();
	std::vector<std::uint16_t> target(source.size());
	for (auto _ : state) {
		convertWithF16C(source.data(), target.data(), source.size());
		benchmark::DoNotOptimize(target.data());
		benchmark::ClobberMemory();
	}
	setCounters(state);
}
BENCHMARK(PlainLoopF16C)->Unit(benchmark::kMillisecond);

// The same loop into a newly allocated target.
static void PlainLoopF16CNewTarget(benchmark::State& state) {
	if (!__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("avx")) {
		state.SkipWithError("no F16C on this processor");
		return;
	}
	const auto& source = floats();
	for (auto _ : state) {
		std::vector<std::uint16_t> target(source.size());
		convertWithF16C(source.data(), target.data(), source.size());
		benchmark::DoNotOptimize(target.data());
		benchmark::ClobberMemory();
	}
	setCounters(state);
}
BENCHMARK(PlainLoopF16CNewTarget)->Unit(benchmark::kMillisecond);
#endif

static void PortablePerValue(benchmark::State& state) {
	const auto& source = floats();
	std::vector<std::uint16_t> target(source.size());
	for (auto _ : state) {
		for (std::size_t i = 0; i < source.size(); ++i) target[i] = zy::float16::encode(source[i]);
		benchmark::DoNotOptimize(target.data());
		benchmark::ClobberMemory();
	}
	setCounters(state);
}
BENCHMARK(PortablePerValue)->Unit(benchmark::kMillisecond);
