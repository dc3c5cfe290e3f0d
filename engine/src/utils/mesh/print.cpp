// Readable text of a mesh's inputs, for debugging.
#include <zy/utils/mesh/mesh.h>

#include <iostream>
#include <sstream>

#include "elements.h"

namespace elements = zy::mesh::elements;

namespace {
	// Copies the bytes instead of casting the pointer, because a value inside a byte buffer may
	// not be aligned for its type. T has to be trivially copyable.
	template <typename T> T load(const std::uint8_t* at) {
		T value;
		std::memcpy(&value, at, sizeof value);
		return value;
	}

	// One component by its type code; integers as decimal numbers, 8-bit ones too.
	void printComponent(std::ostream& out, const std::uint8_t* at, std::uint64_t type) {
		namespace code = ext::vulkan::typeCode;
		switch (type) {
			case code::int8: out << static_cast<int>(load<std::int8_t>(at)); break;
			case code::uint8: out << static_cast<unsigned>(load<std::uint8_t>(at)); break;
			case code::int16: out << load<std::int16_t>(at); break;
			case code::uint16: out << load<std::uint16_t>(at); break;
			case code::int32: out << load<std::int32_t>(at); break;
			case code::uint32: out << load<std::uint32_t>(at); break;
			case code::float16: out << zy::float16::decode(load<std::uint16_t>(at)); break;
			case code::bfloat16: out << zy::bfloat16::decode(load<std::uint16_t>(at)); break;
			// A type code not listed above is read as a four-byte float.
			default: out << load<float>(at); break;
		}
	}

	void printHeader(std::ostream& out, const char* title, const zy::Mesh& mesh, const zy::Mesh::Input& input) {
		out << title << "Count: " << input.count << " | First: " << input.first << " | Size: " << input.size
			<< " | Offset: " << input.offset << " | " << (mesh.isInterleaved(input) ? "interleaved" : "deinterleaved") << "\n";
	}

	// Gives the header line and, if `full`, one line for each attribute of each element. It goes
	// by input.count and not by the buffer size, so elements the count promises but the buffer
	// lacks still show up, as empty brackets.
	std::string printElements(const char* title, const zy::Mesh& mesh, const zy::Mesh::Input& input, bool full) {
		std::stringstream out;
		printHeader(out, title, mesh, input);
		if (!full) return out.str();
		const std::uint64_t record = elements::recordSize(input);
		for (std::uint64_t i = 0; i < input.count; ++i) {
			for (const auto& attribute : input.attributes) {
				out << "[" << i << "][" << attribute.descriptor.name << "]: ( ";
				const std::uint64_t width = ext::vulkan::typeCode::width(attribute.descriptor.type);
				// A type without a width advances by four bytes, which matches the float that
				// printComponent falls back on.
				const std::uint64_t step = width ? width : sizeof(float);
				// Data missing from a short buffer prints as an empty element.
				if (const std::uint8_t* at = elements::at(mesh, input, attribute, i, record))
					for (std::uint64_t c = 0; c < attribute.descriptor.components && (c + 1) * step <= attribute.descriptor.size; ++c) {
						// The loop stops at the component count or at the attribute's size,
						// whichever comes first. Three 4-byte components in an 8-byte attribute
						// print as two, so the read does not run into the next attribute.
						printComponent(out, at + c * step, attribute.descriptor.type);
						out << " ";
					}
				out << ")\n";
			}
		}
		return out.str();
	}

	// Element i of an index-like input: its shared buffer or first attribute's buffer, at i x the input's size.
	const std::uint8_t* recordAt(const zy::Mesh& mesh, const zy::Mesh::Input& input, std::uint64_t i) {
		// A size of zero would be a division by zero in the range check below.
		if (input.attributes.empty() || input.size == 0) return nullptr;
		const auto* buffer = mesh.findBuffer(input, input.attributes.front());
		// Only whole elements count: 10 bytes of 4-byte elements hold two, so i = 2 gives null.
		// Dividing also avoids the overflow that multiplying a large i could cause.
		if (!buffer || i >= buffer->size() / input.size) return nullptr;
		return buffer->data() + i * input.size;
	}
}

std::string zy::Mesh::printVertices(bool full) const { return printElements("Vertices: ", *this, vertex, full); }
std::string zy::Mesh::printInstances(bool full) const { return printElements("Instances: ", *this, instance, full); }

std::string zy::Mesh::printIndices(bool full) const {
	std::stringstream out;
	printHeader(out, "Indices: ", *this, index);
	if (!full) return out.str();
	for (std::uint64_t i = 0; i < index.count; ++i) {
		const std::uint8_t* at = recordAt(*this, index, i);
		out << "[" << i << "]: ";
		// An index missing from the buffer, or one whose size is not 1, 2 or 4 bytes, leaves its
		// line blank after the number.
		if (at) switch (index.size) {
			case 1: out << static_cast<unsigned>(*at); break;
			case 2: out << load<std::uint16_t>(at); break;
			case 4: out << load<std::uint32_t>(at); break;
			default: break;
		}
		out << "\n";
	}
	return out.str();
}

std::string zy::Mesh::printIndirects(bool full) const {
	std::stringstream out;
	printHeader(out, "Indirect: ", *this, indirect);
	out << "{ indices, instances, indexID, vertexID, instanceID, auxID, materialID, vertices }\n";
	if (!full) return out.str();
	for (std::uint64_t i = 0; i < indirect.count; ++i) {
		// An element smaller than a DrawCommand is refused, because loading a full command from it
		// would read past its end.
		const std::uint8_t* at = indirect.size >= sizeof(pod::DrawCommand) ? recordAt(*this, indirect, i) : nullptr;
		// Later commands lie further into the same buffer, so once one is missing the rest are
		// too.
		if (!at) break;
		const auto c = load<pod::DrawCommand>(at);
		out << "[" << i << "]: {" << c.indices << ", " << c.instances << ", " << c.indexID << ", " << c.vertexID << ", "
			<< c.instanceID << ", " << c.auxID << ", " << c.materialID << ", " << c.vertices << "}\n";
	}
	return out.str();
}

// The draw commands are listed in full whatever `full` says; the flag governs only the other three
// inputs.
void zy::Mesh::print(bool full) const {
	std::cout << "Buffers: " << buffers.size() << "\n"
		<< printVertices(full) << printIndices(full) << printInstances(full) << printIndirects(true) << std::endl;
}
