#pragma once

#include <xmmintrin.h>

#include <zy/utils/math/vector.h>

namespace zy::simd {
	template <typename T> struct value;

	// One 4-lane single-precision register value; lane i is component i of a 4-vector.
	template <>
	struct value<float> {
		__m128 lanes;

		value(__m128 v) : lanes(v) {}
		value(const pod::Vector<float, 4>& v) : lanes(_mm_setr_ps(v.x, v.y, v.z, v.w)) {}
		value(float x) : lanes(_mm_set1_ps(x)) {}
		value(float a, float b, float c, float d) : lanes(_mm_setr_ps(a, b, c, d)) {}
		value(const value&) = default;
		value& operator=(const value&) = default;

		operator pod::Vector<float, 4>() const {
			alignas(16) float out[4];
			_mm_store_ps(out, lanes);
			return {out[0], out[1], out[2], out[3]};
		}
	};

	inline value<float> set(float x) { return _mm_set1_ps(x); }
	// p need not be 16-byte aligned.
	inline value<float> load(const float* p) { return _mm_loadu_ps(p); }
	inline void store(value<float> v, float* p) { _mm_storeu_ps(p, v.lanes); }

	inline value<float> add(value<float> a, value<float> b) { return _mm_add_ps(a.lanes, b.lanes); }
	inline value<float> sub(value<float> a, value<float> b) { return _mm_sub_ps(a.lanes, b.lanes); }
	inline value<float> mul(value<float> a, value<float> b) { return _mm_mul_ps(a.lanes, b.lanes); }
	inline value<float> div(value<float> a, value<float> b) { return _mm_div_ps(a.lanes, b.lanes); }

	// (p0 + p1) + (p2 + p3) with p = a * b.
	inline float dot(value<float> a, value<float> b) {
		const __m128 p = _mm_mul_ps(a.lanes, b.lanes);
		const __m128 swapped = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)); // (p1, p0, p3, p2)
		const __m128 pairs = _mm_add_ps(p, swapped);                           // (p0+p1, ., p2+p3, .)
		const __m128 high = _mm_movehl_ps(pairs, pairs);                       // (p2+p3, ...)
		return _mm_cvtss_f32(_mm_add_ss(pairs, high));
	}
}
