/*
 * Manages the numbered byte buffers behind a mesh's vertex, index, instance and indirect inputs.
 * Attributes name their buffers by number, so _bind numbers them all in one pass, and a change in
 * one input's attribute count goes through rebindKeeping, which carries the other inputs' data
 * over to the new numbers. Appending raises the input's count, reserves room for the new total and
 * then writes the bytes. The pointer and length kept in each attribute are only a cached view of
 * its buffer, and updateDescriptor derives them again. Generated indices and draw commands use the
 * same append path, and the remap functions narrow a copied input to one command's range.
 */
#include <zy/utils/mesh/mesh.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include <zy/utils/stl/reserve.h>

#include "elements.h"

namespace elements = zy::mesh::elements;

bool zy::Mesh::defaultInterleaved = false;

void zy::Mesh::initialize() {}

void zy::Mesh::destroy() {
	_destroy(vertex);
	_destroy(index);
	_destroy(instance);
	_destroy(indirect);
	buffers.clear();
	buffers.shrink_to_fit();
}

// Drops the attributes but leaves count, interleaved and the buffers' bytes as they were. A caller
// that refills the input therefore sets count to 0 itself and lets rebindKeeping discard the old
// bytes.
void zy::Mesh::_destroy(Input& input) {
	for (auto& attribute : input.attributes) {
		attribute.length = 0;
		attribute.pointer = nullptr;
		attribute.buffer = 0;
	}
	input.attributes.clear();
	input.attributes.shrink_to_fit();
}

// The vertex input speaks for the whole mesh: bind and rebindKeeping pass its layout on as the
// interleave flag.
bool zy::Mesh::isInterleaved() const { return isInterleaved(vertex); }
// -1 taken as an unsigned index is the largest one, so it never names a buffer.
bool zy::Mesh::isInterleaved(const Input& input) const { return isInterleaved(static_cast<std::size_t>(input.interleaved)); }
bool zy::Mesh::isInterleaved(std::size_t buffer) const { return buffer < buffers.size(); }

zy::Mesh::buffer_t& zy::Mesh::getBuffer(const Input& input, std::size_t attribute) {
	return getBuffer(input, input.attributes.at(attribute));
}
const zy::Mesh::buffer_t& zy::Mesh::getBuffer(const Input& input, std::size_t attribute) const {
	return getBuffer(input, input.attributes.at(attribute));
}
// Throws std::out_of_range when the number names no buffer; a negative one becomes a huge index
// and throws too. findBuffer is the variant that returns null instead.
zy::Mesh::buffer_t& zy::Mesh::getBuffer(const Input& input, const Attribute& attribute) {
	return buffers.at(isInterleaved(input) ? static_cast<std::size_t>(input.interleaved) : static_cast<std::size_t>(attribute.buffer));
}
const zy::Mesh::buffer_t& zy::Mesh::getBuffer(const Input& input, const Attribute& attribute) const {
	return buffers.at(isInterleaved(input) ? static_cast<std::size_t>(input.interleaved) : static_cast<std::size_t>(attribute.buffer));
}

zy::Mesh::buffer_t* zy::Mesh::findBuffer(const Input& input, const Attribute& attribute) {
	return const_cast<buffer_t*>(std::as_const(*this).findBuffer(input, attribute));
}
const zy::Mesh::buffer_t* zy::Mesh::findBuffer(const Input& input, const Attribute& attribute) const {
	// In a shared layout the input's own number decides and attribute.buffer is not looked at.
	if (isInterleaved(input)) return &buffers[static_cast<std::size_t>(input.interleaved)];
	if (attribute.buffer < 0 || static_cast<std::size_t>(attribute.buffer) >= buffers.size()) return nullptr;
	return &buffers[static_cast<std::size_t>(attribute.buffer)];
}

