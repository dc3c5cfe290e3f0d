#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace zy::math {
	// The 16-bit half float (binary16) the engine stores vertex data and vectors in.
	using half = _Float16;

	// std's traits do not know the half float; these do.
	template <typename T>
	inline constexpr bool is_floating_v = std::is_floating_point_v<T> || std::is_same_v<std::remove_cv_t<T>, half>;
	template <typename T>
	inline constexpr bool is_arithmetic_v = std::is_arithmetic_v<T> || is_floating_v<T>;

	// Converts like static_cast, except that a floating value outside an integer type's
	// range saturates to that range's end and NaN gives 0, where static_cast would be
	// undefined. Floating values are truncated toward zero; integer to integer and
	// anything to floating keep static_cast's defined behaviour.
	template <typename U, typename T>
	constexpr U convert(T value) {
		if constexpr (std::is_same_v<U, bool>) {
			return value != T(0);
		} else if constexpr (std::is_integral_v<U> && is_floating_v<T>) {
			if constexpr (std::is_same_v<std::remove_cv_t<T>, half>) {
				return convert<U>(static_cast<float>(value));
			} else {
				if (value != value) return U(0);
				// The limits convert to T exactly or round up to the next power of two,
				// so anything strictly inside them truncates to a value that fits.
				if (value <= static_cast<T>(std::numeric_limits<U>::lowest())) return std::numeric_limits<U>::lowest();
				if (value >= static_cast<T>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
				return static_cast<U>(value);
			}
		} else {
			return static_cast<U>(value);
		}
	}
}
