#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include <zy/engine/graph/primitive.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/vertex.h>

namespace zy {
	class Mesh;

	// One drawable piece of a mesh: its own vertices, a triangle list into them and
	// its draw command and instance.
	template <typename V, typename I>
	struct Meshlet_T {
		zy::stl::vector<V> vertices;
		zy::stl::vector<I> indices;
		pod::Primitive primitive{};
	};
}

// Cuts triangle geometry into the cells of a regular 3-D lattice over a box. Every
// triangle goes to exactly one cell: the first cell (in the cell map's order) that
// holds one of its corners or else its centroid, or failing all, the cell whose
// centre is nearest to the centroid. Triangles are never cut at cell borders.
//
// Order of use: set divisions, grow min/max over the geometry, calculate, partition
// each primitive, optionally cleanup, then read nodes. The meshlet form does it all.
namespace zy::meshgrid {
	using id_t = pod::Vector<unsigned int, 3>;

	// x ^ y ^ z: ids that are permutations of one another share a hash.
	struct IdHash {
		std::size_t operator()(const id_t& id) const noexcept { return static_cast<std::size_t>(id.x ^ id.y ^ id.z); }
	};

	// An axis-aligned box; a new one is empty (inverted), so growing it by the first
	// point or box gives exactly that.
	struct Bounds {
		pod::Vector<float, 3> min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
		pod::Vector<float, 3> max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
	};

	// One cell. Each entry of meshlets belongs to one partitioned primitive (keyed by
	// its primitiveID) and holds only the source indices of the triangles placed here
	// and a copy of the primitive with the cell's bounds; its vertex list stays empty.
	struct Node {
		Bounds bounds{};            // the cell's box
		Bounds effectiveBounds{};   // corners of every triangle placed here; may reach past bounds
		id_t id{};
		zy::stl::unordered_map<std::uint64_t, zy::Meshlet_T<pod::Vertex_3F, unsigned int>> meshlets;
	};

	struct Grid {
		pod::Vector<unsigned int, 3> divisions{1, 1, 1};
		pod::Vector<float, 3> min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
		pod::Vector<float, 3> max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
		pod::Vector<float, 3> center{};
		pod::Vector<float, 3> extent{};
		pod::Vector<float, 3> size{};
		pod::Vector<float, 3> cellSize{};
		zy::stl::unordered_map<id_t, Node, IdHash> nodes;
	};

	// Widens min/max by epsilon (again on every call), derives the sizes and makes
	// every cell anew, empty. A count of 0 on any axis makes no cells; a negative
	// count is taken as 0.
	void calculate(Grid& grid, float epsilon);
	void calculate(Grid& grid, int divisions, float epsilon);
	void calculate(Grid& grid, const pod::Vector<unsigned int, 3>& divisions, float epsilon);

	// Places every triangle of the primitive's draw command. vertices points at the
	// first vertex's position (three floats), vertexStride bytes apart; indices are
	// indexWidth bytes each (1, 2 or 4; any other width reads every index as 0).
	// vertexCount and indexCount are how many elements the data holds: a triangle
	// naming an index position or a vertex outside them is dropped, with one WARNING
	// line per call. Every cell gets an entry for the primitive, even without triangles.
	void partition(Grid& grid, const void* vertices, std::size_t vertexStride, std::size_t vertexCount,
		const void* indices, std::size_t indexWidth, std::size_t indexCount, const pod::Primitive& primitive);
	// Positions from the mesh's "position" attribute (three 32-bit floats), indices
	// from its first index attribute, both read from the mesh's buffers (its derived
	// pointers need not be current). A mesh without them is refused with an ERROR line.
	void partition(Grid& grid, const zy::Mesh& mesh, const pod::Primitive& primitive);

	// Removes entries without indices, then cells left without entries.
	void cleanup(Grid& grid);
	// One DEBUG separator line.
	void print(const Grid& grid);