// Rebuilds size, stride, length and pointer from the descriptors and the current buffers. With
// attributes of 12 and 8 bytes the size is 20 in both layouts, but the strides are 20 and 20 when
// interleaved, and 12 and 8 when separate.
void zy::Mesh::_updateDescriptor(Input& input) {
	input.size = 0;
	if (input.attributes.empty()) return;
	if (isInterleaved(input)) {
		auto& shared = buffers[static_cast<std::size_t>(input.interleaved)];
		for (auto& attribute : input.attributes) {
			attribute.length = shared.size();
			input.size += attribute.descriptor.size;
			// The descriptor's offset is the place inside a record, so it counts only here; a
			// separate buffer holds one attribute packed from its start.
			attribute.pointer = shared.data() + attribute.offset + attribute.descriptor.offset;
		}
		// A second pass is needed because the stride is the full sum, known only once each
		// attribute has been added.
		for (auto& attribute : input.attributes) attribute.stride = input.size;
		return;
	}
	for (auto& attribute : input.attributes) {
		buffer_t* own = findBuffer(input, attribute);
		attribute.length = own ? own->size() : 0;
		attribute.pointer = own ? own->data() + attribute.offset : nullptr;
		input.size += attribute.descriptor.size;
		attribute.stride = attribute.descriptor.size;
	}
}

void zy::Mesh::updateDescriptor() {
	_updateDescriptor(vertex);
	_updateDescriptor(index);
	_updateDescriptor(instance);
	_updateDescriptor(indirect);
}

// ---- layout

void zy::Mesh::_bindV(Input& input, descriptors_t descriptors) {
	input.attributes.resize(descriptors.size());
	for (std::size_t i = 0; i < descriptors.size(); ++i) {
		input.attributes[i].descriptor = descriptors[i];
		input.size += descriptors[i].size;
	}
}

// Gives all `count` attributes the same one-component descriptor at offset 0, since each of them
// is a list of its own and not a field of a record.
void zy::Mesh::_bindI(Input& input, std::size_t size, std::size_t type, std::size_t count) {
	input.attributes.resize(count);
	input.size = size;
	for (auto& attribute : input.attributes) {
		attribute.descriptor.offset = 0;
		attribute.descriptor.size = size;
		attribute.descriptor.components = 1;
		attribute.descriptor.type = type;
	}
}

// Hands out buffer numbers in the order vertex, index, instance, indirect. With 3, 1, 2 and 1
// attributes, the interleaved layout uses buffers 0, 1, 2 and 3, while the separate one uses 0 to
// 2, 3, 4 to 5 and 6. Index and indirect inputs stay separate in both.
void zy::Mesh::_bind(bool interleave) {
	std::int32_t next = 0;
	auto separate = [&](Input& input) {
		input.interleaved = -1;
		for (auto& attribute : input.attributes) attribute.buffer = next++;
	};
	// An input without attributes takes the next number but does not use it up, so that number may
	// belong to the input after it. Code that goes from an input to its buffer has to check for
	// empty attributes first.
	auto shared = [&](Input& input) {
		input.interleaved = next;
		for (auto& attribute : input.attributes) attribute.buffer = next;
		if (!input.attributes.empty()) ++next;
	};

	if (interleave) {
		vertex.interleaved = 0;
		for (auto& attribute : vertex.attributes) attribute.buffer = 0;
		if (!vertex.attributes.empty()) next = 1;
	} else {
		separate(vertex);
	}
	for (auto& attribute : vertex.attributes) attribute.pointer = nullptr;
	separate(index);
	if (interleave) shared(instance);
	else separate(instance);
	separate(indirect);

	// Resizing keeps bytes under their old numbers and does not follow attributes whose number
	// changed. Data that must survive a new numbering has to be moved out beforehand, as
	// rebindKeeping does.
	buffers.resize(static_cast<std::size_t>(next));
	updateDescriptor();
}

// Takes over the layout only: counts and buffer contents of the other mesh are not copied. The
// copied attributes still carry its buffer numbers and pointers until _bind replaces them.
void zy::Mesh::bind(const Mesh& other, bool interleave) {
	vertex.attributes = other.vertex.attributes;
	index.attributes = other.index.attributes;
	instance.attributes = other.instance.attributes;
	indirect.attributes = other.indirect.attributes;
	_bind(interleave);
}

void zy::Mesh::bind(const Mesh& other) { bind(other, isInterleaved()); }

// Compares names position by position, so the same attributes in another order do not match. Sizes
// and types are not compared.
bool zy::Mesh::_hasV(const Input& input, descriptors_t descriptors) const {
	if (input.attributes.size() != descriptors.size()) return false;
	for (std::size_t i = 0; i < descriptors.size(); ++i)
		if (input.attributes[i].descriptor.name != descriptors[i].name) return false;
	return true;
}

