/*
 * Converts arrays between 32-bit floats and 16-bit halves. The two public array functions ask
 * hasF16C on each call and run either the F16C loop, which takes eight values at a time, or the
 * portable loop, which takes one. The F16C loops also pass their leftover values to the portable
 * code, so any count works.
 */
#include <zy/utils/mesh/float16.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZY_FLOAT16_X86 1
#endif

namespace {
	// Values pass through memcpy, so neither array has to be aligned, and the half is stored as
	// plain bits.
	void encodePortable(const float* source, zy::float16* target, std::size_t count) {
		for (std::size_t i = 0; i < count; ++i) {
			float value;
			std::memcpy(&value, source + i, sizeof value);
			const std::uint16_t bits = zy::float16::encode(value);
			std::memcpy(static_cast<void*>(target + i), &bits, sizeof bits);
		}
	}
	void decodePortable(const zy::float16* source, float* target, std::size_t count) {
		for (std::size_t i = 0; i < count; ++i) {
			std::uint16_t bits;
			std::memcpy(&bits, static_cast<const void*>(source + i), sizeof bits);
			const float value = zy::float16::decode(bits);
			std::memcpy(target + i, &value, sizeof value);
		}
	}

#ifdef ZY_FLOAT16_X86
	// The conversion instructions round to nearest even, keep subnormals and quiet
	// NaNs exactly as the portable code does, so both paths give the same bits.
	__attribute__((target("avx,f16c"))) void encodeF16C(const float* source, zy::float16* target, std::size_t count) {
		std::size_t i = 0;
		// For 20 values two rounds convert 16 and the portable loop does the last 4; fewer than 8
		// go there entirely.
		for (; i + 8 <= count; i += 8) {
			const __m256 values = _mm256_loadu_ps(source + i);
			const __m128i halves = _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), halves);
		}
		encodePortable(source + i, target + i, count - i);
	}
	__attribute__((target("avx,f16c"))) void decodeF16C(const zy::float16* source, float* target, std::size_t count) {
		std::size_t i = 0;
		for (; i + 8 <= count; i += 8) {
			const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
			_mm256_storeu_ps(target + i, _mm256_cvtph_ps(halves));
		}
		decodePortable(source + i, target + i, count - i);
	}

	// The F16C bit comes from cpuid itself: clang's feature query does not know that name.
	bool hasF16C() {
		// Being static, the result is worked out once, on the first call. AVX is required too
		// because the loops use 256-bit registers.
		static const bool supported = [] {
			unsigned int a = 0, b = 0, c = 0, d = 0;
			return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
		}();
		return supported;
	}
#endif
}

bool zy::float16::hardware() {
#ifdef ZY_FLOAT16_X86
	return hasF16C();
#else
	return false;
#endif
}

void zy::float16::encode(const float* source, zy::float16* target, std::size_t count) {
#ifdef ZY_FLOAT16_X86
	// This test must come before the call: on a processor without F16C those instructions would
	// fault.
	if (hasF16C()) return encodeF16C(source, target, count);
#endif
	encodePortable(source, target, count);
}

void zy::float16::decode(const zy::float16* source, float* target, std::size_t count) {
#ifdef ZY_FLOAT16_X86
	if (hasF16C()) return decodeF16C(source, target, count);
#endif
	decodePortable(source, target, count);
}
