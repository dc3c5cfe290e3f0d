// The graphic that draws a graph mesh: its buffers, winding and culling, every texture of the
// storage, and the shaders of each pipeline with their constants and the storage's buffers.
#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/scene/scene.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include <ext/main/main.h>

#include "runtime.h"

#include <cstring>
#include <unordered_map>

namespace {
	namespace vk = ext::vulkan;
	using zy::graph::runtime::member;
	using zy::graph::runtime::truthy;
	using Value = ext::json::Value;

	std::string shaderPath(const pod::Graph& graph, std::initializer_list<const char*> keys, const std::string& fallback) {
		const Value* value = &member(graph.metadata, "shaders");
		for (const char* key : keys) value = &member(*value, key);
		return value->is_string() ? value->get<std::string>() : fallback;
	}

	void applyFaceAndCulling(const pod::Graph& graph, const zy::Entity& entity, vk::GraphicDescriptor& descriptor) {
		const auto& invert = member(member(graph.metadata, "renderer"), "invert");
		const bool inverted = !(invert.is_boolean() && !invert.get<bool>());
		descriptor.frontFace = inverted ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
		descriptor.cullMode = VK_CULL_MODE_BACK_BIT;
		const auto tag = zy::graph::runtime::rendererTagOf(graph, entity.getName());
		const auto& renderer = member(tag, "renderer");
		if (const auto& face = member(renderer, "front face"); face.is_string()) {
			const std::string value = zy::string::lowercase(face.get<std::string>());
			if (value == "cw") descriptor.frontFace = VK_FRONT_FACE_CLOCKWISE;
			else if (value == "ccw") descriptor.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
			else if (value == "auto") descriptor.frontFace = inverted ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
			else ZY_LOG_WARNING("Invalid Face enum string specified: {}", value);
		}
		if (const auto& cull = member(renderer, "cull mode"); cull.is_string()) {
			const std::string value = zy::string::lowercase(cull.get<std::string>());
			if (value == "none") descriptor.cullMode = VK_CULL_MODE_NONE;
			else if (value == "front") descriptor.cullMode = VK_CULL_MODE_FRONT_BIT;
			else if (value == "back") descriptor.cullMode = VK_CULL_MODE_BACK_BIT;
			else if (value == "both") descriptor.cullMode = VK_CULL_MODE_FRONT_AND_BACK;
			else ZY_LOG_WARNING("Invalid CullMode enum string specified: {}", value);
		}
	}

	// The storage buffers every graph fragment stage reads, in binding order.
	void aliasStorageBuffers(vk::Shader& shader, const pod::Graph::Storage& storage) {
		const auto& b = storage.buffers;
		for (const vk::Buffer* buffer : {&b.drawCommands, &b.instances, &b.instanceAddresses, &b.materials, &b.textures, &b.lights})
			shader.buffers.push_back(buffer->alias());
	}

	void sizeTextures(vk::Shader& shader, std::uint32_t textures) {
		shader.setSpecializationConstants({{"TEXTURES", textures}});
		shader.setDescriptorCounts({{"samplerTextures", textures}});
	}

	std::size_t indirectBuffer(const vk::Graphic& graphic) {
		for (std::size_t i = 0; i < graphic.buffers.size(); ++i)
			if (graphic.buffers[i].usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT) return i;
		return graphic.buffers.size();
	}

	// 32-bit float positions and texture coordinates, and 16- or 32-bit indices: what the
	// lighting pass reads through the addresses to sample material textures and lightmaps.
	std::uint32_t vertexLayout(const zy::Mesh& mesh) {
		const zy::Mesh::Attribute* position = nullptr;
		const zy::Mesh::Attribute* uv = nullptr;
		const zy::Mesh::Attribute* st = nullptr;
		for (const auto& attribute : mesh.vertex.attributes) {
			if (attribute.descriptor.name == "position") position = &attribute;
			else if (attribute.descriptor.name == "uv") uv = &attribute;
			else if (attribute.descriptor.name == "st") st = &attribute;
		}
		if (!position || !uv || position->descriptor.format != VK_FORMAT_R32G32B32_SFLOAT || uv->descriptor.format != VK_FORMAT_R32G32_SFLOAT) return 0;
		if (mesh.index.attributes.empty()) return 0;
		const auto indexSize = mesh.index.attributes.front().descriptor.size;
		if (indexSize != 4 && indexSize != 2) return 0;
		// Bit 7: the indices are 16-bit, two to a word.
		const std::uint32_t narrow = indexSize == 2 ? 1u << 7 : 0u;
		if (!mesh.isInterleaved(mesh.vertex)) return 1 | narrow;
		const std::uint64_t words[] = {mesh.vertex.size, position->descriptor.offset, uv->descriptor.offset};
		std::uint32_t layout = 1 | narrow;
		for (std::size_t i = 0; i < 3; ++i) {
			if (words[i] % 4 || words[i] / 4 > 255) return 0;
			layout |= static_cast<std::uint32_t>(words[i] / 4) << (8 * (i + 1));
		}
		// Lightmap coordinates, where the lighting pass can find them (bits 1 to 6; 0: none).
		if (st && st->descriptor.format == VK_FORMAT_R32G32_SFLOAT && st->descriptor.offset % 4 == 0 && st->descriptor.offset / 4 < 64)
			layout |= static_cast<std::uint32_t>(st->descriptor.offset / 4) << 1;
		return layout;
	}

