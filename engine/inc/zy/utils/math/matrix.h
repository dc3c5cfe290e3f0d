#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <zy/utils/math/simd.h>
#include <zy/utils/math/vector.h>

namespace pod {
	// R x C elements of T in column-major order (element = column * R + row), used
	// with column vectors. For the 4x4 float matrix, elements 12-14 hold the translation.
	template <typename T, std::size_t R, std::size_t C>
	struct Matrix {
		using type_t = T;
		T components[R * C];

		// i must be below R * C; nothing is checked on this per-frame path.
		constexpr T& operator[](unsigned char i) { return components[i]; }
		constexpr const T& operator[](unsigned char i) const { return components[i]; }
	};

	using Matrix4f = Matrix<float, 4, 4>;
	static_assert(sizeof(Matrix4f) == 64 && std::is_trivially_copyable_v<Matrix4f>);
}

namespace zy::matrix {
	// Selects what perspective() builds: the reversed infinite-depth projection (true,
	// the default) or the classic one with depth -1..1. Set once at start-up.
	extern bool reverseInfiniteProjection;

	template <typename M = pod::Matrix4f>
	constexpr M identity() {
		M m{};
		constexpr std::size_t n = sizeof(m.components) / sizeof(m.components[0]);
		static_assert(n == 16, "identity() is defined for 4x4 matrices");
		m[0] = m[5] = m[10] = m[15] = typename M::type_t(1);
		return m;
	}

	// a x b: result column j = sum over k of (column k of a) * b[j * 4 + k].
	template <typename T>
	pod::Matrix<T, 4, 4> multiply(const pod::Matrix<T, 4, 4>& a, const pod::Matrix<T, 4, 4>& b) {
		pod::Matrix<T, 4, 4> result;
		if constexpr (std::is_same_v<T, float>) {
			const auto c0 = zy::simd::load(&a[0]), c1 = zy::simd::load(&a[4]);
			const auto c2 = zy::simd::load(&a[8]), c3 = zy::simd::load(&a[12]);
			for (unsigned char j = 0; j < 16; j += 4) {
				// Broadcast each element of b's column j from one load.
				const __m128 bj = zy::simd::load(&b[j]).lanes;
				auto column = zy::simd::mul(c0, _mm_shuffle_ps(bj, bj, _MM_SHUFFLE(0, 0, 0, 0)));
				column = zy::simd::add(column, zy::simd::mul(c1, _mm_shuffle_ps(bj, bj, _MM_SHUFFLE(1, 1, 1, 1))));
				column = zy::simd::add(column, zy::simd::mul(c2, _mm_shuffle_ps(bj, bj, _MM_SHUFFLE(2, 2, 2, 2))));
				column = zy::simd::add(column, zy::simd::mul(c3, _mm_shuffle_ps(bj, bj, _MM_SHUFFLE(3, 3, 3, 3))));
				zy::simd::store(column, &result[j]);
			}
		} else {
			for (unsigned char j = 0; j < 16; j += 4)
				for (unsigned char row = 0; row < 4; ++row)
					result[j + row] = a[row] * b[j] + a[4 + row] * b[j + 1] + a[8 + row] * b[j + 2] + a[12 + row] * b[j + 3];
		}
		return result;
	}

	// m x v; with divide and a positive w, all four components are divided by w.
	template <typename T>
	pod::Vector<T, 4> multiply(const pod::Matrix<T, 4, 4>& m, const pod::Vector<T, 4>& v, bool divide = false) {
		pod::Vector<T, 4> result;
		for (unsigned char row = 0; row < 4; ++row)
			result[row] = m[row] * v.x + m[4 + row] * v.y + m[8 + row] * v.z + m[12 + row] * v.w;
		if (divide && result.w > T(0)) {
			const T w = result.w;
			for (unsigned char i = 0; i < 4; ++i) result[i] = result[i] / w;
		}
		return result;
	}

	// m x (v, w), cut back to three components.
	template <typename T>
	pod::Vector<T, 3> multiply(const pod::Matrix<T, 4, 4>& m, const pod::Vector<T, 3>& v, std::type_identity_t<T> w = T(1), bool divide = false) {
		const auto result = multiply(m, pod::Vector<T, 4>{v.x, v.y, v.z, w}, divide);
		return {result.x, result.y, result.z};
	}

	// Cofactor inverse; a matrix whose determinant is exactly 0 comes back unchanged.
	pod::Matrix4f inverse(const pod::Matrix4f& m);

	// fov is the vertical field of view in radians, aspect width / height. Y is flipped
	// (screen Y down) and clip w is the view-space z (+Z forward).
	pod::Matrix4f perspective(float fov, float aspect, float near, float far);

	// Set (not multiplied in) the diagonal scale or the translation column.
	template <typename T>
	pod::Matrix<T, 4, 4> scale(const pod::Matrix<T, 4, 4>& m, const pod::Vector<T, 3>& s) {
		auto result = m;
		result[0] = s.x, result[5] = s.y, result[10] = s.z;
		return result;
	}
	template <typename T>
	pod::Matrix<T, 4, 4> translate(const pod::Matrix<T, 4, 4>& m, const pod::Vector<T, 3>& t) {
		auto result = m;
		result[12] = t.x, result[13] = t.y, result[14] = t.z;
		return result;
	}

	// Byte-for-byte: -0 differs from 0, identical NaN patterns are equal.
	template <typename T, std::size_t R, std::size_t C>
	bool equals(const pod::Matrix<T, R, C>& a, const pod::Matrix<T, R, C>& b) {
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}
}

namespace pod {
	template <typename T, std::size_t R, std::size_t C>
	Matrix<T, R, C> operator*(const Matrix<T, R, C>& a, const Matrix<T, R, C>& b) { return zy::matrix::multiply(a, b); }
	template <typename T, std::size_t R, std::size_t C>
	bool operator==(const Matrix<T, R, C>& a, const Matrix<T, R, C>& b) { return zy::matrix::equals(a, b); }
}

#include <zy/utils/math/matrix/json.h>
