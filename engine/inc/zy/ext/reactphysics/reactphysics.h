#pragma once

#include <cstdint>

#include <zy/ext/reactphysics/settings.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>

namespace zy {
	class Entity;
	class Mesh;
}

// The simulation's own objects, opaque outside the physics sources. A scene entity holds its
// world as a `reactphysics3d::PhysicsWorld*` component (with global storage off).
namespace reactphysics3d {
	class PhysicsWorld;
	class RigidBody;
	class CollisionShape;
}

namespace pod {
	// An entity's physics component.
	struct Physics {
		struct Linear {
			pod::Vector3f velocity{0, 0, 0};
			pod::Vector3f acceleration{0, 0, 0};
		};
		// Velocity: a unit axis in x, y, z and an angular speed (radians per second) in w.
		struct Rotational {
			pod::Vector4f velocity{0, 0, 0, 0};
			pod::Vector4f acceleration{0, 0, 0, 0};
		};
		// The body as read back after a frame's steps.
		struct Snapshot {
			pod::Transform<float> transform;
			Linear linear;
			Rotational rotational;
		};

		std::uint64_t uid = 0;
		zy::Entity* object = nullptr;
		// The component drives its body: its velocities are pushed into the body every frame.
		bool shared = false;
		reactphysics3d::RigidBody* body = nullptr;
		// Owned by the component until attached, then by the body; gone with the body.
		reactphysics3d::CollisionShape* shape = nullptr;
		reactphysics3d::PhysicsWorld* world = nullptr;
		// References the entity's transform; until a body is attached its position and
		// orientation are the collider's offset from the body.
		pod::Transform<float> transform;
		Linear linear;
		Rotational rotational;
		Snapshot current;
		Snapshot previous;
		std::uint32_t flags = 0;
		// 0 makes a static body, anything else a dynamic one.
		float mass = 0;
		float friction = 0.8f;
		float restitution = 0;
		// Local inertia diagonal; a zero component gives no rotation about that axis.
		pod::Vector3f inertia{0, 0, 0};
		// Per-object gravitational acceleration; non-zero enables gravity for the body.
		pod::Vector3f gravity{0, 0, 0};
	};
}

namespace ext::reactphysics {
	// Unstepped time (seconds) carried from frame to frame, shared by every world.
	extern float accumulator;

	// Worlds. The slot of an entity is the one shared world with global storage, else the
	// entity's own `reactphysics3d::PhysicsWorld*` component; without an entity, the current scene's.
	// A new world takes over the bodies the scene's entities made before it existed; the world it
	// replaces is terminated.
	void initialize(zy::Entity& scene);
	void initialize();
	// Detaches every body of the slot's world from its entity, destroys the world, clears the slot.
	void terminate(zy::Entity& entity);
	void terminate();
	// One frame: pushes components into bodies, steps on the fixed timescale, reads poses back.
	// The float is not used: the step follows zy::time::delta.
	void tick(zy::Entity& scene, float delta = 0);
	void tick(float delta = 0);

	// Bodies. `create` binds the entity's component to it and to the current scene's world.
	pod::Physics* create(zy::Entity& entity);
	pod::Physics* create(zy::Entity& entity, const pod::Vector3f& halfExtents);
	pod::Physics* create(zy::Entity& entity, float radius, float height);
	// A static concave mesh body over a float copy of the mesh's triangles; null when the mesh
	// cannot make one. The flag does not change the result.
	pod::Physics* create(zy::Entity& entity, const zy::Mesh& mesh, bool dynamic = false);
	// Makes the body of a bound component that has a shape, in its world.
	void attach(pod::Physics& physics);
	void destroy(pod::Physics& physics);
	void detach(pod::Physics& physics);
	void destroy(zy::Entity& entity);

	// Motion; each does nothing without a body.
	// Stops the body (clears its forces and velocities); the vector is not used.
	void setImpulse(pod::Physics& physics, const pod::Vector3f& unused = {});
	// A force in the body's own frame, at its centre of mass, for the next step.
	void applyImpulse(pod::Physics& physics, const pod::Vector3f& force);
	// Moves the body by velocity x zy::time::delta.
	void applyMovement(pod::Physics& physics, const pod::Vector3f& velocity);
	void setVelocity(pod::Physics& physics, const pod::Vector3f& velocity);
	// As setVelocity, and the velocity on the axes marked true is given back before each step of
	// the next frame: contact friction and damping slow the body within a step but do not add up
	// over the steps, so a walk keeps its speed however many steps a frame takes.
	void holdVelocity(pod::Physics& physics, const pod::Vector3f& velocity, const pod::Vector<bool, 3>& axes);
	void applyVelocity(pod::Physics& physics, const pod::Vector3f& velocity);
	void applyRotation(pod::Physics& physics, const pod::Vector4f& quaternion);
	void applyRotation(pod::Physics& physics, const pod::Vector3f& axis, float angle);
	void activateCollision(pod::Physics& physics, bool on);
	// Whether the body feels gravity (the world's, its own in the per-object mode); switched off, the
	// universal mode leaves it alone as well.
	void enableGravity(pod::Physics& physics, bool on);
	float getMass(pod::Physics& physics);
	// The body keeps its static or dynamic type.
	void setMass(pod::Physics& physics, float mass);

	// The closest body hit along from .. from + direction in the current scene's world, or null;
	// `fraction` of the direction's length is where (-1 without a hit).
	zy::Entity* rayCast(const pod::Vector3f& from, const pod::Vector3f& direction, zy::Entity* skip, float& fraction);
	zy::Entity* rayCast(const pod::Vector3f& from, const pod::Vector3f& direction);
	// Skipping the component's own entity.
	zy::Entity* rayCast(pod::Physics& physics, const pod::Vector3f& from, const pod::Vector3f& direction);
	zy::Entity* rayCast(pod::Physics& physics, const pod::Vector3f& from, const pod::Vector3f& direction, float& fraction);
}

namespace zy::physics {
	// Creates the scene's world (or replaces the shared one with global storage).
	void initialize(zy::Entity& scene);
	void initialize();
	// Advances the engine's frame clock, then steps the scene's physics.
	void tick(zy::Entity& scene);
	void tick();
	// Releases the shared world with global storage, else the world stored on the entity;
	// the bodies in it are detached from their entities first.
	void terminate(zy::Entity& entity);
	void terminate();
}
