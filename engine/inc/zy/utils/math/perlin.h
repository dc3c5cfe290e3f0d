#pragma once

#include <cstdint>
#include <functional>

#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	// Improved 3-D gradient noise with the reference permutation or one shuffled from a
	// seed; values are mapped from about -1..1 to about 0..1.
	class PerlinNoise {
	public:
		// Receives each raw value and may change it; the return value is not used.
		using Callback = std::function<double(double&)>;

		PerlinNoise();
		explicit PerlinNoise(std::uint64_t seed);

		std::uint64_t seed() const;
		// Stores the seed and rebuilds the permutation from it.
		void seed(std::uint64_t value);

		double noise(double x, double y, double z) const;
		double fade(double t) const;
		double lerp(double t, double a, double b) const;
		double grad(int hash, double x, double y, double z) const;

		// Values over a grid (x fastest, then y, then z), each passed through the callback.
		zy::stl::vector<double> collect(std::uint32_t count, const pod::Vector<double, 3>& scale, const Callback& callback) const;
		zy::stl::vector<double> collect(const pod::Vector<unsigned int, 2>& size, const pod::Vector<double, 3>& scale, const Callback& callback) const;
		zy::stl::vector<double> collect(const pod::Vector<unsigned int, 3>& size, const pod::Vector<double, 3>& scale, const Callback& callback) const;

		double sample(const pod::Vector<double, 3>& position, const pod::Vector<double, 3>& scale, const Callback& callback) const;
		double sample(const pod::Vector<float, 3>& position, const pod::Vector<double, 3>& scale, const Callback& callback) const;

		// The 512 entries: a permutation of 0-255 followed by the same values again.
		const zy::stl::vector<std::int32_t>& permutation() const { return m_permutation; }

	private:
		std::uint64_t m_seed = 0;
		zy::stl::vector<std::int32_t> m_permutation;
	};
}
