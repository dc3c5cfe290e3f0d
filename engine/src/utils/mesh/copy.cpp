// Layout copies and the expansion to one vertex per index.
#include <zy/utils/mesh/mesh.h>

#include <array>

#include "elements.h"

namespace elements = zy::mesh::elements;

// The attribute lists go in first, then _bind is given the wanted layout, and only then does
// insert bring in this mesh's data. updateDescriptor comes last, when the buffers are filled.
zy::Mesh zy::Mesh::copy(bool interleave) const {
	Mesh result;
	result.vertex.attributes = vertex.attributes;
	result.index.attributes = index.attributes;
	result.instance.attributes = instance.attributes;
	result.indirect.attributes = indirect.attributes;
	result._bind(interleave);
	result.insert(*this);
	result.updateDescriptor();
	return result;
}

// Without an argument the present layout is kept; convert asks for the opposite one.
zy::Mesh zy::Mesh::copy() const { return copy(isInterleaved()); }
zy::Mesh zy::Mesh::convert() const { return copy(!isInterleaved()); }
zy::Mesh zy::Mesh::interleave() const { return copy(true); }
zy::Mesh zy::Mesh::deinterleave() const { return copy(false); }
zy::Mesh zy::Mesh::expand() const { return expand(isInterleaved()); }

namespace {
	// Goes through memcpy because an index need not be aligned in its byte buffer. Any width other
	// than 1 or 2 is read as four bytes, so the caller must have ruled out odd widths first.
	std::uint64_t readIndex(const std::uint8_t* at, std::uint64_t width) {
		switch (width) {
			case 1: return *at;
			case 2: { std::uint16_t v; std::memcpy(&v, at, 2); return v; }
			default: { std::uint32_t v; std::memcpy(&v, at, 4); return v; }
		}
	}
	// The casts drop high bits, so the width must already be large enough for the value; expand
	// widens it beforehand.
	void writeIndex(std::uint8_t* at, std::uint64_t width, std::uint64_t value) {
		switch (width) {
			case 1: *at = static_cast<std::uint8_t>(value); break;
			case 2: { const auto v = static_cast<std::uint16_t>(value); std::memcpy(at, &v, 2); break; }
			default: { const auto v = static_cast<std::uint32_t>(value); std::memcpy(at, &v, 4); break; }
		}
	}

	// The index positions a draw command (or the whole list) draws, and the vertex offset its indices count from.
	struct Range {
		// A position in the index list, not a vertex number.
		std::uint64_t first = 0;
		std::uint64_t count = 0;
		// Signed, because a command's vertex offset may be negative.
		std::int64_t base = 0;
	};
}

