#pragma once

// Accessor data, checked before it is read: an accessor names a run of elements in a buffer,
// and a model may claim more than its buffers hold.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tiny_gltf.h>

#include "import.h"

namespace ext::gltf::detail {
	struct Elements {
		const std::uint8_t* data = nullptr; // first element (null when there are none)
		std::size_t count = 0;
		std::size_t stride = 0;             // bytes from one element to the next
		int componentType = 0;              // 5120 to 5126
		std::size_t components = 0;         // per element: 1 for a scalar ... 16 for a 4x4 matrix
		bool normalized = false;
	};

	// What an accessor is read for, as the error lines name it: "mesh M primitive 0" and
	// "NORMAL" read "mesh M primitive 0 NORMAL". Kept in two pieces so that the text is only
	// put together when there is something to report.
	struct Label {
		std::string_view owner;
		std::string_view part;
		Label(std::string_view owner, std::string_view part = {}) : owner(owner), part(part) {}
		Label(const std::string& owner) : owner(owner) {}
		Label(const char* owner) : owner(owner) {}
	};

	// The accessor's elements, or nothing after an ERROR that names the model and `what`: the accessor or its
	// buffer view or buffer does not exist, its component type is none of 5120 to 5126, or its
	// last element would end past its buffer (offset + stride x (count - 1) + element size).
	// `packed` reads the elements back to back whatever stride the buffer view gives.
	std::optional<Elements> elements(const Import& in, int accessor, Label what, bool packed = false);

	// Bytes of one component of a (supported) component type.
	std::size_t componentSize(int componentType);

	template <typename T>
	T load(const std::uint8_t* at) {
		T value;
		std::memcpy(&value, at, sizeof(T));
		return value;
	}

	// Calls run.template operator()<T>() with T the C++ type of a supported component type.
	template <typename Run>
	void withComponentType(int componentType, Run&& run) {
		switch (componentType) {
			case TINYGLTF_COMPONENT_TYPE_BYTE: run.template operator()<std::int8_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: run.template operator()<std::uint8_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_SHORT: run.template operator()<std::int16_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: run.template operator()<std::uint16_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_INT: run.template operator()<std::int32_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: run.template operator()<std::uint32_t>(); break;
			case TINYGLTF_COMPONENT_TYPE_FLOAT: run.template operator()<float>(); break;
			default: break;
		}
	}

	// Calls visit(element, component, value) for the first `components` components (at most the
	// accessor's) of the first `count` elements (at most the accessor's), value having the
	// accessor's own component type.
	template <typename Visit>
	void forEachComponent(const Elements& e, std::size_t count, std::size_t components, Visit&& visit) {
		if (count > e.count) count = e.count;
		if (components > e.components) components = e.components;
		withComponentType(e.componentType, [&]<typename T>() {
			for (std::size_t i = 0; i < count; ++i) {
				const std::uint8_t* at = e.data + i * e.stride;
				for (std::size_t c = 0; c < components; ++c) visit(i, c, load<T>(at + c * sizeof(T)));
			}
		});
	}

	// The same for N components, N known when compiling: an accessor with all N has each
	// element read as a run of known length, which compiles to plain moves per element
	// instead of a loop over components (vertex attributes have millions of elements).
	template <std::size_t N, typename Visit>
	void forEachComponent(const Elements& e, std::size_t count, Visit&& visit) {
		if (e.components < N) return forEachComponent(e, count, N, visit);
		if (count > e.count) count = e.count;
		withComponentType(e.componentType, [&]<typename T>() {
			for (std::size_t i = 0; i < count; ++i) {
				const std::uint8_t* at = e.data + i * e.stride;
				[&]<std::size_t... C>(std::index_sequence<C...>) { (visit(i, C, load<T>(at + C * sizeof(T))), ...); }(std::make_index_sequence<N>());
			}
		});
	}

	// A component as a float: normalized integers map to 0..1 (unsigned) or -1..1 (signed),
	// other integers keep their value.
	template <typename T>
	float toFloat(T value, bool normalized) {
		if constexpr (std::is_floating_point_v<T>) return value;
		else if (!normalized) return static_cast<float>(value);
		else if constexpr (std::is_signed_v<T>) {
			const float scaled = static_cast<float>(static_cast<double>(value) / double(std::numeric_limits<T>::max()));
			return scaled < -1.0f ? -1.0f : scaled;
		} else return static_cast<float>(static_cast<double>(value) / double(std::numeric_limits<T>::max()));
	}

	// A colour channel as 8 bits: floats from 0..1 (outside clamped), wider integers scaled
	// down by their width, bytes as they are.
	template <typename T>
	std::uint8_t toColor(T value) {
		if constexpr (std::is_floating_point_v<T>) {
			if (!(value > 0)) return 0;
			if (value >= 1) return 255;
			return static_cast<std::uint8_t>(value * 255.0f);
		} else if constexpr (sizeof(T) == 1) {
			return static_cast<std::uint8_t>(value);
		} else if constexpr (sizeof(T) == 2) {
			return static_cast<std::uint8_t>((std::uint32_t(static_cast<std::uint16_t>(value)) + 128) / 257);
		} else {
			return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> 24);
		}
	}

	// A joint index as 16 bits: integers by their low 16 bits, floats by their whole part.
	template <typename T>
	std::uint16_t toJoint(T value) {
		if constexpr (std::is_floating_point_v<T>) {
			if (!(value > 0)) return 0;
			if (value >= 65535.0f) return 65535;
			return static_cast<std::uint16_t>(value);
		} else if constexpr (sizeof(T) == 1) {
			return static_cast<std::uint8_t>(value);
		} else {
			return static_cast<std::uint16_t>(value);
		}
	}
}
