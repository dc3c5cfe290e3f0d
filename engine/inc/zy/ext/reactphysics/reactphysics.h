#pragma once

#include <cstdint>

#include <zy/ext/reactphysics/settings.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
}

// The simulation's own objects, opaque to the rest of the engine. A scene entity holds its
// world as a `reactphysics3d::PhysicsWorld*` component.
namespace reactphysics3d {
	class PhysicsWorld;
	class RigidBody;
}

namespace pod {
	// An entity's physics component.
	struct Physics {
		std::int32_t flags = 0;
		float mass = 0;
		float friction = 0;
		float restitution = 0;
		pod::Vector3f inertia{0, 0, 0};
		pod::Vector3f gravity{0, 0, 0};
		struct {
			pod::Vector3f velocity{0, 0, 0};
			pod::Vector3f acceleration{0, 0, 0};
		} linear;
		struct {
			pod::Vector4f velocity{0, 0, 0, 1};
			pod::Vector4f acceleration{0, 0, 0, 1};
		} rotational;
		reactphysics3d::RigidBody* body = nullptr;
		reactphysics3d::PhysicsWorld* world = nullptr;
		// The collider's offset from the entity's transform.
		pod::Transform<float> transform;
	};
}

namespace ext::reactphysics {
	// Binds the physics component and gives the entity a rigid body with a box collider.
	void create(zy::Entity& entity, const pod::Vector3f& halfExtents);
	// The same with a capsule collider.
	void create(zy::Entity& entity, float radius, float height);
	// Destroys the entity's own rigid body in its world and clears the body pointer.
	void destroy(zy::Entity& entity);
}

namespace zy::physics {
	// Creates the scene's world (or uses the shared one with global storage).
	void initialize(zy::Entity& scene);
	// Advances the engine's frame clock, then steps the scene's physics.
	void tick(zy::Entity& scene);
	// Releases the shared world with global storage, else the world stored on the entity;
	// the bodies in it are detached from their entities first.
	void terminate(zy::Entity& entity);
}
