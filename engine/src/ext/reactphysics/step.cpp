#include "bullet.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <zy/engine/object/entity.h>
#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/engine/scene/scene.h>
#include <zy/platform/time.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/said.h>
#include <zy/utils/time/frame_clock.h>

float ext::reactphysics::accumulator = 0;

namespace {
	using namespace ext::reactphysics::detail;
	namespace rp = ext::reactphysics;

	// The Earth, as the fixed source of the universal mode: about 9.82 m/s^2 near the origin.
	constexpr double planetMass = 5.972189887e24;
	const btVector3 planetCentre(0, -6371000, 0);
	// Closer sources do not pull each other: the force would grow without bound.
	constexpr double nearestPair = 1e-4;

	// A spin as the component holds it: a unit axis and a speed.
	pod::Vector4f spinOf(const btVector3& w) {
		const btScalar speed = w.length();
		return speed > 0 ? pod::Vector4f{w.x() / speed, w.y() / speed, w.z() / speed, speed} : pod::Vector4f{0, 0, 0, 0};
	}

	void pushComponent(pod::Physics& c, RigidBody& body) {
		if (!rp::interpolate) {
			const btTransform pose = worldPose(c.transform);
			if (!(pose == body.getWorldTransform())) {
				body.setWorldTransform(pose);
				body.activate();
				body.rest = 0;
			}
		}
		// The spin is compared in the component's form, as the read-back wrote it: back in the
		// body's form it differs by rounding, and pushing it would wake a turning body every
		// frame, so that it never sleeps.
		const btVector3 linear = toBullet(c.linear.velocity);
		if (linear == body.getLinearVelocity() && c.rotational.velocity == spinOf(body.getAngularVelocity())) return;
		const auto& r = c.rotational.velocity;
		const btVector3 angular(r.x * r.w, r.y * r.w, r.z * r.w);
		// A sleeping body is woken only by a velocity it does not have already.
		body.setLinearVelocity(linear);
		body.setAngularVelocity(angular);
		if (!linear.isZero() || !angular.isZero()) body.activate();
		body.rest = 0;
	}

	// Each pair once; the fixed source has no body. The forces are those of one step.
	void attractPairs(std::vector<GravitySource>& list, std::vector<GravityPull>& pulls) {
		const double g = rp::gravity::constant;
		for (std::size_t i = 0; i < list.size(); ++i) {
			for (std::size_t j = i + 1; j < list.size(); ++j) {
				const double dx = double(list[j].position.x()) - list[i].position.x();
				const double dy = double(list[j].position.y()) - list[i].position.y();
				const double dz = double(list[j].position.z()) - list[i].position.z();
				const double distance2 = dx * dx + dy * dy + dz * dz;
				if (distance2 < nearestPair * nearestPair) continue;
				const double distance = std::sqrt(distance2);
				const double force = g * list[i].mass * list[j].mass / distance2 / distance;
				// World space: a turned body is pulled towards the source, not along its own axes.
				const btVector3 pull(btScalar(dx * force), btScalar(dy * force), btScalar(dz * force));
				list[i].pull += pull;
				list[j].pull -= pull;
			}
		}
		for (const auto& source : list)
			if (source.body) pulls.push_back({source.body, source.pull});
	}

	// The library's gravity follows the mode; each body's setting is handed over again, and
	// every body wakes, as one asleep under the old gravity may have nothing holding it now.
	void followMode(PhysicsWorld& world) {
		if (world.mode == rp::gravity::mode) return;
		world.mode = rp::gravity::mode;
		world.world->setGravity(libraryGravity(world.mode));
		auto& objects = world.world->getCollisionObjectArray();
		for (int i = 0; i < objects.size(); ++i) {
			auto* body = static_cast<RigidBody*>(objects[i]);
			applyGravity(*body, *world.world);
			if (!body->isStaticObject()) {
				body->activate(true);
				body->rest = 0;
			}
		}
	}

