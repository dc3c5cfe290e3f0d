#pragma once

#include <nlohmann/json.hpp>

namespace ext::json {
	// The engine's one tree type: the JSON library's value with a few additions.
	// It adds no data members, so library values inside objects and arrays can be
	// handed out as ext::json::Value references.
	class Value : public nlohmann::json {
	public:
		using nlohmann::json::json;
		Value() = default;
		Value(const nlohmann::json& other) : nlohmann::json(other) {}
		Value(nlohmann::json&& other) : nlohmann::json(std::move(other)) {}
	};
	static_assert(sizeof(Value) == sizeof(nlohmann::json));
}