// The total size must agree as well as the names in order; the sizes of single attributes are not
// compared.
bool zy::Mesh::_hasV(const Input& input, const Input& other) const {
	if (input.attributes.size() != other.attributes.size() || input.size != other.size) return false;
	for (std::size_t i = 0; i < input.attributes.size(); ++i)
		if (input.attributes[i].descriptor.name != other.attributes[i].descriptor.name) return false;
	return true;
}

// ---- element data from raw memory

namespace {
	// Points an attribute at its data the way _updateDescriptor does.
	void refresh(zy::Mesh& mesh, zy::Mesh::Input& input, zy::Mesh::Attribute& attribute) {
		zy::Mesh::buffer_t* buffer = mesh.findBuffer(input, attribute);
		// Without a buffer the attribute keeps its old pointer and length, whereas
		// _updateDescriptor would reset them. The stride is not touched here either.
		if (!buffer) return;
		attribute.length = buffer->size();
		attribute.pointer = buffer->data() + attribute.offset + (mesh.isInterleaved(input) ? attribute.descriptor.offset : 0);
	}

	// Calls `change` once for each buffer of the input with the bytes that `count` elements take
	// there. For 100 elements, a shared buffer of 20-byte records gets 2000, while separate
	// attributes of 12 and 8 bytes get 1200 and 800.
	template <typename Change>
	void changeEachBuffer(zy::Mesh& mesh, zy::Mesh::Input& input, std::size_t count, Change change) {
		if (input.attributes.empty()) return; // its buffer index may name another input's buffer
		if (mesh.isInterleaved(input)) {
			change(mesh.buffers[static_cast<std::size_t>(input.interleaved)], count * elements::recordSize(input));
		} else {
			for (auto& attribute : input.attributes)
				if (auto* buffer = mesh.findBuffer(input, attribute)) change(*buffer, count * attribute.descriptor.size);
		}
		// The change may have moved a buffer's storage, which would leave the cached pointers
		// dangling.
		for (auto& attribute : input.attributes) refresh(mesh, input, attribute);
	}
}

// The count is the total to make room for, not the number to be added, which is why the insert
// functions raise input.count before calling this.
void zy::Mesh::_reserveVs(Input& input, std::size_t count) {
	changeEachBuffer(*this, input, count, [](buffer_t& buffer, std::size_t bytes) { zy::stl::reserveGrowing(buffer, bytes); });
}

// Cuts the buffers or extends them with zero bytes; input.count is left for the caller to set.
void zy::Mesh::_resizeVs(Input& input, std::size_t count) {
	changeEachBuffer(*this, input, count, [](buffer_t& buffer, std::size_t bytes) { buffer.resize(bytes, 0); });
}

namespace {
	// Where one attribute of appended records goes: its packed run, and its place and size
	// inside a record.
	struct Column {
		std::uint8_t* to;
		std::uint64_t offset;
		std::uint64_t size;
	};

	template <std::size_t Size>
	void copyFixed(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, Size); }

	// Spreads `count` records of `record` bytes over the columns. The usual attribute sizes get
	// a copy of known length, which compiles to plain moves instead of a library call per
	// element: large meshes have millions of them.
	void scatter(const zy::stl::vector<Column>& columns, const std::uint8_t* bytes, std::uint64_t record, std::size_t count) {
		// Element k is read at k * record + offset and written at k * size. With 20-byte records
		// and a column of 8 bytes at offset 12, element 2 goes from byte 52 of the source to byte
		// 16 of the run.
		for (std::size_t k = 0; k < count; ++k, bytes += record) {
			for (const auto& column : columns) {
				std::uint8_t* to = column.to + k * column.size;
				const std::uint8_t* from = bytes + column.offset;
				switch (column.size) {
					case 4: copyFixed<4>(to, from); break;
					case 8: copyFixed<8>(to, from); break;
					case 12: copyFixed<12>(to, from); break;
					case 16: copyFixed<16>(to, from); break;
					default: std::memcpy(to, from, column.size);
				}
			}
		}
	}
}

void zy::Mesh::_insertV(Input& input, const void* source) { _insertVs(input, source, 1); }

