/*
 * Gathers what ray tracing needs from a graphic: a bottom-level structure over its own mesh, and a
 * top-level one over the bottom levels of many graphics. The mesh layout is first turned into a
 * plain geometry source, then paired with the buffers that hold the data and handed to
 * acceleration::buildBottom. The top-level step reads the bottom structures the graphics already
 * hold, so those have to be generated first. Results are kept in the graphic's
 * accelerationStructures.
 */
#include <zy/ext/vulkan/graphic.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>

namespace {
	namespace vk = ext::vulkan;

	// Walks the whole list without stopping, so with two attributes named position the later one
	// wins; null when there is none.
	const zy::Mesh::Attribute* positionOf(const zy::Mesh::Input& vertex) {
		const zy::Mesh::Attribute* found = nullptr;
		for (const auto& attribute : vertex.attributes)
			if (attribute.descriptor.name == "position") found = &attribute;
		return found;
	}

	// The graphic's buffer an input's data lives in: the shared one, else its first attribute's.
	const vk::Buffer* streamBuffer(const vk::Graphic& graphic, const zy::Mesh::Input& input, const zy::Mesh::Attribute* attribute) {
		std::int64_t index = input.interleaved;
		if (index < 0 && attribute) index = attribute->buffer;
		// A negative index means no buffer, and it is ruled out before the cast, which would turn
		// it into a huge position.
		if (index < 0 || static_cast<std::size_t>(index) >= graphic.buffers.size()) return nullptr;
		return &graphic.buffers[static_cast<std::size_t>(index)];
	}
}

ext::vulkan::acceleration::GeometrySource ext::vulkan::graphic::geometrySource(const GraphicDescriptor& descriptor,
	std::span<const pod::DrawCommand> commands, bool skinned) {
	acceleration::GeometrySource source;
	const auto& inputs = descriptor.inputs;
	if (const auto* position = positionOf(inputs.vertex)) {
		source.vertexFormat = position->descriptor.format;
		// In a shared buffer one vertex spans the whole record: with a 12-byte position inside a
		// 32-byte vertex the stride is 32, while a position in its own buffer steps by 12.
		source.vertexStride = inputs.vertex.interleaved >= 0 ? inputs.vertex.size : position->descriptor.size;
	}
	source.vertexCount = static_cast<std::uint32_t>(inputs.vertex.count);
	source.vertexFirst = static_cast<std::uint32_t>(inputs.vertex.first);
	source.indexSize = static_cast<std::uint32_t>(inputs.index.size);
	source.indexCount = static_cast<std::uint32_t>(inputs.index.count);
	source.indexFirst = static_cast<std::uint32_t>(inputs.index.first);
	if (inputs.indirect.count > 0) {
		source.drawCommands = commands.data();
		// Never more commands than were handed in: 5 indirect draws with 3 commands give 3. The
		// source keeps a pointer, so the commands must outlive its use.
		source.drawCommandCount = std::min<std::size_t>(commands.size(), inputs.indirect.count);
	}
	source.skinned = skinned;
	return source;
}

bool ext::vulkan::Graphic::generateBottomAccelerationStructures() {
	Device& on = device ? *device : ext::vulkan::device;
	if (!accelerationStructure::require(on, "a bottom-level acceleration structure")) return false;

	const auto& inputs = descriptor.inputs;
	const auto skinned = namedBuffers.find("vertexSkinned");
	acceleration::BottomRequest request;
	request.geometry = graphic::geometrySource(descriptor, drawCommands, skinned != namedBuffers.end());
	// geometrySource sets the format only from a position attribute, so an undefined one means
	// none was found.
	if (request.geometry.vertexFormat == VK_FORMAT_UNDEFINED) {
		ZY_LOG_ERROR("A graphic whose vertices have no \"position\" attribute gets no acceleration structure");
		return false;
	}
	// Skinned positions stand in for the vertex stream; the indices recorded in the descriptor
	// are the graphic's own buffer indices, as drawing reads them.
	const Buffer* vertex = skinned != namedBuffers.end() && skinned->second < buffers.size() ? &buffers[skinned->second]
																							  : streamBuffer(*this, inputs.vertex, positionOf(inputs.vertex));
	const Buffer* index = inputs.index.count > 0
		? streamBuffer(*this, inputs.index, inputs.index.attributes.empty() ? nullptr : &inputs.index.attributes.front())
		: nullptr;
	if (!vertex || (inputs.index.count > 0 && !index)) {
		ZY_LOG_ERROR("Graphic: the mesh's vertex or index buffer is missing; no bottom-level acceleration structure is built");
		return false;
	}
	request.vertexBuffer = vertex->alias();
	if (index) request.indexBuffer = index->alias();
	if (!narrowIndices.empty()) request.indexBytes = narrowIndices.data();
	return acceleration::buildBottom(on, accelerationStructures, request);
}

bool ext::vulkan::Graphic::generateTopAccelerationStructure(std::span<Graphic* const> graphics, std::span<const pod::Instance> instances) {
	Device& on = device ? *device : ext::vulkan::device;
	if (!accelerationStructure::require(on, "a top-level acceleration structure")) return false;

	std::vector<const std::vector<AccelerationStructure>*> bottoms;
	bottoms.reserve(graphics.size());
	// Pointers to the graphics' own lists are gathered, not copies, so the graphics must stay in
	// place until buildTop returns.
	for (const Graphic* graphic : graphics)
		if (graphic) bottoms.push_back(&graphic->accelerationStructures.bottom);
	bool created = false;
	if (!acceleration::buildTop(on, accelerationStructures, bottoms, instances, &created)) return false;
	// Descriptor sets that name the replaced structure are written again.
	if (created) {
		if (RenderMode* mode = getRenderMode(descriptor.renderMode, true)) mode->rebuild = true;
		states::rebuild = true;
	}
	// Runs after every successful build, whether or not the structure was newly created.
	acceleration::attachDefaultShaders(material, accelerationStructures.tlasBuffer);
	return true;
}
