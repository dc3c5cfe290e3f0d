// Appending the data of another mesh, converting between the interleaved and
// the separate layout on the way.
#include <zy/utils/mesh/mesh.h>

#include "elements.h"

namespace elements = zy::mesh::elements;

namespace {
	using Attribute = zy::Mesh::Attribute;
	using Input = zy::Mesh::Input;

	// Same attributes in the same order with the same sizes: records match byte for byte.
	bool sameLayout(const Input& a, const Input& b) {
		if (a.attributes.size() != b.attributes.size()) return false;
		for (std::size_t i = 0; i < a.attributes.size(); ++i) {
			const auto& x = a.attributes[i].descriptor;
			const auto& y = b.attributes[i].descriptor;
			if (x.name != y.name || x.size != y.size) return false;
		}
		return true;
	}

	// For each attribute of `input`, the attribute of `other` that supplies its
	// data: the one at the same position when the layouts agree, else the first
	// of the same name, else none (the data becomes zero bytes). False, with a
	// log line, when a namesake has a different size and cannot supply it.
	bool matchByName(const Input& input, const Input& other, zy::stl::vector<const Attribute*>& sources) {
		sources.assign(input.attributes.size(), nullptr);
		const bool same = sameLayout(input, other);
		for (std::size_t i = 0; i < input.attributes.size(); ++i) {
			const auto& wanted = input.attributes[i].descriptor;
			if (same) {
				sources[i] = &other.attributes[i];
				continue;
			}
			for (const auto& candidate : other.attributes) {
				if (candidate.descriptor.name != wanted.name) continue;
				if (candidate.descriptor.size != wanted.size) {
					ZY_LOG_WARNING("not appending: attribute \"{}\" has {} bytes here and {} bytes in the other mesh",
						wanted.name, wanted.size, candidate.descriptor.size);
					return false;
				}
				sources[i] = &candidate;
				break;
			}
		}
		return true;
	}

	// Appends `count` elements of one attribute of another input to a separate buffer.
	void appendAttribute(zy::Mesh::buffer_t& target, std::uint64_t size, const zy::Mesh& other, const Input& otherInput,
		const Attribute* source, std::uint64_t count) {
		if (!source) return elements::appendZeros(target, count * size);
		const std::uint64_t record = elements::recordSize(otherInput);
		if (!other.isInterleaved(otherInput)) {
			// The attribute's own packed buffer: one block, short data padded with zeros.
			const auto* buffer = other.findBuffer(otherInput, *source);
			const std::uint64_t start = source->offset;
			const std::uint64_t available = buffer && start < buffer->size() ? buffer->size() - start : 0;
			const std::uint64_t bytes = std::min(available, count * size);
			if (bytes) elements::append(target, buffer->data() + start, bytes);
			return elements::appendZeros(target, count * size - bytes);
		}
		for (std::uint64_t e = 0; e < count; ++e)
			elements::appendOrZeros(target, elements::at(other, otherInput, *source, e, record), size);
	}
}

void zy::Mesh::_insertVs(Input& input, const Mesh& other, const Input& otherInput) {
	if (&other == this) { // appending a mesh to itself reads a snapshot
		const Mesh snapshot = other;
		const Input source = otherInput;
		return _insertVs(input, snapshot, source);
	}
	const std::uint64_t count = otherInput.count;
	const bool shared = isInterleaved(input);
	const bool otherShared = other.isInterleaved(otherInput);
	const std::uint64_t record = elements::recordSize(input);

	if (shared && otherShared && !sameLayout(input, otherInput)) {
		if (count) ZY_LOG_WARNING("not appending {} records: the interleaved layouts differ", count);
		return _updateDescriptor(input);
	}
	zy::stl::vector<const Attribute*> sources;
	if (!matchByName(input, otherInput, sources)) return _updateDescriptor(input);

	input.count += count;
	_reserveVs(input, input.count);

	if (shared) {
		buffer_t& target = buffers[static_cast<std::size_t>(input.interleaved)];
		if (otherShared) {
			// Same layout: whole records, short data padded with zeros.
			const buffer_t& source = other.buffers[static_cast<std::size_t>(otherInput.interleaved)];
			const std::uint64_t bytes = std::min<std::uint64_t>(source.size(), count * record);
			elements::append(target, source.data(), bytes);
			elements::appendZeros(target, count * record - bytes);
		} else {
			const std::uint64_t otherRecord = elements::recordSize(otherInput);
			for (std::uint64_t e = 0; e < count; ++e)
				for (std::size_t i = 0; i < input.attributes.size(); ++i) {
					const auto* source = sources[i] ? elements::at(other, otherInput, *sources[i], e, otherRecord) : nullptr;
					elements::appendOrZeros(target, source, input.attributes[i].descriptor.size);
				}
		}
	} else {
		for (std::size_t i = 0; i < input.attributes.size(); ++i)
			if (buffer_t* target = findBuffer(input, input.attributes[i]))
				appendAttribute(*target, input.attributes[i].descriptor.size, other, otherInput, sources[i], count);
	}
	_updateDescriptor(input);
}

