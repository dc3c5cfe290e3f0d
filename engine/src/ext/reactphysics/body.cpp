#include "bullet.h"

#include <cmath>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>

namespace {
	using namespace ext::reactphysics::detail;

	bool isZeroVector(const pod::Vector3f& v) { return v.x == 0 && v.y == 0 && v.z == 0; }
}

pod::Physics* ext::reactphysics::detail::give(zy::Entity& entity, std::unique_ptr<CollisionShape> shape, bool makeStatic) {
	auto& previous = entity.getComponent<pod::Physics>();
	if (previous.body || previous.shape) ext::reactphysics::destroy(previous);
	pod::Physics* physics = ext::reactphysics::create(entity);
	physics->shape = shape.release();
	if (makeStatic) physics->mass = 0;
	ext::reactphysics::attach(*physics);
	return physics;
}

btTransform ext::reactphysics::detail::worldPose(const pod::Transform<float>& transform) {
	const auto m = zy::transform::model(transform);
	btVector3 axes[3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
	for (auto& axis : axes) {
		// A huge scale overflows the squared length: the axis is brought down by its largest
		// component first.
		if (!std::isfinite(axis.length2())) {
			const btVector3 size = axis.absolute();
			const btScalar largest = size[size.maxAxis()];
			if (largest > 0 && std::isfinite(largest)) axis /= largest;
		}
		if (axis.length2() > 0) axis.normalize();
	}
	const btMatrix3x3 basis(axes[0].x(), axes[1].x(), axes[2].x(), axes[0].y(), axes[1].y(), axes[2].y(), axes[0].z(), axes[1].z(), axes[2].z());
	btQuaternion rotation;
	basis.getRotation(rotation);
	// A transform that is not finite (its scale past the float range) places the body unturned
	// and at the origin rather than at NaN, where it would poison every body it meets.
	if (!(std::isfinite(rotation.x()) && std::isfinite(rotation.y()) && std::isfinite(rotation.z()) && std::isfinite(rotation.w())))
		rotation = btQuaternion::getIdentity();
	btVector3 origin(m[12], m[13], m[14]);
	if (!(std::isfinite(origin.x()) && std::isfinite(origin.y()) && std::isfinite(origin.z()))) origin.setZero();
	return btTransform(rotation, origin);
}

float ext::reactphysics::detail::simulatedMass(const RigidBody& body) {
	if (!body.dynamic) return 0;
	return std::isfinite(body.mass) && body.mass > 0 ? body.mass : 1.0f;
}

void ext::reactphysics::detail::applyMass(RigidBody& body, const btVector3& inertia) {
	// A positive mass clears the library's static flag and zero sets it, so the type we
	// recorded comes through.
	body.setMassProps(simulatedMass(body), inertia);
	body.updateInertiaTensor();
}

void ext::reactphysics::detail::applyGravity(RigidBody& body, const btDiscreteDynamicsWorld& world) {
	if (body.gravity) {
		body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
		body.setGravity(world.getGravity());
	} else {
		body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
		body.setGravity(btVector3(0, 0, 0));
	}
}

btVector3 ext::reactphysics::detail::libraryGravity(ext::reactphysics::gravity::Mode mode) {
	return btVector3(0, mode == ext::reactphysics::gravity::DEFAULT ? -9.81f : 0, 0);
}

void ext::reactphysics::detail::addBody(PhysicsWorld& world, RigidBody& body) {
	const int bits = body.collides ? collisionBits : 0;
	world.world->addRigidBody(&body, bits, bits);
	applyGravity(body, *world.world);
	body.rest = 0;
	if (body.entity && body.component && body.listed < 0) {
		body.listed = static_cast<std::int32_t>(world.synced.size());
		world.synced.push_back({&body, body.entity, body.component, body.transform, false});
	}
	// A static body stays asleep, as the library leaves it: an awake one would keep every
	// sleeping body resting on it in the collision checks of every step.
	if (!body.isStaticObject()) body.activate(true);
}

void ext::reactphysics::detail::removeBody(PhysicsWorld& world, RigidBody& body) {
	world.world->removeRigidBody(&body);
	if (body.listed < 0) return;
	// The last entry takes the place of the one that goes.
	auto& list = world.synced;
	const auto at = static_cast<std::size_t>(body.listed);
	list[at] = list.back();
	list[at].body->listed = body.listed;
	list.pop_back();
	body.listed = -1;
}

void ext::reactphysics::detail::releaseBody(PhysicsWorld& world, RigidBody* body) {
	removeBody(world, *body);
	delete body;
}

void ext::reactphysics::detail::forgetBody(const RigidBody& body) {
	if (!body.entity || !body.entity->isValid()) return;
	auto& physics = body.entity->getComponent<pod::Physics>();
	if (physics.body != &body) return;
	// The shape and the world go too: nothing may reach them through the component any more.
	physics.body = nullptr;
	physics.shape = nullptr;
	physics.world = nullptr;
}

pod::Physics* ext::reactphysics::create(zy::Entity& entity) {
	auto& physics = entity.getComponent<pod::Physics>();
	physics.world = detail::peekSlot(zy::scene::getCurrentScene());
	physics.uid = entity.getUid();
	physics.object = &entity;
	physics.transform.reference = &entity.getComponent<pod::Transform<float>>();
	physics.shared = shared;
	return &physics;
}

pod::Physics* ext::reactphysics::create(zy::Entity& entity, const pod::Vector3f& halfExtents) {
	const btVector3 extents(std::fabs(halfExtents.x), std::fabs(halfExtents.y), std::fabs(halfExtents.z));
	auto collider = std::make_unique<CollisionShape>();
	collider->shape = std::make_unique<btBoxShape>(extents);
	return detail::give(entity, std::move(collider));
}

pod::Physics* ext::reactphysics::create(zy::Entity& entity, float radius, float height) {
	auto collider = std::make_unique<CollisionShape>();
	collider->shape = std::make_unique<btCapsuleShape>(radius, height);
	return detail::give(entity, std::move(collider));
}

void ext::reactphysics::attach(pod::Physics& physics) {
	if (!physics.shape || physics.body) return;
	WorldLock world(physics.world);
	if (!world) return;

	// The offset moves from the component into the collider's placement.
	const btTransform offset(toBullet(physics.transform.orientation), toBullet(physics.transform.position));
	physics.transform.position = {0, 0, 0};
	physics.transform.orientation = {0, 0, 0, 1};
	const btTransform pose = worldPose(physics.transform);

	std::unique_ptr<CollisionShape> collider(physics.shape);
	std::unique_ptr<btCompoundShape> placement;
	btCollisionShape* shape = collider->shape.get();
	if (!(offset.getOrigin().isZero() && offset.getRotation() == btQuaternion::getIdentity())) {
		placement = std::make_unique<btCompoundShape>(false, 1);
		placement->addChildShape(offset, shape);
		shape = placement.get();
	}

	auto* body = new RigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shape));
	body->collider = std::move(collider);
	body->placement = std::move(placement);
	body->setWorldTransform(pose);
	body->setInterpolationWorldTransform(pose);
	body->setUserPointer(physics.object);
	body->entity = physics.object;
	if (physics.object) {
		body->component = &physics.object->getComponent<pod::Physics>();
		body->transform = &physics.object->getComponent<pod::Transform<float>>();
	}
	body->mass = physics.mass;
	// A NaN is not 0 either.
	body->dynamic = !(physics.mass == 0);
	body->gravity = !isZeroVector(physics.gravity);
	applyMass(*body, toBullet(physics.inertia));
	body->setRestitution(0);
	addBody(*world, *body);
	physics.body = body;

	// Until the first step the body is where it was made, not at the origin.
	physics.current.transform = {};
	physics.current.transform.position = fromBullet(pose.getOrigin());
	physics.current.transform.orientation = fromBullet(pose.getRotation());
	physics.previous = physics.current;
}

void ext::reactphysics::destroy(pod::Physics& physics) {
	if (!physics.body) {
		// A shape that never became a body is still the component's.
		delete physics.shape;
		physics.shape = nullptr;
		return;
	}
	if (!physics.world) return;
	WorldLock world(physics.world);
	// A world that is gone took its bodies with it.
	if (world) releaseBody(*world, physics.body);
	physics.body = nullptr;
	physics.shape = nullptr;
}

void ext::reactphysics::detach(pod::Physics& physics) {
	destroy(physics);
}

void ext::reactphysics::destroy(zy::Entity& entity) {
	destroy(entity.getComponent<pod::Physics>());
}
