/*
 * Resolves an accessor index to a view of the raw bytes it describes. The indices are followed
 * from accessor to buffer view to buffer, each tested against its array before it is used; then
 * the element size, the stride and the end of the last element are worked out. The first test that
 * fails logs one error and yields nothing. Nothing is copied or converted here: the result points
 * into the model's own buffer.
 */
#include "accessor.h"

#include <zy/utils/io/log.h>

// Zero marks an unsupported type; elements() relies on it to refuse the accessor before dividing
// by the size.
std::size_t ext::gltf::detail::componentSize(int componentType) {
	switch (componentType) {
		case TINYGLTF_COMPONENT_TYPE_BYTE: case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
		case TINYGLTF_COMPONENT_TYPE_SHORT: case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
		case TINYGLTF_COMPONENT_TYPE_INT: case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
		default: return 0;
	}
}

std::optional<ext::gltf::detail::Elements> ext::gltf::detail::elements(const Import& in, int index, Label label, bool packed) {
	const auto& model = in.model;
	// The model's name first: several models load at once, and their lines mingle.
	const auto what = [&] { return fmt::format("{}: {}{}{}", in.path, label.owner, label.part.empty() ? "" : " ", label.part); };
	if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
		ZY_LOG_ERROR("glTF: {} names accessor {} of {}; it is not read", what(), index, model.accessors.size());
		return std::nullopt;
	}
	const auto& accessor = model.accessors[static_cast<std::size_t>(index)];
	if (accessor.bufferView < 0 || static_cast<std::size_t>(accessor.bufferView) >= model.bufferViews.size()) {
		ZY_LOG_ERROR("glTF: {}: accessor {} names buffer view {} of {}; it is not read", what(), index, accessor.bufferView, model.bufferViews.size());
		return std::nullopt;
	}
	const auto& view = model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
	if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
		ZY_LOG_ERROR("glTF: {}: buffer view {} names buffer {} of {}; it is not read", what(), accessor.bufferView, view.buffer, model.buffers.size());
		return std::nullopt;
	}
	const auto& buffer = model.buffers[static_cast<std::size_t>(view.buffer)].data;
	const std::size_t size = componentSize(accessor.componentType);
	const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
	if (size == 0 || components <= 0) {
		ZY_LOG_ERROR("glTF: {}: Unsupported component type {} (accessor {}); it is not read", what(), accessor.componentType, index);
		return std::nullopt;
	}

	Elements e;
	e.count = accessor.count;
	e.componentType = accessor.componentType;
	e.components = static_cast<std::size_t>(components);
	e.normalized = accessor.normalized;
	const std::size_t element = size * e.components;
	// A byteStride of 0 means the view gives none, so the elements lie back to back.
	e.stride = packed || view.byteStride == 0 ? element : view.byteStride;
	// Elements that overlap would let a small buffer claim any number of them.
	if (e.stride % size != 0 || e.stride < element) {
		ZY_LOG_ERROR("glTF: {}: accessor {} steps {} bytes between its {}-byte elements of {}-byte components; it is not read", what(), index, e.stride, element, size);
		return std::nullopt;
	}
	std::size_t start = 0, span = 0, end = 0;
	// On overflow SIZE_MAX makes either branch below fail, even for a single element.
	if (__builtin_add_overflow(view.byteOffset, accessor.byteOffset, &start)) start = SIZE_MAX;
	// The last element needs only its own bytes, not a whole stride: start 8, stride 16, 12-byte
	// elements and count 3 end at 8 + 32 + 12 = 52, not 56. Count 0 is handled apart because count
	// - 1 would wrap.
	const bool fits = e.count == 0 ? start <= buffer.size()
		: !__builtin_mul_overflow(e.stride, e.count - 1, &span) && !__builtin_add_overflow(start, span, &end)
			&& !__builtin_add_overflow(end, element, &end) && end <= buffer.size();
	if (!fits) {
		ZY_LOG_ERROR("glTF: {}: the {} elements of accessor {} reach past the end of their {}-byte buffer; it is not read", what(), e.count, index, buffer.size());
		return std::nullopt;
	}
	// Borrowed from the model: it dangles once that buffer is resized or freed.
	e.data = e.count ? buffer.data() + start : nullptr;
	return e;
}
