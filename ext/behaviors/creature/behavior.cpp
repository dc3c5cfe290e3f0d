/*
 * Loads a skinned model for an entity from raw buffer files and, where a Vulkan device exists,
 * turns it into a scene graph. The work happens in initialize(): the settings name the files,
 * their bytes go through ext::creature::decode, and the result fills the entity's mesh beside an
 * albedo texture. The two entry points share state through components on the entity: tick() waits
 * for a pod::Graph there before it queues the animation name kept in Metadata. Without a device
 * the mesh is still filled, but neither texture nor graph is made here.
 */
#include "behavior.h"

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../engine/src/engine/object/load/document.h"
#include "buffers.h"

#include <utility>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/mesh/draw_command.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/static/initialization.h>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::CraetureBehavior>(); });

	using Json = ext::json::Value;
	using CreatureMetadata = ext::CraetureBehavior::Metadata;
	using zy::document::member;

	// A value of another type counts as absent: a number under "root" gives the fallback, not an
	// error.
	std::string textOr(const Json& value, const std::string& fallback) { return value.is_string() ? value.get<std::string>() : fallback; }

	// A file of the model: `name` in the folder `root`, kept inside the data root (a relative root is taken
	// there); empty when the name leads out of it.
	std::string modelFile(const std::string& root, const Json& name) { return zy::io::resolveURI(zy::io::join(root, textOr(name, "")), zy::io::root); }

	// Read whole, on the main thread: a file past the engine's bound on a file read whole is
	// refused by its size instead of taking the process's memory.
	zy::io::Buffer readModelFile(const std::string& root, const Json& name) {
		const std::string path = modelFile(root, name);
		// The empty buffer decodes as a file with no records, so a refused position file gives a
		// model without vertices.
		if (path.empty()) return {};
		return zy::io::readAsBuffer(path, "");
	}

	// One warning for each kind of misfit, with its count, so a file cut short doesn't log a line
	// per vertex. The model is used either way.
	void reportShortcomings(const zy::Entity& entity, const ext::creature::Model& model) {
		const auto vertices = model.vertices.size();
		if (model.missingTexcoords)
			ZY_LOG_WARNING("Creature {} ({}): its texture coordinates end {} vertices before the {} positions; those read as zeros", entity.getName(),
				entity.getUid(), model.missingTexcoords, vertices);
		if (model.missingWeights)
			ZY_LOG_WARNING("Creature {} ({}): its weights end {} vertices before the {} positions; those read as zeros", entity.getName(), entity.getUid(),
				model.missingWeights, vertices);
		if (model.droppedTriangles)
			ZY_LOG_WARNING("Creature {} ({}): {} triangles name a vertex past the {} there are; they are left out", entity.getName(), entity.getUid(),
				model.droppedTriangles, vertices);
	}

	void build(zy::Entity& entity, const Json& settings) {
		const Json& system = member(std::as_const(entity.getComponent<zy::Serializer>()), "system");
		// The model's own "root" wins, then the one under "system", then an empty one, which
		// leaves the file names relative to the data root.
		const std::string root = textOr(member(settings, "root"), textOr(member(system, "root"), ""));
		const auto indexBytes = readModelFile(root, member(settings, "ib_buffer"));
		const auto positionBytes = readModelFile(root, member(settings, "pos_buffer"));
		const auto texcoordBytes = readModelFile(root, member(settings, "texcoord_buffer"));
		const auto weightBytes = readModelFile(root, member(settings, "weight_buffer"));
		// All four arguments have the same type, so a swapped pair would still compile and be read
		// with the wrong record size.
		const auto model = ext::creature::decode(indexBytes, positionBytes, texcoordBytes, weightBytes);
		reportShortcomings(entity, model);

		zy::Image image;
		if (const std::string albedo = modelFile(root, member(settings, "albedo_path")); !albedo.empty()) image.open(albedo, true);
		auto& graphic = entity.getComponent<ext::vulkan::Graphic>();
		const bool device = ext::vulkan::device.logicalDevice != VK_NULL_HANDLE;
		if (device) graphic.material.textures.emplace_back().loadFromImage(image, ext::vulkan::Texture::DefaultFormat, VK_IMAGE_USAGE_SAMPLED_BIT,
			VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		else ZY_LOG_DEBUG("Creature {} ({}): no device, so no texture and no graph", entity.getName(), entity.getUid());

		auto& mesh = entity.getComponent<zy::Mesh>();
		// The layouts are bound before the data goes in. The index width has to match the 32-bit
		// elements of model.indices.
		mesh._bindV(mesh.vertex, zy::graph::mesh::Skinned::descriptor);
		mesh._bindI(mesh.index, sizeof(std::uint32_t), ext::vulkan::typeCode::uint32, 1);
		mesh._bindI(mesh.indirect, sizeof(pod::DrawCommand), ext::vulkan::typeCode::none, 1);
		mesh._bind(zy::Mesh::defaultInterleaved);
		mesh._insertVs(mesh.vertex, model.vertices.data(), model.vertices.size());
		mesh._insertIs(mesh.index, model.indices.data(), model.indices.size(), 0);
		mesh.updateDescriptor();
		// Comes last, when the entity already has its texture and its filled mesh.
		if (device) zy::graph::convert(entity, false);
	}
}

void ext::CraetureBehavior::initialize(zy::Entity& entity) {
	entity.getComponent<Metadata>();
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	const Json settings = member(std::as_const(entity.getComponent<zy::Serializer>()), "migoto");
	// No "migoto" at all is a valid document and passes quietly; only a value of the wrong type is
	// logged as an error.
	if (settings.is_null()) return;
	if (!settings.is_object()) {
		ZY_LOG_ERROR("Creature {} ({}): \"migoto\" holds {}, not an object of buffer files; it gets no model", entity.getName(), entity.getUid(),
			settings.type_name());
		return;
	}
	build(entity, settings);
}

void ext::CraetureBehavior::tick(zy::Entity& entity) {
	if (!entity.hasComponent<pod::Graph>()) return;
	auto& metadata = entity.getComponent<Metadata>();
	// The name has to go into the payload before the clear below, or "idle" would never be sent.
	entity.queueHook("animation:Set.%UID%", pod::payloads::QueueAnimationPayload{true, 1.0f, metadata.animation}, 0.0f);
	metadata.animation.clear();
}