	// Typed lists of a vertex format with a static descriptor table holding "position"
	// (three floats). A format without it is a programming error: the program stops.
	template <typename V, typename I, typename VA, typename IA>
	void partition(Grid& grid, const std::vector<V, VA>& vertices, const std::vector<I, IA>& indices, const pod::Primitive& primitive) {
		static_assert(sizeof(I) == 1 || sizeof(I) == 2 || sizeof(I) == 4, "indices are 8, 16 or 32-bit");
		const ext::vulkan::AttributeDescriptor* vertexDescriptor = nullptr;
		for (const auto& descriptor : V::descriptor)
			if (descriptor.name == "position") {
				vertexDescriptor = &descriptor;
				break;
			}
		if (!vertexDescriptor) {
			ZY_LOG_ERROR("Assert failed: {}", "vertexDescriptor.name == \"position\"");
			std::abort();
		}
		const auto* first = vertices.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(vertices.data()) + vertexDescriptor->offset;
		partition(grid, first, sizeof(V), vertices.size(), indices.data(), sizeof(I), indices.size(), primitive);
	}

	// Fits the grid to the meshlets' instance bounds, partitions them all and rebuilds
	// one unindexed meshlet per cell and source meshlet, cells in the grid's order:
	// its vertices are copies of the source's (each vertex's id set to (result index,
	// source meshID), 16 bits each), its instance the source's with primitiveID = its
	// index in the result, objectID 0, auxID = the cell's ordinal (from 1, empty cells
	// counted unless cleanup is set) and bounds = what its triangles cover. Source
	// meshlets are matched back by their position in the list, whatever their
	// primitiveID. clip is accepted and has no effect. The grid stays filled.
	template <typename V, typename I, typename A>
	zy::stl::vector<zy::Meshlet_T<V, I>> partition(Grid& grid, const std::vector<zy::Meshlet_T<V, I>, A>& meshlets, float epsilon,
		bool clip, bool cleanup) {
		(void) clip;
		zy::stl::vector<zy::Meshlet_T<V, I>> result;
		for (const auto& meshlet : meshlets) {
			grid.min = zy::vector::min(grid.min, meshlet.primitive.instance.bounds.min);
			grid.max = zy::vector::max(grid.max, meshlet.primitive.instance.bounds.max);
		}
		calculate(grid, epsilon);
		for (std::size_t i = 0; i < meshlets.size(); ++i) {
			pod::Primitive keyed = meshlets[i].primitive;
			keyed.instance.primitiveID = static_cast<std::uint32_t>(i);
			partition(grid, meshlets[i].vertices, meshlets[i].indices, keyed);
		}
		if (cleanup) zy::meshgrid::cleanup(grid);

		std::uint32_t ordinal = 0;
		std::uint64_t dropped = 0;
		for (auto& [id, node] : grid.nodes) {
			++ordinal;
			for (auto& [key, entry] : node.meshlets) {
				if (entry.indices.empty() || key >= meshlets.size()) continue;
				const auto& source = meshlets[key];
				const std::size_t n = result.size();
				auto& piece = result.emplace_back();
				piece.vertices.reserve(entry.indices.size());
				piece.indices.reserve(entry.indices.size());
				for (std::size_t t = 0; t + 3 <= entry.indices.size(); t += 3) {
					// Indices were checked with the draw command's vertex offset added; the copy reads them as they are.
					const auto* corners = &entry.indices[t];
					if (corners[0] >= source.vertices.size() || corners[1] >= source.vertices.size() || corners[2] >= source.vertices.size()) {
						++dropped;
						continue;
					}
					for (int k = 0; k < 3; ++k) {
						V vertex = source.vertices[corners[k]];
						vertex.id = {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(source.primitive.instance.meshID)};
						piece.vertices.push_back(vertex);
						piece.indices.push_back(static_cast<I>(piece.indices.size()));
					}
				}
				if (piece.indices.empty()) {
					result.pop_back();
					continue;
				}
				auto& instance = piece.primitive.instance;
				instance = source.primitive.instance;
				instance.primitiveID = static_cast<std::uint32_t>(n);
				instance.objectID = 0;
				instance.auxID = ordinal;
				instance.bounds.min = node.effectiveBounds.min;
				instance.bounds.max = node.effectiveBounds.max;
				auto& command = piece.primitive.drawCommand;
				command = {};
				command.indices = static_cast<std::uint32_t>(piece.indices.size());
				command.instances = 1;
				command.auxID = ordinal;
				command.vertices = static_cast<std::uint32_t>(piece.vertices.size());
			}
		}
		if (dropped)
			ZY_LOG_WARNING("Dropped {} triangles whose indices lie outside their meshlet's vertices", dropped);
		return result;
	}
}