// The source must hold `count` whole records, with each attribute at its descriptor's offset.
// Attribute lengths are refreshed while reserving, before the bytes go in, so updateDescriptor has
// to follow for them to cover the new data.
void zy::Mesh::_insertVs(Input& input, const void* source, std::size_t count) {
	if (!count) return;
	const auto* bytes = static_cast<const std::uint8_t*>(source);
	const std::uint64_t record = elements::recordSize(input);
	input.count += count;
	_reserveVs(input, input.count);
	if (isInterleaved(input)) {
		elements::append(buffers[static_cast<std::size_t>(input.interleaved)], bytes, count * record);
		return;
	}
	// Each attribute's run grows first; then the records are read once, in order, each one
	// spread over every run, rather than the whole source once per attribute.
	zy::stl::vector<Column> columns;
	columns.reserve(input.attributes.size());
	for (auto& attribute : input.attributes) {
		buffer_t* buffer = findBuffer(input, attribute);
		// An attribute without a buffer gets no column, and its part of each record is skipped.
		if (!buffer) continue;
		const std::uint64_t size = attribute.descriptor.size;
		const std::size_t start = buffer->size();
		buffer->resize(start + count * size);
		// The pointer survives the later resizes in this loop because _bind gives each separate
		// attribute its own buffer.
		columns.push_back({buffer->data() + start, attribute.descriptor.offset, size});
	}
	scatter(columns, bytes, record, count);
}

// Works on one attribute's list, since the lists of an index-like input may differ in length. An
// attribute number past the end is ignored.
void zy::Mesh::_reserveIs(Input& input, std::size_t count, std::size_t attribute) {
	if (attribute >= input.attributes.size()) return;
	auto& target = input.attributes[attribute];
	if (auto* buffer = findBuffer(input, target)) zy::stl::reserveGrowing(*buffer, count * target.descriptor.size);
	refresh(*this, input, target);
}

void zy::Mesh::_resizeIs(Input& input, std::size_t count, std::size_t attribute) {
	if (attribute >= input.attributes.size()) return;
	auto& target = input.attributes[attribute];
	if (auto* buffer = findBuffer(input, target)) buffer->resize(count * target.descriptor.size, 0);
	refresh(*this, input, target);
}

void zy::Mesh::_insertI(Input& input, const void* source, std::size_t attribute) { _insertIs(input, source, 1, attribute); }

void zy::Mesh::_insertIs(Input& input, const void* source, std::size_t count, std::size_t attribute) {
	if (attribute >= input.attributes.size()) {
		ZY_LOG_ERROR("no attribute {} to append {} elements to", attribute, count);
		return;
	}
	if (!count) return;
	// The count grows whichever attribute's list is appended to, so with several lists it need not
	// be the length of any one of them.
	input.count += count;
	_reserveIs(input, input.count, 0);
	const auto& target = input.attributes[attribute];
	buffer_t* buffer = findBuffer(input, target);
	if (!buffer) return;
	// Elements are packed at the attribute's own size, so the n elements form one block.
	elements::append(*buffer, static_cast<const std::uint8_t*>(source) + target.descriptor.offset, count * target.descriptor.size);
}

// ---- generated data

// Re-numbers the buffers after `regenerated` changed its attribute count, moving
// every other input's data along with its attributes; `regenerated` starts empty.
void zy::Mesh::rebindKeeping(const Input& regenerated) {
	// One input's data while the buffers are rebuilt: a single buffer if it was shared, otherwise
	// one for each attribute in attribute order.
	struct Kept {
		Input* input;
		bool shared;
		zy::stl::vector<buffer_t> data;
	};
	// Has to be read before the buffers are cleared, because with no buffers every input counts as
	// separate.
	const bool interleave = isInterleaved();
	std::array<Kept, 4> kept{{{&vertex, false, {}}, {&index, false, {}}, {&instance, false, {}}, {&indirect, false, {}}}};
	// An input without attributes holds no data, though its buffer index may look shared.
	for (auto& k : kept) {
		if (k.input == &regenerated || k.input->attributes.empty()) continue;
		k.shared = isInterleaved(*k.input);
		if (k.shared) {
			k.data.push_back(std::move(buffers[static_cast<std::size_t>(k.input->interleaved)]));
			continue;
		}
		for (auto& attribute : k.input->attributes) {
			buffer_t* buffer = findBuffer(*k.input, attribute);
			// An empty buffer stands in for a missing one, so that data[i] still belongs to
			// attributes[i] when it is moved back.
			k.data.push_back(buffer ? std::move(*buffer) : buffer_t{});
		}
	}
	buffers.clear();
	_bind(interleave);
	for (auto& k : kept) {
		if (k.input == &regenerated || k.data.empty()) continue;
		// _bind gives the instance input the vertex input's layout, so one stored differently
		// before changes here. Its bytes are arranged for the old layout and cannot simply be
		// moved across.
		if (isInterleaved(*k.input) != k.shared) {
			ZY_LOG_WARNING("dropping data whose input changed layout while re-numbering the buffers");
			continue;
		}
		if (k.shared) {
			buffers[static_cast<std::size_t>(k.input->interleaved)] = std::move(k.data.front());
			continue;
		}
		for (std::size_t i = 0; i < k.input->attributes.size(); ++i)
			if (buffer_t* buffer = findBuffer(*k.input, k.input->attributes[i])) *buffer = std::move(k.data[i]);
	}
	// _bind took its pointers and lengths from the new, still empty buffers, so they are derived
	// again now that the data is back.
	updateDescriptor();
}

