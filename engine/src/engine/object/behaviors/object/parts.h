#pragma once

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>

// The pieces of the object behavior, one idea per file.
namespace zy::objectBehavior {
	// The entity's own hooks, registered by initialize: those before the rigid body is built
	// (transform reference, reload, document edits, the asset chain) and those after (the
	// metadata's serialisation).
	void addHooks(zy::Entity& entity, zy::Entity& scene);
	void addSerializationHooks(zy::Entity& entity);

	// How many reports the entity waits for before it counts as loaded: the asset requests
	// waiting in its queue, the reports its children already sent, and the children still loading.
	void countAssets(zy::Entity& entity);
	// Tells the parent that this entity finished loading.
	void reportToParent(zy::Entity& entity, zy::asset::Payload payload = {});

	// Builds the physics component and rigid body from the document's "physics" group.
	void buildPhysics(zy::Entity& entity, const ext::json::Value& physics);
	// Releases what the entity's components hold: sounds, graphic, atlas, own rigid body, render modes.
	void releaseComponents(zy::Entity& entity);
}
