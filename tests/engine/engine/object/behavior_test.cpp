/*
 * Checks how an entity runs the behaviors attached to it, phase by phase, and how the instantiator
 * attaches them by name. Recorder behaviors append a line to one shared list whenever a phase
 * reaches them, and take() returns that list and empties it, so each expectation sees just the
 * calls made since the previous look. Ticking, rendering and destroying need a valid entity, which
 * comes from initializing one that has the object behavior or from setUid().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>

namespace {
	std::vector<std::string> calls;

	// A behavior that records every phase it runs in, with chosen traits.
	template <char Name, bool Ticks, bool Renders, bool Multithread>
	struct Recorder {
		// Entities tell behaviors apart by the type name of their Metadata. Each instantiation of
		// the template has its own, so A, B and C count as three behaviors.
		struct Metadata {};
		// Initialize and destroy are listed whatever the traits say. A ticking behavior goes to
		// the parallel list if multithread is set, otherwise to the serial one.
		struct Traits {
			static constexpr bool ticks = Ticks;
			static constexpr bool renders = Renders;
			static constexpr bool multithread = Multithread;
		};
		// Name is a single char, so the string is built as one copy of it: A's tick is recorded as
		// "A:tick".
		static void record(const char* phase) { calls.push_back(std::string(1, Name) + ":" + phase); }
		static void initialize(zy::Entity&) { record("initialize"); }
		static void tick(zy::Entity&) { record("tick"); }
		static void render(zy::Entity&) { record("render"); }
		static void destroy(zy::Entity&) { record("destroy"); }
	};
	using A = Recorder<'A', true, true, false>;
	using B = Recorder<'B', true, false, true>;
	using C = Recorder<'C', false, true, false>;

	// Names the calls that were recorded since the last look.
	std::vector<std::string> take() {
		auto taken = calls;
		calls.clear();
		return taken;
	}

	class BehaviorTest : public ::testing::Test {
	protected:
		// The list outlives each test, so lines left by an earlier one would show up in the next
		// take().
		void SetUp() override { calls.clear(); }
		zy::Entity entity;
	};
}

TEST(BehaviorNames, RegistrationNameIsTheLastPieceWithoutEmptyBrackets) {
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"zy::GraphBehavior", "GraphBehavior"},
		{"ext::CraetureBehavior", "CraetureBehavior"},
		{"ext::vulkan::Thing<>", "Thing"},
		{"Plain", "Plain"},
		{"", ""},
	};
	for (const auto& [qualified, name] : cases) EXPECT_EQ(zy::behavior::registrationName(qualified), name) << qualified;
}

TEST_F(BehaviorTest, EveryEntityStartsWithTheObjectBehavior) {
	ASSERT_EQ(entity.getBehaviors().size(), 1u);
	EXPECT_EQ(entity.getBehaviors()[0].type, "zy::ObjectBehavior::Metadata");
	EXPECT_TRUE(entity.hasBehavior(zy::behavior::record<zy::ObjectBehavior>()));
}

TEST_F(BehaviorTest, AttachingTwiceKeepsOneAndDoesNotRebuild) {
	entity.addBehavior(zy::behavior::record<A>());
	// The address of the list's storage stands in for "not rebuilt": it is compared again after
	// the second attach.
	const void* lists = entity.getGraph().initialize.data();
	entity.addBehavior(zy::behavior::record<A>());
	EXPECT_EQ(entity.getBehaviors().size(), 2u);
	EXPECT_EQ(entity.getGraph().initialize.data(), lists);

	// Same metadata type name, same behavior, whatever the functions.
	pod::Behavior lookalike;
	// The lookalike has no functions at all, yet adding it leaves two behaviors, and removing it
	// takes A off.
	lookalike.type = zy::typeName<A::Metadata>();
	entity.addBehavior(lookalike);
	EXPECT_EQ(entity.getBehaviors().size(), 2u);
	entity.removeBehavior(lookalike);
	EXPECT_FALSE(entity.hasBehavior(zy::behavior::record<A>()));
}

TEST_F(BehaviorTest, DetachingSomethingAbsentChangesNothing) {
	entity.addBehavior(zy::behavior::record<A>());
	const void* lists = entity.getGraph().initialize.data();
	entity.removeBehavior(zy::behavior::record<B>());
	EXPECT_EQ(entity.getBehaviors().size(), 2u);
	EXPECT_EQ(entity.getGraph().initialize.data(), lists);

	entity.destroy(); // not valid: nothing
	// With a uid the same call takes effect and drops every behavior, the object behavior
	// included.
	entity.setUid();
	entity.destroy();
	EXPECT_TRUE(entity.getBehaviors().empty());
	entity.removeBehavior(zy::behavior::record<A>());
	EXPECT_TRUE(entity.getBehaviors().empty());
}

TEST_F(BehaviorTest, PhaseListsFollowAttachOrderAndTraits) {
	// The uid is set by hand because the object behavior, whose initialize would give it, is
	// removed next. Without it the tick and render below would record nothing.
	entity.setUid();
	entity.removeBehavior(zy::behavior::record<zy::ObjectBehavior>());
	entity.addBehavior(zy::behavior::record<A>());
	entity.addBehavior(zy::behavior::record<B>());
	entity.addBehavior(zy::behavior::record<C>());
	const auto& graph = entity.getGraph();
	EXPECT_EQ(graph.initialize.size(), 3u);
	EXPECT_EQ(graph.destroy.size(), 3u);
	EXPECT_EQ(graph.tick.serial.size(), 1u);   // A
	EXPECT_EQ(graph.tick.parallel.size(), 1u); // B: ticks on workers only
	EXPECT_EQ(graph.render.size(), 2u);        // A, C

	// B sits in the parallel list, but the entity's own tick() runs it as well, so "B:tick" is
	// expected after "A:tick".
	entity.initialize();
	entity.tick();
	entity.render();
	EXPECT_EQ(take(), (std::vector<std::string>{"A:initialize", "B:initialize", "C:initialize", "A:tick", "B:tick", "A:render", "C:render"}));

	entity.removeBehavior(zy::behavior::record<B>());
	entity.initialize();
	entity.render();
	EXPECT_EQ(take(), (std::vector<std::string>{"A:initialize", "C:initialize", "A:render", "C:render"}));

	entity.destroy();
	EXPECT_EQ(take(), (std::vector<std::string>{"A:destroy", "C:destroy"}));
	EXPECT_TRUE(entity.getBehaviors().empty());
	EXPECT_TRUE(entity.getGraph().initialize.empty());
	EXPECT_TRUE(entity.getGraph().tick.serial.empty());
}

TEST_F(BehaviorTest, InvalidEntitiesOnlyInitialize) {
	entity.addBehavior(zy::behavior::record<A>());
	entity.tick();
	entity.render();
	// Destroying an entity that is not valid also leaves its behaviors attached, which is why A
	// still records the initialize below.
	entity.destroy();
	EXPECT_TRUE(take().empty());
	entity.initialize(); // the object behavior's initialize gives the uid
	EXPECT_EQ(take(), (std::vector<std::string>{"A:initialize"}));
	EXPECT_TRUE(entity.isValid());
}

// The object behavior is attached too, so initialize makes the entity valid and the later phases
// really meet the functions left empty here, although the traits ask for them.
TEST_F(BehaviorTest, EmptyPhaseFunctionsAreSkipped) {
	pod::Behavior sparse;
	sparse.type = "test::Sparse::Metadata";
	sparse.traits = {true, true, true};
	sparse.initialize = [](zy::Entity&) { calls.push_back("sparse"); };
	entity.addBehavior(sparse);
	entity.initialize();
	entity.tick();
	entity.render();
	entity.destroy();
	EXPECT_EQ(take(), (std::vector<std::string>{"sparse"}));
}

TEST(Instantiator, ScenesComeWithTheirBehaviorsOnce) {
	zy::Entity* scene = zy::instantiator::instantiate("Scene");
	ASSERT_NE(scene, nullptr);
	std::vector<std::string_view> types;
	// The views point at the names held for the scene's behaviors, so they are compared before the
	// scene is freed.
	for (const auto& behavior : scene->getBehaviors()) types.push_back(behavior.type);
	EXPECT_EQ(types, (std::vector<std::string_view>{"zy::ObjectBehavior::Metadata", "zy::SceneBehavior::Metadata"}));

	zy::Scene& typed = zy::instantiator::instantiate<zy::Scene>();
	EXPECT_EQ(typed.getBehaviors().size(), 2u);
	zy::instantiator::free(scene);
	zy::instantiator::free(&typed);
	EXPECT_EQ(zy::instantiator::count(), 0u);
}

// A binding alone does not make an object type: "BindingsOnly" yields an entity with just the
// object behavior, without the bound recorder.
TEST(Instantiator, UnknownNamesGivePlainEntities) {
	zy::instantiator::registerBehavior("Recorder", zy::behavior::record<A>());
	zy::instantiator::registerBinding("BindingsOnly", "Recorder");
	for (const std::string name : {"Nothing", "", "BindingsOnly"}) {
		zy::Entity* entity = zy::instantiator::instantiate(name);
		ASSERT_NE(entity, nullptr);
		EXPECT_EQ(entity->getBehaviors().size(), 1u) << name;
		zy::instantiator::free(entity);
	}
}

TEST(Instantiator, BindAndUnbindByName) {
	calls.clear();
	zy::instantiator::registerBehavior("First", zy::behavior::record<A>());
	zy::instantiator::registerBehavior("Second", zy::behavior::record<C>());
	zy::instantiator::registerBinding("Thing", "First");
	// No behavior has this name. Binding "Thing" passes over it and still reaches "Second": the
	// object behavior plus two makes three.
	zy::instantiator::registerBinding("Thing", "Missing");
	zy::instantiator::registerBinding("Thing", "Second");

	zy::Entity entity;
	zy::instantiator::bind("Nothing", entity);
	EXPECT_EQ(entity.getBehaviors().size(), 1u);
	zy::instantiator::bind("Thing", entity);
	ASSERT_EQ(entity.getBehaviors().size(), 3u);
	EXPECT_EQ(entity.getBehaviors()[1].type, zy::typeName<A::Metadata>());
	EXPECT_EQ(entity.getBehaviors()[2].type, zy::typeName<C::Metadata>());

	zy::instantiator::unbind("Nothing", entity);
	EXPECT_EQ(entity.getBehaviors().size(), 3u);
	// Looking up an unknown name must not leave an entry behind in the registry.
	EXPECT_FALSE(zy::instantiator::behaviors().count("Nothing"));
	// A behavior's own name works here as well as an object's: this takes off C alone, and bind()
	// with the same name puts it back. Unbinding "Thing" then removes both, going from three to
	// one.
	zy::instantiator::unbind("Second", entity);
	EXPECT_EQ(entity.getBehaviors().size(), 2u);
	zy::instantiator::bind("Second", entity);
	zy::instantiator::unbind("Thing", entity);
	EXPECT_EQ(entity.getBehaviors().size(), 1u);

	// Registering the object type afterwards replaces the entry, bindings and all.
	zy::instantiator::registerObject<zy::Entity>("Thing");
	EXPECT_TRUE(zy::instantiator::objects().get("Thing").behaviors.empty());
	EXPECT_TRUE(zy::instantiator::objects().has("Thing", true));
}