// Writes the list 0, 1, 2 and so on up to vertex.count - 1. With 65535 vertices the highest index
// is 65534 and two bytes are enough; from 65536 vertices on, four are used. The 16-bit value
// 65535, which Vulkan can treat as primitive restart, therefore never appears in a narrow list.
void zy::Mesh::generateIndices() {
	const std::uint64_t count = vertex.count;
	const bool narrow = count < 65536;
	const std::uint64_t size = narrow ? 2 : 4;

	_destroy(index);
	index.attributes.emplace_back();
	auto& descriptor = index.attributes.front().descriptor;
	descriptor.offset = 0;
	descriptor.components = 1;
	descriptor.size = size;
	descriptor.type = narrow ? ext::vulkan::typeCode::uint16
		: count < (std::uint64_t{1} << 32) ? ext::vulkan::typeCode::uint32 : ext::vulkan::typeCode::none;
	index.size = size;
	index.count = 0; // the list replaces whatever indices were there
	rebindKeeping(index);

	if (narrow) {
		zy::stl::vector<std::uint16_t> values(count);
		std::iota(values.begin(), values.end(), std::uint16_t{0});
		_insertIs(index, values.data(), count, 0);
	} else {
		zy::stl::vector<std::uint32_t> values(count);
		std::iota(values.begin(), values.end(), std::uint32_t{0});
		_insertIs(index, values.data(), count, 0);
	}
}

// Makes one command for each index attribute, each with the mesh's full vertex and instance
// counts. A mesh without indices gets a generated list first, so that there is an attribute to
// make a command from.
void zy::Mesh::generateIndirect() {
	if (index.count == 0) generateIndices();

	zy::stl::vector<pod::DrawCommand> commands;
	for (const auto& attribute : index.attributes) {
		const buffer_t* buffer = findBuffer(index, attribute);
		pod::DrawCommand command;
		// Taken from the list's own bytes because index.count does not tell how long a single list
		// is: 72 bytes of 2-byte indices give 36.
		command.indices = static_cast<std::uint32_t>(buffer && attribute.descriptor.size ? buffer->size() / attribute.descriptor.size : 0);
		// A mesh with no instance attributes is drawn once, while one that has them but holds no
		// instances yet gets 0 and draws nothing.
		command.instances = static_cast<std::uint32_t>(instance.count ? instance.count : instance.attributes.empty() ? 1 : 0);
		command.vertices = static_cast<std::uint32_t>(vertex.count);
		commands.push_back(command);
	}

	_destroy(indirect);
	indirect.attributes.emplace_back();
	auto& descriptor = indirect.attributes.front().descriptor;
	descriptor.offset = 0;
	descriptor.size = sizeof(pod::DrawCommand);
	descriptor.type = ext::vulkan::typeCode::none;
	descriptor.components = 1;
	indirect.size = sizeof(pod::DrawCommand);
	indirect.count = 0; // the commands replace whatever commands were there
	rebindKeeping(indirect);

	_insertIs(indirect, commands.data(), commands.size(), 0);
}

// ---- sub-ranges

