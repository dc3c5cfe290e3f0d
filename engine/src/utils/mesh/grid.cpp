/*
 * Divides a box into a lattice of cells and sorts the triangles of primitives into them, each cell
 * keeping one index list per primitive ID. calculate must run first, since it builds the cells and
 * discards earlier ones; partition then runs once per primitive, and cleanup comes last to remove
 * what stayed empty. The partition overload for a mesh checks its layout, finds the usable data
 * and passes raw pointers to the other one. A cell's bounds stay those of the lattice, while its
 * effectiveBounds grow with the triangles it receives.
 */
#include <zy/utils/mesh/grid.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <zy/utils/mesh/mesh.h>

#include "elements.h"

namespace {
	using vec3 = pod::Vector<float, 3>;

	constexpr float largest = std::numeric_limits<float>::max();

	// The indices are kept as read from the list, without the command's vertexID; the corners are
	// the positions found after adding it.
	struct Triangle {
		unsigned int indices[3];
		vec3 corners[3];
		vec3 centroid;
	};

	// Both ends included; a comparison with NaN fails, so a NaN point is inside nothing.
	bool inside(const zy::meshgrid::Bounds& bounds, const vec3& p) {
		return bounds.min.x <= p.x && p.x <= bounds.max.x
			&& bounds.min.y <= p.y && p.y <= bounds.max.y
			&& bounds.min.z <= p.z && p.z <= bounds.max.z;
	}

	// Whole triangles are stored, never cut at the cell's faces, so effectiveBounds can reach
	// beyond the cell. They cover the triangles of all primitives placed here, not just this
	// key's.
	void place(zy::meshgrid::Node& node, std::uint64_t key, const Triangle& triangle) {
		auto& entry = node.meshlets[key];
		entry.indices.insert(entry.indices.end(), std::begin(triangle.indices), std::end(triangle.indices));
		for (const auto& corner : triangle.corners) {
			node.effectiveBounds.min = zy::vector::min(node.effectiveBounds.min, corner);
			node.effectiveBounds.max = zy::vector::max(node.effectiveBounds.max, corner);
		}
	}

	std::uint32_t readGridIndex(const std::uint8_t* data, std::size_t width) {
		switch (width) {
			case 1: return *data;
			case 2: { std::uint16_t value; std::memcpy(&value, data, 2); return value; }
			case 4: { std::uint32_t value; std::memcpy(&value, data, 4); return value; }
			default: return 0;
		}
	}

	// Elements of `need` bytes, `stride` apart from `start`, that lie wholly inside a buffer of `size` bytes.
	std::uint64_t fitting(std::uint64_t size, std::uint64_t start, std::uint64_t stride, std::uint64_t need, std::uint64_t wanted) {
		// Testing start first keeps the unsigned subtraction from wrapping.
		if (start > size || size - start < need) return 0;
		if (stride == 0) return wanted;
		// With 100 bytes, start 4, stride 32 and need 12 this is 84 / 32 + 1 = 3: the elements at
		// 4, 36 and 68 fit, the one at 100 does not.
		const std::uint64_t count = (size - start - need) / stride + 1;
		return count < wanted ? count : wanted;
	}
}

void zy::meshgrid::calculate(Grid& grid, float epsilon) {
	const vec3 widen{epsilon, epsilon, epsilon};
	// The caller sets min and max beforehand. They are widened in place, so every further call
	// widens the box again. The margin also gives a flat box some thickness.
	grid.min -= widen;
	grid.max += widen;
	const vec3 difference = grid.max - grid.min;
	grid.size = {std::abs(difference.x), std::abs(difference.y), std::abs(difference.z)};
	// A division count of 0 makes this size non-finite, but the loops below then create no cell
	// that would use it.
	grid.cellSize = grid.size / vec3{float(grid.divisions.x), float(grid.divisions.y), float(grid.divisions.z)};
	grid.center = (grid.max + grid.min) * 0.5f;
	grid.extent = grid.size * 0.5f;

	// Cells of an earlier lattice would overlap the new ones and take their triangles.
	grid.nodes.clear();
	grid.nodes.reserve(grid.divisions.x * grid.divisions.y * grid.divisions.z);
	for (unsigned int z = 0; z < grid.divisions.z; ++z)
		for (unsigned int y = 0; y < grid.divisions.y; ++y)
			for (unsigned int x = 0; x < grid.divisions.x; ++x) {
				Node node;
				node.id = {x, y, z};
				// Both bounds are computed from grid.min rather than by adding up steps, so a
				// cell's max comes from the same expression as its neighbour's min and no gap
				// opens between them. With min 0 and cellSize 2.5, cell 1 runs from 2.5 to 5.
				node.bounds.min = grid.min + grid.cellSize * vec3{float(x), float(y), float(z)};
				node.bounds.max = grid.min + grid.cellSize * vec3{float(x + 1), float(y + 1), float(z + 1)};
				grid.nodes[node.id] = std::move(node);
			}
}

