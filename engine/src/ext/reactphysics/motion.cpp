/*
 * Changes a body's motion, collision, gravity and mass on behalf of its physics component. Each
 * call takes the world's lock through LockedBody, and one without a body leaves the simulation
 * alone. Where the component is shared, velocities are written to it as well as to the body,
 * because the next tick pushes the component's values onto the body and would undo a change made
 * to the body alone.
 */
#include "bullet.h"

#include <cmath>

#include <zy/engine/object/entity.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	using namespace ext::reactphysics::detail;

	// The component's body with its world locked, or nothing. Whatever is done to the body, the
	// next read-back reads it in full.
	struct LockedBody {
		explicit LockedBody(pod::Physics& physics) : world(physics.body ? physics.world : nullptr), body(world ? physics.body : nullptr) {
			if (body) body->rest = 0;
		}
		explicit operator bool() const { return body != nullptr; }

		// Declared before the body because members initialize in this order: the body is taken
		// only once the world is locked.
		WorldLock world;
		RigidBody* body;
	};

	// The component of the entity the physics record belongs to, when it is shared.
	pod::Physics* sharedComponentOf(pod::Physics& physics) {
		if (!physics.shared || !physics.object) return nullptr;
		return &physics.object->getComponent<pod::Physics>();
	}
}

void ext::reactphysics::setImpulse(pod::Physics& physics, const pod::Vector3f&) {
	LockedBody locked(physics);
	if (!locked) return;
	locked.body->clearForces();
	locked.body->setLinearVelocity(btVector3(0, 0, 0));
	locked.body->setAngularVelocity(btVector3(0, 0, 0));
}

void ext::reactphysics::applyImpulse(pod::Physics& physics, const pod::Vector3f& force) {
	LockedBody locked(physics);
	if (!locked) return;
	// The force is given in the body's own frame and turned into world space: on a body turned 90
	// degrees about y, a force along its z pushes along the world's x.
	locked.body->applyCentralForce(quatRotate(locked.body->getOrientation(), toBullet(force)));
	locked.body->activate();
}

void ext::reactphysics::applyMovement(pod::Physics& physics, const pod::Vector3f& velocity) {
	LockedBody locked(physics);
	if (!locked) return;
	btTransform pose = locked.body->getWorldTransform();
	// Moves the pose by one frame's worth and leaves the body's velocity alone: 3 units a second
	// over a 0.02 s frame shift it by 0.06.
	pose.setOrigin(pose.getOrigin() + toBullet(velocity) * zy::time::delta.load());
	locked.body->setWorldTransform(pose);
	locked.body->activate();
}

namespace {
	// The velocity, on the component that shares it and on the locked body, which it wakes.
	void giveVelocity(pod::Physics& physics, RigidBody& body, const pod::Vector3f& velocity) {
		if (auto* own = sharedComponentOf(physics)) own->linear.velocity = velocity;
		body.setLinearVelocity(toBullet(velocity));
		body.activate();
	}
}

void ext::reactphysics::setVelocity(pod::Physics& physics, const pod::Vector3f& velocity) {
	LockedBody locked(physics);
	if (!locked) return;
	giveVelocity(physics, *locked.body, velocity);
}

void ext::reactphysics::holdVelocity(pod::Physics& physics, const pod::Vector3f& velocity, const pod::Vector<bool, 3>& axes) {
	LockedBody locked(physics);
	if (!locked) return;
	RigidBody& body = *locked.body;
	giveVelocity(physics, body, velocity);
	// The next tick takes the hold and clears the flag, so a lasting hold needs this call every
	// frame.
	body.heldVelocity = toBullet(velocity);
	// A mask of ones and zeros: holding x and z at (2, 0, 3) turns a velocity of (1, -4, 1) into
	// (2, -4, 3) before a step, so the fall goes on.
	body.heldAxes = btVector3(axes.x ? 1 : 0, axes.y ? 1 : 0, axes.z ? 1 : 0);
	body.held = true;
}

void ext::reactphysics::applyVelocity(pod::Physics& physics, const pod::Vector3f& velocity) {
	LockedBody locked(physics);
	if (!locked) return;
	if (auto* own = sharedComponentOf(physics)) own->linear.velocity = zy::vector::add(own->linear.velocity, velocity);
	locked.body->setLinearVelocity(locked.body->getLinearVelocity() + toBullet(velocity));
	locked.body->activate();
}

void ext::reactphysics::applyRotation(pod::Physics& physics, const pod::Vector4f& quaternion) {
	LockedBody locked(physics);
	if (!locked) return;
	// The entity's transform turns along with the body, so the new orientation is there before the
	// next tick reads the body back.
	if (physics.shared && physics.object) {
		auto& transform = physics.object->getComponent<pod::Transform<float>>();
		transform.orientation = zy::vector::normalize(zy::quaternion::multiply(transform.orientation, quaternion));
		zy::transform::reorient(transform);
	}
	btTransform pose = locked.body->getWorldTransform();
	// Multiplied on the right, so the turn is about the body's own axes.
	pose.setRotation(pose.getRotation() * toBullet(quaternion));
	locked.body->setWorldTransform(pose);
	locked.body->activate();
}

void ext::reactphysics::applyRotation(pod::Physics& physics, const pod::Vector3f& axis, float angle) {
	// A quaternion holds half the angle: 90 degrees about y gives y and w of about 0.707. The axis
	// must have unit length, since normalizing afterwards does not keep the angle: an axis of
	// length 2 would make it about 127 degrees.
	const float s = std::sin(angle / 2);
	applyRotation(physics, zy::vector::normalize(pod::Vector4f{axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)}));
}

void ext::reactphysics::activateCollision(pod::Physics& physics, bool on) {
	LockedBody locked(physics);
	if (!locked || locked.body->collides == on) return;
	// Adding again is how the broadphase learns new bits and drops the pairs it had.
	locked.body->collides = on;
	removeBody(*locked.world, *locked.body);
	addBody(*locked.world, *locked.body);
}

void ext::reactphysics::enableGravity(pod::Physics& physics, bool on) {
	LockedBody locked(physics);
	if (!locked) return;
	// Two flags, because the tick reads `gravity` in the default and per-object modes and
	// `weightless` in the universal one.
	locked.body->gravity = on;
	locked.body->weightless = !on;
	applyGravity(*locked.body, *locked.world->world);
	locked.body->activate();
}

float ext::reactphysics::getMass(pod::Physics& physics) {
	LockedBody locked(physics);
	// The body's mass refreshes the component's; without a body the component's last value is
	// returned.
	if (locked) physics.mass = locked.body->mass;
	return physics.mass;
}

void ext::reactphysics::setMass(pod::Physics& physics, float mass) {
	// Stored before the lock, so a mass set without a body is still kept on the component.
	physics.mass = mass;
	LockedBody locked(physics);
	if (!locked) return;
	locked.body->mass = mass;
	applyMass(*locked.body, locked.body->getLocalInertia());
	// The library's gravity force follows the mass only for bodies that feel it.
	applyGravity(*locked.body, *locked.world->world);
	locked.body->activate();
}
