#include "parts.h"
#include "../../load/document.h"
#include "../serialization_hooks.h"

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/camera/camera.h>

#include <algorithm>
#include <utility>

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	// The scene at that address when it is on the scene stack, which only holds living scenes.
	zy::Entity* stacked(const zy::Entity* scene) {
		const auto& scenes = zy::scene::scenes;
		const auto found = std::find(scenes.begin(), scenes.end(), scene);
		return found == scenes.end() ? nullptr : *found;
	}

	// Points the entity's transform at the view of the scene's controller.
	void referController(zy::Entity& entity, zy::Entity& scene, const ext::json::Value& payload) {
		if (&scene == &zy::Entity::null) return;
		zy::Entity& controller = zy::scene::getController(scene);
		auto& transform = entity.getComponent<pod::Transform<float>>();
		if (payload["target"].is_string() && payload["target"].get<std::string>() == "camera")
			zy::transformLink::point(&entity, transform, &controller, controller.getComponent<zy::Camera>().getTransform());
		else
			zy::transformLink::point(&entity, transform, &controller, controller.getComponent<pod::Transform<float>>());
	}

	// Changes to the entity's document: {"type": "merge"|"import", "value": ...} or
	// {"path": "a.b", "value": ...}.
	void editDocument(zy::Entity& entity, const ext::json::Value& payload) {
		if (payload.is_null()) return;
		// Threaded ticks of other behaviors may be changing it too.
		const auto documentLock = zy::document::lock(entity);
		auto& document = entity.getComponent<zy::Serializer>();
		// A fresh entity's document is null: edits start from an empty one.
		if (document.is_null()) document = ext::json::Value::object();
		const auto& type = payload["type"];
		const bool typed = type.is_string();
		if (typed && type.get<std::string>() == "merge") {
			document.merge(zy::Serializer(payload["value"]), true);
		} else if (typed && type.get<std::string>() == "import") {
			document.import(zy::Serializer(payload["value"]));
		} else if (payload["path"].is_string()) {
			document.path(payload["path"].get<std::string>()) = payload["value"];
		}
	}

	void queueLoad(zy::Entity& entity, zy::asset::Payload& payload) {
		payload.uid = entity.getUid();
		payload.entity = &entity;
		const std::string callback = entity.formatHookName("asset:FinishedLoad.%UID%");
		if (!payload.singleThreaded) {
			zy::asset::load(callback, payload);
			return;
		}
		if (!zy::asset::load(payload).empty()) {
			entity.queueHook(callback, payload, 0.0f);
			return;
		}
		// A request that failed still counts, or the entity would wait for it forever.
		payload.failed = true;
		entity.queueHook("asset:Parsed.%UID%", payload, 0.0f);
	}

	// Called once the job's result is stored; its listeners run from the entity's queue.
	void finishedLoad(zy::Entity& entity, zy::asset::Payload& payload) {
		// The request travelled by uid; the hook's own entity is the one it names.
		payload.uid = entity.getUid();
		payload.entity = &entity;
		if (payload.failed) {
			entity.queueHook("asset:Parsed.%UID%", payload, 0.0f);
			return;
		}
		entity.queueHook("asset:Load.%UID%", payload, 0.0f);
		// A document becomes a child, whose own report counts it.
		if (!zy::asset::isExpected(payload, zy::asset::Type::SERIALIZER)) entity.queueHook("asset:Parsed.%UID%", payload, 0.0f);
	}

	// A document asset becomes a child entity. It is counted by the child's report, or here
	// when there will be none: the file could not be read, or the child is not initialized.
	void loadDocument(zy::Entity& entity, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::SERIALIZER)) return;
		// The local file: for an address, the download cache's copy.
		const std::string& file = payload.path.empty() ? payload.filename : payload.path;
		zy::Serializer document;
		if (zy::document::admitAssetChild(entity, file) && document.readFromFile(file)) {
			zy::document::stampSource(document, file);
			if (zy::document::loadAssetChild(entity, document, payload.initialize).getUid()) return;
		} else {
			payload.failed = true;
		}
		entity.queueHook("asset:Parsed.%UID%", payload, 0.0f);
	}

	void parsed(zy::Entity& entity, zy::asset::Payload& payload) {
		auto& assets = entity.getComponent<Metadata>().assets;
		if (payload.failed) ++assets.failed;
		if (++assets.parsed != assets.total) return;
		zy::objectBehavior::reportToParent(entity, std::move(payload));
	}
}

void zy::objectBehavior::addHooks(zy::Entity& entity, zy::Entity& scene) {
	zy::Entity* self = &entity;
	// The scene may go before the entity: it is looked up by uid when the call comes. The entities
	// a scene's own document lists start before the scene is given its uid: theirs is the scene
	// found at that address while it is on the scene stack.
	const zy::Entity::uid_t owner = scene.getUid();
	const zy::Entity* starting = owner ? nullptr : &scene;
	entity.addHook("object:TransformReferenceController.%UID%", [self, owner, starting](ext::json::Value& payload) {
		zy::Entity* scene = owner ? zy::instantiator::find(owner) : stacked(starting);
		referController(*self, scene ? *scene : zy::Entity::null, payload);
	});
	entity.addHook("object:Reload.%UID%", [self](ext::json::Value& payload) { self->callHook<ext::json::Value>("object:Deserialize.%UID%", payload); });
	entity.addHook("object:Deserialize.%UID%", [self](ext::json::Value& payload) { editDocument(*self, payload); });
	entity.addHook("asset:QueueLoad.%UID%", [self](zy::asset::Payload& payload) { queueLoad(*self, payload); });
	entity.addHook("asset:FinishedLoad.%UID%", [self](zy::asset::Payload& payload) { finishedLoad(*self, payload); });
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { loadDocument(*self, payload); });
	entity.addHook("asset:Parsed.%UID%", [self](zy::asset::Payload& payload) { parsed(*self, payload); });
}

void zy::objectBehavior::addSerializationHooks(zy::Entity& entity) { zy::behaviorHooks::bindSerialization<Metadata>(entity); }