	// Marks, once per sync and only when asked, the bodies that touch another.
	class Contacts {
	public:
		explicit Contacts(PhysicsWorld& world) : m_world(world) {}

		bool touching(const RigidBody& body) {
			if (!m_marked) mark();
			return body.touchedAt == m_world.syncs;
		}

	private:
		void mark() {
			m_marked = true;
			btDispatcher& dispatcher = *m_world.world->getDispatcher();
			for (int i = 0, count = dispatcher.getNumManifolds(); i < count; ++i) {
				const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(i);
				if (manifold->getNumContacts() == 0) continue;
				static_cast<RigidBody*>(const_cast<btCollisionObject*>(manifold->getBody0()))->touchedAt = m_world.syncs;
				static_cast<RigidBody*>(const_cast<btCollisionObject*>(manifold->getBody1()))->touchedAt = m_world.syncs;
			}
		}

		PhysicsWorld& m_world;
		bool m_marked = false;
	};

	void wake(RigidBody& body) {
		body.activate();
		body.rest = 0;
	}

	// How far ahead the walks over the sync list ask for the memory of the entries to come: the
	// components and transforms lie apart in their entities, and waiting for each in turn costs
	// more than the work done with it.
	constexpr std::size_t prefetchAhead = 8;
	void prefetchLine(const void* at) { __builtin_prefetch(at, 0, 3); }

	// One walk over the sync list: the bodies whose entity still exists are marked for the
	// read-back, get their component's velocities, and have their gravity and held velocity
	// worked out for the frame's steps (a hold lasts one frame). A body asleep while gravity
	// pulls it and nothing holds it up is woken: the library wakes bodies for contacts only, not
	// for a support that went or for forces.
	void syncTo(PhysicsWorld& world) {
		followMode(world);
		++world.syncs;
		Contacts contacts(world);
		const auto mode = world.mode;
		auto& gravitating = world.gravitySources;
		gravitating.clear();
		world.pulls.clear();
		world.holds.clear();
		if (mode == rp::gravity::UNIVERSAL) gravitating.push_back({nullptr, planetMass, planetCentre});
		auto& list = world.synced;
		const std::size_t count = list.size();
		for (std::size_t i = 0; i < count; ++i) {
			if (i + prefetchAhead < count) {
				const SyncedBody& next = list[i + prefetchAhead];
				prefetchLine(next.entity);
				prefetchLine(&next.physics->shared);
				prefetchLine(&next.physics->linear);
			}
			SyncedBody& entry = list[i];
			entry.live = entry.entity->isValid();
			if (!entry.live) continue;
			RigidBody* body = entry.body;
			pod::Physics& c = *entry.physics;
			if (c.shared) pushComponent(c, *body);
			if (body->held) {
				world.holds.push_back({body, body->heldVelocity, body->heldAxes});
				body->held = false;
			}
			const btScalar mass = body->getInvMass() != 0 ? 1 / body->getInvMass() : 0;
			bool asleep = body->getActivationState() == ISLAND_SLEEPING;
			bool pulled = false;
			if (mode == rp::gravity::DEFAULT) {
				pulled = body->gravity;
			} else if (mode == rp::gravity::PER_OBJECT && body->gravity) {
				const btVector3 own = toBullet(c.gravity);
				if (asleep && !(own == body->ownGravity)) {
					wake(*body);
					asleep = false;
				}
				body->ownGravity = own;
				// In the body's own frame: a turned body falls along its turned axis.
				world.pulls.push_back({body, quatRotate(body->getOrientation(), own * mass)});
				pulled = !own.isZero();
			} else if (mode == rp::gravity::UNIVERSAL && mass > 0 && !body->weightless) {
				gravitating.push_back({body, mass, body->getCenterOfMassPosition()});
				pulled = rp::gravity::constant != 0;
			}
			if (asleep && pulled && mass > 0 && !contacts.touching(*body)) wake(*body);
		}
		if (mode == rp::gravity::UNIVERSAL) attractPairs(gravitating, world.pulls);
	}

