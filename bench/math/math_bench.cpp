// Per-frame math: the SIMD matrix product beside a plain scalar product, and model
// matrices along parent chains of growing depth.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/transform.h>

namespace {
	// Column-major: the element at row and col has index col * 4 + row. Row 2 of column 1 is r[6]
	// = a[2] * b[4] + a[6] * b[5] + a[10] * b[6] + a[14] * b[7].
	pod::Matrix4f scalarMultiply(const pod::Matrix4f& a, const pod::Matrix4f& b) {
		pod::Matrix4f r;
		for (int col = 0; col < 4; ++col)
			for (int row = 0; row < 4; ++row)
				r[col * 4 + row] = a[row] * b[col * 4] + a[4 + row] * b[col * 4 + 1] + a[8 + row] * b[col * 4 + 2] + a[12 + row] * b[col * 4 + 3];
		return r;
	}

	std::vector<pod::Matrix4f> randomMatrices(std::size_t count) {
		// The fixed seed gives both multiply variants the same matrices.
		std::mt19937 rng(1);
		std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
		std::vector<pod::Matrix4f> matrices(count);
		for (auto& m : matrices)
			for (int i = 0; i < 16; ++i) m[i] = dist(rng);
		return matrices;
	}

	template <pod::Matrix4f (*Multiply)(const pod::Matrix4f&, const pod::Matrix4f&)>
	void multiplyChain(benchmark::State& state) {
		const auto matrices = randomMatrices(64);
		std::size_t i = 0;
		pod::Matrix4f accumulated = zy::matrix::identity();
		for (auto _ : state) {
			// Each product comes from two neighbouring inputs and replaces the last one, so the
			// values do not grow over the run. The mask wraps the index because 64 is a power of
			// two: 63 pairs with 0.
			accumulated = Multiply(matrices[i], matrices[(i + 1) & 63]);
			benchmark::DoNotOptimize(accumulated);
			i = (i + 1) & 63;
		}
		state.SetItemsProcessed(state.iterations());
	}

	pod::Matrix4f simdMultiply(const pod::Matrix4f& a, const pod::Matrix4f& b) { return zy::matrix::multiply(a, b); }

	void modelChain(benchmark::State& state) {
		const auto levels = static_cast<std::size_t>(state.range(0));
		// Sized up front and never grown, since each transform points at the one before it and a
		// reallocation would leave those pointers dangling.
		std::vector<pod::Transform<>> chain(levels);
		for (std::size_t i = 0; i < levels; ++i) {
			chain[i].position = {float(i), 1.0f, -2.0f};
			chain[i].scale = {1.0f, 1.5f, 1.0f};
			chain[i].orientation = zy::quaternion::axisAngle(pod::Vector3f{0, 1, 0}, 0.1f * float(i));
			if (i > 0) chain[i].reference = &chain[i - 1];
		}
		// The last transform is the deepest: with 16 levels it has 15 ancestors.
		for (auto _ : state) benchmark::DoNotOptimize(zy::transform::model(chain.back()));
		state.SetItemsProcessed(state.iterations());
	}
}

BENCHMARK(multiplyChain<simdMultiply>)->Name("matrix::multiply/simd");
BENCHMARK(multiplyChain<scalarMultiply>)->Name("matrix::multiply/scalar");
BENCHMARK(modelChain)->Name("transform::model/levels")->Arg(1)->Arg(4)->Arg(16);