// Index-like inputs: each attribute is its own list (possibly of its own length),
// so whole buffers are appended and attributes pair up by position.
void zy::Mesh::_insertIs(Input& input, const Mesh& other, const Input& otherInput) {
	if (&other == this) {
		const Mesh snapshot = other;
		const Input source = otherInput;
		return _insertIs(input, snapshot, source);
	}
	const bool shared = isInterleaved(input);
	const bool otherShared = other.isInterleaved(otherInput);

	const std::size_t pairs = std::min(input.attributes.size(), otherInput.attributes.size());
	// Records written into a shared buffer must match whole; lists paired by position must match in width.
	bool compatible = !shared || sameLayout(input, otherInput);
	for (std::size_t i = 0; compatible && i < pairs; ++i)
		compatible = input.attributes[i].descriptor.size == otherInput.attributes[i].descriptor.size;
	if (!compatible) {
		if (otherInput.count) ZY_LOG_WARNING("not appending {} elements: the index or draw-command layouts differ", otherInput.count);
		return _updateDescriptor(input);
	}

	input.count += otherInput.count;
	_reserveIs(input, input.count, 0);

	if (shared && otherShared) {
		const buffer_t& source = other.buffers[static_cast<std::size_t>(otherInput.interleaved)];
		elements::append(buffers[static_cast<std::size_t>(input.interleaved)], source.data(), source.size());
	} else if (shared) {
		buffer_t& target = buffers[static_cast<std::size_t>(input.interleaved)];
		for (std::uint64_t e = 0; e < otherInput.count; ++e)
			for (const auto& attribute : otherInput.attributes)
				elements::appendOrZeros(target, elements::at(other, otherInput, attribute, e, 0), attribute.descriptor.size);
	} else if (otherShared) {
		for (std::size_t i = 0; i < pairs; ++i)
			if (buffer_t* target = findBuffer(input, input.attributes[i]))
				appendAttribute(*target, input.attributes[i].descriptor.size, other, otherInput, &otherInput.attributes[i], otherInput.count);
	} else {
		for (std::size_t i = 0; i < pairs; ++i) {
			buffer_t* target = findBuffer(input, input.attributes[i]);
			const buffer_t* source = other.findBuffer(otherInput, otherInput.attributes[i]);
			if (target && source) elements::append(*target, source->data(), source->size());
		}
	}
	_updateDescriptor(input);
}

void zy::Mesh::insert(const Mesh& other) {
	if (&other == this) {
		const Mesh snapshot = other;
		return insert(snapshot);
	}
	const bool bare = vertex.attributes.empty() && index.attributes.empty() && instance.attributes.empty() && indirect.attributes.empty();
	if (bare) {
		vertex.attributes = other.vertex.attributes;
		index.attributes = other.index.attributes;
		instance.attributes = other.instance.attributes;
		indirect.attributes = other.indirect.attributes;
		_bind(isInterleaved());
	}
	_insertVs(vertex, other, other.vertex);
	_insertIs(index, other, other.index);
	_insertVs(instance, other, other.instance);
	_insertIs(indirect, other, other.indirect);
	updateDescriptor();
}
