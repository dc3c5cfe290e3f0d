/*
 * Checks which entities a call to zy::instantiator::collect() takes, in what order their destroy
 * phases run and how many it reports. Entities come from the instantiator and carry a witness
 * behavior that appends their name to one shared list, so a test can compare the returned count,
 * the live count and the sequence of names. The fixture empties the list before each test and the
 * scene stack and instantiator after it, since the expected counts start at zero.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>

namespace {
	std::vector<std::string> destroyed;

	// Records the name of every entity whose destroy phase runs.
	struct Witness {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = false, renders = false, multithread = false;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity&) {}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity& entity) { destroyed.push_back(entity.getName()); }
	};

	// With initialize false the entity has its name and the witness but no uid yet, a state
	// collect() must tell from a uid cleared after use.
	zy::Entity& make(const std::string& name, bool initialize = true) {
		zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
		entity.setName(name);
		entity.addBehavior(zy::behavior::record<Witness>());
		if (initialize) entity.initialize();
		return entity;
	}

	bool alive(const zy::Entity* entity) { return zy::instantiator::valid(entity); }

	class CollectTest : public ::testing::Test {
	protected:
		void SetUp() override { destroyed.clear(); }
		void TearDown() override {
			// Goes first, because collect() keeps entities that are on the scene stack.
			zy::scene::scenes.clear();
			// Whatever a test left goes now.
			for (int round = 0; round < 3 && zy::instantiator::count(); ++round) {
				// One collection can orphan children that only the next one takes, hence two per
				// round. The bound on rounds ends the loop even if an entity neither initialized
				// nor queued remains.
				for (int i = 0; i < 2; ++i) zy::instantiator::collect();
			}
		}
	};
}

TEST_F(CollectTest, CandidateTable) {
	struct Case {
		const char* what;
		std::function<zy::Entity&(zy::Entity& parent)> build;
		bool collected;
	};
	const std::vector<Case> cases = {
		{"current scene", [](zy::Entity&) -> zy::Entity& {
			 zy::Entity& scene = make("Scene");
			 zy::scene::scenes.push_back(&scene);
			 return scene;
		 }, false},
		{"marked, with a parent", [](zy::Entity& parent) -> zy::Entity& {
			 zy::Entity& e = make("Child");
			 parent.addChild(e);
			 // Sets the mark by hand instead of calling queueDeletion(), so the flag alone has to
			 // outweigh having a parent.
			 e.getComponent<zy::ObjectBehavior::Metadata>().deleted = true;
			 return e;
		 }, true},
		{"unmarked, with a parent", [](zy::Entity& parent) -> zy::Entity& {
			 zy::Entity& e = make("Child");
			 parent.addChild(e);
			 return e;
		 }, false},
		{"parentless, valid, named Entity", [](zy::Entity&) -> zy::Entity& { return make("Entity"); }, true},
		{"parentless, never given a uid, named Entity", [](zy::Entity&) -> zy::Entity& { return make("Entity", false); }, false},
		{"parentless, never given a uid, named by its builder", [](zy::Entity&) -> zy::Entity& { return make("node_3", false); }, false},
		{"parentless, uid cleared after initialization", [](zy::Entity&) -> zy::Entity& {
			 zy::Entity& e = make("Done");
			 e.unsetUid();
			 return e;
		 }, true},
		{"queued for deletion before it was initialized", [](zy::Entity& parent) -> zy::Entity& {
			 zy::Entity& e = make("Abandoned", false);
			 parent.addChild(e);
			 e.queueDeletion();
			 return e;
		 }, true},
	};
	for (const Case& c : cases) {
		// A local object the instantiator does not count: the live count must reach 0 below while
		// it still exists.
		zy::Entity parent;
		zy::Entity& entity = c.build(parent);
		const std::size_t before = zy::instantiator::count();
		const std::size_t collected = zy::instantiator::collect();
		EXPECT_EQ(collected, c.collected ? 1u : 0u) << c.what;
		EXPECT_EQ(zy::instantiator::count(), before - collected) << c.what;
		EXPECT_EQ(alive(&entity), !c.collected) << c.what;
		if (alive(&entity)) {
			// A survivor has to go once it is off the stack and queued. For the current scene the
			// numbers run: 1 live, 0 collected, still 1 live, then 1 collected and 0 live.
			zy::scene::scenes.clear();
			entity.queueDeletion();
			EXPECT_EQ(zy::instantiator::collect(), 1u) << c.what;
		}
		EXPECT_EQ(zy::instantiator::count(), 0u) << c.what;
	}
}

TEST_F(CollectTest, OrdinaryEntitiesGoBeforeSceneRoots) {
	zy::Scene& old = zy::instantiator::instantiate<zy::Scene>();
	old.setName("Old scene");
	old.addBehavior(zy::behavior::record<Witness>());
	old.initialize();
	ASSERT_TRUE(old.hasComponent<zy::SceneBehavior::Metadata>());
	zy::Entity& ordinary = make("Ordinary");
	// The scene is both made and queued first, so neither order can explain the ordinary entity
	// being destroyed ahead of it.
	old.queueDeletion();
	ordinary.queueDeletion();

	EXPECT_EQ(zy::instantiator::collect(), 2u);
	EXPECT_EQ(destroyed, (std::vector<std::string>{"Ordinary", "Old scene"}));
}

TEST_F(CollectTest, MarkedParentAndChildAreEachDestroyedOnce) {
	// Runs both creation orders, as a marked child can be reached through its parent as well as on
	// its own.
	for (bool childFirst : {false, true}) {
		destroyed.clear();
		zy::Entity* child = childFirst ? &make("Child") : nullptr;
		zy::Entity& parent = make("Parent");
		if (!child) child = &make("Child");
		parent.addChild(*child);
		parent.queueDeletion();

		EXPECT_EQ(zy::instantiator::collect(), 2u);
		EXPECT_EQ(destroyed.size(), 2u);
		EXPECT_EQ(zy::instantiator::count(), 0u);
	}
}

TEST_F(CollectTest, ScenesOnTheStackStayAndTheirTreesWithThem) {
	zy::Entity& lower = make("Lower");
	zy::Entity& current = make("Current");
	zy::Entity& child = make("Child");
	current.addChild(child);
	zy::scene::scenes.push_back(&lower);
	zy::scene::scenes.push_back(&current);

	EXPECT_EQ(zy::instantiator::collect(), 0u);
	// Unloading the current scene queues its tree; the scene below stays.
	current.queueDeletion();
	zy::scene::scenes.pop_back();
	EXPECT_EQ(zy::instantiator::collect(), 2u);
	EXPECT_TRUE(alive(&lower));
	zy::scene::scenes.clear();
}

TEST_F(CollectTest, EntitiesLeftBehindGoWithTheNextCollection) {
	// A parentless parent goes; its valid child is destroyed by it, its unbuilt one is orphaned.
	zy::Entity& parent = make("Parent");
	zy::Entity& valid = make("Valid");
	zy::Entity& unbuilt = make("Unbuilt", false);
	parent.addChild(valid);
	parent.addChild(unbuilt);

	// Counts the parent alone: both children still had a parent and no mark when the collection
	// began.
	EXPECT_EQ(zy::instantiator::collect(), 1u);
	// The object behavior comes first and destroys the children before the parent's other behaviors.
	EXPECT_EQ(destroyed, (std::vector<std::string>{"Valid", "Parent"}));
	EXPECT_TRUE(alive(&valid));
	EXPECT_FALSE(valid.hasParent());
	EXPECT_FALSE(unbuilt.hasParent());
	EXPECT_TRUE(unbuilt.isMarked());

	EXPECT_EQ(zy::instantiator::collect(), 2u);
	EXPECT_EQ(zy::instantiator::count(), 0u);
	// Still the two names from before: Valid is not destroyed a second time, and Unbuilt, never
	// initialized, does not reach the witness.
	EXPECT_EQ(destroyed.size(), 2u);
}

TEST_F(CollectTest, WorksWhateverTheEntityPoolSize) {
	for (std::uint64_t size : {std::uint64_t(0), std::uint64_t(1) << 20}) {
		zy::memoryPool::initialize(zy::Entity::memoryPool, size);
		zy::Entity& a = make("A");
		zy::Entity& b = make("B");
		a.addChild(b);
		EXPECT_TRUE(b.isValid());
		EXPECT_EQ(zy::memoryPool::exists(zy::Entity::memoryPool, &b), size != 0);
		a.queueDeletion();
		EXPECT_EQ(zy::instantiator::collect(), 2u) << size;
		EXPECT_EQ(zy::instantiator::count(), 0u);
		if (size) {
			EXPECT_TRUE(zy::memoryPool::allocations(zy::Entity::memoryPool).empty());
		}
		// Waits until both entities are collected, because with the larger size they live in this
		// pool's memory.
		zy::memoryPool::destroy(zy::Entity::memoryPool);
	}
}

TEST_F(CollectTest, ReuseFindsCollectableStorage) {
	EXPECT_EQ(zy::instantiator::reuse(sizeof(zy::Entity)), nullptr);
	zy::Entity& kept = make("Kept", false);
	zy::Entity& dead = make("Dead");
	dead.queueDeletion();
	EXPECT_EQ(zy::instantiator::reuse(sizeof(zy::Entity)), &dead);
	// A smaller request fits as well, and asking again gives the same address; one byte too many
	// finds nothing.
	EXPECT_EQ(zy::instantiator::reuse(1), &dead);
	EXPECT_EQ(zy::instantiator::reuse(sizeof(zy::Entity) + 1), nullptr);
	// Without the mark, the fixture's collections would leave this uninitialized entity alive.
	kept.queueDeletion();
}
