// The meshes of a glTF model: each primitive's meshlet gets its winding corrected against its
// normals and, in the skinned format, tangents from its texture coordinates; a mesh named by a
// "tags" grid is split along it; then the mesh, its draw commands and primitives are stored.
#include "meshlet.h"

#include <array>
#include <cmath>
#include <limits>

#include <zy/ext/json/walk.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/type_code.h>
#include <zy/utils/stl/reserve.h>
#include <zy/utils/string/regex.h>

namespace {
	using ext::gltf::detail::Import;
	using ext::gltf::detail::Meshlet;
	using ext::gltf::detail::VertexRuns;
	using vec2 = pod::Vector<float, 2>;
	using vec3 = pod::Vector<float, 3>;

	// Grids of more cells than this are refused: each cell costs memory whether it fills or not.
	constexpr std::uint64_t largestGrid = 1 << 16;

	struct Winding {
		std::uint64_t corrected = 0; // triangles turned round
		std::uint64_t examined = 0;
	};

	void reportWinding(const Winding& winding, const std::string& mesh) {
		const double share = winding.examined ? double(winding.corrected) / double(winding.examined) * 100.0 : 0.0;
		ZY_LOG_DEBUG("Winding order correction: {:.3f}%", share);
		if (winding.examined < 2 * winding.corrected) ZY_LOG_DEBUG("Consider enablind renderer.invert for mesh: {}", mesh);
	}