void zy::meshgrid::calculate(Grid& grid, int divisions, float epsilon) {
	// A negative count becomes 0, which leaves the grid without cells, instead of turning into a
	// huge unsigned number.
	const unsigned int count = divisions < 0 ? 0u : static_cast<unsigned int>(divisions);
	calculate(grid, {count, count, count}, epsilon);
}

void zy::meshgrid::calculate(Grid& grid, const pod::Vector<unsigned int, 3>& divisions, float epsilon) {
	// Stored first because the overload called next reads the divisions from the grid.
	grid.divisions = divisions;
	calculate(grid, epsilon);
}

void zy::meshgrid::partition(Grid& grid, const void* vertices, std::size_t vertexStride, std::size_t vertexCount,
	const void* indices, std::size_t indexWidth, std::size_t indexCount, const pod::Primitive& primitive) {
	const pod::DrawCommand& command = primitive.drawCommand;
	const std::uint64_t key = primitive.instance.primitiveID;

	// Every cell gets an entry for this primitive, even if no triangle will land there; cleanup
	// removes the unused ones. The entry's instance bounds become those of the cell. Indices
	// already stored under the same key remain, and new ones are appended.
	for (auto& [id, node] : grid.nodes) {
		auto& entry = node.meshlets[key];
		entry.primitive = primitive;
		entry.primitive.instance.bounds.min = node.bounds.min;
		entry.primitive.instance.bounds.max = node.bounds.max;
	}

	const auto* vertexBytes = static_cast<const std::uint8_t*>(vertices);
	const auto* indexBytes = static_cast<const std::uint8_t*>(indices);
	const bool readsIndices = indexWidth == 1 || indexWidth == 2 || indexWidth == 4;

	// Model data comes from outside: a triangle naming an index position or a vertex
	// outside the data is dropped rather than read.
	auto read = [&](std::uint64_t t, Triangle& triangle) {
		for (int k = 0; k < 3; ++k) {
			const std::uint64_t position = std::uint64_t(command.indexID) + t + k;
			if (readsIndices && (!indexBytes || position >= indexCount)) return false;
			const std::uint32_t index = readsIndices ? readGridIndex(indexBytes + position * indexWidth, indexWidth) : 0;
			// Signed 64-bit arithmetic lets a negative vertexID be caught below. Index 5 with
			// vertexID 100 reads vertex 105, yet 5 is what gets stored.
			const std::int64_t vertex = std::int64_t(command.vertexID) + index;
			if (!vertexBytes || vertex < 0 || std::uint64_t(vertex) >= vertexCount) return false;
			triangle.indices[k] = index;
			// The position must be the first thing at the vertex pointer; the mesh overload moves
			// the pointer there beforehand.
			std::memcpy(&triangle.corners[k], vertexBytes + vertexStride * std::uint64_t(vertex), sizeof(vec3));
		}
		triangle.centroid = (triangle.corners[0] + triangle.corners[1] + triangle.corners[2]) * 0.33333334f;
		return true;
	};

	zy::stl::vector<Triangle> aside;
	std::uint64_t triangles = 0, dropped = 0;
	// Only whole triangles are taken: with 8 indices t is 0 and 3, and the last two are ignored.
	for (std::uint64_t t = 0; t + 3 <= command.indices; t += 3) {
		++triangles;
		Triangle triangle;
		if (!read(t, triangle)) {
			++dropped;
			continue;
		}
		bool placed = false;
		// The first cell holding a corner or the centroid takes the triangle, and the break keeps
		// it from being stored twice. Neighbours share their faces, so a point on one lies in
		// both, and the map's order decides.
		for (auto& [id, node] : grid.nodes) {
			if (inside(node.bounds, triangle.corners[0]) || inside(node.bounds, triangle.corners[1])
				|| inside(node.bounds, triangle.corners[2]) || inside(node.bounds, triangle.centroid)) {
				place(node, key, triangle);
				placed = true;
				break;
			}
		}
		// These wait for a second pass that compares all cells.
		if (!placed) aside.push_back(triangle);
	}
	if (dropped)
		ZY_LOG_WARNING("Dropped {} of {} triangles of primitive {}: their indices reach outside the index or vertex data",
			dropped, triangles, key);

	// Outside every cell: the nearest cell centre wins; ties go to the first, and a
	// cell at no finite distance never wins.
	for (const auto& triangle : aside) {
		Node* best = nullptr;
		float bestDistance = largest;
		for (auto& [id, node] : grid.nodes) {
			const vec3 offset = triangle.centroid - (node.bounds.min + node.bounds.max) * 0.5f;
			const float distance = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
			if (distance < bestDistance) {
				bestDistance = distance;
				best = &node;
			}
		}
		// Without cells, or without a finite distance, best stays null and the triangle goes into
		// no cell.
		if (best) place(*best, key, triangle);
	}
}

