#pragma once

#include <zy/ext/json/json.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/quant.h>

// The JSON form of matrices: the 16 elements in storage (column-major) order.
namespace zy::matrix {
	namespace detail {
		template <typename T, std::size_t R, std::size_t C>
		void read(const nlohmann::json& json, pod::Matrix<T, R, C>& m) {
			if (!json.is_array() && !json.is_object()) return;
			// Arrays by position, objects in key order; non-numbers keep the element.
			std::size_t i = 0;
			for (auto member = json.begin(); member != json.end() && i < R * C; ++member, ++i)
				if (member->is_number()) m.components[i] = static_cast<T>(member->template get<double>());
		}

		template <typename T, std::size_t R, std::size_t C>
		nlohmann::json write(const pod::Matrix<T, R, C>& m, bool quantize) {
			nlohmann::json array = nlohmann::json::array();
			for (const T& element : m.components) {
				if (quantize) array.push_back(zy::math::quantizeShort(static_cast<float>(element)));
				else array.push_back(static_cast<double>(element));
			}
			return array;
		}
	}

	template <typename T, std::size_t R, std::size_t C>
	pod::Matrix<T, R, C> decode(const ext::json::Value& json, const pod::Matrix<T, R, C>& fallback) {
		auto m = fallback;
		detail::read(json, m);
		return m;
	}

	template <typename T, std::size_t R, std::size_t C>
	pod::Matrix<T, R, C>& decode(const ext::json::Value& json, pod::Matrix<T, R, C>& m) {
		detail::read(json, m);
		return m;
	}

	// Elements as floating numbers, or with `quantize` as unsigned half-float bit patterns.
	template <typename T, std::size_t R, std::size_t C>
	ext::json::Value encode(const pod::Matrix<T, R, C>& m, const ext::json::EncodingSettings& settings = {}) {
		return ext::json::Value(detail::write(m, settings.quantize));
	}
}