	// Device addresses of the graphic's buffers for each instance its draw commands name.
	void recordAddresses(vk::Graphic& graphic, zy::Mesh& mesh, pod::Graph::Storage& storage) {
		const std::uint32_t layout = vertexLayout(mesh);
		const auto address = [&](const std::string& name) -> std::uint64_t {
			auto found = graphic.namedBuffers.find(name);
			return found == graphic.namedBuffers.end() || found->second >= graphic.buffers.size() ? 0 : graphic.buffers[found->second].getAddress();
		};
		for (std::size_t i = 0; i < graphic.drawCommands.size(); ++i) {
			// The record at the instance's place, which the shaders index: the table names its
			// records by instance number or, once a loaded graph was processed, by instance name.
			const std::uint32_t instance = graphic.drawCommands[i].instanceID;
			auto& table = storage.instanceAddresses;
			while (table.keys.size() < instance) {
				const std::size_t before = table.keys.size();
				table[std::to_string(before)];
				// A number already held at another place would never grow the table.
				if (table.keys.size() == before) break;
			}
			auto& record = instance < table.keys.size() ? table.values[instance] : table[std::to_string(instance)];
			if (mesh.vertex.count) {
				if (mesh.isInterleaved(mesh.vertex)) {
					record.vertex = address("vertex");
				} else {
					const std::pair<const char*, std::uint64_t*> fields[] = {{"position", &record.position}, {"uv", &record.uv}, {"color", &record.color},
						{"st", &record.st}, {"normal", &record.normal}, {"tangent", &record.tangent}, {"joints", &record.joints},
						{"weights", &record.weights}, {"id", &record.id}};
					for (const auto& [name, field] : fields) *field = address(std::string("vertex[") + name + "]");
				}
			}
			if (mesh.index.count) record.index = mesh.isInterleaved(mesh.index) ? address("index") : address("index[" + mesh.index.attributes.front().descriptor.name + "]");
			record.indirect = mesh.isInterleaved(mesh.indirect) ? address("indirect") : address("indirect[" + mesh.indirect.attributes.front().descriptor.name + "]");
			record.drawID = static_cast<std::uint32_t>(i);
			record.vertexLayout = layout;
		}
	}