	// Interpolation between equal poses is that pose, exactly.
	void showPose(pod::Physics& c, pod::Transform<float>& t, float alpha, bool still) {
		const auto& from = c.previous.transform;
		const auto& to = c.current.transform;
		if (still || !rp::interpolate || (from.position == to.position && from.orientation == to.orientation)) {
			t.position = to.position;
			t.orientation = to.orientation;
		} else {
			t.position = zy::vector::mix(from.position, to.position, alpha);
			t.orientation = zy::quaternion::slerp(from.orientation, to.orientation, alpha);
		}
		if (c.transform.reference) t.position = zy::vector::subtract(t.position, c.transform.position);
	}

	void readBody(pod::Physics& c, RigidBody& body) {
		const btTransform& pose = body.getWorldTransform();
		auto& current = c.current;
		current.transform = {};
		current.transform.position = fromBullet(pose.getOrigin());
		current.transform.orientation = fromBullet(pose.getRotation());
		current.linear.velocity = fromBullet(body.getLinearVelocity());
		current.rotational.velocity = spinOf(body.getAngularVelocity());
		// A body read asleep keeps this snapshot until something moves or wakes it.
		if (body.getActivationState() == ISLAND_SLEEPING) {
			body.setDeactivationTime(restingMark);
			body.rest = 1;
		} else {
			body.rest = 0;
		}
	}

	// `previous` is taken here rather than before the steps: nothing reads it in between, and
	// the snapshot is then copied and rewritten while it is at hand, once per frame.
	void syncFrom(std::vector<SyncedBody>& list, float alpha) {
		const std::size_t count = list.size();
		for (std::size_t i = 0; i < count; ++i) {
			if (i + prefetchAhead < count) {
				const SyncedBody& next = list[i + prefetchAhead];
				prefetchLine(&next.physics->object);
				prefetchLine(&next.physics->current.transform.position);
				prefetchLine(&next.physics->current.linear);
				prefetchLine(&next.transform->position);
			}
			const SyncedBody& entry = list[i];
			if (!entry.live) continue;
			pod::Physics& c = *entry.physics;
			RigidBody& body = *entry.body;
			if (!c.object) c.object = body.entity;
			// A body still resting where the last read-back found it: reading it again would
			// give the same snapshot, and after one such frame previous holds it as well.
			const bool resting = stillResting(body);
			if (!resting || body.rest == 1) c.previous = c.current;
			if (resting) body.rest = 2;
			else readBody(c, body);
			c.linear.velocity = c.current.linear.velocity;
			c.rotational.velocity = c.current.rotational.velocity;
			showPose(c, *entry.transform, alpha, resting);
		}
	}

