/*
 * Computes gradient noise in three dimensions from a permutation table, either the fixed reference
 * one or one shuffled from a seed. The collect and sample functions scale their positions, pass
 * them to noise and hand each value to a callback. Sampling only reads the table, while seeding
 * rewrites it in place, so the two must not overlap across threads.
 */
#include <zy/utils/math/perlin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <zy/utils/io/log.h>

namespace {
	// Ken Perlin's reference permutation for improved noise.
	constexpr std::int32_t referencePermutation[256] = {
		151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23,
		190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125,
		136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92,
		41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130,
		116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
		207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155,
		167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193,
		238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204,
		176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
	};

	// The minimal-standard generator (multiplier 16807, modulus 2^31 - 1) with uniform
	// integers by rejection: draws lie in 1..2147483646.
	class MinimalStandard {
	public:
		// State 0 would stay 0 under multiplication, so it becomes 1; seeds 0, 1 and 2147483647
		// therefore give the same sequence.
		explicit MinimalStandard(std::uint32_t seed) : m_state(seed % 2147483647u) {
			if (m_state == 0) m_state = 1;
		}
		std::uint32_t draw() {
			// The product needs 64 bits, as it can reach about 3.6e13. From state 1 the draws run
			// 16807, 282475249 and on.
			m_state = static_cast<std::uint32_t>(static_cast<std::uint64_t>(m_state) * 16807u % 2147483647u);
			return m_state;
		}
		// Uniform in [low, high].
		std::uint32_t uniform(std::uint32_t low, std::uint32_t high) {
			const std::uint32_t range = high - low + 1;
			// Each result gets exactly scale raw values and the leftover top ones are redrawn,
			// which avoids bias. For range 2, scale is 1073741822, so x of 2147483644 or more is
			// rejected. The range must not be 0, which the full 32-bit span would wrap to.
			const std::uint32_t scale = 2147483645u / range;
			std::uint32_t x;
			do x = draw() - 1;
			while (x >= range * scale);
			return low + x / scale;
		}

	private:
		std::uint32_t m_state;
	};

	// floor(v) & 255 as two's complement would give it, for any finite or huge v
	// (non-finite coordinates use cell 0); fmod is exact, so no precision is lost.
	std::int32_t cell(double floored) {
		if (!std::isfinite(floored)) return 0;
		// fmod keeps the sign of its input: -1 stays -1 and becomes 255 below, so cells run on
		// unbroken across zero.
		double wrapped = std::fmod(floored, 256.0);
		if (wrapped < 0) wrapped += 256.0;
		return static_cast<std::int32_t>(wrapped);
	}

	double run(const zy::PerlinNoise::Callback& callback, double value) {
		// The callback's own return value is dropped; it can change the result only by taking its
		// argument by reference.
		if (callback) callback(value);
		return value;
	}

	bool checked(const zy::PerlinNoise::Callback& callback) {
		// Called once per public call, ahead of any loop, so an empty callback logs one error
		// rather than one per value. Sampling goes on either way.
		if (!callback) ZY_LOG_ERROR("Assert failed: {}", "PerlinNoise callback is empty; values are passed through unchanged");
		return static_cast<bool>(callback);
	}
}

namespace zy {
	PerlinNoise::PerlinNoise() {
		m_permutation.reserve(512);
		// The table is stored twice so that noise can add a coordinate of up to 255, plus 1, to an
		// entry without wrapping the index.
		for (int copy = 0; copy < 2; ++copy) m_permutation.insert(m_permutation.end(), std::begin(referencePermutation), std::end(referencePermutation));
	}

	PerlinNoise::PerlinNoise(std::uint64_t value) { seed(value); }

	std::uint64_t PerlinNoise::seed() const { return m_seed; }

	// Only the low 32 bits of the value reach the generator, though seed() returns all 64. The
	// number and order of draws decide the table, so changing either changes the noise for
	// existing seeds.
	void PerlinNoise::seed(std::uint64_t value) {
		m_seed = value;
		m_permutation.assign(256, 0);
		for (std::int32_t i = 0; i < 256; ++i) m_permutation[i] = i;

		// Positions are drawn two at a time from one uniform draw.
		MinimalStandard generator(static_cast<std::uint32_t>(value));
		// Placing entry 1 alone leaves 254 entries, an even count for the pairs below.
		std::swap(m_permutation[1], m_permutation[generator.uniform(0, 1)]);
		for (std::uint32_t i = 2; i < 256; i += 2) {
			// One draw holds two independent picks: the quotient lies in 0..i and the remainder in
			// 0..i + 1. For i = 2, r is 0..11, and r = 11 swaps entry 2 with 2 and entry 3 with 3.
			const std::uint32_t r = generator.uniform(0, (i + 2) * (i + 1) - 1);
			std::swap(m_permutation[i], m_permutation[r / (i + 2)]);
			std::swap(m_permutation[i + 1], m_permutation[r % (i + 2)]);
		}
		m_permutation.resize(512);
		std::copy_n(m_permutation.begin(), 256, m_permutation.begin() + 256);
	}

	// Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with zero slope and curvature at both ends, so
	// neighbouring cells join smoothly.
	double PerlinNoise::fade(double t) const { return t * t * t * (t * (t * 6 - 15) + 10); }

	double PerlinNoise::lerp(double t, double a, double b) const { return a + t * (b - a); }

	double PerlinNoise::grad(int hash, double x, double y, double z) const {
		// The low four bits pick a gradient whose dot product is a signed sum of two coordinates:
		// 0 gives x + y, 5 gives z - x, 14 gives y - x.
		const int h = hash & 15;
		const double u = h < 8 ? x : y;
		const double v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
		return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
	}

	double PerlinNoise::noise(double x, double y, double z) const {
		const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
		const std::int32_t X = cell(fx), Y = cell(fy), Z = cell(fz);
		// Leaves the offset inside the cell, in [0, 1). An infinite coordinate turns into NaN here
		// and so does the result; cell 0 merely keeps the lookups in bounds.
		x -= fx, y -= fy, z -= fz;
		const double u = fade(x), v = fade(y), w = fade(z);

		const auto& p = m_permutation;
		// Sums reach at most 255 + 255 = 510, and the + 1 lookups 511, the last entry of the
		// doubled table.
		const std::int32_t A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
		const std::int32_t B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;

		const double n = lerp(w,
			lerp(v, lerp(u, grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z)),
				lerp(u, grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z))),
			lerp(v, lerp(u, grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1)),
				lerp(u, grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1))));
		// Shifts the centre from 0 to 0.5, which is also the value at every whole-number lattice
		// point.
		return (n + 1) * 0.5;
	}

	zy::stl::vector<double> PerlinNoise::collect(std::uint32_t count, const pod::Vector<double, 3>& scale, const Callback& callback) const {
		zy::stl::vector<double> values;
		checked(callback);
		values.reserve(count);
		// The end of the range is left out: count 4 and scale.x 2 sample x at 0, 0.5, 1 and 1.5. y
		// and z stay fixed at scale.y and scale.z.
		for (std::uint32_t i = 0; i < count; ++i) values.push_back(run(callback, noise(double(i) / count * scale.x, scale.y, scale.z)));
		return values;
	}

	zy::stl::vector<double> PerlinNoise::collect(const pod::Vector<unsigned int, 2>& size, const pod::Vector<double, 3>& scale, const Callback& callback) const {
		zy::stl::vector<double> values;
		checked(callback);
		// Widened before multiplying so the product can't wrap at 32 bits. x varies fastest: the
		// value for (i, j) is at j * size.x + i.
		values.reserve(static_cast<std::size_t>(size.x) * size.y);
		for (unsigned int j = 0; j < size.y; ++j)
			for (unsigned int i = 0; i < size.x; ++i)
				values.push_back(run(callback, noise(double(i) / size.x * scale.x, double(j) / size.y * scale.y, scale.z)));
		return values;
	}

	zy::stl::vector<double> PerlinNoise::collect(const pod::Vector<unsigned int, 3>& size, const pod::Vector<double, 3>& scale, const Callback& callback) const {
		zy::stl::vector<double> values;
		checked(callback);
		// The value for (i, j, k) lands at (k * size.y + j) * size.x + i.
		values.reserve(static_cast<std::size_t>(size.x) * size.y * size.z);
		for (unsigned int k = 0; k < size.z; ++k)
			for (unsigned int j = 0; j < size.y; ++j)
				for (unsigned int i = 0; i < size.x; ++i)
					values.push_back(run(callback, noise(double(i) / size.x * scale.x, double(j) / size.y * scale.y, double(k) / size.z * scale.z)));
		return values;
	}

	double PerlinNoise::sample(const pod::Vector<double, 3>& position, const pod::Vector<double, 3>& scale, const Callback& callback) const {
		checked(callback);
		return run(callback, noise(position.x * scale.x, position.y * scale.y, position.z * scale.z));
	}

	double PerlinNoise::sample(const pod::Vector<float, 3>& position, const pod::Vector<double, 3>& scale, const Callback& callback) const {
		return sample(pod::Vector<double, 3>{position.x, position.y, position.z}, scale, callback);
	}
}