	// Skinned positions for the acceleration structures: a compute pass moves every vertex with
	// its joints into a copy of the vertices ("vertexSkinned"), which the builds read.
	void setUpSkinning(const pod::Graph& graph, const pod::Graph::Storage& storage, zy::Entity& entity, vk::Graphic& graphic, zy::Mesh& mesh,
		const std::string& root) {
		const bool interleaved = mesh.isInterleaved(mesh.vertex);
		const zy::Mesh::buffer_t* source = nullptr;
		if (interleaved) {
			if (mesh.vertex.interleaved >= 0 && static_cast<std::size_t>(mesh.vertex.interleaved) < mesh.buffers.size())
				source = &mesh.buffers[static_cast<std::size_t>(mesh.vertex.interleaved)];
		} else {
			for (const auto& attribute : mesh.vertex.attributes)
				if (attribute.descriptor.name == "position") source = mesh.findBuffer(mesh.vertex, attribute);
		}
		if (!source || source->empty()) {
			ZY_LOG_WARNING("Graph {}: the mesh of {} has no positions to skin; its acceleration structures keep the rest pose", graph.name, entity.getName());
			return;
		}
		const std::size_t skinned = graphic.initializeBuffer(source->data(), source->size(),
			VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
			VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
		graphic.namedBuffers["vertexSkinned"] = skinned;

		const std::string fallback = interleaved ? "/graph/skinning/skinning.interleaved.comp.spv" : "/graph/skinning/skinning.deinterleaved.comp.spv";
		auto& material = graphic.material;
		// Its own "UBO": the joint the mesh's joint indices count from.
		material.attachShader(entity.resolveURI(shaderPath(graph, {"skinning", "compute"}, fallback), root), VK_SHADER_STAGE_COMPUTE_BIT, "skinning");
		auto& shader = material.getShader("compute", "skinning");
		shader.buffers.push_back(storage.buffers.joints.alias());
		const auto named = [&](const std::string& name) {
			auto found = graphic.namedBuffers.find(name);
			if (found != graphic.namedBuffers.end() && found->second < graphic.buffers.size()) shader.buffers.push_back(graphic.buffers[found->second].alias());
		};
		if (interleaved) named("vertex");
		else for (const char* name : {"vertex[position]", "vertex[joints]", "vertex[weights]"}) named(name);
		named("vertexSkinned");
		const std::uint32_t first = 0;
		shader.updateUniform("UBO", &first, sizeof(first));
	}

	// What the material attaches from here goes without a uniform buffer of its own: the
	// graph shaders read the storage's.
	struct SharedUniforms {
		vk::Material& material;
		explicit SharedUniforms(vk::Material& material) : material(material) { material.autoInitializeUniformBuffers = false; }
		~SharedUniforms() { material.autoInitializeUniformBuffers = true; }
	};
}

namespace {
	// The voxel pipeline writes into the current scene's voxel images, appended to the material's
	// textures list after list. Cascades = voxel images / lists that have any: a scene without
	// any has no volume to voxelize into (and the count would divide by zero), so no pipeline.
	void attachVoxelizing(pod::Graph& graph, pod::Graph::Storage& storage, zy::Entity& entity, vk::Graphic& graphic, const std::string& root,
		std::uint32_t textures) {
		const pod::SceneTextures* scene = nullptr;
		if (!zy::scene::scenes.empty() && zy::scene::getCurrentScene().hasComponent<pod::SceneTextures>())
			scene = &zy::scene::getCurrentScene().getComponent<pod::SceneTextures>();
		std::size_t volumes = 0, lists = 0;
		if (scene)
			scene->voxels.forEach([&](const auto& list) {
				volumes += list.size();
				if (!list.empty()) ++lists;
			});
		const std::size_t cascades = lists ? volumes / lists : 0;
		const auto& name = vk::settings::pipelines::names::vxgi;
		if (cascades == 0) {
			ZY_LOG_DEBUG("Graph {}: no voxel textures in the scene, so no \"{}\" pipeline", graph.name, name);
			return;
		}
		auto& material = graphic.material;
		scene->voxels.forEach([&](const auto& list) {
			for (const auto& texture : list) material.textures.emplace_back().aliasTexture(texture);
		});
		const std::string fragment = shaderPath(graph, {name.c_str(), "fragment"}, "/graph/voxelize/frag.spv");
		const std::string geometry = shaderPath(graph, {name.c_str(), "geometry"}, "/graph/voxelize/geom.spv");
		{
			SharedUniforms shared(material);
			material.attachShader(entity.resolveURI(fragment, root), VK_SHADER_STAGE_FRAGMENT_BIT, name);
			auto& voxelize = material.getShader("fragment", name);
			std::unordered_map<std::string, std::uint32_t> counts{{"samplerTextures", textures}};
			for (const char* list : {"voxelDrawId", "voxelInstanceId", "voxelNormalX", "voxelNormalY", "voxelRadianceR", "voxelRadianceG", "voxelRadianceB",
					 "voxelRadianceA", "voxelCount", "voxelOutput"})
				counts[list] = static_cast<std::uint32_t>(cascades);
			voxelize.setSpecializationConstants({{"TEXTURES", textures}, {"CASCADES", static_cast<std::uint32_t>(cascades)}});
			voxelize.setDescriptorCounts(counts);
			aliasStorageBuffers(voxelize, storage);
		}
		// The vertex stage's camera, through which it finds the world again, and its own "UBO":
		// the volume's projection, written by the scene's voxelizer. Its uniform buffers in block
		// order: made automatically, the camera block's own buffer would take the second binding.
		if (!geometry.empty() && vk::device.enabledFeatures.geometryShader) {
			SharedUniforms shared(material);
			material.attachShader(entity.resolveURI(geometry, root), VK_SHADER_STAGE_GEOMETRY_BIT, name);
			auto& shader = material.getShader("geometry", name);
			// It draws each triangle once per cascade.
			shader.setSpecializationConstants({{"CASCADES", static_cast<std::uint32_t>(cascades)}});
			std::vector<const vk::ShaderDefinition::Uniform*> blocks(shader.metadata.definitions.uniforms.size());
			for (const auto& [block, uniform] : shader.metadata.definitions.uniforms)
				if (uniform.index < blocks.size()) blocks[uniform.index] = &uniform;
			for (const auto* block : blocks) {
				if (!block) continue;
				if (block->name == "Camera" || block->name == "camera") {
					shader.buffers.push_back(storage.buffers.camera.alias());
					continue;
				}
				// Zeros until the voxelizer first writes it.
				const std::vector<std::uint8_t> zeros(block->size, 0);
				shader.initializeBuffer(zeros.data(), zeros.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
			}
		}
	}
}

void zy::graph::initializeGraphics(pod::Graph& graph, zy::Entity& entity, zy::Mesh& mesh) {
	std::lock_guard lock(storageMutex());
	initializeGraphics(graph, targetStorage(), entity, mesh);
}

void zy::graph::initializeGraphics(pod::Graph& graph, pod::Graph::Storage& storage, zy::Entity& entity, zy::Mesh& mesh) {
	if (mesh.indirect.count == 0) {
		ZY_LOG_WARNING("Graph {}: the mesh of {} has no draw commands; it is not drawn", graph.name, entity.getName());
		return;
	}
	auto& graphic = entity.getComponent<vk::Graphic>();
	// A graphic that drew a mesh of its own (an entity tree made a graph) draws the storage's from
	// now on; its buffers are released once the frames that may read them are done.
	if (!graphic.buffers.empty()) {
		graphic.Buffers::destroy(true);
		graphic.namedBuffers.clear();
	}
	graphic.initialize("");
	graphic.initializeMesh(mesh, true);
	applyFaceAndCulling(graph, entity, graphic.descriptor);

	// Exactly the storage's textures, in its order, which the texture records index, as many as
	// the scene's texture arrays hold (at least one: an array of none is no valid shader). A
	// texture the graphic owned itself is released with deferral (a converted graphic's own went
	// to the storage).
	auto& material = graphic.material;
	for (auto& texture : material.textures) texture.destroy(true);
	material.textures.clear();
	const std::uint32_t most = vk::rendermode::sceneArrays().textures;
	const std::size_t available = storage.texture2Ds.keys.size();
	if (available > most)
		ZY_LOG_WARNING("Graph {}: the storage holds {} textures, the graph shaders take {} (engine.scenes.textures.max.\"2D\"); the rest are not bound",
			graph.name, available, most);
	for (std::size_t i = 0; i < available && i < most; ++i) material.textures.emplace_back().aliasTexture(storage.texture2Ds[storage.texture2Ds.keys[i]]);
	const auto textures = static_cast<std::uint32_t>(std::max<std::size_t>(1, material.textures.size()));

	const auto& renderer = member(graph.metadata, "renderer");
	const bool skinned = truthy(member(renderer, "skinned"));
	const bool separate = truthy(member(renderer, "separate"));
	const std::string root = zy::io::directory(graph.name);
	std::string vertex = shaderPath(graph, {"vertex"}, "/graph/base/vert.spv");
	if (skinned) vertex = runtime::replaceAll(vertex, "vert", "skinned.vert");
	if (!separate) vertex = runtime::replaceAll(vertex, "vert", "instanced.vert");
	vertex = entity.resolveURI(vertex, root);
	const std::string geometry = shaderPath(graph, {"geometry"}, "");
	const std::string fragment = entity.resolveURI(shaderPath(graph, {"fragment"}, "/graph/base/frag.spv"), root);

	const std::size_t indirect = indirectBuffer(graphic);
	const auto& buffers = storage.buffers;
	{
		SharedUniforms shared(material);
		material.attachShader(vertex, VK_SHADER_STAGE_VERTEX_BIT, "");
		material.attachShader(fragment, VK_SHADER_STAGE_FRAGMENT_BIT, "");
		auto& vertexShader = material.getShader("vertex", "");
		vertexShader.aliasBuffer("camera", buffers.camera);
		if (indirect < graphic.buffers.size()) vertexShader.buffers.push_back(graphic.buffers[indirect].alias());
		vertexShader.buffers.push_back(buffers.instances.alias());
		vertexShader.buffers.push_back(buffers.joints.alias());
		vertexShader.setSpecializationConstants({{"PASSES", 6}});
		auto& fragmentShader = material.getShader("fragment", "");
		sizeTextures(fragmentShader, textures);
		aliasStorageBuffers(fragmentShader, storage);
	}
	// A graph whose shaders cannot be read is not drawn; the frames go on.
	for (const auto* stage : {&material.getShader("vertex", ""), &material.getShader("fragment", "")}) {
		if (stage->valid()) continue;
		ZY_LOG_ERROR("Graph {}: shader {} could not be loaded; {} is not drawn", graph.name, stage->filename, entity.getName());
		graphic.process = false;
		return;
	}

	if (vk::settings::pipelines::culling && ZY_ASSERT(indirect < graphic.buffers.size())) {
		SharedUniforms shared(material);
		const std::string& name = vk::settings::pipelines::names::culling;
		material.attachShader(entity.resolveURI(shaderPath(graph, {name.c_str(), "compute"}, "/graph/cull/comp.spv"), root), VK_SHADER_STAGE_COMPUTE_BIT, name);
		auto& culling = material.getShader("compute", name);
		culling.aliasBuffer("camera", buffers.camera);
		culling.buffers.push_back(graphic.buffers[indirect].alias());
		culling.buffers.push_back(buffers.instances.alias());
		culling.aliasAttachment("depthPyramid");
	}

	if (!geometry.empty() && vk::device.enabledFeatures.geometryShader) {
		SharedUniforms shared(material);
		material.attachShader(entity.resolveURI(geometry, root), VK_SHADER_STAGE_GEOMETRY_BIT, "");
	}

	{
		SharedUniforms shared(material);
		material.attachShader(entity.resolveURI(shaderPath(graph, {"depth", "fragmment"}, "/graph/depth/frag.spv"), root), VK_SHADER_STAGE_FRAGMENT_BIT, "depth");
		auto& depth = material.getShader("fragment", "depth");
		sizeTextures(depth, textures);
		aliasStorageBuffers(depth, storage);
	}

	if (vk::settings::pipelines::vxgi) attachVoxelizing(graph, storage, entity, graphic, root, textures);

	if (truthy(member(member(graph.metadata, "baking"), "enabled"))) {
		SharedUniforms shared(material);
		// Of the mesh's layout, so that the stage consumes every attribute the pipeline feeds it.
		const std::string bakingVertex = zy::io::resolveURI(skinned ? "/graph/baking/skinned.vert.spv" : "/graph/baking/vert.spv", "");
		std::string bakingFragment = zy::io::resolveURI("/graph/baking/frag.spv", "");
		if (vk::settings::pipelines::rt) bakingFragment = runtime::replaceAll(bakingFragment, "frag", "rt.frag");
		material.attachShader(bakingVertex, VK_SHADER_STAGE_VERTEX_BIT, "baking");
		material.attachShader(bakingFragment, VK_SHADER_STAGE_FRAGMENT_BIT, "baking");
		auto& bakingVertexShader = material.getShader("vertex", "baking");
		bakingVertexShader.setSpecializationConstants({{"PASSES", 6}});
		if (indirect < graphic.buffers.size()) bakingVertexShader.buffers.push_back(graphic.buffers[indirect].alias());
		bakingVertexShader.buffers.push_back(buffers.instances.alias());
		bakingVertexShader.buffers.push_back(buffers.joints.alias());
		auto& bakingFragmentShader = material.getShader("fragment", "baking");
		const auto arrays = vk::rendermode::sceneArrays();
		const std::uint32_t textures2D = arrays.textures, cubemaps = arrays.cubemaps;
		bakingFragmentShader.setSpecializationConstants({{"TEXTURES", textures2D}, {"CUBEMAPS", cubemaps}});
		bakingFragmentShader.setDescriptorCounts({{"samplerTextures", textures2D}, {"samplerCubemaps", cubemaps}});
		bakingFragmentShader.aliasBuffer("camera", buffers.camera);
		aliasStorageBuffers(bakingFragmentShader, storage);
	}

	// Where the device has no ray tracing the build is refused with one ERROR; the graphic still draws.
	if (vk::settings::pipelines::rt) {
		if (mesh.vertex.count && skinned) setUpSkinning(graph, storage, entity, graphic, mesh, root);
		graphic.generateBottomAccelerationStructures();
	}
	if (vk::settings::invariant::deviceAddressing) recordAddresses(graphic, mesh, storage);

	graphic.process = true;
	storage.graphics.push_back(graphic.id());
}
