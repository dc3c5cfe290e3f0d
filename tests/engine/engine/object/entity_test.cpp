/*
 * Checks zy::Entity from the outside: uids and validity, the parent and child tree, searches,
 * hooks, queued calls and the two ways an entity ends. The hook registry, the deferral flag, the
 * clock and the scene list are global, so the fixture resets them around each test. Time moves
 * only when a test writes zy::time::current, and queued calls fire only from tick(), so a test
 * picks the moment a call becomes due. Tests that reach into an entity's metadata call
 * initialize() first, since a merely constructed entity has none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../support/log_capture.h"

namespace {
	// Lets a test give an entity any uid.
	struct Probe : zy::Entity {
		// Writes the field directly and leaves the counter Entity::uids alone, so a test can hold
		// a uid that was not issued.
		void forceUid(uid_t uid) { m_uid = uid; }
	};

	// Dereferences each entry, so use it only on lists without empty places; a large family that
	// has lost children can hold null entries.
	std::vector<std::string> names(const zy::Entity::container_t& children) {
		std::vector<std::string> out;
		for (const auto* child : children) out.push_back(child->getName());
		return out;
	}

	class EntityTest : public ::testing::Test {
	protected:
		// One test turns deferLazyCalls off and leaves it so; setting it here keeps that from
		// reaching the next test. The clock's start of 10.0 is the base for the due times below: a
		// delay of 0.25 is due at 10.25.
		void SetUp() override {
			zy::hooks.removeHooks();
			zy::Entity::deferLazyCalls = true;
			zy::time::current = 10.0;
		}
		// The list holds addresses of the test body's locals, which are already gone when this
		// runs. Clearing it keeps a later global search from following them.
		void TearDown() override { zy::scene::scenes.clear(); }
	};
}

TEST_F(EntityTest, NewEntitiesAreUnnamedAndNotValid) {
	zy::Entity entity;
	EXPECT_EQ(entity.getUid(), 0u);
	EXPECT_FALSE(entity.isValid());
	EXPECT_EQ(entity.getName(), "Entity");
	EXPECT_TRUE(entity.hasBehavior(zy::behavior::record<zy::ObjectBehavior>()));
	EXPECT_FALSE(entity.hasParent());
	EXPECT_FALSE(zy::Entity::null.isValid());
}

TEST_F(EntityTest, UidsAndValidity) {
	Probe a, b;
	a.setUid();
	b.setUid();
	EXPECT_EQ(b.getUid(), a.getUid() + 1);
	EXPECT_TRUE(a.isValid());
	a.unsetUid();
	EXPECT_FALSE(a.isValid());
	// The counter is the upper bound of validity: a uid beyond the last one issued counts as
	// invalid even though it isn't zero.
	b.forceUid(zy::Entity::uids + 1);
	EXPECT_FALSE(b.isValid());
	b.forceUid(0);

	// With the entity pool in use, only entities the instantiator made are valid.
	zy::memoryPool::initialize(zy::Entity::memoryPool, 1 << 20);
	zy::Entity& pooled = zy::instantiator::instantiate<zy::Entity>();
	pooled.setUid();
	// Gives the stack entity a uid again, so that the failed check below can only come from its
	// not being in the pool.
	a.setUid();
	EXPECT_TRUE(pooled.isValid());
	EXPECT_TRUE(zy::memoryPool::exists(zy::Entity::memoryPool, &pooled));
	EXPECT_FALSE(a.isValid());
	a.unsetUid();
	zy::instantiator::free(&pooled);
	EXPECT_EQ(zy::instantiator::count(), 0u);
	// While the pool is in use, entities on the stack are invalid, so leaving it up would break
	// later tests in the same process. The pooled entity is freed first because its storage lies
	// in the pool.
	zy::memoryPool::destroy(zy::Entity::memoryPool);
	EXPECT_EQ(zy::memoryPool::size(zy::Entity::memoryPool), 0u);
}

TEST_F(EntityTest, TreeOperations) {
	zy::Entity p, q, child, orphan;
	p.setName("P");
	q.setName("Q");
	child.setName("child");

	EXPECT_EQ(&p.addChild(child), &child);
	EXPECT_EQ(child.getParentPointer(), &p);
	// Adding elsewhere takes the child from its former parent.
	q.addChild(child);
	EXPECT_TRUE(p.getChildren().empty());
	EXPECT_EQ(names(q.getChildren()), std::vector<std::string>{"child"});

	p.moveChild(child);
	EXPECT_TRUE(q.getChildren().empty());
	EXPECT_EQ(child.getParentPointer(), &p);
	// Without a parent nothing moves.
	q.moveChild(orphan);
	EXPECT_TRUE(q.getChildren().empty());
	EXPECT_FALSE(orphan.hasParent());

	// Removing a non-child leaves its parent alone.
	q.removeChild(child);
	EXPECT_EQ(child.getParentPointer(), &p);
	p.removeChild(child);
	EXPECT_FALSE(child.hasParent());
	EXPECT_TRUE(p.getChildren().empty());

	// The child has no parent at this point, so this also shows that detaching twice is harmless.
	// Further down, setParent() without an argument detaches just as the null entity does.
	child.setParent(zy::Entity::null);
	EXPECT_FALSE(child.hasParent());
	child.setParent(q);
	EXPECT_EQ(child.getParentPointer(), &q);
	child.setParent();
	EXPECT_FALSE(child.hasParent());

	// A null pointer and the entity itself are both ignored, without an entry being left in the
	// list.
	p.addChild(nullptr);
	p.addChild(p);
	EXPECT_TRUE(p.getChildren().empty());
	// The null entity takes no children: adding to it only detaches.
	p.addChild(child);
	zy::Entity::null.addChild(child);
	EXPECT_FALSE(child.hasParent());
	EXPECT_TRUE(zy::Entity::null.getChildren().empty());
	EXPECT_TRUE(p.getChildren().empty());
}

TEST_F(EntityTest, AnAncestorIsNeverMadeAChild) {
	// r holds a and d, a holds b, b holds c.
	zy::Entity r, a, b, c, d;
	const auto build = [&] {
		// Relies on all five entities being detached, which the end of each row sees to.
		for (auto [parent, child] : {std::pair{&r, &a}, {&a, &b}, {&b, &c}, {&r, &d}}) parent->addChild(*child);
	};
	struct Row {
		zy::Entity* parent;
		zy::Entity* child;
		bool refused;
	};
	// The first four rows ask for an ancestor one, two, three and one levels up. The last two are
	// allowed: c and d merely share the ancestor r, and moving b under d takes c along.
	for (const Row& row : {Row{&a, &r, true}, {&c, &a, true}, {&c, &r, true}, {&b, &a, true}, {&c, &d, false}, {&d, &b, false}}) {
		build();
		// Starts after build(), so only what the addChild under test logs is captured.
		test::LogCapture log;
		row.parent->addChild(*row.child);
		EXPECT_EQ(row.child->getParentPointer() != row.parent, row.refused);
		EXPECT_EQ(log.mentions("it is that entity's ancestor"), row.refused);
		if (row.refused) {
			EXPECT_EQ(a.getParentPointer(), &r);
			EXPECT_EQ(c.getParentPointer(), &b);
			// A refusal must come before any detaching: r still holds both a and d.
			EXPECT_EQ(r.getChildren().size(), 2u);
		}
		for (auto* entity : {&r, &a, &b, &c, &d}) entity->getParent().removeChild(*entity);
	}
}

TEST_F(EntityTest, ChainsOfAnyDepthAreBuiltFromEitherEnd) {
	// Each addChild asks whether the child is an ancestor; the answer comes from the shorter side.
	constexpr std::size_t depth = 100'000;
	std::vector<zy::Entity> chain(depth);
	// Built from the top, the parent gets ever deeper while the child is still a leaf. Climbing
	// from the parent each time would take about five billion steps in total (100,000 squared,
	// halved).
	for (std::size_t i = 1; i < depth; ++i) chain[i - 1].addChild(chain[i]);
	std::vector<zy::Entity> upward(depth);
	// Built from the bottom, it is the other way round: the child brings a growing subtree, but
	// the parent has no parent yet, so climbing from it ends at once.
	for (std::size_t i = depth - 1; i > 0; --i) upward[i - 1].addChild(upward[i]);
	EXPECT_EQ(chain.back().getParentPointer(), &chain[depth - 2]);
	EXPECT_EQ(upward.back().getParentPointer(), &upward[depth - 2]);
	// The deepest asked to take the top: refused after walks along the whole chain, which need no
	// stack of calls.
	chain.back().addChild(chain.front());
	EXPECT_FALSE(chain.front().hasParent());
	// Goes from the deepest link upwards, so each link has lost its own child before it is let go,
	// and the vectors then destroy separate entities instead of one long chain.
	for (auto* list : {&chain, &upward})
		for (std::size_t i = depth - 1; i > 0; --i) (*list)[i - 1].removeChild((*list)[i]);
}

// Children let go one by one, in any order, leave the others in their order; a large family
// leaves empty places on the way (skipped by every walk), none once it is empty.
TEST_F(EntityTest, ChildrenLetGoOneByOneLeaveTheOthersInOrder) {
	constexpr int family = 100;
	const std::vector<std::pair<std::string, std::vector<int>>> orders = [] {
		std::vector<int> front, back, evensFirst, middleOut;
		for (int i = 0; i < family; ++i) front.push_back(i);
		back.assign(front.rbegin(), front.rend());
		for (int i = 0; i < family; i += 2) evensFirst.push_back(i);
		for (int i = 1; i < family; i += 2) evensFirst.push_back(i);
		// Works outwards from the centre: 49, 50, then 48, 51, and finally 0, 99. The holes
		// therefore grow in the middle of the list, with live children on both sides.
		for (int i = 0; i < family / 2; ++i) middleOut.insert(middleOut.end(), {family / 2 - 1 - i, family / 2 + i});
		return std::vector<std::pair<std::string, std::vector<int>>>{{"front first", front}, {"back first", back}, {"evens first", evensFirst}, {"middle out", middleOut}};
	}();
	// Empty places are null entries; dropping them gives the live children in list order.
	const auto present = [](const zy::Entity& parent) {
		std::vector<const zy::Entity*> out;
		for (const zy::Entity* child : parent.getChildren())
			if (child) out.push_back(child);
		return out;
	};
	for (const auto& [name, order] : orders) {
		zy::Entity parent;
		std::vector<zy::Entity> children(family);
		for (auto& child : children) parent.addChild(child);
		std::vector<const zy::Entity*> expected;
		for (const auto& child : children) expected.push_back(&child);
		for (std::size_t step = 0; step < order.size(); ++step) {
			zy::Entity& child = children[static_cast<std::size_t>(order[step])];
			parent.removeChild(child);
			std::erase(expected, &child);
			ASSERT_EQ(present(parent), expected) << name << ", step " << step;
			EXPECT_FALSE(child.hasParent());
			EXPECT_FALSE(child.isListedByParent());
			// Bounds the empty places to as many as there are live children. With 100 entries, 50
			// left may still sit in the full list, but 49 left allow only 98 entries, so it must
			// have been compacted by then. With none left the list must be empty.
			EXPECT_LE(parent.getChildren().size(), 2 * expected.size()) << name << ", step " << step;
		}
		EXPECT_TRUE(parent.getChildren().empty()) << name;
		// The emptied list takes children again, and lets them go again.
		parent.addChild(children[3]);
		parent.addChild(children[1]);
		EXPECT_TRUE(children[3].isListedByParent());
		parent.removeChild(children[3]);
		EXPECT_EQ(present(parent), std::vector<const zy::Entity*>{&children[1]}) << name;
		parent.removeChild(children[1]);
	}
}

TEST_F(EntityTest, SearchesArePreOrderOverDescendants) {
	zy::Entity r, a, b, c;
	r.setName("Twin");
	a.setName("A");
	b.setName("Twin");
	c.setName("Twin");
	r.addChild(a);
	a.addChild(c);
	r.addChild(b);
	// The order below r is a, c, b. The result is c, so r's own matching name is not considered,
	// and a's subtree is finished before b is reached.
	EXPECT_EQ(r.findByName("Twin"), &c);
	EXPECT_EQ(r.findByName("A"), &a);
	EXPECT_EQ(r.findByName("twin"), nullptr);
	EXPECT_EQ(c.findByName("Twin"), nullptr);

	b.setUid();
	c.setUid();
	EXPECT_EQ(r.findByUid(b.getUid()), &b);
	EXPECT_EQ(std::as_const(r).findByUid(c.getUid()), &c);
	// Zero is compared like any other uid: a was not given one, so it is the first match.
	EXPECT_EQ(r.findByUid(0), &a);

	std::vector<std::string> visited;
	// Unlike the searches, process() also visits the entity it starts from, at the depth passed
	// in.
	r.process([&](zy::Entity* entity, int depth) { visited.push_back(entity->getName() + "@" + std::to_string(depth)); }, 0);
	EXPECT_EQ(visited, (std::vector<std::string>{"Twin@0", "A@1", "Twin@2", "Twin@1"}));
	int count = 0;
	a.process([&](zy::Entity*) { ++count; });
	EXPECT_EQ(count, 2);
}

TEST_F(EntityTest, GlobalSearchesLookAtTheCurrentScene) {
	zy::Entity scene, listed, bare, hidden, below;
	for (auto* entity : {&scene, &listed, &hidden, &below}) entity->initialize();
	// A static entity is left out of the scene's list, but its children are not: below is still
	// found by uid further down.
	hidden.getComponent<zy::ObjectBehavior::Metadata>().isStatic = true;
	bare.setUid(); // never initialized: no object metadata, so the scene does not list it
	scene.addChild(listed);
	scene.addChild(bare);
	scene.addChild(hidden);
	hidden.addChild(below);

	// With no scene registered, the search returns null even for an entity that has a valid uid.
	EXPECT_EQ(zy::Entity::globalFindByUid(listed.getUid()), nullptr);
	zy::scene::scenes.push_back(&scene);
	EXPECT_EQ(&zy::scene::getCurrentScene(), &scene);
	EXPECT_EQ(zy::Entity::globalFindByUid(listed.getUid()), &listed);
	EXPECT_EQ(zy::Entity::globalFindByUid(scene.getUid()), &scene);
	EXPECT_EQ(zy::Entity::globalFindByUid(bare.getUid()), nullptr);
	EXPECT_EQ(zy::Entity::globalFindByUid(hidden.getUid()), nullptr);
	EXPECT_EQ(zy::Entity::globalFindByUid(below.getUid()), &below);
	listed.setName("Wanted");
	EXPECT_EQ(zy::Entity::globalFindByName("Wanted"), &listed);

	// The third argument makes the static form look up the entity by uid to reach its parent. The
	// parent's uid comes from the entity found, so it works although hidden itself can't be found
	// globally.
	EXPECT_EQ(zy::Entity::formatHookName("a:%UID%.%P-UID%", below.getUid(), true),
		"a:" + std::to_string(below.getUid()) + "." + std::to_string(hidden.getUid()));
}

TEST_F(EntityTest, FormatHookName) {
	zy::Entity parent, entity;
	parent.setUid();
	entity.setUid();
	const std::string uid = std::to_string(entity.getUid());
	EXPECT_EQ(entity.formatHookName("asset:Load.%UID%"), "asset:Load." + uid);
	// Without a parent, %P-UID% falls back to the entity's own uid.
	EXPECT_EQ(entity.formatHookName("x:%P-UID%"), "x:" + uid);
	parent.addChild(entity);
	EXPECT_EQ(entity.formatHookName("x:%P-UID%/%UID%/%UID%"), "x:" + std::to_string(parent.getUid()) + "/" + uid + "/" + uid);
	EXPECT_EQ(entity.formatHookName("window:Resized"), "window:Resized");

	// Without the look-up a bare number has no known parent, so %P-UID% stays in the text as it
	// is.
	EXPECT_EQ(zy::Entity::formatHookName("a:%UID%.%P-UID%", 42), "a:42.%P-UID%");
	EXPECT_EQ(zy::Entity::formatHookName("a:%UID%", 42, true), "a:42");
}

TEST_F(EntityTest, HooksThroughTheEntity) {
	zy::Entity entity;
	entity.initialize();
	int plain = 0;
	ext::json::Value got;
	entity.addHook("test:Plain.%UID%", [&] { ++plain; });
	entity.addHook("test:Json.%UID%", [&](ext::json::Value& value) { got = value; });
	// Taken before destroy(), which resets the uid to zero; the checks at the end need the old
	// names.
	const std::string uid = std::to_string(entity.getUid());
	EXPECT_TRUE(zy::hooks.exists("test:Plain." + uid));
	// The metadata records registrations under the expanded name, which is what lets destroy()
	// find them again.
	EXPECT_EQ(entity.getComponent<zy::ObjectBehavior::Metadata>().hooks.at("test:Plain." + uid).size(), 1u);

	EXPECT_EQ(entity.callHook("test:Plain.%UID%").size(), 1u);
	entity.callHook("test:Json.%UID%", ext::json::Value{{"a", 1}});
	EXPECT_EQ(plain, 1);
	EXPECT_EQ(got, (ext::json::Value{{"a", 1}}));

	// The entity's end removes what it registered.
	entity.destroy();
	EXPECT_FALSE(zy::hooks.exists("test:Plain." + uid));
	EXPECT_FALSE(zy::hooks.exists("test:Json." + uid));
	EXPECT_EQ(zy::hooks.size(), 0u);
	EXPECT_FALSE(entity.isValid());
}

TEST_F(EntityTest, LazyCallsWaitForTheNextTick) {
	zy::Entity entity;
	entity.initialize();
	std::vector<std::string> ran;
	entity.addHook("test:Lazy.%UID%", [&] { ran.push_back("plain"); });
	entity.addHook("test:Lazy.%UID%", [&](ext::json::Value& value) { ran.push_back(value.dump()); });

	EXPECT_TRUE(entity.lazyCallHook("test:Lazy.%UID%").empty());
	EXPECT_TRUE(entity.lazyCallHook("test:Lazy.%UID%", ext::json::Value{{"b", 2}}).empty());
	EXPECT_TRUE(ran.empty());
	entity.tick(); // due = now: not yet
	EXPECT_TRUE(ran.empty());
	// The calls were due at 10.0 and fire only once the clock is past that, not when it is equal.
	zy::time::current = 10.5;
	entity.tick();
	// Both handlers share one name, yet each call reaches just the one whose payload size fits, so
	// two calls give two entries and not four.
	EXPECT_EQ(ran, (std::vector<std::string>{"plain", R"({"b":2})"}));

	ran.clear();
	zy::Entity::deferLazyCalls = false;
	// With deferral off the call runs at once and returns its results; the JSON handler is skipped
	// because there is no payload.
	EXPECT_EQ(entity.lazyCallHook("test:Lazy.%UID%").size(), 1u);
	EXPECT_EQ(ran, std::vector<std::string>{"plain"});
}

TEST_F(EntityTest, QueuedCallsExpandWhenTheyFire) {
	zy::Entity entity;
	entity.initialize();
	// Leaves the entity without a uid while the call is queued, so a name expanded at that moment
	// would miss the handler added below.
	entity.unsetUid();
	entity.queueHook("test:Late.%UID%", 0.25);
	entity.setUid(); // the uid it has when the call fires counts
	int fired = 0;
	entity.addHook("test:Late.%UID%", [&] { ++fired; });

	std::vector<ext::json::Value> documents;
	entity.addHook("test:Document.%UID%", [&](ext::json::Value& value) { documents.push_back(value); });
	// A document travels as its JSON value, so JSON handlers receive it.
	entity.queueHook("test:Document.%UID%", zy::Serializer(ext::json::Value{{"d", 1}}), 0);
	entity.queueHook("test:Document.%UID%", zy::PointeredUserdata(zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, ext::json::Value{{"e", 2}})));

	// Past the two documents, due at 10.0, but short of the late call, due at 10.25.
	zy::time::current = 10.1;
	entity.tick();
	EXPECT_EQ(fired, 0);
	const std::vector<ext::json::Value> expected{ext::json::Value{{"d", 1}}, ext::json::Value{{"e", 2}}};
	EXPECT_EQ(documents, expected);
	zy::time::current = 10.3;
	entity.tick();
	EXPECT_EQ(fired, 1);

	// Queued on the null entity, which never ticks, a call is dropped rather than kept forever.
	zy::Entity::null.queueHook("test:Nowhere", 0);
	// The queue lives in this component, so its absence shows that nothing was stored.
	EXPECT_FALSE(zy::Entity::null.hasComponent<zy::ObjectBehavior::Metadata>());
}

TEST_F(EntityTest, WorkersQueueWhileTheMainThreadFires) {
	zy::Entity entity;
	entity.initialize();
	std::atomic<int> fired{0};
	entity.addHook("test:Worker.%UID%", [&](ext::json::Value& value) { fired += value["n"].get<int>(); });

	constexpr int workers = 4, calls = 500;
	std::atomic<int> done{0};
	std::vector<std::thread> threads;
	for (int w = 0; w < workers; ++w) {
		threads.emplace_back([&] {
			for (int i = 0; i < calls; ++i) entity.queueHook("test:Worker.%UID%", ext::json::Value{{"n", 1}}, 0.0f);
			++done;
		});
	}
	double now = 10.0;
	while (done.load() < workers) {
		// Each round moves the clock a full second, so calls queued during earlier rounds are
		// overdue while the workers go on adding more.
		zy::time::current = (now += 1.0);
		entity.tick();
	}
	for (auto& thread : threads) thread.join();
	// Calls queued after the loop's last tick are due at that tick's time at the latest. One more
	// second makes them overdue, so this tick empties the queue.
	zy::time::current = now + 1.0;
	entity.tick();
	// Four workers with 500 calls each must give exactly 2000: fewer means a lost call, more a
	// call fired twice.
	EXPECT_EQ(fired.load(), workers * calls);
	EXPECT_TRUE(entity.getComponent<zy::ObjectBehavior::Metadata>().queue.empty());
}

TEST_F(EntityTest, QueueDeletionDetachesAndMarksTheSubtree) {
	zy::Entity parent, root, a, b, grandchild;
	for (auto* entity : {&parent, &root, &a, &b, &grandchild}) entity->initialize();
	parent.addChild(root);
	root.addChild(a);
	root.addChild(b);
	a.addChild(grandchild);

	root.queueDeletion();
	EXPECT_TRUE(parent.getChildren().empty());
	EXPECT_FALSE(root.hasParent());
	EXPECT_TRUE(root.getChildren().empty());
	// The entities are only marked here, not destroyed: their metadata can still be read.
	for (auto* entity : {&root, &a, &b, &grandchild}) {
		EXPECT_TRUE(entity->isMarked());
		EXPECT_TRUE(entity->getComponent<zy::ObjectBehavior::Metadata>().deleted);
	}
	EXPECT_FALSE(parent.isMarked());
}

TEST_F(EntityTest, DestroyingDetachesAndRunsTheChildrensDestroy) {
	zy::Entity parent, entity, c1, c2, c3;
	for (auto* e : {&parent, &entity, &c1, &c2, &c3}) e->initialize();
	parent.addChild(entity);
	for (auto* c : {&c1, &c2, &c3}) entity.addChild(*c);
	entity.destroy();
	EXPECT_TRUE(entity.getChildren().empty());
	EXPECT_TRUE(parent.getChildren().empty());
	// Only the parent's destroy() was called; the children lose their validity because it runs
	// theirs as well.
	for (auto* c : {&c1, &c2, &c3}) EXPECT_FALSE(c->isValid());
	EXPECT_EQ(entity.getUid(), 0u);
}

// A chain deeper than destroys nest on the stack: every link's end still runs.
TEST_F(EntityTest, DestroyingADeepChainEndsEveryLink) {
	std::vector<zy::Entity> chain(300);
	for (std::size_t i = 0; i < chain.size(); ++i) {
		// Each link needs a uid to be valid at the start; otherwise the isValid() checks below
		// would pass without any destroy having run.
		chain[i].setUid();
		if (i > 0) chain[i - 1].addChild(chain[i]);
	}
	chain.front().destroy();
	for (const auto& link : chain) {
		EXPECT_FALSE(link.isValid());
		EXPECT_FALSE(link.hasParent());
		EXPECT_TRUE(link.getChildren().empty());
	}
}

TEST_F(EntityTest, TextForm) {
	zy::Entity entity;
	entity.setName("Thing");
	const std::string text = zy::string::toString(entity);
	EXPECT_EQ(text, fmt::format("Thing (0): {}", static_cast<const void*>(&entity)));
	// "Thing (0): " is 11 characters long, so the address starts at index 11, with its 0x prefix.
	// The 0 is the uid of an entity that was not given one.
	EXPECT_EQ(text.find("0x"), 11u);
}
