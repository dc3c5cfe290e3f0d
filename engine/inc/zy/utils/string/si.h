#pragma once

#include <cstdint>
#include <string>

namespace zy::string {
	// The value with an SI prefix and `unit` appended, `precision` decimals, independent of the
	// locale: si(1500, "B", 2) == "1.50kB", si(0.005, "B", 2) == "5.00mB".
	std::string si(double value, const std::string& unit, std::uint64_t precision);
}
