#pragma once

// The physics sources' own view of the simulation library. Nothing outside
// engine/src/ext/reactphysics includes this: the rest of the engine sees opaque handles.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/said.h>

namespace ext::reactphysics::detail {
	class DebugLines;
}

namespace reactphysics3d {
	// A collision shape and, for meshes, the triangle data it reads in place.
	class CollisionShape {
	public:
		std::unique_ptr<btCollisionShape> shape;
		std::vector<float> vertices;
		std::vector<int> indices;
		std::unique_ptr<btTriangleIndexVertexArray> triangles;
	};

	class RigidBody : public btRigidBody {
	public:
		explicit RigidBody(const btRigidBodyConstructionInfo& info) : btRigidBody(info) {}

		// Storage from blocks of bodies side by side (see body_storage.cpp).
		static void* operator new(std::size_t size);
		static void operator delete(void* pointer);

		std::unique_ptr<CollisionShape> collider;
		// Holds the collider at its offset from the body's origin, when it has one.
		std::unique_ptr<btCompoundShape> placement;
		zy::Entity* entity = nullptr;
		// The entity's component and transform, found once when the body is made: component
		// boxes stay where they are for the entity's whole life.
		pod::Physics* component = nullptr;
		pod::Transform<float>* transform = nullptr;
		// Our own record of the mass and type: the library derives its static flag from the mass.
		float mass = 0;
		bool dynamic = false;
		bool gravity = false;
		// Gravity switched off by enableGravity: no mode pulls the body, the universal one (which
		// pulls every body with mass, whatever its own gravity) included.
		bool weightless = false;
		bool collides = true;
		// The component's own gravity as the last sync found it: a change wakes the body.
		btVector3 ownGravity{0, 0, 0};
		// A velocity to hold on some axes (1 held, 0 free) through the steps of the next frame,
		// handed over by holdVelocity; the next sync takes it.
		btVector3 heldVelocity{0, 0, 0};
		btVector3 heldAxes{0, 0, 0};
		bool held = false;
		// The last sync (by its count) that found the body touching another.
		std::uint32_t touchedAt = 0;
		// Read-backs in a row that found the body asleep and untouched (at most 2): at 1 the
		// component's current snapshot holds its resting pose, at 2 the previous one does too,
		// so the frame's sync has nothing to recompute. Anything that moves or wakes it sets 0.
		std::uint8_t rest = 0;
		// Its place in its world's list of synced bodies; -1 when not listed.
		std::int32_t listed = -1;
	};

	// A body that syncs with an entity, with what it syncs with: the world keeps these side by
	// side, so a frame's sync walks one array instead of following each body to its entity.
	struct SyncedBody {
		RigidBody* body;
		zy::Entity* entity;
		pod::Physics* physics;
		pod::Transform<float>* transform;
		// Whether this frame's sync found its entity alive, so the read-back visits it too.
		bool live;
	};

	// A body (or, without one, the fixed planet) that pulls the others in the universal mode,
	// with the force the others pull it with.
	struct GravitySource {
		RigidBody* body;
		double mass;
		btVector3 position;
		btVector3 pull{0, 0, 0};
	};

	// The gravity force a body gets before each step of a frame.
	struct GravityPull {
		RigidBody* body;
		btVector3 force;
	};

	// The velocity a body is given back on its held axes before each step of a frame.
	struct VelocityHold {
		RigidBody* body;
		btVector3 velocity;
		btVector3 axes;
	};

	// One lock per world: worker ticks and main-thread body creation share it.
	class PhysicsWorld {
	public:
		PhysicsWorld();
		~PhysicsWorld();

		// Every body with an entity, in no particular order; under the world's lock.
		std::vector<SyncedBody> synced;
		// The universal mode's list of a frame, kept so its memory is reused.
		std::vector<GravitySource> gravitySources;
		// The gravity forces of the frame, handed over again before each of its steps.
		std::vector<GravityPull> pulls;
		// The velocities held through the frame's steps, set again before each of them.
		std::vector<VelocityHold> holds;
		// The gravity mode the library's own gravity was set for.
		ext::reactphysics::gravity::Mode mode;
		// Counts syncs; marks which bodies a sync found touching others.
		std::uint32_t syncs = 0;
		// Steps dropped under the cap are said once, then at most once every 10 s with the count
		// dropped since: a slow machine drops steps every frame.
		struct {
			pod::RecurringLine line;
			double dropped = 0;  // since the last line
		} fellBehind;

