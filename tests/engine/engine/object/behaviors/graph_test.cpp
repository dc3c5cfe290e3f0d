#include "../load/fixture.h"

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/behaviors/graph.h>
#include <zy/engine/object/payloads.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../../../support/scoped_pool.h"

namespace {
	class GraphBehaviorTest : public zy::test::DocumentFixture {
	protected:
		zy::Entity& modelEntity(const std::string& document) {
			zy::Entity& entity = scene().loadChild(zy::Serializer(document), false);
			zy::instantiator::bind("GraphBehavior", entity);
			entity.initialize();
			return entity;
		}
		static const pod::Graph& graphOf(zy::Entity& entity) { return entity.getComponent<pod::Graph>(); }
		// Animations of those names in the storage graphs play from.
		void storeAnimations(std::initializer_list<const char*> names) {
			scene();
			for (const char* name : names) zy::graph::targetStorage().animations[name].name = name;
		}
	};
}

TEST_F(GraphBehaviorTest, AnimationRequestsAsJsonOrTyped) {
	zy::Entity& entity = modelEntity(R"({"name": "Model"})");
	entity.callHook<ext::json::Value>("animation:Set.%UID%", ext::json::Value{{"name", "walk"}});
	EXPECT_FALSE(entity.hasComponent<pod::Graph>()) << "no graph, nothing happens";

	// Skinned graphs play what the storage holds.
	entity.getComponent<pod::Graph>().metadata["renderer"]["skinned"] = true;
	storeAnimations({"direct", "walk", "run", "idle"});
	ASSERT_TRUE(entity.hasBehavior(zy::behavior::record<zy::GraphBehavior>()));
	ASSERT_TRUE(zy::hooks.exists(entity.formatHookName("animation:Set.%UID%")));
	entity.callHook("animation:Set.%UID%", pod::payloads::QueueAnimationPayload{.name = "direct"});
	ASSERT_FALSE(graphOf(entity).settings.animations.queue.empty());
	// A request naming no stored animation keeps what plays (with a WARNING), but sets the loop.
	const struct {
		ext::json::Value request;
		const char* name;
		float speed;
		bool loop;
	} cases[] = {
		{{{"name", "walk"}}, "walk", 0.0f, false},
		{{{"name", "run"}, {"speed", 2.5}, {"loop", 1}}, "run", 2.5f, true},
		{{{"name", 3}, {"speed", "fast"}, {"loop", "yes"}}, "run", 2.5f, true},
		{ext::json::Value::array(), "run", 2.5f, false},
	};
	for (const auto& c : cases) {
		entity.callHook<ext::json::Value>("animation:Set.%UID%", c.request);
		ASSERT_FALSE(graphOf(entity).settings.animations.queue.empty()) << c.request.dump();
		EXPECT_EQ(graphOf(entity).settings.animations.queue.front(), c.name) << c.request.dump();
		EXPECT_EQ(graphOf(entity).settings.animations.speed, c.speed) << c.request.dump();
		EXPECT_EQ(graphOf(entity).settings.animations.loop, c.loop) << c.request.dump();
	}
	entity.callHook("animation:Set.%UID%", pod::payloads::QueueAnimationPayload{.name = "idle"});
	EXPECT_EQ(graphOf(entity).settings.animations.queue.front(), "idle");
	EXPECT_EQ(graphOf(entity).settings.animations.speed, 1.0f);
	EXPECT_TRUE(graphOf(entity).settings.animations.loop);
}

TEST_F(GraphBehaviorTest, TakesTheGraphFromTheAssetMapAndAdoptsItsRoot) {
	const auto file = put("model.gltf", "not parsed yet");
	zy::Entity& entity = modelEntity(R"({"name": "Model", "metadata": {"graph": {"animation": "wave"}}})");
	zy::Entity& node = *zy::instantiator::instantiate("Object");

	storeAnimations({"wave"});
	auto& loaded = zy::asset::get<pod::Graph>(file);
	loaded.name = "from the map";
	loaded.root.entity = &node;
	loaded.metadata["renderer"]["skinned"] = true;
	auto payload = zy::asset::resolveToPayload(file);
	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload("other.png"));
	EXPECT_FALSE(entity.hasComponent<pod::Graph>()) << "other kinds are ignored";

	entity.callHook("asset:Load.%UID%", payload);
	EXPECT_FALSE(zy::asset::has(file)) << "taken out of the map";
	EXPECT_EQ(graphOf(entity).name, "from the map");
	EXPECT_EQ(node.getParentPointer(), &entity);
	EXPECT_EQ(node.getComponent<pod::Transform<float>>().reference, &entity.getComponent<pod::Transform<float>>());
	EXPECT_EQ(graphOf(entity).settings.animations.queue.front(), "wave") << "skinned graphs start the document's animation";
	EXPECT_EQ(graphOf(entity).settings.animations.speed, 1.0f);
}

