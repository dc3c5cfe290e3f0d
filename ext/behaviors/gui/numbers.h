#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <zy/ext/json/value.h>

// Documents and the configuration give sizes and modes as any JSON number; converting a
// negative, huge or NaN one straight to an unsigned integer is undefined.
namespace ext::gui {
	// Clamped into U's range: negative gives 0, beyond the largest the largest; NaN keeps `current`.
	template <typename U>
	U clampedUnsigned(double value, U current) {
		if (std::isnan(value)) return current;
		if (value <= 0) return 0;
		// The largest value as a double rounds up to a power of two that no longer fits.
		if (value >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
		return static_cast<U>(value);
	}

	// The same for a JSON number of any kind; anything else keeps `current`.
	template <typename U>
	U clampedUnsigned(const ext::json::Value& value, U current) {
		return value.is_number() ? value.as<U>(current) : current;
	}
}
