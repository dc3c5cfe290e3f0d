#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/json/json.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/quant.h>
#include <zy/utils/math/vector.h>

// The JSON form of vectors used by every document: written as an array of N members,
// read from an array or an object, keeping the previous component wherever the input
// has nothing usable.
namespace zy::vector {
	namespace detail {
		// Booleans for bool vectors, numbers of any kind for numeric ones.
		template <typename T>
		bool acceptable(const nlohmann::json& member) {
			if constexpr (std::is_same_v<T, bool>) return member.is_boolean();
			else return member.is_number();
		}

		// Floating values truncate toward zero, and any number saturates, for integer components.
		template <typename T>
		T fromJson(const nlohmann::json& member) {
			if constexpr (std::is_same_v<T, bool>) return member.get<bool>();
			else if constexpr (std::is_integral_v<T>) return static_cast<const ext::json::Value&>(member).as<T>();
			else if (member.is_number_float()) return zy::math::convert<T>(member.get<double>());
			else if (member.is_number_unsigned()) return zy::math::convert<T>(member.get<std::uint64_t>());
			else return zy::math::convert<T>(member.get<std::int64_t>());
		}

		template <typename T, std::size_t N>
		void read(const nlohmann::json& json, pod::Vector<T, N>& v) {
			if (json.is_array()) {
				for (std::size_t i = 0; i < N && i < json.size(); ++i)
					if (acceptable<T>(json[i])) v[i] = fromJson<T>(json[i]);
			} else if (json.is_object()) {
				// Members named x, y, z, w go to their components; an object without
				// such names fills the components in key order.
				static constexpr const char* names[] = {"x", "y", "z", "w"};
				bool named = false;
				for (std::size_t i = 0; i < N && !named; ++i) named = json.contains(names[i]);
				if (named) {
					for (std::size_t i = 0; i < N; ++i) {
						const auto member = json.find(names[i]);
						if (member != json.end() && acceptable<T>(*member)) v[i] = fromJson<T>(*member);
					}
				} else {
					std::size_t i = 0;
					for (auto member = json.begin(); member != json.end() && i < N; ++member, ++i)
						if (acceptable<T>(*member)) v[i] = fromJson<T>(*member);
				}
			}
		}

		template <typename T>
		nlohmann::json writeComponent(T value, bool quantize) {
			if (quantize) return zy::math::quantizeShort(static_cast<float>(value));
			if constexpr (zy::math::is_floating_v<T>) return static_cast<double>(value);
			else if constexpr (std::is_same_v<T, bool>) return value;
			else if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(value);
			else return static_cast<std::uint64_t>(value);
		}

		// Built as the library's own type: a derived value handed to its constructors
		// would be taken for a convertible type.
		template <typename T, std::size_t N>
		nlohmann::json write(const pod::Vector<T, N>& v, bool quantize) {
			nlohmann::json array = nlohmann::json::array();
			for (std::size_t i = 0; i < N; ++i) array.push_back(writeComponent(v[i], quantize));
			return array;
		}
	}

	// A new vector: the default with whatever the JSON provides.
	template <typename T, std::size_t N>
	pod::Vector<T, N> decode(const ext::json::Value& json, const pod::Vector<T, N>& fallback) {
		pod::Vector<T, N> v = fallback;
		detail::read(json, v);
		return v;
	}

	// The same, read into an existing vector.
	template <typename T, std::size_t N>
	pod::Vector<T, N>& decode(const ext::json::Value& json, pod::Vector<T, N>& v) {
		detail::read(json, v);
		return v;
	}

	// Floats as floating numbers, integers and booleans as themselves; with `quantize`,
	// every component as the unsigned half-float bit pattern.
	template <typename T, std::size_t N>
	ext::json::Value encode(const pod::Vector<T, N>& v, const ext::json::EncodingSettings& settings = {}) {
		return ext::json::Value(detail::write(v, settings.quantize));
	}
}
