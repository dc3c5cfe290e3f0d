/*
 * Turns an engine mesh into a static triangle collider for an entity. The mesh's attributes and
 * element types are checked first, then its positions and indices are copied, draw command by draw
 * command, into one float list and one int list. Those lists move into the shape before the
 * library's triangle array and tree are built over them, so the collider does not read the mesh
 * again. A failed check logs its reason and yields null, and the entity is then given no shape.
 */
#include "bullet.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/mesh/float16.h>
#include <zy/utils/mesh/mesh.h>

#include "../../utils/mesh/elements.h"

namespace {
	using namespace ext::reactphysics::detail;
	namespace typeCode = ext::vulkan::typeCode;
	namespace elements = zy::mesh::elements;

	// The formats decodeComponent can read. It takes whatever is not float32 or bfloat16 for a
	// half float, so a type let through here without a decoder would give wrong positions.
	bool supportedElementType(std::uint64_t type) {
		return type == typeCode::float32 || type == typeCode::int16 || type == typeCode::uint16 || type == typeCode::float16 || type == typeCode::bfloat16;
	}

	const zy::Mesh::Attribute* attributeNamed(const zy::Mesh::Input& input, const char* name) {
		for (const auto& attribute : input.attributes)
			if (attribute.descriptor.name == name) return &attribute;
		return nullptr;
	}

	// One component as a float: 16-bit integer types hold half-float bit patterns.
	float decodeComponent(const std::uint8_t* at, std::uint64_t type) {
		if (type == typeCode::float32) {
			float value;
			std::memcpy(&value, at, sizeof value);
			return value;
		}
		std::uint16_t bits;
		std::memcpy(&bits, at, sizeof bits);
		return type == typeCode::bfloat16 ? zy::bfloat16::decode(bits) : zy::float16::decode(bits);
	}

	// The float copy of the mesh's triangles, one part per draw command (or one for the whole
	// mesh), all in one vertex and one index list. Empty after an error, which it logs.
	class TriangleCopy {
	public:
		TriangleCopy(const zy::Mesh& mesh, const zy::Mesh::Attribute& position, const zy::Mesh::Attribute& index)
			: m_mesh(mesh), m_position(position), m_index(index) {}

		// Appends one part. On false the lists keep what was appended before the error, so the
		// caller has to drop the whole copy.
		bool add(const zy::Mesh::Input& vertices, const zy::Mesh::Input& indices) {
			// Vertices held by earlier parts, at three floats each: 300 floats give a base of 100,
			// and this part's index 5 is stored as 105.
			const std::uint64_t base = m_vertices.size() / 3;
			// The library takes vertex counts and indices as int, so the joined list must stay
			// within its range.
			if (base + vertices.count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
				ZY_LOG_ERROR("Mesh body has too many vertices: {}", base + vertices.count);
				return false;
			}
			const std::uint64_t width = typeCode::width(m_position.descriptor.type);
			const std::uint64_t components = std::min<std::uint64_t>(m_position.descriptor.components, 3);
			const std::uint64_t record = elements::recordSize(m_mesh.vertex);
			for (std::uint64_t v = 0; v < vertices.count; ++v) {
				const std::uint8_t* at = elements::at(m_mesh, m_mesh.vertex, m_position, vertices.first + v, record);
				// The element must hold every component read: three of 2 bytes need 6, so a
				// descriptor of 4 bytes is refused.
				if (!at || m_position.descriptor.size < components * width) {
					ZY_LOG_ERROR("Mesh body: vertex {} lies outside its buffer", vertices.first + v);
					return false;
				}
				// Three floats are stored whatever the source has: a missing component becomes 0,
				// and a fourth is ignored.
				for (std::uint64_t c = 0; c < 3; ++c) {
					const float value = c < components ? decodeComponent(at + c * width, m_position.descriptor.type) : 0.0f;
					// A NaN or infinity would spoil the bounds the library builds its tree from.
					if (!std::isfinite(value)) {
						ZY_LOG_ERROR("Mesh body: vertex {} is not a finite position", vertices.first + v);
						return false;
					}
					m_vertices.push_back(value);
				}
			}

			const std::uint64_t indexRecord = elements::recordSize(m_mesh.index);
			// Indices that do not fill a triangle are left out: 7 indices use 6.
			const std::uint64_t used = indices.count / 3 * 3;
			for (std::uint64_t i = 0; i < used; ++i) {
				const std::uint8_t* at = elements::at(m_mesh, m_mesh.index, m_index, indices.first + i, indexRecord);
				if (!at) {
					ZY_LOG_ERROR("Mesh body: index {} lies outside its buffer", indices.first + i);
					return false;
				}
				std::uint32_t value = 0;
				// makeMeshShape lets only 2 and 4 byte indices through, so the other branch reads
				// exactly 4.
				if (m_index.descriptor.size == 2) {
					std::uint16_t narrow;
					std::memcpy(&narrow, at, sizeof narrow);
					value = narrow;
				} else {
					std::memcpy(&value, at, sizeof value);
				}
				// Indices count from the part's own first vertex, so with 24 vertices the last
				// valid one is 23. Tested after adding the base, a bad index could pass as another
				// part's vertex.
				if (value >= vertices.count) {
					ZY_LOG_ERROR("Mesh body: index {} is {}, past the {} vertices it draws from", indices.first + i, value, vertices.count);
					return false;
				}
				m_indices.push_back(static_cast<int>(base + value));
			}
			return true;
		}

