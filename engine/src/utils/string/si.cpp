#include <zy/utils/string/si.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace {
	struct Prefix { int exponent; std::string_view symbol; };
	// Descending; exponents without a prefix of their own fall to the next one below.
	constexpr Prefix prefixes[] = {
		{24, "Y"}, {21, "Z"}, {18, "E"}, {15, "P"}, {12, "T"}, {9, "G"}, {6, "M"}, {3, "k"}, {0, ""},
		{-2, "c"}, {-3, "m"}, {-6, "\u03bc"}, {-9, "n"}, {-12, "p"},
	};
	// More decimals than a double can hold only pads with zeros; a script could ask for billions.
	constexpr std::uint64_t maxDecimals = 100;

	const Prefix& prefixFor(int exponent) {
		for (const auto& prefix : prefixes) if (prefix.exponent <= exponent) return prefix;
		return prefixes[std::size(prefixes) - 1];
	}
}

std::string zy::string::si(double value, const std::string& unit, std::uint64_t precision) {
	const int decimals = static_cast<int>(std::min(precision, maxDecimals));
	// Zero and non-finite values have no exponent: they are written as they are.
	const Prefix* prefix = &prefixFor(0);
	double mantissa = value;
	if (std::isfinite(value) && value != 0) {
		prefix = &prefixFor(static_cast<int>(std::floor(std::log10(std::fabs(value)))));
		const double scale = std::pow(10.0, std::abs(prefix->exponent));
		mantissa = prefix->exponent >= 0 ? value / scale : value * scale;
	}
	return fmt::format("{:.{}f}{}{}", mantissa, decimals, prefix->symbol, unit);
}
