/*
 * Builds a small graph that uses each kind of record and compares two graphs with their storages
 * part by part. The tree, the name lists and the lights sit in the graph, while the other records
 * sit in the storage under the listed names, so a graph is complete only together with its
 * storage. The sample sticks to values the files can keep, which lets the comparison be exact. The
 * comparison reports through gtest and looks records up by the names of the first graph.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zy/engine/graph/file.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/mesh/graph_vertex.h>

namespace graphtest {
	using vec3 = pod::Vector<float, 3>;
	using vec4 = pod::Vector<float, 4>;
	using mat4 = pod::Matrix<float, 4, 4>;

	// The 16 components all differ, so a transposed or shifted matrix is noticed. Quarter steps
	// are exact in binary: matrix(10) runs from 10 to 13.75 without rounding.
	inline mat4 matrix(float start) {
		mat4 m{};
		for (int i = 0; i < 16; ++i) m.components[i] = start + float(i) * 0.25f;
		return m;
	}

	// A triangle strip of `count` vertices in the scene-graph vertex format, with its indices and
	// draw command; each mesh's bytes differ through `seed`.
	inline zy::Mesh mesh(bool interleave, float seed, std::size_t count = 4) {
		// The binding fixes the vertex layout and the 32-bit index type, so it comes before the
		// first insert; the draw command and descriptor follow once the vertices and indices are
		// in.
		zy::Mesh mesh;
		mesh.bind<zy::graph::mesh::Base, std::uint32_t>(interleave);
		for (std::size_t i = 0; i < count; ++i) {
			// Zero initialization gives the attributes not set below a defined value, so the
			// buffers have the same bytes on each run.
			zy::graph::mesh::Base v{};
			v.position = {seed + float(i), -float(i), 0.5f};
			v.uv = {float(i) / 4, 1};
			v.color = {std::uint8_t(i), 2, 3, 255};
			v.normal = {0, 1, 0};
			v.id = {std::uint16_t(i), 7};
			mesh.insertVertex(v);
		}
		// The strip is written out as separate triangles: 4 vertices give 0-1-2 and 1-2-3, six
		// indices, and 5 vertices give nine. Comparing i + 2 with the count, instead of i with
		// count - 2, avoids unsigned wraparound for fewer than two vertices.
		for (std::uint32_t i = 0; i + 2 < count; ++i) mesh.insertIndices(std::vector<std::uint32_t>{i, i + 1, i + 2});
		mesh.generateIndirect();
		mesh.updateDescriptor();
		return mesh;
	}

	// Bytes climb by 7 and wrap at 256, so seed 10 gives 10, 17, 24 and so on; neighbouring pixels
	// and channels differ, which exposes swapped channels or rows.
	inline zy::Image image(unsigned width, unsigned height, unsigned channels, std::uint8_t seed) {
		std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
		for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(seed + i * 7);
		zy::Image image;
		image.loadFromBuffer(pixels.data(), {width, height}, 8, channels);
		return image;
	}

	// A graph with one of every part, the records in `storage`: a root with a body that has
	// an arm (skinned) and a lamp (lit), two meshes, instances, primitives, draw commands with a
	// negative vertex offset, two images, a texture with its sampler, materials with and without
	// textures, a skin and two animations.
	inline pod::Graph sample(pod::Graph::Storage& storage, ext::json::Value exporter = ext::json::Value::object()) {
		pod::Graph graph;
		graph.name = "sample";
		graph.metadata = ext::json::Value{{"exporter", exporter}, {"renderer", {{"skinned", true}}}};

		graph.root.name = "root";
		graph.root.children = {0};
		const char* names[] = {"body", "arm", "lamp"};
		// A node's index equals its position in the list; children, parent and channel entries
		// refer to nodes by that number.
		for (std::int32_t i = 0; i < 3; ++i) {
			auto& node = graph.nodes.emplace_back();
			node.name = names[i];
			node.index = i;
			node.transform.position = {float(i), 2, -3};
			node.transform.orientation = zy::quaternion::axisAngle(vec3{0, 1, 0}, 0.5f * float(i));
			node.transform.scale = {1, 2, 0.5f};
			node.transform.model = matrix(float(i));
		}
		// The tree is stored in both directions, so child lists and parent indices have to be
		// changed together. The body's own parent stays unset although the root lists it as a
		// child.
		graph.nodes[0].children = {1, 2};
		graph.nodes[0].mesh = 0;
		graph.nodes[1].parent = 0;
		graph.nodes[1].mesh = 1;
		graph.nodes[1].skin = 0;
		graph.nodes[2].parent = 0;

		graph.meshes = {"body", "arm"};
		// One mesh has separate attributes and the other interleaved ones, so both layouts are
		// covered. Different seeds and vertex counts reveal buffers that were mixed up between the
		// meshes.
		storage.meshes["body"] = mesh(false, 1);
		storage.meshes["arm"] = mesh(true, 20, 5);

		graph.instances = {"i0", "i1"};
		for (std::uint32_t i = 0; i < 2; ++i) {
			// The previous matrix, jointID and lightmapID keep their defaults on purpose: the
			// files do not store them, and the byte comparison would fail on any other value.
			auto& instance = storage.instances[graph.instances[i]];
			instance.model = matrix(10.0f * float(i));
			instance.color = {0.5f, 1, float(i), 1};
			instance.materialID = i;
			instance.primitiveID = i + 1;
			instance.meshID = i;
			instance.objectID = 4 + i;
			instance.auxID = 9;
			instance.bounds.min = {-1, -2, -3};
			instance.bounds.max = {1, 2, 3};
		}

		graph.primitives = {"body", "arm"};
		auto& primitive = storage.primitives["body"].emplace_back();
		primitive.drawCommand = {6, 1, 0, -2, 0, 3, 1, 4};
		// This has to follow the instance loop; before it, the lookup would create a default
		// record for "i1" instead of finding the filled one.
		primitive.instance = storage.instances["i1"];
		storage.primitives["arm"]; // an empty list
		graph.drawCommands = {"body", "arm"};
		storage.drawCommands["body"] = {{6, 1, 0, -2, 0, 3, 1, 4}, {3, 2, 3, 7, 1, 0, 0, 3}};
		// The name is listed, so a record must exist even though it has no commands; a listed name
		// without one makes the save fail.
		storage.drawCommands["arm"];

		graph.images = {"albedo", "mask"};
		// Four channels are needed for an equal round trip, since a PNG comes back as RGBA.
		storage.images["albedo"] = image(2, 2, 4, 10);
		storage.images["mask"] = image(3, 1, 4, 99);

		graph.samplers = {"clamp"};
		auto& sampler = storage.samplers["clamp"].descriptor;
		// The two filters differ, as do U and V, so swapped fields show up. W equals V because the
		// reader derives it from V.
		sampler.minFilter = VK_FILTER_NEAREST;
		sampler.magFilter = VK_FILTER_LINEAR;
		sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
		sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
		sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;

		graph.textures = {"albedo"};
		storage.textures["albedo"] = {0, 0, 3, 0.25f, {0, 0, 0.5f, 0.5f}};

		graph.materials = {"painted", "plain"};
		auto& painted = storage.materials["painted"];
		painted.base = {1, 0.5f, 0.25f, 1};
		painted.emissive = {0, 0, 1, 0};
		painted.fMetallic = 0.5f;
		painted.fRoughness = 0.75f;
		painted.fOcclusion = 1;
		painted.fAlphaCutoff = 0.5f;
		// Zero is the lowest index that is written, as negative ones are left out; it catches a
		// writer that tests for non-zero instead.
		painted.iAlbedo = 0;
		painted.modeAlpha = 2;
		storage.materials["plain"]; // every texture index negative

		// Lights are kept in the graph itself, not in the storage. The type stays at its default
		// because the files do not keep it.
		graph.lights["lamp"].color = {1, 0.5f, 0};
		graph.lights["lamp"].intensity = 10;
		graph.lights["lamp"].range = 4;

		graph.skins = {"arm"};
		storage.skins["arm"] = {"arm", {1, 0}, {matrix(1), matrix(2)}};

		// The names are deliberately out of alphabetical order, so a layout that returns them
		// sorted can be told from one that keeps the list.
		graph.animations = {"wave", "still"};
		auto& wave = storage.animations["wave"];
		wave.name = "wave";
		wave.start = 0;
		wave.end = 2;
		// Three times belong to three outputs, and the last time, 2, matches the end set above.
		// The second sampler is empty to cover that case.
		wave.samplers.push_back({"LINEAR", {0, 1, 2}, {{0, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}}});
		wave.samplers.push_back({"STEP", {}, {}});
		// The channels tie node 1 to sampler 0 and node 2 to sampler 1, so both numbers must stay
		// within their lists.
		wave.channels.push_back({"rotation", 1, 0});
		wave.channels.push_back({"translation", 2, 1});
		storage.animations["still"].name = "still";
		return graph;
	}

	inline std::vector<std::uint8_t> bytes(const zy::Mesh::buffer_t& buffer) { return {buffer.begin(), buffer.end()}; }

	// A missing name is reported as a non-fatal failure and answered with a default record, so
	// callers can go on without a null check. That record is static because the function returns a
	// reference, which must outlive the call.
	template <typename Map>
	const auto& at(const Map& map, const std::string& name) {
		using T = std::remove_cvref_t<decltype(*map.find(name))>;
		static const T missing{};
		const T* found = map.find(name);
		EXPECT_NE(found, nullptr) << "no record named " << name;
		return found ? *found : missing;
	}

	// The GPU records compare byte for byte.
	template <typename T>
	bool same(const T& a, const T& b) {
		// The bytes are compared as they lie in memory, so 0.0 and -0.0 count as different. A type
		// that owns memory, such as a vector, would compare addresses instead of contents, which
		// the assertion rules out.
		static_assert(std::is_trivially_copyable_v<T>);
		return std::memcmp(&a, &b, sizeof(T)) == 0;
	}

	inline void expectSameMesh(const zy::Mesh& a, const zy::Mesh& b, const std::string& name) {
		// Both arrays must list the inputs in the same order, since they are compared by position
		// and a failure names just the number: 0 vertex, 1 index, 2 instance, 3 indirect.
		const zy::Mesh::Input* inputsA[] = {&a.vertex, &a.index, &a.instance, &a.indirect};
		const zy::Mesh::Input* inputsB[] = {&b.vertex, &b.index, &b.instance, &b.indirect};
		for (int i = 0; i < 4; ++i) {
			const auto &x = *inputsA[i], &y = *inputsB[i];
			EXPECT_EQ(x.count, y.count) << name << " input " << i;
			EXPECT_EQ(x.first, y.first) << name << " input " << i;
			EXPECT_EQ(x.size, y.size) << name << " input " << i;
			EXPECT_EQ(x.offset, y.offset) << name << " input " << i;
			EXPECT_EQ(x.interleaved, y.interleaved) << name << " input " << i;
			// The fatal check protects the indexing below from lists of different length. It
			// leaves this helper alone; the calling test carries on.
			ASSERT_EQ(x.attributes.size(), y.attributes.size()) << name << " input " << i;
			for (std::size_t k = 0; k < x.attributes.size(); ++k) {
				EXPECT_EQ(x.attributes[k].descriptor, y.attributes[k].descriptor) << name << " input " << i << " attribute " << k;
				EXPECT_EQ(x.attributes[k].buffer, y.attributes[k].buffer);
				EXPECT_EQ(x.attributes[k].offset, y.attributes[k].offset);
				EXPECT_EQ(x.attributes[k].stride, y.attributes[k].stride);
				EXPECT_EQ(x.attributes[k].length, y.attributes[k].length);
			}
		}
		ASSERT_EQ(a.buffers.size(), b.buffers.size()) << name;
		for (std::size_t j = 0; j < a.buffers.size(); ++j) EXPECT_EQ(bytes(a.buffers[j]), bytes(b.buffers[j])) << name << " buffer " << j;
	}

	// The transform's reference is left out because it is an address inside its own graph and
	// cannot match between two graphs.
	inline void expectSameNode(const pod::Node& a, const pod::Node& b) {
		EXPECT_EQ(a.name, b.name);
		EXPECT_EQ(a.index, b.index) << a.name;
		EXPECT_EQ(a.parent, b.parent) << a.name;
		EXPECT_EQ(a.mesh, b.mesh) << a.name;
		EXPECT_EQ(a.skin, b.skin) << a.name;
		EXPECT_EQ(a.children, b.children) << a.name;
		EXPECT_EQ(a.transform.position, b.transform.position) << a.name;
		EXPECT_EQ(a.transform.orientation, b.transform.orientation) << a.name;
		EXPECT_EQ(a.transform.scale, b.transform.scale) << a.name;
		EXPECT_EQ(a.transform.model, b.transform.model) << a.name;
	}

	// Everything the graph files keep: the tree, every name list, the lights and each listed
	// record with the fields the format stores.
	inline void expectSameGraph(const pod::Graph& a, const pod::Graph::Storage& sa, const pod::Graph& b, const pod::Graph::Storage& sb) {
		// The same name is looked up in both storages, so this suits graphs read without a key; a
		// prefix would make the lookups fail. Graph name and metadata are not compared and are
		// left to the caller.
		expectSameNode(a.root, b.root);
		ASSERT_EQ(a.nodes.size(), b.nodes.size());
		for (std::size_t i = 0; i < a.nodes.size(); ++i) expectSameNode(a.nodes[i], b.nodes[i]);
		EXPECT_EQ(a.instances, b.instances);
		EXPECT_EQ(a.primitives, b.primitives);
		EXPECT_EQ(a.drawCommands, b.drawCommands);
		EXPECT_EQ(a.meshes, b.meshes);
		EXPECT_EQ(a.images, b.images);
		EXPECT_EQ(a.textures, b.textures);
		EXPECT_EQ(a.samplers, b.samplers);
		EXPECT_EQ(a.materials, b.materials);
		EXPECT_EQ(a.skins, b.skins);
		EXPECT_EQ(a.animations, b.animations);

		for (const auto& name : a.instances) EXPECT_TRUE(same(at(sa.instances, name), at(sb.instances, name))) << name;
		for (const auto& name : a.primitives) {
			const auto &x = at(sa.primitives, name), &y = at(sb.primitives, name);
			ASSERT_EQ(x.size(), y.size()) << name;
			for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same(x[i], y[i])) << name << " " << i;
		}
		for (const auto& name : a.drawCommands) EXPECT_EQ(at(sa.drawCommands, name), at(sb.drawCommands, name)) << name;
		for (const auto& name : a.meshes) expectSameMesh(at(sa.meshes, name), at(sb.meshes, name), name);
		for (const auto& name : a.images) {
			const auto &x = at(sa.images, name), &y = at(sb.images, name);
			EXPECT_EQ(x.getDimensions(), y.getDimensions()) << name;
			EXPECT_EQ(x.getChannels(), y.getChannels()) << name;
			EXPECT_EQ(x.getBpp(), y.getBpp()) << name;
			// Comparing inside EXPECT_TRUE keeps the pixel bytes out of the failure message.
			EXPECT_TRUE(x.getPixels() == y.getPixels()) << name;
		}
		for (const auto& name : a.textures) EXPECT_TRUE(same(at(sa.textures, name), at(sb.textures, name))) << name;
		for (const auto& name : a.samplers) {
			// Six fields of the descriptor are checked one by one, so a difference in its other
			// fields goes unreported.
			const auto &x = at(sa.samplers, name).descriptor, &y = at(sb.samplers, name).descriptor;
			EXPECT_EQ(x.minFilter, y.minFilter);
			EXPECT_EQ(x.magFilter, y.magFilter);
			EXPECT_EQ(x.addressModeU, y.addressModeU);
			EXPECT_EQ(x.addressModeV, y.addressModeV);
			EXPECT_EQ(x.addressModeW, y.addressModeW);
			EXPECT_EQ(x.mipmapMode, y.mipmapMode);
		}
		for (const auto& name : a.materials) EXPECT_TRUE(same(at(sa.materials, name), at(sb.materials, name))) << name;
		// Equal sizes plus each name of the first graph being found in the second mean that the
		// second has no extra lights.
		ASSERT_EQ(a.lights.size(), b.lights.size());
		for (const auto& [name, light] : a.lights) {
			ASSERT_TRUE(b.lights.contains(name)) << name;
			EXPECT_TRUE(same(light, b.lights.at(name))) << name;
		}
		// Skins and animations hold strings and vectors, so they are compared field by field and
		// not by their bytes.
		for (const auto& name : a.skins) {
			const auto &x = at(sa.skins, name), &y = at(sb.skins, name);
			EXPECT_EQ(x.name, y.name);
			EXPECT_EQ(x.joints, y.joints);
			EXPECT_EQ(x.inverseBindMatrices, y.inverseBindMatrices);
		}
		for (const auto& name : a.animations) {
			const auto &x = at(sa.animations, name), &y = at(sb.animations, name);
			EXPECT_EQ(x.name, y.name);
			EXPECT_EQ(x.start, y.start);
			EXPECT_EQ(x.end, y.end);
			ASSERT_EQ(x.samplers.size(), y.samplers.size()) << name;
			for (std::size_t i = 0; i < x.samplers.size(); ++i) {
				EXPECT_EQ(x.samplers[i].interpolator, y.samplers[i].interpolator);
				EXPECT_EQ(x.samplers[i].inputs, y.samplers[i].inputs);
				EXPECT_EQ(x.samplers[i].outputs, y.samplers[i].outputs);
			}
			ASSERT_EQ(x.channels.size(), y.channels.size()) << name;
			for (std::size_t i = 0; i < x.channels.size(); ++i) {
				EXPECT_EQ(x.channels[i].path, y.channels[i].path);
				EXPECT_EQ(x.channels[i].node, y.channels[i].node);
				EXPECT_EQ(x.channels[i].sampler, y.channels[i].sampler);
			}
		}
	}
}
