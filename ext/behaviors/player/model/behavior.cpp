#include "behavior.h"

#include "../../../../engine/src/engine/object/load/document.h"

#include <utility>

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/thread/thread.h>

// The tick runs on a worker while deserialising runs on the main thread: both use the metadata
// under the entity's document lock. The hiding itself is done on the main thread.

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::PlayerModelBehavior>(); });

	using Json = ext::json::Value;
	using ModelMetadata = ext::PlayerModelBehavior::Metadata;

	zy::Entity& controllerOfScene() { return zy::scene::getController(zy::scene::getCurrentScene()); }

	// The model's transform follows the controller's, which may go (and come again) at any time:
	// the link lets go of one that ends, and the next tick takes the controller there is then.
	void track(zy::Entity& entity, pod::Transform<float>& transform) {
		zy::Entity& controller = controllerOfScene();
		auto& followed = controller.getComponent<pod::Transform<float>>();
		if (transform.reference != &followed) zy::transformLink::point(&entity, transform, &controller, followed);
	}

	void bindModelSerialization(zy::Entity& entity) {
		zy::Entity* self = &entity;
		entity.addHook("object:Serialize.%UID%", [self] {
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<ModelMetadata>().serialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Serialize.%UID%", [self](Json& payload) {
			zy::Serializer document(payload);
			{
				const auto documentLock = zy::document::lock(*self);
				self->getComponent<ModelMetadata>().serialize(*self, document);
			}
			payload = document;
		});
		entity.addHook("object:Deserialize.%UID%", [self] {
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<ModelMetadata>().deserialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Deserialize.%UID%", [self](Json& payload) {
			zy::Serializer document(payload);
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<ModelMetadata>().deserialize(*self, document);
		});
	}
}

void ext::PlayerModelBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	document["track"] = track;
	document["hide"] = hide;
}

void ext::PlayerModelBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	const Json& in = std::as_const(document);
	if (const Json& value = zy::document::member(in, "track"); value.is_boolean()) track = value.get<bool>();
	if (const Json& value = zy::document::member(in, "hide"); value.is_boolean()) hide = value.get<bool>();
	done = false;
	auto& transform = entity.getComponent<pod::Transform<float>>();
	if (track) {
		::track(entity, transform);
	} else {
		zy::transformLink::forget(transform);
		transform.reference = nullptr;
	}
}

void ext::PlayerModelBehavior::initialize(zy::Entity& entity) {
	controllerOfScene().getComponent<pod::Transform<float>>();
	entity.getComponent<pod::Transform<float>>();
	auto& metadata = entity.getComponent<Metadata>();
	bindModelSerialization(entity);
	const auto documentLock = zy::document::lock(entity);
	metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
}

void ext::PlayerModelBehavior::tick(zy::Entity& entity) {
	auto& transform = entity.getComponent<pod::Transform<float>>();
	const auto documentLock = zy::document::lock(entity);
	auto& metadata = entity.getComponent<Metadata>();
	const auto uid = entity.getUid();
	// A controller made again is followed from the main thread: the scene's own tick walks the
	// transform chains there while the workers tick.
	if (metadata.track && transform.reference != &controllerOfScene().getComponent<pod::Transform<float>>()) {
		zy::thread::queue(zy::thread::get(zy::thread::mainThreadName), [uid] {
			zy::Entity* model = zy::instantiator::find(uid);
			if (!model) return;
			const auto documentLock = zy::document::lock(*model);
			if (model->getComponent<Metadata>().track) ::track(*model, model->getComponent<pod::Transform<float>>());
		});
	}
	if (!metadata.hide || metadata.done) return;
	// The children are counted and the pipelines taken on the main thread, this frame still: the
	// tree grows there, and taking a graphic's pipeline may create it.
	zy::thread::queue(zy::thread::get(zy::thread::mainThreadName), [uid] {
		zy::Entity* model = zy::instantiator::find(uid);
		if (!model) return;
		const auto documentLock = zy::document::lock(*model);
		auto& metadata = model->getComponent<Metadata>();
		if (!metadata.hide || metadata.done || model->getChildren().size() != 1) return;
		metadata.done = true;
		record(*model, !metadata.hide);
	});
}

void ext::PlayerModelBehavior::record(zy::Entity& entity, bool enabled) {
	entity.process([enabled](zy::Entity* node) {
		if (!node->hasComponent<ext::vulkan::Graphic>()) return;
		auto& graphic = node->getComponent<ext::vulkan::Graphic>();
		// A graphic without shaders (nothing to draw, or no renderer) has no pipeline to switch
		// and none can be made.
		if (!graphic.hasPipeline(graphic.descriptor) && graphic.material.shaders.empty()) return;
		graphic.getPipeline().enabled = enabled;
	});
	ext::vulkan::states::rebuild = true;
}
