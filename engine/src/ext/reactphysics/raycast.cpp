#include "bullet.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>

namespace {
	using namespace ext::reactphysics::detail;

	// Keeps the closest hit that is not the skipped entity's. A hit replaces the held one only
	// when strictly closer, so of two at the same distance the first reported stays. The
	// fraction handed back clips the rest of the ray.
	class RaycastCallback : public btCollisionWorld::RayResultCallback {
	public:
		explicit RaycastCallback(const zy::Entity* skip) : m_skip(skip) {
			// Every category; bodies whose collision is off have none and are passed through.
			m_collisionFilterGroup = 0xFFFF;
			m_collisionFilterMask = 0xFFFF;
			// Meshes are solid from their front only: a ray from below the ground goes through.
			// The GJK cast keeps long rays exact to well within a millimetre.
			m_flags = btTriangleRaycastCallback::kF_FilterBackfaces | btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
		}

		btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool) override {
			const auto* body = static_cast<const RigidBody*>(result.m_collisionObject);
			if (m_hit && m_closestHitFraction <= result.m_hitFraction) return m_closestHitFraction;
			if (body->entity == m_skip) return m_closestHitFraction;
			m_hit = true;
			m_entity = body->entity;
			m_collisionObject = result.m_collisionObject;
			m_closestHitFraction = result.m_hitFraction;
			return m_closestHitFraction;
		}

		bool m_hit = false;
		zy::Entity* m_entity = nullptr;

	private:
		const zy::Entity* m_skip;
	};
}

zy::Entity* ext::reactphysics::rayCast(const pod::Vector3f& from, const pod::Vector3f& direction, zy::Entity* skip, float& fraction) {
	fraction = -1;
	WorldLock world = WorldLock::slot(zy::scene::getCurrentScene());
	if (!world) return nullptr;
	RaycastCallback callback(skip);
	const btVector3 start = toBullet(from);
	world->world->rayTest(start, start + toBullet(direction), callback);
	if (!callback.m_hit) return nullptr;
	fraction = callback.m_closestHitFraction;
	return callback.m_entity;
}

zy::Entity* ext::reactphysics::rayCast(const pod::Vector3f& from, const pod::Vector3f& direction) {
	float fraction;
	return rayCast(from, direction, nullptr, fraction);
}

zy::Entity* ext::reactphysics::rayCast(pod::Physics& physics, const pod::Vector3f& from, const pod::Vector3f& direction) {
	float fraction;
	return rayCast(from, direction, physics.object, fraction);
}

zy::Entity* ext::reactphysics::rayCast(pod::Physics& physics, const pod::Vector3f& from, const pod::Vector3f& direction, float& fraction) {
	return rayCast(from, direction, physics.object, fraction);
}