		std::mutex mutex;
		// The library's debug output, for a world made while the debug lines are on; it outlives
		// the library's world, which points at it.
		std::unique_ptr<ext::reactphysics::detail::DebugLines> debugLines;
		std::unique_ptr<btDefaultCollisionConfiguration> configuration;
		std::unique_ptr<btCollisionDispatcher> dispatcher;
		std::unique_ptr<btDbvtBroadphase> broadphase;
		std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
		std::unique_ptr<btDiscreteDynamicsWorld> world;
	};
}

namespace ext::reactphysics::detail {
	using reactphysics3d::CollisionShape;
	using reactphysics3d::GravityPull;
	using reactphysics3d::GravitySource;
	using reactphysics3d::PhysicsWorld;
	using reactphysics3d::RigidBody;
	using reactphysics3d::SyncedBody;
	using reactphysics3d::VelocityHold;

	inline constexpr int collisionBits = 0xFF;

	// Written into a sleeping body's deactivation clock when it is read back: the library stops
	// that clock while the body sleeps and restarts it from 0 on every wake, and it moves it after
	// every step the body takes part in, so the mark survives exactly while the body stays put.
	inline constexpr btScalar restingMark = -1;
	inline bool stillResting(const RigidBody& body) {
		return body.rest && body.getActivationState() == ISLAND_SLEEPING && body.getDeactivationTime() == restingMark;
	}

	// Holds a world's lock while the world is alive; empty for a null or terminated world.
	class WorldLock {
	public:
		explicit WorldLock(PhysicsWorld* world);
		// The slot's world, read and locked in one go.
		static WorldLock slot(zy::Entity& entity);
		explicit operator bool() const { return m_world != nullptr; }
		PhysicsWorld* operator->() const { return m_world; }
		PhysicsWorld& operator*() const { return *m_world; }
		PhysicsWorld* get() const { return m_world; }

	private:
		WorldLock() = default;
		PhysicsWorld* m_world = nullptr;
		std::unique_lock<std::mutex> m_lock;
	};

	// The slot's world without locking it (may be null or about to go).
	PhysicsWorld* peekSlot(zy::Entity& entity);

	inline btVector3 toBullet(const pod::Vector3f& v) { return {v.x, v.y, v.z}; }
	inline btQuaternion toBullet(const pod::Vector4f& q) { return {q.x, q.y, q.z, q.w}; }
	inline pod::Vector3f fromBullet(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
	inline pod::Vector4f fromBullet(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

	// Translation and rotation of the transform's world matrix (through its references);
	// scale is taken out of the basis first.
	btTransform worldPose(const pod::Transform<float>& transform);

	// What the library is told a body weighs: nothing when static; a dynamic body whose mass is
	// zero, negative or not a number moves as if it weighed 1.
	float simulatedMass(const RigidBody& body);
	// Hands mass, inertia and type to the library, keeping the type we recorded.
	void applyMass(RigidBody& body, const btVector3& inertia);
	// Whether gravity acts on the body; re-applied after each add to a world, which resets it.
	void applyGravity(RigidBody& body, const btDiscreteDynamicsWorld& world);
	// The library's own gravity: it acts in the default mode only, the others apply their own.
	btVector3 libraryGravity(ext::reactphysics::gravity::Mode mode);
	// Adds the body with its collision bits and gravity setting, and lists it for the sync.
	void addBody(PhysicsWorld& world, RigidBody& body);
	// Takes the body out of the world and of its sync list; the caller holds the world's lock.
	void removeBody(PhysicsWorld& world, RigidBody& body);

	// Binds the entity's component and makes its body with the shape; a body or shape the
	// component had goes first, so an entity never leaves a second body behind in the world.
	pod::Physics* give(zy::Entity& entity, std::unique_ptr<CollisionShape> shape, bool makeStatic = false);

	// Removes and frees a body (and its shapes); the caller holds the world's lock.
	void releaseBody(PhysicsWorld& world, RigidBody* body);
	// Clears the handles of the body's entity's component when the entity still exists.
	void forgetBody(const RigidBody& body);

	// Rebuilds the scene entity's debug lines from the world's output (the world is locked by the
	// caller); false when there was none.
	bool refreshLines(zy::Entity& scene, PhysicsWorld& world);
	// Hands the line mesh to the scene entity's graphic, made on first use (nothing without a renderer).
	void showLines(zy::Entity& scene, zy::Mesh& mesh);
}