// Every triangle gets vertices of its own. Indices are checked against the mesh:
// a triangle naming an index position or a vertex outside it is dropped (one
// WARNING line tells how many). With draw commands the result keeps one command
// per source command, its indices counting from its own first vertex.
zy::Mesh zy::Mesh::expand(bool interleave) const {
	// The copy supplies the attributes, the layout and the draw commands; its vertices and indices
	// are replaced below.
	Mesh result = copy(interleave);
	if (index.attributes.empty() || index.count == 0) return result; // no vertex is shared through indices

	const Attribute& indices = index.attributes.front();
	const std::uint64_t width = indices.descriptor.size;
	if (width != 1 && width != 2 && width != 4) {
		ZY_LOG_WARNING("cannot expand indices of {} bytes", width);
		return result;
	}

	zy::stl::vector<pod::DrawCommand> commands;
	for (std::uint64_t i = 0; i < indirect.count; ++i) {
		pod::DrawCommand command;
		if (!elements::drawCommand(*this, i, command)) break;
		commands.push_back(command);
	}
	zy::stl::vector<Range> ranges;
	// Without commands the whole index list is one range whose indices count from vertex 0.
	if (commands.empty()) ranges.push_back({0, index.count, 0});
	for (const auto& command : commands) ranges.push_back({command.indexID, command.indices, command.vertexID});

	zy::stl::vector<std::uint64_t> sources;   // source vertex of every new vertex
	zy::stl::vector<std::uint64_t> values;    // new index of every new vertex
	sources.reserve(index.count);
	values.reserve(index.count);
	std::uint64_t triangles = 0, dropped = 0, largest = 0;
	for (std::size_t r = 0; r < ranges.size(); ++r) {
		const Range& range = ranges[r];
		const std::uint64_t start = sources.size();
		std::uint64_t t = 0;
		// The loop stops once a triangle would start past the index list. One that starts inside
		// and ends outside still enters and is dropped by the position check.
		for (; t < range.count && range.first + t < index.count; t += 3) {
			++triangles;
			// A count that is no multiple of three leaves a short last group, which is kept: 7
			// indices give groups of 3, 3 and 1.
			const std::uint64_t end = std::min<std::uint64_t>(t + 3, range.count);
			std::array<std::uint64_t, 3> group{};
			bool valid = true;
			for (std::uint64_t k = t; valid && k < end; ++k) {
				const std::uint64_t position = range.first + k;
				const std::uint8_t* at = position < index.count ? elements::at(*this, index, indices, position, 0) : nullptr;
				// The sum is signed so that a negative base gives a negative vertex, which the
				// next line rejects, instead of wrapping to a huge one. -1 stands for an index
				// that could not be read.
				const std::int64_t v = at ? static_cast<std::int64_t>(readIndex(at, width)) + range.base : -1;
				valid = at && v >= 0 && static_cast<std::uint64_t>(v) < vertex.count;
				if (valid) group[k - t] = static_cast<std::uint64_t>(v);
			}
			// Nothing of a group is stored until all its indices have passed, so a dropped
			// triangle leaves no stray vertices.
			if (!valid) { ++dropped; continue; }
			for (std::uint64_t k = t; k < end; ++k) {
				// With commands the values restart at 0 for each range, as the command's vertexID
				// adds the start back: if the second range starts at new vertex 6, its values are
				// 0, 1, 2 and its vertexID is 6.
				const std::uint64_t value = commands.empty() ? sources.size() : sources.size() - start;
				largest = std::max(largest, value);
				sources.push_back(group[k - t]);
				values.push_back(value);
			}
		}
		if (t < range.count) { // positions past the index list
			// Rounded up so that a short last group counts too: 4 positions left over give (4 + 2)
			// / 3 = 2 triangles.
			const std::uint64_t missing = (range.count - t + 2) / 3;
			triangles += missing;
			dropped += missing;
		}
		// Ranges were built one per command, so r names the same command. indexID and vertexID are
		// equal because every new vertex has exactly one new index. A command that lost all its
		// triangles stays, with a count of 0, so the later ones keep their places.
		if (r < commands.size()) {
			auto& command = commands[r];
			const auto emitted = static_cast<std::uint32_t>(sources.size() - start);
			command.indexID = static_cast<std::uint32_t>(start);
			command.indices = emitted;
			command.vertexID = static_cast<std::int32_t>(start);
			command.vertices = emitted;
		}
	}
	const std::uint64_t emitted = sources.size();

	// Vertices.
	result._resizeVs(result.vertex, emitted);
	result.vertex.count = emitted;
	// The record sizes matter only to interleaved inputs; passing both lets one loop serve any
	// pairing of source and target layout.
	const std::uint64_t record = elements::recordSize(vertex);
	const std::uint64_t resultRecord = elements::recordSize(result.vertex);
	for (std::size_t j = 0; j < vertex.attributes.size() && j < result.vertex.attributes.size(); ++j) {
		const auto& from = vertex.attributes[j];
		const auto& to = result.vertex.attributes[j];
		for (std::uint64_t o = 0; o < emitted; ++o) {
			std::uint8_t* target = elements::at(result, result.vertex, to, o, resultRecord);
			if (!target) continue;
			const std::uint8_t* source = elements::at(*this, vertex, from, sources[o], record);
			// The vertex count may promise more than a buffer holds; such elements become zeros.
			if (source) std::memcpy(target, source, to.descriptor.size);
			else std::memset(target, 0, to.descriptor.size);
		}
	}

	// Indices, widened when the new values do not fit the old width.
	auto& resultIndices = result.index.attributes.front();
	// The width only grows. The second test sees the result of the first, so one-byte indices with
	// a largest value of 70000 go to 2 and then to 4 bytes.
	std::uint64_t resultWidth = width;
	if (width == 1 && largest > 0xFFu) resultWidth = 2;
	if (resultWidth == 2 && largest > 0xFFFFu) resultWidth = 4;
	if (resultWidth != width) {
		resultIndices.descriptor.size = resultWidth;
		resultIndices.descriptor.type = resultWidth == 2 ? ext::vulkan::typeCode::uint16 : ext::vulkan::typeCode::uint32;
		// The bytes copied in are indices of the old width, so they are discarded before the
		// buffer is sized for the new one.
		if (auto* buffer = result.findBuffer(result.index, resultIndices)) buffer->clear();
	}
	result._resizeIs(result.index, emitted, 0);
	result.index.count = emitted;
	for (std::uint64_t o = 0; o < emitted; ++o)
		if (std::uint8_t* target = elements::at(result, result.index, resultIndices, o, 0)) writeIndex(target, resultWidth, values[o]);

	// Draw commands.
	if (!commands.empty() && !result.indirect.attributes.empty()) {
		// The changed commands go back to the record positions they were read from, as far as
		// whole records fit the buffer.
		if (auto* buffer = result.findBuffer(result.indirect, result.indirect.attributes.front()))
			for (std::size_t i = 0; i < commands.size() && (i + 1) * sizeof(pod::DrawCommand) <= buffer->size(); ++i)
				std::memcpy(buffer->data() + i * sizeof(pod::DrawCommand), &commands[i], sizeof(pod::DrawCommand));
	}

	result.updateDescriptor();
	if (dropped) ZY_LOG_WARNING("dropped {} of {} triangles whose indices lie outside the mesh", dropped, triangles);
	return result;
}
