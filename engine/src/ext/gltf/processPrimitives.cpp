// The meshes of a glTF model: each primitive's meshlet gets its winding corrected against its
// normals and, in the skinned format, tangents from its texture coordinates; a mesh named by a
// "tags" grid is split along it; then the mesh, its draw commands and primitives are stored.
#include "meshlet.h"

#include <cmath>
#include <limits>

#include <zy/ext/json/walk.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/type_code.h>
#include <zy/utils/string/regex.h>

namespace {
	using ext::gltf::detail::Import;
	using ext::gltf::detail::Meshlet;
	using vec2 = pod::Vector<float, 2>;
	using vec3 = pod::Vector<float, 3>;

	// Grids of more cells than this are refused: each cell costs memory whether it fills or not.
	constexpr std::uint64_t largestGrid = 1 << 16;

	struct Winding {
		std::uint64_t corrected = 0; // triangles turned round
		std::uint64_t examined = 0;
	};

	// Turns every triangle whose face points away from its first vertex's normal.
	template <typename V>
	void correctWinding(Meshlet<V>& meshlet, Winding& winding) {
		auto& indices = meshlet.indices;
		const std::size_t triangles = indices.size() / 3;
		for (std::size_t t = 0; t < triangles; ++t) {
			const auto& a = meshlet.vertices[indices[3 * t]];
			const auto& b = meshlet.vertices[indices[3 * t + 1]];
			const auto& c = meshlet.vertices[indices[3 * t + 2]];
			const vec3 face = zy::vector::normalize(zy::vector::cross(b.position - a.position, c.position - a.position));
			if (zy::vector::dot(face, a.normal) < 0) {
				std::swap(indices[3 * t], indices[3 * t + 2]);
				++winding.corrected;
			}
		}
		winding.examined += triangles;
	}

	// Tangents along the texture's u direction; a triangle whose texture coordinates span no
	// area has no such direction and leaves its vertices as they are. A vertex several
	// triangles share keeps the tangent of the last of them, so the triangles are walked from
	// the last and each vertex is worked out once: a shared vertex (six triangles to one in a
	// grid) is not computed again only to be overwritten.
	void deriveTangents(Meshlet<zy::graph::mesh::Skinned>& meshlet) {
		const auto& indices = meshlet.indices;
		zy::stl::vector<std::uint8_t> done(meshlet.vertices.size(), 0);
		for (std::size_t t = indices.size() / 3 * 3; t >= 3;) {
			t -= 3;
			const std::uint32_t corners[3] = {indices[t], indices[t + 1], indices[t + 2]};
			if (done[corners[0]] && done[corners[1]] && done[corners[2]]) continue;
			auto& v0 = meshlet.vertices[corners[0]];
			auto& v1 = meshlet.vertices[corners[1]];
			auto& v2 = meshlet.vertices[corners[2]];
			const vec3 e1 = v1.position - v0.position, e2 = v2.position - v0.position;
			const vec2 d1 = v1.uv - v0.uv, d2 = v2.uv - v0.uv;
			const float area = d1.x * d2.y - d2.x * d1.y;
			const float f = 1.0f / area;
			if (area == 0 || !std::isfinite(f)) continue;
			const vec3 tangent = (e1 * d2.y - e2 * d1.y) * f;
			const vec3 bitangent = (e2 * d1.x - e1 * d2.x) * f;
			for (const std::uint32_t corner : corners) {
				if (done[corner]) continue;
				done[corner] = 1;
				auto& vertex = meshlet.vertices[corner];
				const vec3& n = vertex.normal;
				vec3 along = zy::vector::normalize(tangent - n * zy::vector::dot(n, tangent));
				if (zy::vector::dot(zy::vector::cross(n, along), bitangent) < 0) along = zy::vector::negate(along);
				vertex.tangent = along;
			}
		}
	}

	struct GridSettings {
		pod::Vector<unsigned int, 3> size{1, 1, 1};
		float epsilon = std::numeric_limits<float>::epsilon();
		bool print = false;
		bool cleanup = true;
	};

	// The grid that "tags" give the mesh: the last member (in name order) whose "grid" has a
	// "size" and whose name is the mesh's name or a /regular expression/ found in it.
	GridSettings gridFor(const ext::json::Value& metadata, const std::string& mesh) {
		GridSettings settings;
		const ext::json::Value* chosen = nullptr;
		const auto& tags = ext::gltf::detail::field(metadata, "tags");
		if (tags.is_object()) {
			ext::json::forEach(tags, [&](const std::string& name, const ext::json::Value& value) {
				const auto& grid = ext::gltf::detail::field(value, "grid");
				if (!grid.is_object() || ext::gltf::detail::field(grid, "size").is_null()) return;
				if (zy::string::isRegex(name) ? zy::string::matched(mesh, name) : mesh == name) chosen = &grid;
			});
		}
		if (!chosen) return settings;
		const auto& size = ext::gltf::detail::field(*chosen, "size");
		if (size.is_number()) {
			const auto n = static_cast<unsigned int>(std::min<unsigned long long>(size.as<unsigned long long>(0), std::numeric_limits<unsigned int>::max()));
			settings.size = {n, n, n};
		} else {
			settings.size = zy::vector::decode(size, pod::Vector<unsigned int, 3>{1, 1, 1});
		}
		if (const auto& epsilon = ext::gltf::detail::field(*chosen, "epsilon"); epsilon.is_number()) settings.epsilon = epsilon.as<float>(settings.epsilon);
		if (const auto& print = ext::gltf::detail::field(*chosen, "print"); print.is_boolean()) settings.print = print.get<bool>();
		if (const auto& cleanup = ext::gltf::detail::field(*chosen, "cleanup"); cleanup.is_boolean()) settings.cleanup = cleanup.get<bool>();
		return settings;
	}