TEST_F(GraphBehaviorTest, ANewGraphSendsTheOldOneBackToThePoolItCameFrom) {
	scene();
	const auto file = put("model.gltf", "not parsed yet");
	// Components and boxes in pools of their own: the entity's first graph is a component
	// block, the loaded one a box; after the exchange each must go back where it came from.
	test::ScopedPool components(zy::component::memoryPool, 1 << 20);
	test::ScopedPool boxes(zy::userdata::memoryPool, 1 << 20);
	{
		zy::Entity& entity = modelEntity(R"({"name": "Model"})");
		entity.getComponent<pod::Graph>().name = "first";
		const auto before = zy::memoryPool::allocations(zy::component::memoryPool).size();
		zy::asset::get<pod::Graph>(file).name = "second";

		test::LogCapture log;
		entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(file));
		EXPECT_EQ(graphOf(entity).name, "second");
		EXPECT_FALSE(zy::asset::has(file));
		EXPECT_EQ(zy::memoryPool::allocations(zy::component::memoryPool).size(), before - 1) << "the first graph's block is free";
		EXPECT_FALSE(logged(log, "ERROR", "")) << ::testing::PrintToString(log.lines());

		entity.queueDeletion();
		zy::instantiator::collect();
		// The entity's report to the scene waits there in a box of its own.
		metadata(scene()).queue.clear();
	}
	EXPECT_TRUE(zy::memoryPool::allocations(zy::component::memoryPool).empty());
	EXPECT_TRUE(zy::memoryPool::allocations(zy::userdata::memoryPool).empty());
}

// Once the entity took its graph in, the graph's tree is the scene's: a script may destroy the
// root, a node or the entity in any order, in one tick or in turn, each tick ending with a
// collection. The graph then reaches only the entities that still live (by uid: another entity
// may be made where one was).
TEST_F(GraphBehaviorTest, ATakenInGraphsEntitiesGoInAnyOrder) {
	using Ticks = std::vector<std::vector<std::string>>;
	const std::vector<Ticks> orders{{{"root"}, {"owner"}}, {{"owner", "root"}}, {{"root", "owner"}}, {{"root", "root"}, {"owner"}},
		{{"node"}, {"root"}, {"owner"}}, {{"node"}, {"owner"}}, {{"owner"}}};
	for (const auto& ticks : orders) {
		SCOPED_TRACE(::testing::PrintToString(ticks));
		const auto file = put("model.gltf", "not parsed yet");
		zy::Entity& owner = modelEntity(R"({"name": "Model"})");
		zy::Entity& root = *zy::instantiator::instantiate("Object");
		zy::Entity& node = root.addChild(*zy::instantiator::instantiate("Object"));
		auto& loaded = zy::asset::get<pod::Graph>(file);
		loaded.root.entity = &root;
		loaded.nodes.emplace_back().entity = &node;
		owner.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(file));
		const pod::Graph& graph = graphOf(owner);
		ASSERT_TRUE(zy::graph::started(graph));
		ASSERT_EQ(root.getParentPointer(), &owner);
		EXPECT_EQ(zy::graph::entity(graph.root), &root);
		EXPECT_EQ(zy::graph::entity(graph.nodes[0]), &node);

		const std::map<std::string, zy::Entity*> named{{"root", &root}, {"node", &node}, {"owner", &owner}};
		std::set<std::string> gone;
		for (const auto& tick : ticks) {
			for (const auto& which : tick) named.at(which)->queueDeletion();
			zy::instantiator::collect();
			gone.insert(tick.begin(), tick.end());
			// The graph went with its owner.
			if (gone.contains("owner")) break;
			EXPECT_EQ(zy::graph::entity(graph.root), gone.contains("root") ? nullptr : &root);
			EXPECT_EQ(zy::graph::entity(graph.nodes[0]), gone.contains("root") || gone.contains("node") ? nullptr : &node);
		}
		// Whatever the owner's end left without a parent goes with the next collection.
		zy::instantiator::collect();
		metadata(scene()).queue.clear();
	}
}