void zy::meshgrid::partition(Grid& grid, const zy::Mesh& mesh, const pod::Primitive& primitive) {
	const zy::Mesh::Attribute* vertexAttribute = nullptr;
	for (const auto& attribute : mesh.vertex.attributes)
		if (attribute.descriptor.name == "position") {
			vertexAttribute = &attribute;
			break;
		}
	if (!vertexAttribute) {
		ZY_LOG_ERROR("Cannot partition a mesh without a \"position\" attribute");
		return;
	}
	const auto& position = vertexAttribute->descriptor;
	// The raw overload copies three 32-bit floats per corner without converting. A fourth
	// component does no harm, as the stride steps over it.
	if (position.type != ext::vulkan::typeCode::float32 || position.components < 3) {
		ZY_LOG_ERROR("Cannot partition a mesh whose positions are not three 32-bit floats (type {}, {} components)",
			position.type, position.components);
		return;
	}
	if (mesh.index.attributes.empty()) {
		ZY_LOG_ERROR("Cannot partition a mesh without indices");
		return;
	}
	const zy::Mesh::Attribute& indexAttribute = mesh.index.attributes.front();
	const std::uint64_t indexWidth = indexAttribute.descriptor.size;
	const std::uint64_t indexStride = mesh.isInterleaved(mesh.index) ? zy::mesh::elements::recordSize(mesh.index) : indexWidth;
	// The raw overload steps through the indices by their width and takes no separate stride, so
	// they must lie back to back.
	if (indexStride != indexWidth) {
		ZY_LOG_ERROR("Cannot partition a mesh whose indices are interleaved with other index data");
		return;
	}

	// Read through the buffers themselves, so stale derived pointers never matter.
	const bool interleaved = mesh.isInterleaved(mesh.vertex);
	const std::uint64_t vertexStride = interleaved ? zy::mesh::elements::recordSize(mesh.vertex) : position.size;
	// The descriptor's offset is the place inside an interleaved record; a separate attribute
	// array starts at its own offset alone.
	const std::uint64_t vertexStart = vertexAttribute->offset + (interleaved ? position.offset : 0);
	const auto* vertexBuffer = mesh.findBuffer(mesh.vertex, *vertexAttribute);
	// The count is cut to what the buffer holds: if the mesh claims 100 vertices and only 80 fit,
	// triangles naming vertex 80 or above are dropped.
	const std::uint64_t vertexCount = vertexBuffer
		? fitting(vertexBuffer->size(), vertexStart, vertexStride, sizeof(vec3), mesh.vertex.count) : 0;

	const auto* indexBuffer = mesh.findBuffer(mesh.index, indexAttribute);
	// A width of 0 is excluded here because fitting answers a zero stride with the full wanted
	// count.
	const std::uint64_t indexCount = indexBuffer && indexWidth
		? fitting(indexBuffer->size(), indexAttribute.offset, indexWidth, indexWidth, mesh.index.count) : 0;

	// A count of 0 passes null, so a missing buffer is never dereferenced; without vertices every
	// triangle is dropped.
	partition(grid, vertexCount ? vertexBuffer->data() + vertexStart : nullptr, vertexStride, vertexCount,
		indexCount ? indexBuffer->data() + indexAttribute.offset : nullptr, indexWidth, indexCount, primitive);
}

void zy::meshgrid::cleanup(Grid& grid) {
	zy::stl::vector<id_t> empty;
	for (auto& [id, node] : grid.nodes) {
		// Keys are collected first and erased afterwards, since erasing an entry while the loop
		// stands on it would invalidate the iterator.
		zy::stl::vector<std::uint64_t> unused;
		for (const auto& [key, entry] : node.meshlets)
			if (entry.indices.empty()) unused.push_back(key);
		for (const auto key : unused) node.meshlets.erase(key);
		// Tested after the erasing, so a cell whose entries were all unused goes as well. Later
		// partition calls can no longer place triangles in it.
		if (node.meshlets.empty()) empty.push_back(id);
	}
	for (const auto& id : empty) grid.nodes.erase(id);
}

void zy::meshgrid::print(const Grid&) {
	ZY_LOG_DEBUG("== == == ==");
}