	template <typename V>
	void partition(zy::stl::vector<Meshlet<V>>& meshlets, GridSettings settings, const std::string& mesh) {
		auto& size = settings.size;
		if ((size.x | size.y | size.z) <= 1) return;
		// An axis without divisions would hold no cell at all, and every triangle would be lost.
		for (int axis = 0; axis < 3; ++axis) size[axis] = std::max(size[axis], 1u);
		const std::uint64_t cells = std::uint64_t(size.x) * size.y * size.z;
		if (cells > largestGrid) {
			ZY_LOG_WARNING("Grid of {}x{}x{} cells for mesh {} is larger than the {} cells allowed; the mesh stays whole", size.x, size.y, size.z, mesh, largestGrid);
			return;
		}
		zy::meshgrid::Grid grid;
		grid.divisions = size;
		const std::size_t before = meshlets.size();
		meshlets = zy::meshgrid::partition(grid, meshlets, settings.epsilon, false, settings.cleanup);
		if (settings.print)
			ZY_LOG_DEBUG("Draw commands: {}: {} -> {} | Partitions: {} -> {}", mesh, before, meshlets.size(), cells, grid.nodes.size());
	}

	// Stores the mesh: vertices, indices and one draw command per meshlet, after whatever an
	// earlier mesh of the same name left there.
	template <typename V>
	void store(Import& in, const std::string& name, zy::stl::vector<Meshlet<V>>& meshlets) {
		auto& mesh = in.storage.meshes[name];
		auto& commands = in.storage.drawCommands[name];
		auto& primitives = in.storage.primitives[name];
		mesh._bindI(mesh.indirect, sizeof(pod::DrawCommand), ext::vulkan::typeCode::none, 1);
		mesh._bindV(mesh.vertex, V::descriptor);
		mesh._bindI(mesh.index, sizeof(std::uint32_t), zy::mesh::typeCode<std::uint32_t>, 1);
		mesh._bind(false);

		const std::size_t first = commands.size();
		std::uint64_t vertices = mesh.vertex.count, indices = mesh.index.count;
		commands.reserve(first + meshlets.size());
		primitives.reserve(primitives.size() + meshlets.size());
		// Each buffer is sized once for every meshlet: appending reserves only what it needs,
		// which would move the buffers again for each meshlet.
		std::uint64_t vertexTotal = vertices, indexTotal = indices;
		for (const auto& meshlet : meshlets) {
			vertexTotal += meshlet.vertices.size();
			indexTotal += meshlet.indices.size();
		}
		mesh._reserveVs(mesh.vertex, vertexTotal);
		mesh._reserveIs(mesh.index, indexTotal, 0);
		for (const auto& meshlet : meshlets) {
			pod::DrawCommand command;
			command.indices = static_cast<std::uint32_t>(meshlet.indices.size());
			command.instances = 1;
			command.indexID = static_cast<std::uint32_t>(indices);
			command.vertexID = static_cast<std::int32_t>(vertices);
			command.instanceID = 0;
			command.auxID = meshlet.primitive.drawCommand.auxID;
			command.materialID = meshlet.primitive.drawCommand.materialID;
			command.vertices = static_cast<std::uint32_t>(meshlet.vertices.size());
			commands.push_back(command);
			primitives.push_back(meshlet.primitive);
			mesh._insertVs(mesh.vertex, meshlet.vertices.data(), meshlet.vertices.size());
			mesh._insertIs(mesh.index, meshlet.indices.data(), meshlet.indices.size(), 0);
			vertices += meshlet.vertices.size();
			indices += meshlet.indices.size();
		}
		mesh._insertIs(mesh.indirect, commands.data() + first, commands.size() - first, 0);
		mesh.updateDescriptor();
	}

	template <typename V>
	void meshesOf(Import& in) {
		const auto& list = in.model.meshes;
		in.graph.meshes.reserve(list.size());
		in.graph.primitives.reserve(list.size());
		in.graph.drawCommands.reserve(list.size());
		in.storage.meshes.reserve(list.size());
		for (std::size_t m = 0; m < list.size(); ++m) {
			const std::string own = Import::own(list[m].name, "mesh", m);
			const std::string name = in.key + own;
			if (in.settings.print.meshes) ZY_LOG_DEBUG("Mesh: {}", own);
			in.graph.meshes.push_back(name);
			in.graph.primitives.push_back(name);
			in.graph.drawCommands.push_back(name);

			zy::stl::vector<Meshlet<V>> meshlets;
			meshlets.reserve(list[m].primitives.size());
			Winding winding;
			for (std::size_t p = 0; p < list[m].primitives.size(); ++p) {
				Meshlet<V> meshlet;
				if (!ext::gltf::detail::meshlet(in, m, p, own, meshlet)) continue;
				correctWinding(meshlet, winding);
				if constexpr (std::is_same_v<V, zy::graph::mesh::Skinned>) deriveTangents(meshlet);
				meshlets.push_back(std::move(meshlet));
			}
			if (in.settings.invertOff) {
				const double share = winding.examined ? double(winding.corrected) / double(winding.examined) * 100.0 : 0.0;
				ZY_LOG_DEBUG("Winding order correction: {:.3f}%", share);
				if (winding.examined < 2 * winding.corrected) ZY_LOG_DEBUG("Consider enablind renderer.invert for mesh: {}", own);
			}
			partition(meshlets, gridFor(in.graph.metadata, own), own);
			store(in, name, meshlets);
		}
	}
}

void ext::gltf::detail::meshes(Import& in) {
	if (in.settings.skinned) meshesOf<zy::graph::mesh::Skinned>(in);
	else meshesOf<zy::graph::mesh::Base>(in);
}