		std::vector<float>& vertices() { return m_vertices; }
		std::vector<int>& indices() { return m_indices; }

	private:
		// Held by reference, so the mesh and both attributes must outlive the copy.
		const zy::Mesh& m_mesh;
		const zy::Mesh::Attribute& m_position;
		const zy::Mesh::Attribute& m_index;
		std::vector<float> m_vertices;
		std::vector<int> m_indices;
	};

	std::unique_ptr<CollisionShape> makeMeshShape(const zy::Mesh& mesh) {
		if (mesh.index.count == 0) {
			ZY_LOG_ERROR("Mesh body: the mesh has no indices, so no triangles to collide with");
			return nullptr;
		}
		const zy::Mesh::Attribute* position = attributeNamed(mesh.vertex, "position");
		if (!position) {
			ZY_LOG_ERROR("Mesh body: the mesh has no \"position\" attribute to collide with");
			return nullptr;
		}
		const zy::Mesh::Attribute* normal = attributeNamed(mesh.vertex, "normal");
		// The position was found, so the list has a first attribute. Only the type of this one is
		// checked; normals are not copied.
		if (!normal) normal = &mesh.vertex.attributes.front();
		// A missing attribute counts as size 0, which the next check refuses, so the later front()
		// has an element.
		const std::uint64_t indexSize = mesh.index.attributes.empty() ? 0 : mesh.index.attributes.front().descriptor.size;
		if (indexSize != 2 && indexSize != 4) {
			ZY_LOG_ERROR("unsupported index type: {}", indexSize);
			return nullptr;
		}
		if (!supportedElementType(position->descriptor.type)) {
			ZY_LOG_ERROR("unsupported vertex type: {}", position->descriptor.type);
			return nullptr;
		}
		if (!supportedElementType(normal->descriptor.type)) {
			ZY_LOG_ERROR("unsupported normal type: {}", normal->descriptor.type);
			return nullptr;
		}

		TriangleCopy triangles(mesh, *position, mesh.index.attributes.front());
		if (mesh.indirect.count > 0) {
			for (std::uint64_t command = 0; command < mesh.indirect.count; ++command)
				if (!triangles.add(mesh.remapVertexInput(command), mesh.remapIndexInput(command))) return nullptr;
		} else if (!triangles.add(mesh.vertex, mesh.index)) {
			return nullptr;
		}
		// The library cannot build its tree over nothing.
		if (triangles.indices().empty()) {
			ZY_LOG_ERROR("Mesh body: {} indices make no triangle", mesh.index.count);
			return nullptr;
		}

		auto shape = std::make_unique<CollisionShape>();
		// The lists reach their final place first: the triangle array keeps the pointers it is
		// given, so neither vector may be resized while the shape is in use.
		shape->vertices = std::move(triangles.vertices());
		shape->indices = std::move(triangles.indices());
		shape->triangles = std::make_unique<btTriangleIndexVertexArray>(static_cast<int>(shape->indices.size() / 3), shape->indices.data(),
			static_cast<int>(3 * sizeof(int)), static_cast<int>(shape->vertices.size() / 3), shape->vertices.data(), static_cast<int>(3 * sizeof(float)));
		shape->shape = std::make_unique<btBvhTriangleMeshShape>(shape->triangles.get(), true);
		return shape;
	}
}

pod::Physics* ext::reactphysics::create(zy::Entity& entity, const zy::Mesh& mesh, bool) {
	auto shape = makeMeshShape(mesh);
	if (!shape) return nullptr;
	// A concave mesh can only be static.
	return detail::give(entity, std::move(shape), true);
}
