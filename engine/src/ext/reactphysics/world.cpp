#include "bullet.h"
#include "debug_lines.h"

#include <unordered_set>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>

namespace {
	using namespace ext::reactphysics::detail;

	// Which worlds are alive, and the shared one. Its lock is taken before a world's lock and
	// never while holding one, so a world cannot be freed while someone is about to lock it.
	struct WorldRegistry {
		std::mutex mutex;
		std::unordered_set<PhysicsWorld*> live;
		PhysicsWorld* shared = nullptr;

		// What is left at process exit goes with it, bodies and shapes included.
		~WorldRegistry() {
			for (PhysicsWorld* world : live) delete world;
		}
	};

	WorldRegistry& worldRegistry() {
		static WorldRegistry instance;
		return instance;
	}

	// The slot of an entity; the caller holds the worldRegistry's lock. The null entity has an
	// always-empty slot of its own rather than a component.
	PhysicsWorld*& slotOf(zy::Entity& entity) {
		if (ext::reactphysics::globalStorage) return worldRegistry().shared;
		if (&entity == &zy::Entity::null) {
			static thread_local PhysicsWorld* none = nullptr;
			none = nullptr;
			return none;
		}
		return entity.getComponent<PhysicsWorld*>();
	}

	// Takes a world out of use: its bodies leave their entities and the world is freed.
	// It is no longer registered, so only users that locked it already can still be inside.
	void retireWorld(PhysicsWorld* world) {
		{
			std::lock_guard lock(world->mutex);
			auto& objects = world->world->getCollisionObjectArray();
			for (int i = objects.size() - 1; i >= 0; --i) {
				auto* body = static_cast<RigidBody*>(objects[i]);
				forgetBody(*body);
				releaseBody(*world, body);
			}
		}
		delete world;
	}

	// Moves a body made before its scene's world existed into that world: it was made in the
	// world the scene replaces, or in none while the scene had no world yet.
	void adoptBody(pod::Physics& physics, PhysicsWorld* world) {
		if (physics.world == world) return;
		if (physics.body) {
			auto* body = physics.body;
			{
				WorldLock from(physics.world);
				// A world that is gone took the body and its shape with it.
				if (!from) {
					physics.body = nullptr;
					physics.shape = nullptr;
					return;
				}
				removeBody(*from, *body);
			}
			WorldLock to(world);
			if (!to) return;
			addBody(*to, *body);
			physics.world = world;
			return;
		}
		if (physics.shape && physics.object) {
			physics.world = world;
			ext::reactphysics::attach(physics);
		}
	}
}

reactphysics3d::PhysicsWorld::PhysicsWorld()
	: configuration(std::make_unique<btDefaultCollisionConfiguration>()),
	  dispatcher(std::make_unique<btCollisionDispatcher>(configuration.get())),
	  broadphase(std::make_unique<btDbvtBroadphase>()),
	  solver(std::make_unique<btSequentialImpulseConstraintSolver>()),
	  world(std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), configuration.get())) {
	mode = ext::reactphysics::gravity::mode;
	world->setGravity(libraryGravity(mode));
	if (!ext::reactphysics::debugDraw::enabled) return;
	debugLines = std::make_unique<DebugLines>();
	world->setDebugDrawer(debugLines.get());
}

reactphysics3d::PhysicsWorld::~PhysicsWorld() {
	auto& objects = world->getCollisionObjectArray();
	for (int i = objects.size() - 1; i >= 0; --i) releaseBody(*this, static_cast<RigidBody*>(objects[i]));
}

ext::reactphysics::detail::WorldLock::WorldLock(PhysicsWorld* world) {
	if (!world) return;
	auto& r = worldRegistry();
	std::lock_guard lock(r.mutex);
	if (!r.live.count(world)) return;
	m_lock = std::unique_lock(world->mutex);
	m_world = world;
}

ext::reactphysics::detail::WorldLock ext::reactphysics::detail::WorldLock::slot(zy::Entity& entity) {
	auto& r = worldRegistry();
	std::lock_guard lock(r.mutex);
	WorldLock result;
	PhysicsWorld* world = slotOf(entity);
	if (!world || !r.live.count(world)) return result;
	result.m_lock = std::unique_lock(world->mutex);
	result.m_world = world;
	return result;
}

ext::reactphysics::detail::PhysicsWorld* ext::reactphysics::detail::peekSlot(zy::Entity& entity) {
	std::lock_guard lock(worldRegistry().mutex);
	return slotOf(entity);
}

void ext::reactphysics::initialize(zy::Entity& scene) {
	auto* world = new PhysicsWorld();
	PhysicsWorld* replaced = nullptr;
	{
		auto& r = worldRegistry();
		std::lock_guard lock(r.mutex);
		r.live.insert(world);
		PhysicsWorld*& slot = slotOf(scene);
		replaced = slot;
		slot = world;
	}
	// Entities loaded with the scene were initialised before it and made their bodies in the
	// world this one replaces (or in none): they belong here.
	scene.process([world](zy::Entity* entity) {
		if (entity->hasComponent<pod::Physics>()) adoptBody(entity->getComponent<pod::Physics>(), world);
	});
	// Nothing steps a replaced world again; what is left in it belongs to scenes on their way out.
	if (!replaced) return;
	{
		auto& r = worldRegistry();
		std::lock_guard lock(r.mutex);
		if (!r.live.erase(replaced)) return;
	}
	retireWorld(replaced);
}

void ext::reactphysics::initialize() {
	initialize(zy::scene::getCurrentScene());
}

void ext::reactphysics::terminate(zy::Entity& entity) {
	PhysicsWorld* world = nullptr;
	{
		auto& r = worldRegistry();
		std::lock_guard lock(r.mutex);
		PhysicsWorld*& slot = slotOf(entity);
		world = slot;
		slot = nullptr;
		if (!world || !r.live.erase(world)) return;
	}
	retireWorld(world);
}

void ext::reactphysics::terminate() {
	terminate(zy::scene::getCurrentScene());
}
