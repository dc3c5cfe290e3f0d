#pragma once

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>

namespace zy::behaviorHooks {
	// Binds the four serialise/deserialise hooks through which a behavior's metadata meets the
	// entity's document: without a payload they work on the entity's own serializer, with one on
	// the payload (which a serialise call fills in). The metadata is looked up on every call, so a
	// component replaced later is still the one used. The entity's own document is used under
	// its lock, since threaded ticks may change it meanwhile.
	template <typename Metadata>
	void bindSerialization(zy::Entity& entity) {
		zy::Entity* self = &entity;
		auto metadata = [self]() -> Metadata& { return self->getComponent<Metadata>(); };
		entity.addHook("object:Serialize.%UID%", [self, metadata] {
			const auto documentLock = zy::document::lock(*self);
			metadata().serialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Serialize.%UID%", [self, metadata](ext::json::Value& payload) {
			zy::Serializer document(payload);
			metadata().serialize(*self, document);
			payload = document;
		});
		entity.addHook("object:Deserialize.%UID%", [self, metadata] {
			const auto documentLock = zy::document::lock(*self);
			metadata().deserialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Deserialize.%UID%", [self, metadata](ext::json::Value& payload) {
			zy::Serializer document(payload);
			metadata().deserialize(*self, document);
		});
	}
}
