#pragma once

#include <zy/ext/json/json.h>
#include <zy/utils/math/matrix/json.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector/json.h>

// The JSON form of transforms in scene, entity and graph documents: "position",
// "orientation", "scale" and "model"; "rotation" {axis, angle} may stand for the orientation.
namespace zy::transform {
	namespace detail {
		template <typename T>
		void read(const nlohmann::json& json, pod::Transform<T>& t) {
			if (!json.is_object()) return;
			if (const auto member = json.find("position"); member != json.end()) zy::vector::detail::read(*member, t.position);
			if (const auto member = json.find("scale"); member != json.end()) zy::vector::detail::read(*member, t.scale);
			if (const auto member = json.find("orientation"); member != json.end()) zy::vector::detail::read(*member, t.orientation);
			// "rotation" wins over "orientation" when both of its members are given.
			if (const auto rotation = json.find("rotation"); rotation != json.end() && rotation->is_object()) {
				const auto axis = rotation->find("axis"), angle = rotation->find("angle");
				if (axis != rotation->end() && angle != rotation->end() && !axis->is_null() && !angle->is_null()) {
					pod::Vector<T, 3> direction{T(0), T(0), T(0)};
					zy::vector::detail::read(*axis, direction);
					const T radians = angle->is_number() ? static_cast<T>(angle->template get<double>()) : T(0);
					t.orientation = zy::quaternion::axisAngle(direction, radians);
				}
			}
			if (const auto member = json.find("model"); member != json.end()) zy::matrix::detail::read(*member, t.model);
			// up, right and forward stay as they were: callers reorient when they need them.
		}
	}

	template <typename T>
	pod::Transform<T> decode(const ext::json::Value& json, const pod::Transform<T>& fallback) {
		auto t = fallback;
		detail::read(json, t);
		return t;
	}

	template <typename T>
	pod::Transform<T>& decode(const ext::json::Value& json, pod::Transform<T>& t) {
		detail::read(json, t);
		return t;
	}

	// With `flattened`, a transform with a parent is written as its flattened chain.
	template <typename T>
	ext::json::Value encode(const pod::Transform<T>& t, bool flattened = false, const ext::json::EncodingSettings& settings = {}) {
		const pod::Transform<T> source = flattened && t.reference ? flatten(t) : t;
		nlohmann::json object = nlohmann::json::object();
		object["position"] = zy::vector::detail::write(source.position, settings.quantize);
		object["orientation"] = zy::vector::detail::write(source.orientation, settings.quantize);
		object["scale"] = zy::vector::detail::write(source.scale, settings.quantize);
		object["model"] = zy::matrix::detail::write(source.model, settings.quantize);
		return ext::json::Value(std::move(object));
	}
}
