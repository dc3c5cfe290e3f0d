#pragma once
// TEMPORARY stand-in for the math vector until it lands; replaced by the real header.
#include <cstddef>

namespace pod {
	template <typename T, std::size_t N> struct Vector;
	template <typename T> struct Vector<T, 2> {
		T x{}, y{};
		bool operator==(const Vector&) const = default;
	};
}