	bool finite(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

	// A body whose state is no longer finite (forces past the float range, a collision with
	// one such) would hand NaN to every body it touches in the next step: it leaves the world.
	void dropNonFinite(PhysicsWorld& world) {
		std::vector<RigidBody*> broken;
		const auto& objects = world.world->getCollisionObjectArray();
		for (int i = 0; i < objects.size(); ++i) {
			auto* body = static_cast<RigidBody*>(objects[i]);
			const btTransform& pose = body->getWorldTransform();
			const btQuaternion rotation = pose.getRotation();
			if (finite(pose.getOrigin()) && finite(body->getLinearVelocity()) && finite(body->getAngularVelocity()) && std::isfinite(rotation.w())
				&& finite(btVector3(rotation.x(), rotation.y(), rotation.z())))
				continue;
			broken.push_back(body);
		}
		for (RigidBody* body : broken) {
			ZY_LOG_ERROR("Physics: the body of entity {} reached a position or velocity that is not finite; it is taken out of the world",
				body->entity && body->entity->isValid() ? std::to_string(body->entity->getUid()) : std::string("(gone)"));
			std::erase_if(world.pulls, [&](const GravityPull& pull) { return pull.body == body; });
			std::erase_if(world.holds, [&](const VelocityHold& hold) { return hold.body == body; });
			forgetBody(*body);
			releaseBody(world, body);
		}
	}

	// Once, then at most once every `fellBehindEvery` of the engine clock with the steps dropped
	// since: a machine at a few frames a second drops steps nearly every frame.
	constexpr std::int64_t fellBehindEvery = 10'000'000;  // microseconds

	void sayFellBehind(PhysicsWorld& world, double dropped, std::uint32_t steps) {
		auto& said = world.fellBehind;
		said.dropped += dropped;
		const auto due = zy::io::recurring(said.line, spec::time.getTime(), fellBehindEvery);
		if (!due.events) return;
		if (due.first) ZY_LOG_DEBUG("Physics fell behind: dropped {} steps after {}", said.dropped, steps);
		else ZY_LOG_DEBUG("Physics fell behind: dropped {} steps in the last {} s", said.dropped, due.elapsed / 1'000'000);
		said.dropped = 0;
	}

	// A held velocity comes back before every step: contact friction and damping take from it
	// within a step, and would take again at each step after, so a walk of many steps a frame
	// would go slower than one of a step.
	void applyHolds(const std::vector<VelocityHold>& holds) {
		const btVector3 one(1, 1, 1);
		for (const VelocityHold& hold : holds) {
			RigidBody& body = *hold.body;
			body.setLinearVelocity(body.getLinearVelocity() * (one - hold.axes) + hold.velocity * hold.axes);
		}
	}

	// Whole steps for the time gathered; past the cap, or once the frame's stepping has taken
	// rp::stepBudget, the rest is dropped, for gravity and every other motion alike. Each step
	// gets the gravity of its own time: the library clears forces after every step. The steps
	// are counted before they run, so the loop ends however small the step is against the time
	// gathered.
	void stepWorld(PhysicsWorld& world) {
		if (!(rp::timescale > 0)) return;
		// A clock that went backwards adds nothing rather than owing time for frames to come.
		rp::accumulator += std::max(zy::time::delta.load(), 0.0f);
		const double due = std::floor(double(rp::accumulator) / rp::timescale);
		if (!(due >= 1)) return;
		const double most = rp::maxSteps ? std::min<double>(due, rp::maxSteps) : due;
		const auto steps = static_cast<std::uint64_t>(most);
		const std::int64_t began = spec::time.getTime();
		std::uint64_t ran = 0;
		while (ran < steps) {
			for (const GravityPull& pull : world.pulls) pull.body->applyCentralForce(pull.force);
			applyHolds(world.holds);
			// One step per call: forces handed over stay until a step has used them.
			world.world->stepSimulation(rp::timescale, 0);
			dropNonFinite(world);
			++ran;
			if (spec::time.getTime() - began >= rp::stepBudget) break;
		}
		// The phase within a step is kept; what the dropped steps would have covered is not.
		rp::accumulator = static_cast<float>(std::max(0.0, double(rp::accumulator) - due * rp::timescale));
		if (due > double(ran)) sayFellBehind(world, due - double(ran), static_cast<std::uint32_t>(ran));
	}
}

void ext::reactphysics::tick(zy::Entity& scene, float) {
	WorldLock world = WorldLock::slot(scene);
	if (!world) return;
	syncTo(*world);
	stepWorld(*world);
	static debugDraw::Pacing linePacing;
	if (linePacing.due(debugDraw::enabled, debugDraw::rate)) refreshLines(scene, *world);
	const float alpha = timescale > 0 ? accumulator / timescale : 1.0f;
	syncFrom(world->synced, alpha);
}

void ext::reactphysics::tick(float delta) {
	tick(zy::scene::getCurrentScene(), delta);
}
