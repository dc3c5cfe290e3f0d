/*
 * Rounds the floating-point numbers of a JSON tree to a count of significant digits, by printing
 * each one as a float and parsing the text back. A precision of 0 leaves the tree alone.
 */
#include <zy/ext/json/encoding.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace {
	void shorten(nlohmann::json& value, int precision) {
		if (value.is_object() || value.is_array()) {
			for (auto& member : value) shorten(member, precision);
			return;
		}
		if (!value.is_number_float()) return;
		const double number = value.get<double>();
		// Infinities, NaN and numbers a float cannot hold have no JSON text: they stay as they are.
		if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) return;
		char text[512];
		// General format counts significant digits: at precision 3, 3.14159 becomes 3.14. A whole
		// result has no decimal point, so 2.0 prints as "2" and comes back as an integer.
		const auto written = std::to_chars(text, text + sizeof(text), static_cast<float>(number), std::chars_format::general, precision);
		if (written.ec != std::errc{}) return;
		auto parsed = nlohmann::json::parse(text, written.ptr, nullptr, false);
		if (!parsed.is_discarded()) value = std::move(parsed);
	}
}

ext::json::Value& ext::json::reencode(Value& value, const EncodingSettings& settings) {
	if (settings.precision != 0) shorten(value, settings.precision);
	return value;
}

// Works on a copy, so the argument stays unrounded.
ext::json::Value ext::json::reencode(const Value& value, const EncodingSettings& settings) {
	Value copy = value;
	reencode(copy, settings);
	return copy;
}