	// Turns every triangle whose face points away from its first vertex's normal.
	template <typename V>
	void correctWinding(const VertexRuns<V>& vertices, std::uint32_t* indices, std::size_t count, Winding& winding) {
		const std::size_t triangles = count / 3;
		for (std::size_t t = 0; t < triangles; ++t) {
			std::uint32_t* corners = indices + 3 * t;
			const vec3& a = vertices.position[corners[0]];
			const vec3& b = vertices.position[corners[1]];
			const vec3& c = vertices.position[corners[2]];
			const vec3 face = zy::vector::normalize(zy::vector::cross(b - a, c - a));
			if (zy::vector::dot(face, vertices.normal[corners[0]]) < 0) {
				std::swap(corners[0], corners[2]);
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
	void deriveTangents(const VertexRuns<zy::graph::mesh::Skinned>& vertices, const std::uint32_t* indices, std::size_t count) {
		zy::stl::vector<std::uint8_t> done(vertices.count, 0);
		for (std::size_t t = count / 3 * 3; t >= 3;) {
			t -= 3;
			const std::uint32_t corners[3] = {indices[t], indices[t + 1], indices[t + 2]};
			if (done[corners[0]] && done[corners[1]] && done[corners[2]]) continue;
			const vec3 p0 = vertices.position[corners[0]];
			const vec2 uv0 = vertices.uv[corners[0]];
			const vec3 e1 = vertices.position[corners[1]] - p0, e2 = vertices.position[corners[2]] - p0;
			const vec2 d1 = vertices.uv[corners[1]] - uv0, d2 = vertices.uv[corners[2]] - uv0;
			const float area = d1.x * d2.y - d2.x * d1.y;
			const float f = 1.0f / area;
			if (area == 0 || !std::isfinite(f)) continue;
			const vec3 tangent = (e1 * d2.y - e2 * d1.y) * f;
			const vec3 bitangent = (e2 * d1.x - e1 * d2.x) * f;
			for (const std::uint32_t corner : corners) {
				if (done[corner]) continue;
				done[corner] = 1;
				const vec3& n = vertices.normal[corner];
				vec3 along = zy::vector::normalize(tangent - n * zy::vector::dot(n, tangent));
				if (zy::vector::dot(zy::vector::cross(n, along), bitangent) < 0) along = zy::vector::negate(along);
				vertices.tangent[corner] = along;
			}
		}
	}

	// What every primitive gets once its vertices and indices are read: its winding turned to
	// its normals and, in the skinned format, its tangents.
	template <typename V>
	void finish(const VertexRuns<V>& vertices, std::uint32_t* indices, std::size_t count, Winding& winding) {
		correctWinding(vertices, indices, count, winding);
		if constexpr (VertexRuns<V>::skinned) deriveTangents(vertices, indices, count);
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

	// Whether the grid cuts the mesh at all (a grid too large is refused later, with a WARNING).
	bool divides(const GridSettings& settings) { return (settings.size.x | settings.size.y | settings.size.z) > 1; }

	template <typename V>
	void partition(zy::stl::vector<Meshlet<V>>& meshlets, GridSettings settings, const std::string& mesh) {
		auto& size = settings.size;
		if (!divides(settings)) return;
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

	// The mesh stored under `name`, bound to separate buffers of format V and 32-bit indices,
	// keeping whatever an earlier mesh of the same name left there.
	template <typename V>
	zy::Mesh& boundMesh(Import& in, const std::string& name) {
		auto& mesh = in.storage.meshes[name];
		mesh._bindI(mesh.indirect, sizeof(pod::DrawCommand), ext::vulkan::typeCode::none, 1);
		mesh._bindV(mesh.vertex, V::descriptor);
		mesh._bindI(mesh.index, sizeof(std::uint32_t), zy::mesh::typeCode<std::uint32_t>, 1);
		mesh._bind(false);
		return mesh;
	}

	// The draw command of a primitive's indices and vertices stored from indexID and vertexID on.
	pod::DrawCommand commandOf(const pod::Primitive& primitive, std::uint64_t indexID, std::uint64_t indices, std::uint64_t vertexID, std::uint64_t vertices) {
		pod::DrawCommand command;
		command.indices = static_cast<std::uint32_t>(indices);
		command.instances = 1;
		command.indexID = static_cast<std::uint32_t>(indexID);
		command.vertexID = static_cast<std::int32_t>(vertexID);
		command.instanceID = 0;
		command.auxID = primitive.drawCommand.auxID;
		command.materialID = primitive.drawCommand.materialID;
		command.vertices = static_cast<std::uint32_t>(vertices);
		return command;
	}

	// Stores partitioned meshlets: vertices, indices and one draw command per meshlet.
	template <typename V>
	void store(Import& in, const std::string& name, zy::stl::vector<Meshlet<V>>& meshlets) {
		auto& mesh = boundMesh<V>(in, name);
		auto& commands = in.storage.drawCommands[name];
		auto& primitives = in.storage.primitives[name];

		const std::size_t first = commands.size();
		std::uint64_t vertices = mesh.vertex.count, indices = mesh.index.count;
		zy::stl::reserveGrowing(commands, first + meshlets.size());
		zy::stl::reserveGrowing(primitives, primitives.size() + meshlets.size());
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
			commands.push_back(commandOf(meshlet.primitive, indices, meshlet.indices.size(), vertices, meshlet.vertices.size()));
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
	void partitioned(Import& in, std::size_t m, const std::string& own, const std::string& name, const GridSettings& grid, Winding& winding, bool report) {
		const auto& list = in.model.meshes[m].primitives;
		zy::stl::vector<Meshlet<V>> meshlets;
		meshlets.reserve(list.size());
		for (std::size_t p = 0; p < list.size(); ++p) {
			const auto source = ext::gltf::detail::primitiveSource(in, m, p, own);
			if (!source) continue;
			// The partition reads vertices and indices through their first element.
			if (source->vertexCount() == 0 || source->indexCount() == 0) {
				ZY_LOG_WARNING("glTF: {} has {} vertices and {} indices; it is left out of the partition", source->where, source->vertexCount(), source->indexCount());
				continue;
			}
			Meshlet<V> meshlet;
			meshlet.vertices.resize(source->vertexCount());
			meshlet.indices.resize(source->indexCount());
			const auto runs = ext::gltf::detail::recordRuns(meshlet.vertices);
			if (!ext::gltf::detail::fillPrimitive(in, m, *source, runs, meshlet.indices.data(), meshlet.primitive)) continue;
			finish(runs, meshlet.indices.data(), meshlet.indices.size(), winding);
			meshlets.push_back(std::move(meshlet));
		}
		if (report) reportWinding(winding, own);
		partition(meshlets, grid, own);
		store(in, name, meshlets);
	}

	// A mesh stored as it is: each primitive is read straight into the mesh's buffers, sized
	// once for all of them, with one draw command per primitive.
	template <typename V>
	void whole(Import& in, std::size_t m, const std::string& own, const std::string& name, Winding& winding) {
		const auto& list = in.model.meshes[m].primitives;
		zy::stl::vector<ext::gltf::detail::PrimitiveSource> sources;
		sources.reserve(list.size());
		std::uint64_t vertexTotal = 0, indexTotal = 0;
		for (std::size_t p = 0; p < list.size(); ++p) {
			auto source = ext::gltf::detail::primitiveSource(in, m, p, own);
			if (!source) continue;
			vertexTotal += source->vertexCount();
			indexTotal += source->indexCount();
			sources.push_back(std::move(*source));
		}

		auto& mesh = boundMesh<V>(in, name);
		auto& commands = in.storage.drawCommands[name];
		auto& primitives = in.storage.primitives[name];
		const std::size_t first = commands.size();
		zy::stl::reserveGrowing(commands, first + sources.size());
		zy::stl::reserveGrowing(primitives, primitives.size() + sources.size());
		std::uint64_t vertices = mesh.vertex.count, indices = mesh.index.count;
		mesh._resizeVs(mesh.vertex, vertices + vertexTotal);
		mesh._resizeIs(mesh.index, indices + indexTotal, 0);

		// Every field of V has a buffer of its own: the mesh is bound to separate buffers.
		struct Column {
			std::uint8_t* data;
			std::uint64_t size;
		};
		std::array<std::pair<std::uint64_t, Column>, 16> columns{};
		std::size_t columnCount = 0;
		for (auto& attribute : mesh.vertex.attributes)
			if (auto* buffer = mesh.findBuffer(mesh.vertex, attribute); buffer && columnCount < columns.size())
				columns[columnCount++] = {attribute.descriptor.offset, {buffer->data(), attribute.descriptor.size}};
		auto* indexData = reinterpret_cast<std::uint32_t*>(mesh.getBuffer(mesh.index, 0).data());

		for (const auto& source : sources) {
			const auto runs = ext::gltf::detail::VertexRuns<V>::over(source.vertexCount(), [&]<typename T>(std::size_t offset) {
				for (std::size_t c = 0; c < columnCount; ++c)
					if (columns[c].first == offset) return ext::gltf::detail::Run<T>{columns[c].second.data + vertices * columns[c].second.size, columns[c].second.size};
				return ext::gltf::detail::Run<T>{};
			});
			pod::Primitive primitive;
			// One left out wrote none of its vertices: the next is read into the same place.
			if (!ext::gltf::detail::fillPrimitive(in, m, source, runs, indexData + indices, primitive)) continue;
			finish(runs, indexData + indices, source.indexCount(), winding);
			commands.push_back(commandOf(primitive, indices, source.indexCount(), vertices, source.vertexCount()));
			primitives.push_back(primitive);
			vertices += source.vertexCount();
			indices += source.indexCount();
		}
		// Primitives left out leave room at the end.
		mesh._resizeVs(mesh.vertex, vertices);
		mesh._resizeIs(mesh.index, indices, 0);
		mesh.vertex.count = vertices;
		mesh.index.count = indices;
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

			Winding winding;
			const auto grid = gridFor(in.graph.metadata, own);
			const bool report = in.settings.invertOff;
			if (divides(grid)) {
				partitioned<V>(in, m, own, name, grid, winding, report);
			} else {
				whole<V>(in, m, own, name, winding);
				if (report) reportWinding(winding, own);
			}
		}
	}
}

void ext::gltf::detail::meshes(Import& in) {
	if (in.settings.skinned) meshesOf<zy::graph::mesh::Skinned>(in);
	else meshesOf<zy::graph::mesh::Base>(in);
}
