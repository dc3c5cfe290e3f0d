/*
 * Defines the static descriptor list of each vertex struct, which tells generic mesh code how the
 * struct's fields are laid out. Every entry is built by one macro from the struct, the field and a
 * Vulkan format. The format must agree with the field's C++ type in component count and width, and
 * a field added to a struct needs an entry here to be described.
 */
#include <zy/utils/mesh/vertex.h>

#include <zy/utils/mesh/describe.h>

#define ZY_FIELD ZY_DESCRIBE_VERTEX_FIELD

const pod::VertexDescriptors pod::Vertex_3F::descriptor = {
	ZY_FIELD(Vertex_3F, position, VK_FORMAT_R32G32B32_SFLOAT),
};
const pod::VertexDescriptors pod::Vertex_2F2F::descriptor = {
	ZY_FIELD(Vertex_2F2F, position, VK_FORMAT_R32G32_SFLOAT),
	ZY_FIELD(Vertex_2F2F, uv, VK_FORMAT_R32G32_SFLOAT),
};
const pod::VertexDescriptors pod::Vertex_3F2F::descriptor = {
	ZY_FIELD(Vertex_3F2F, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F, uv, VK_FORMAT_R32G32_SFLOAT),
};
const pod::VertexDescriptors pod::Vertex_3F2F3F::descriptor = {
	ZY_FIELD(Vertex_3F2F3F, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F, normal, VK_FORMAT_R32G32B32_SFLOAT),
};
// Here uv has three float components, so it takes the three-component format and not the
// two-component one used by the other structs.
const pod::VertexDescriptors pod::Vertex_3F3F3F::descriptor = {
	ZY_FIELD(Vertex_3F3F3F, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F3F3F, uv, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F3F3F, normal, VK_FORMAT_R32G32B32_SFLOAT),
};
const pod::VertexDescriptors pod::Vertex_3F2F3F1UI::descriptor = {
	ZY_FIELD(Vertex_3F2F3F1UI, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F1UI, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F1UI, normal, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F1UI, id, VK_FORMAT_R32_UINT),
};
// The colour is described as a single 32-bit unsigned integer, so a shader receives one packed
// value and not four channels.
const pod::VertexDescriptors pod::Vertex_3F2F3F32B::descriptor = {
	ZY_FIELD(Vertex_3F2F3F32B, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F32B, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F32B, normal, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F32B, color, VK_FORMAT_R32_UINT),
};
const pod::VertexDescriptors pod::Vertex_3F2F3F4F::descriptor = {
	ZY_FIELD(Vertex_3F2F3F4F, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F4F, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F4F, normal, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_FIELD(Vertex_3F2F3F4F, color, VK_FORMAT_R32G32B32A32_SFLOAT),
};
