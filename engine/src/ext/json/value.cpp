#include <zy/ext/json/value.h>

#include <cmath>

#include <zy/utils/io/log.h>

ext::json::Value& ext::json::detail::refuse(std::string_view operation, const nlohmann::json& value) {
	ZY_LOG_ERROR("Invalid JSON {} on a {} value; the value is left unchanged", operation, value.type_name());
	// One scratch value per thread, reset for each refusal; what callers write into it is dropped.
	thread_local Value scratch;
	scratch = nullptr;
	return scratch;
}

const ext::json::Value& ext::json::detail::null() {
	static const Value value;
	return value;
}

constinit std::atomic<ext::json::detail::MissingMember> ext::json::detail::missingMember{nullptr};

bool ext::json::detail::truthy(const nlohmann::json& value) {
	switch (value.type()) {
		case nlohmann::json::value_t::object: return !value.empty();
		case nlohmann::json::value_t::array: return !value.empty();
		case nlohmann::json::value_t::string: return !value.get_ref<const std::string&>().empty();
		case nlohmann::json::value_t::boolean: return value.get<bool>();
		// The low 32 bits, as a 32-bit integer would hold them.
		case nlohmann::json::value_t::number_integer: return static_cast<std::uint32_t>(value.get<std::int64_t>()) != 0;
		case nlohmann::json::value_t::number_unsigned: return static_cast<std::uint32_t>(value.get<std::uint64_t>()) != 0;
		// Truncated toward zero; numbers beyond the 32-bit range, infinities and NaN count as true.
		case nlohmann::json::value_t::number_float: return !(std::fabs(value.get<double>()) < 1.0);
		default: return false;
	}
}

long long ext::json::detail::clampToSigned64(double number, long long fallback) {
	if (std::isnan(number)) return fallback;
	constexpr double limit = 9223372036854775808.0; // 2^63
	if (number >= limit) return std::numeric_limits<long long>::max();
	if (number < -limit) return std::numeric_limits<long long>::min();
	return static_cast<long long>(number);
}

unsigned long long ext::json::detail::toUnsigned64(const nlohmann::json& value, unsigned long long fallback) {
	if (value.is_number_unsigned()) return value.get<std::uint64_t>();
	if (value.is_number_integer()) return static_cast<unsigned long long>(value.get<std::int64_t>());
	if (!value.is_number_float()) return fallback;
	const double number = value.get<double>();
	if (std::isnan(number)) return fallback;
	constexpr double limit = 18446744073709551616.0; // 2^64
	if (number >= limit) return std::numeric_limits<unsigned long long>::max();
	if (number >= 0) return static_cast<unsigned long long>(number);
	// Negative numbers keep the bits of their signed 64-bit truncation.
	return static_cast<unsigned long long>(clampToSigned64(number, 0));
}