namespace {
	// Narrows a copy of the vertex or index input to draw command i. A command
	// whose range leaves the input gives an empty range instead.
	zy::Mesh::Input narrow(const zy::Mesh& mesh, zy::Mesh::Input result, bool vertices, std::size_t i) {
		pod::DrawCommand command;
		if (!elements::drawCommand(mesh, i, command)) {
			// An unreadable command leaves the copy as it was passed in, so the whole input stays
			// in use, unlike the empty range given below.
			ZY_LOG_WARNING("draw command {} lies outside the indirect buffer", i);
			return result;
		}
		const std::int64_t first = vertices ? command.vertexID : command.indexID;
		const std::uint64_t count = vertices ? command.vertices : command.indices;
		const std::uint64_t total = vertices ? mesh.vertex.count : mesh.index.count;
		// The count is compared with what remains after `first`, since adding the two could wrap
		// around. Of 100 elements, a start of 90 allows a count of up to 10, and a start of 100
		// allows only 0. The subtraction cannot wrap because `first` has already been checked
		// against the total.
		if (first < 0 || static_cast<std::uint64_t>(first) > total || count > total - static_cast<std::uint64_t>(first)) {
			ZY_LOG_WARNING("draw command {} covers {} {} from {}, past the {} in the mesh; using an empty range",
				i, count, vertices ? "vertices" : "indices", first, total);
			result.first = 0;
			result.count = 0;
			return result;
		}
		result.first = static_cast<std::uint64_t>(first);
		result.count = count;
		return result;
	}
}

zy::Mesh::Input zy::Mesh::remapInput(const Input& input, std::size_t i) const {
	if (i >= indirect.count) {
		ZY_LOG_ERROR("Draw command {} asked of a mesh of {}; the whole input is used", i, indirect.count);
		return input;
	}
	// Inputs are told apart by address, so a copy of the mesh's vertex or index input is not
	// recognised and comes back whole.
	if (&input != &vertex && &input != &index) {
		ZY_LOG_ERROR("Only the mesh's own vertex and index inputs narrow to a draw command; the input is used whole");
		return input;
	}
	return narrow(*this, input, &input == &vertex, i);
}

zy::Mesh::Input zy::Mesh::remapVertexInput(std::size_t i) const {
	if (i >= indirect.count) {
		ZY_LOG_ERROR("Draw command {} asked of a mesh of {}; the whole input is used", i, indirect.count);
		return vertex;
	}
	return narrow(*this, vertex, true, i);
}

zy::Mesh::Input zy::Mesh::remapIndexInput(std::size_t i) const {
	if (i >= indirect.count) {
		ZY_LOG_ERROR("Draw command {} asked of a mesh of {}; the whole input is used", i, indirect.count);
		return index;
	}
	return narrow(*this, index, false, i);
}

zy::Mesh::Attribute zy::Mesh::_remapAttribute(const Input& input, const Attribute& attribute, std::size_t i) const {
	Attribute result = attribute;
	const bool valid = [&] {
		if (i >= indirect.count) {
			ZY_LOG_ERROR("Draw command {} asked of a mesh of {}; the whole input is used", i, indirect.count);
			return false;
		}
		if (&input != &vertex && &input != &index) {
			ZY_LOG_ERROR("Only the mesh's own vertex and index inputs narrow to a draw command; the input is used whole");
			return false;
		}
		return true;
	}();
	ZY_LOG_WARNING("deprecated, please use remapInput");
	if (!valid) return result;

	const Input range = narrow(*this, input, &input == &vertex, i);
	// Moves the cached view, so pointer and stride must be current. With a stride of 20, a range
	// of 5 elements from 3 shifts the pointer by 60 bytes and gives a length of 100.
	result.pointer = static_cast<std::uint8_t*>(result.pointer) + result.stride * range.first;
	result.length = result.stride * range.count;
	return result;
}

// Empties the attribute's buffer but keeps both the attribute and the buffer, so no other buffer
// changes its number. In an interleaved input the bytes sit between those of other attributes and
// cannot be cleared alone.
void zy::Mesh::eraseAttribute(Input& input, std::size_t i) {
	if (isInterleaved(input)) {
		ZY_LOG_ERROR("Cannot erase attribute {} of an interleaved input", i);
		return;
	}
	if (i >= input.attributes.size()) return;
	if (buffer_t* buffer = findBuffer(input, input.attributes[i])) buffer->clear();
}

// Looks the attribute up by name, so it may come from another mesh. The first match is erased, and
// without a match nothing happens.
void zy::Mesh::eraseAttribute(Input& input, const Attribute& attribute) {
	for (std::size_t i = 0; i < input.attributes.size(); ++i) {
		if (input.attributes[i].descriptor.name != attribute.descriptor.name) continue;
		eraseAttribute(input, i);
		return;
	}
}
