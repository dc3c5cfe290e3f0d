/*
 * Holds two, three or four components as plain aggregates and supplies their arithmetic,
 * comparison, conversion and text form. The data types sit in pod, the work is done by free
 * functions in zy::vector, and the pod operators at the end only forward to those. Component-wise
 * functions build a fresh result through detail::map, while changes of element type or size go
 * through cast. Declaration order matters: the member macro names neutral and cast, so both are
 * announced before the structs, and the JSON header comes last because its templates use the
 * finished types.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include <zy/utils/math/numeric.h>

namespace pod {
	// The primary template stays undefined, so only the sizes specialised below can be
	// instantiated; a Vector<float, 5> object fails to compile.
	template <typename T, std::size_t N> struct Vector;
}

namespace zy::vector {
	// Announced early because the conversion members call it with explicit template arguments; the
	// body follows once the specialisations exist.
	template <typename U, std::size_t M, typename T, std::size_t N>
	constexpr pod::Vector<U, M> cast(const pod::Vector<T, N>& v);

	namespace detail {
		// The call operator's neutral value: zeros, and the identity quaternion for
		// four floating components.
		template <typename T, std::size_t N>
		constexpr pod::Vector<T, N> neutral() {
			pod::Vector<T, N> result{};
			// Must be if constexpr: sizes 2 and 3 have no w to name. Four floats give (0, 0, 0,
			// 1), four ints give (0, 0, 0, 0).
			if constexpr (N == 4 && zy::math::is_floating_v<T>) result.w = T(1);
			return result;
		}
	}
}

// Members shared by every size: the neutral value, conversions between element types
// and sizes (shared components copied, the rest zero).
#define ZY_POD_VECTOR_MEMBERS(N) \
	using type_t = T; \
	constexpr Vector operator()() const { return zy::vector::detail::neutral<T, N>(); } \
	template <typename U, std::size_t M> requires(!std::is_same_v<U, T> || M != N) \
	constexpr operator Vector<U, M>() const { return zy::vector::cast<U, M>(*this); } \
	template <typename U, std::size_t M> requires(!std::is_same_v<U, T> || M != N) \
	constexpr Vector& operator=(const Vector<U, M>& other) { return *this = zy::vector::cast<T, N>(other); }

namespace pod {
	// Small fixed-size vector: N components of T, packed, nothing else. An index past
	// the end reaches the last component, never memory beyond the vector.
	template <typename T>
	struct Vector<T, 2> {
		T x, y;
		// Adds no data and no constructors, so the struct remains an aggregate and {x, y} keeps
		// working. The requires clauses exclude the vector's own type and size; the assignment
		// inside the converting operator= therefore picks the implicit copy assignment and does
		// not call itself.
		ZY_POD_VECTOR_MEMBERS(2)
		constexpr T& operator[](unsigned long long i) { return i == 0 ? x : y; }
		constexpr const T& operator[](unsigned long long i) const { return i == 0 ? x : y; }
	};

	template <typename T>
	struct Vector<T, 3> {
		T x, y, z;
		ZY_POD_VECTOR_MEMBERS(3)
		constexpr T& operator[](unsigned long long i) { return i == 0 ? x : i == 1 ? y : z; }
		constexpr const T& operator[](unsigned long long i) const { return i == 0 ? x : i == 1 ? y : z; }
	};

	template <typename T>
	struct Vector<T, 4> {
		T x, y, z, w;
		ZY_POD_VECTOR_MEMBERS(4)
		constexpr T& operator[](unsigned long long i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
		constexpr const T& operator[](unsigned long long i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
	};

	using Vector2f = Vector<float, 2>;
	using Vector3f = Vector<float, 3>;
	using Vector4f = Vector<float, 4>;
	using Vector3d = Vector<double, 3>;
	using Vector2i = Vector<int, 2>;
	using Vector3i = Vector<int, 3>;
	using Vector2ui = Vector<unsigned int, 2>;
	using Vector3ui = Vector<unsigned int, 3>;

	// A Vector3f is 12 bytes without padding, so arrays of them are tightly packed floats. A
	// Vector4f is aligned like a single float, so its address must not be passed to SSE loads that
	// demand 16-byte alignment.
	static_assert(sizeof(Vector3f) == 3 * sizeof(float) && alignof(Vector4f) == alignof(float));
	// Allows vectors to be copied and compared as raw bytes, as compareTo does. A virtual function
	// or a hand-written copy constructor would break this.
	static_assert(std::is_standard_layout_v<Vector4f> && std::is_trivially_copyable_v<Vector4f>);
}

#undef ZY_POD_VECTOR_MEMBERS

namespace zy::vector {
	namespace detail {
		// Integers and halves take the root in double and are converted back, so an integer root
		// truncates: 5 gives 2.236 and then 2.
		template <typename T>
		T sqrt(T value) {
			if constexpr (std::is_integral_v<T> || std::is_same_v<T, zy::math::half>)
				return zy::math::convert<T>(std::sqrt(static_cast<double>(value)));
			else
				return std::sqrt(value);
		}

		// t clamped to [0, 1]; fmin/fmax turn a NaN t into 1.
		inline double clamp01(double t) { return std::fmax(std::fmin(t, 1.0), 0.0); }

		// Calls f with 0 to N - 1 in order. The cast undoes integer promotion and wraps instead of
		// saturating: unsigned char 200 + 100 is computed as int 300 and stored as 44.
		template <typename T, std::size_t N, typename F>
		constexpr pod::Vector<T, N> map(F&& f) {
			pod::Vector<T, N> result{};
			for (std::size_t i = 0; i < N; ++i) result[i] = static_cast<T>(f(i));
			return result;
		}
	}

	// T is deduced from x alone and the other arguments convert to it, so create(1.0f, 2) is a
	// Vector<float, 2>.
	template <typename T> constexpr pod::Vector<T, 2> create(T x, std::type_identity_t<T> y) { return {x, y}; }
	template <typename T> constexpr pod::Vector<T, 3> create(T x, std::type_identity_t<T> y, std::type_identity_t<T> z) { return {x, y, z}; }

	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> add(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		return detail::map<T, N>([&](std::size_t i) { return a[i] + b[i]; });
	}
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> subtract(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		return detail::map<T, N>([&](std::size_t i) { return a[i] - b[i]; });
	}
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> multiply(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		return detail::map<T, N>([&](std::size_t i) { return a[i] * b[i]; });
	}
	// The scalar takes no part in deduction and converts to the component type first: a float
	// vector accepts a plain 2, while 0.5 against an int vector arrives as 0.
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> multiply(const pod::Vector<T, N>& a, std::type_identity_t<T> s) {
		return detail::map<T, N>([&](std::size_t i) { return a[i] * s; });
	}
	// Division by zero follows IEEE arithmetic for floating components.
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> divide(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		// For integer components a zero in b is undefined behaviour, so the caller must rule it
		// out.
		return detail::map<T, N>([&](std::size_t i) { return a[i] / b[i]; });
	}
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> negate(const pod::Vector<T, N>& a) {
		return detail::map<T, N>([&](std::size_t i) { return -a[i]; });
	}

	// The forms with a trailing underscore write into a and return it. The full result exists
	// before the assignment, so b may be the same object as a.
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N>& add_(pod::Vector<T, N>& a, const pod::Vector<T, N>& b) { return a = add(a, b); }
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N>& subtract_(pod::Vector<T, N>& a, const pod::Vector<T, N>& b) { return a = subtract(a, b); }
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N>& multiply_(pod::Vector<T, N>& a, const pod::Vector<T, N>& b) { return a = multiply(a, b); }
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N>& multiply_(pod::Vector<T, N>& a, std::type_identity_t<T> s) { return a = multiply(a, s); }

	// Accumulated from 0 in component order.
	template <typename T, std::size_t N>
	constexpr T dot(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		T sum = T(0);
		// Strictly left to right, whereas simd::dot adds two pair sums; with floats the two can
		// differ in the last bits.
		for (std::size_t i = 0; i < N; ++i) sum = static_cast<T>(sum + a[i] * b[i]);
		return sum;
	}

	// Argument order sets the sign: x cross y is +z, y cross x is -z. transform::lookAt depends on
	// this when it takes up cross forward as right: (0, 1, 0) with (0, 0, 1) gives (1, 0, 0).
	template <typename T>
	constexpr pod::Vector<T, 3> cross(const pod::Vector<T, 3>& a, const pod::Vector<T, 3>& b) {
		return {
			static_cast<T>(a.y * b.z - a.z * b.y),
			static_cast<T>(a.z * b.x - a.x * b.z),
			static_cast<T>(a.x * b.y - a.y * b.x),
		};
	}

	// Ties and comparisons with NaN keep a's component: min of 1 and NaN is 1, but min of NaN and
	// 1 is NaN.
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> min(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		return detail::map<T, N>([&](std::size_t i) { return b[i] < a[i] ? b[i] : a[i]; });
	}
	// Same rule as min: b is taken only when strictly greater, so a NaN in a stays and a NaN in b
	// is ignored.
	template <typename T, std::size_t N>
	constexpr pod::Vector<T, N> max(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		return detail::map<T, N>([&](std::size_t i) { return b[i] > a[i] ? b[i] : a[i]; });
	}

	// a * (1 - t) + b * t; t is clamped to [0, 1] only when asked.
	template <typename T, std::size_t N>
	pod::Vector<T, N> mix(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b, double t, bool clamp = false) {
		// Without the clamp t extrapolates: from 0 to 10 at t = 1.5 the weights are -0.5 and 1.5,
		// giving 15.
		if (clamp) t = detail::clamp01(t);
		// At t = 1 this weight is exactly 0, so a finite a drops out and the result is b itself.
		const T wa = zy::math::convert<T>(1.0 - t);
		const T wb = zy::math::convert<T>(t);
		return detail::map<T, N>([&](std::size_t i) { return a[i] * wa + b[i] * wb; });
	}

	// a + (b - a) * t with t always clamped to [0, 1].
	template <typename T, std::size_t N>
	pod::Vector<T, N> lerp(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b, double t) {
		const T w = zy::math::convert<T>(detail::clamp01(t));
		// Returns a exactly at t = 0 for finite input, but t = 1 can miss b by rounding: in float,
		// from 1e8 to 1 the difference rounds to -1e8 and the result is 0. Use mix where the end
		// point must be exact.
		return detail::map<T, N>([&](std::size_t i) { return a[i] + (b[i] - a[i]) * w; });
	}

	template <typename T, std::size_t N>
	T length(const pod::Vector<T, N>& a) {
		// The squares are summed in T, so float components beyond about 1.8e19 overflow to an
		// infinite length, and ones near 1e-23 underflow to a length of 0.
		return detail::sqrt<T>(dot(a, a));
	}

	// A vector of length exactly 0 comes back unchanged; a NaN length is not 0.
	template <typename T, std::size_t N>
	pod::Vector<T, N> normalize(const pod::Vector<T, N>& a) {
		const T len = length(a);
		// Avoids dividing by zero and lets callers detect a missing direction: transform::lookAt
		// compares the result with the zero vector.
		if (len == T(0)) return a;
		// One division, then N multiplications: (3, 4) has length 5, the factor is 0.2 and the
		// result is (0.6, 0.8).
		return multiply(a, static_cast<T>(T(1) / len));
	}

	// Gram-Schmidt: a becomes unit length, b unit length and perpendicular to a.
	template <typename T, std::size_t N>
	void orthonormalize(pod::Vector<T, N>& a, pod::Vector<T, N>& b) {
		// a has to be unit length before the projection below, since dot(a, n) measures n along a
		// only then.
		a = normalize(a);
		const auto n = normalize(b);
		// Removing the part along a shortens the vector, hence the second normalize. With a = (2,
		// 0, 0) and b = (1, 1, 0), n is (0.707, 0.707, 0), the remainder (0, 0.707, 0) and b
		// becomes (0, 1, 0). If nothing remains, as when b is zero, b ends as the zero vector.
		b = normalize(subtract(n, multiply(a, dot(a, n))));
	}

	// Shared components converted (floating to integer truncates and saturates),
	// the rest zero.
	template <typename U, std::size_t M, typename T, std::size_t N>
	constexpr pod::Vector<U, M> cast(const pod::Vector<T, N>& v) {
		pod::Vector<U, M> result{};
		// Stops at the smaller size: float (1.9, -2.7) cast to three ints gives (1, -2, 0). A
		// vector widened to four gets w = 0, unlike the neutral value.
		for (std::size_t i = 0; i < (N < M ? N : M); ++i) result[i] = zy::math::convert<U>(v[i]);
		return result;
	}

	// Numeric comparison: 0 equals -0, NaN equals nothing.
	template <typename T, std::size_t N>
	constexpr bool equals(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		for (std::size_t i = 0; i < N; ++i)
			if (!(a[i] == b[i])) return false;
		return true;
	}

	// Three-way comparison of the raw bytes, lowest address first.
	template <typename T, std::size_t N>
	int compareTo(const pod::Vector<T, N>& a, const pod::Vector<T, N>& b) {
		// memcmp would also read padding, whose bytes are unspecified, so the components must fill
		// the struct.
		static_assert(sizeof(pod::Vector<T, N>) == N * sizeof(T));
		// A consistent order for sorting and keys, not a numeric one: on a little-endian machine
		// the int 256 sorts before 1, because its lowest byte is 0.
		return std::memcmp(&a, &b, sizeof(a));
	}

	namespace detail {
		// Integers are widened before formatting so that a char component of 65 prints as 65 and
		// not as a letter.
		template <typename T>
		std::string componentText(T value) {
			// fmt's "g" is the classic stream's default: 6 significant digits, no
			// trailing zeros, and it ignores the locale.
			if constexpr (zy::math::is_floating_v<T>) return fmt::format("{:g}", static_cast<double>(value));
			else if constexpr (std::is_same_v<T, bool>) return value ? "1" : "0";
			else if constexpr (std::is_signed_v<T>) return fmt::format("{}", static_cast<long long>(value));
			else return fmt::format("{}", static_cast<unsigned long long>(value));
		}
	}

	// "Vector(1, 2.5, -3)".
	template <typename T, std::size_t N>
	std::string toString(const pod::Vector<T, N>& v) {
		std::string text = "Vector(";
		for (std::size_t i = 0; i < N; ++i) {
			if (i) text += ", ";
			// Six significant digits can lose information: 1234567 as a float prints as
			// 1.23457e+06, so the text does not replace the value.
			text += detail::componentText(v[i]);
		}
		return text + ")";
	}
}

namespace pod {
	// The operators live in pod beside the type so that argument-dependent lookup finds them from
	// any namespace.
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator+(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::add(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator-(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::subtract(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator*(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::multiply(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator/(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::divide(a, b); }
	// The vector alone determines T, so v * 2 works for a float vector.
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator*(const Vector<T, N>& a, std::type_identity_t<T> s) { return zy::vector::multiply(a, s); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N> operator-(const Vector<T, N>& a) { return zy::vector::negate(a); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N>& operator+=(Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::add_(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N>& operator-=(Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::subtract_(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N>& operator*=(Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::multiply_(a, b); }
	template <typename T, std::size_t N>
	constexpr Vector<T, N>& operator*=(Vector<T, N>& a, std::type_identity_t<T> s) { return zy::vector::multiply_(a, s); }
	// C++20 also derives != from this, so a vector holding a NaN is unequal to itself.
	template <typename T, std::size_t N>
	constexpr bool operator==(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::equals(a, b); }
	// Follows the bytes while == follows the numbers, so the two can disagree: 0 and -0 are equal
	// under ==, yet 0 < -0 holds here.
	template <typename T, std::size_t N>
	bool operator<(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::compareTo(a, b) < 0; }
	template <typename T, std::size_t N>
	bool operator<=(const Vector<T, N>& a, const Vector<T, N>& b) { return zy::vector::compareTo(a, b) <= 0; }
}

// The JSON form lives beside the record.
#include <zy/utils/math/vector/json.h>
