/*
 * Checks which handlers a scene registers for itself and what each one does when called. A scene
 * is built in the test body, initialized, and then driven through the global hook table by name,
 * with entity flags and child lists showing the result. That table and the Vulkan rebuild flag are
 * shared by the whole program, so the fixture resets both before each test and empties the table
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/settings.h>

namespace {
	class SceneBehaviorTest : public ::testing::Test {
	protected:
		void SetUp() override {
			zy::hooks.removeHooks();
			ext::vulkan::states::rebuild = false;
		}
		void TearDown() override {
			zy::scene::scenes.clear();
			zy::hooks.removeHooks();
		}
	};
}

TEST_F(SceneBehaviorTest, InitializeRegistersTwoHooksOwnedByTheScene) {
	zy::Scene scene;
	// The qualified name picks the getGraph of the Behaviors base, whatever a derived class
	// declares under that name.
	const auto& graph = scene.zy::Behaviors::getGraph();
	// Initialize and destroy, besides the object behavior's; nothing that ticks or renders.
	EXPECT_EQ(graph.initialize.size(), 2u);
	EXPECT_EQ(graph.destroy.size(), 2u);
	EXPECT_EQ(graph.tick.serial.size(), 1u);
	EXPECT_TRUE(graph.tick.parallel.empty());
	EXPECT_TRUE(graph.render.empty());

	const std::size_t before = zy::hooks.size();
	scene.initialize();
	EXPECT_TRUE(ext::vulkan::states::rebuild);
	EXPECT_TRUE(scene.hasComponent<zy::SceneBehavior::Metadata>());
	EXPECT_TRUE(scene.hasComponent<pod::Graph::Storage>());
	const auto& hooks = scene.getComponent<zy::ObjectBehavior::Metadata>().hooks;
	for (const char* name : {"system:Renderer.QueueRebuild", "system:Destroy"}) {
		ASSERT_TRUE(hooks.count(name)) << name;
		EXPECT_EQ(hooks.at(name).size(), 1u) << name;
	}
	// The object behavior's own handlers go under eight names; the scene adds two.
	EXPECT_EQ(zy::hooks.size(), before + 8 + 2);

	// Initializing has already raised the flag, so it is lowered here to show that the hook raises
	// it by itself.
	ext::vulkan::states::rebuild = false;
	zy::hooks.call("system:Renderer.QueueRebuild");
	EXPECT_TRUE(ext::vulkan::states::rebuild);

	scene.destroy();
	EXPECT_FALSE(zy::hooks.exists("system:Destroy"));
	EXPECT_FALSE(zy::hooks.exists("system:Renderer.QueueRebuild"));
}

TEST_F(SceneBehaviorTest, DestroyHookQueuesDescendantsForDeletion) {
	zy::Scene scene;
	zy::Entity child, grandchild, stranger;
	scene.addChild(child);
	child.addChild(grandchild);
	// The cast gives the list one element type; a braced list mixing Scene and Entity pointers
	// would not compile.
	for (zy::Entity* entity : {static_cast<zy::Entity*>(&scene), &child, &grandchild, &stranger}) entity->initialize();

	// None of these three calls may mark anything: the scene is not its own descendant, the
	// stranger is outside the tree, and uid 0 comes with no pointer.
	zy::hooks.call("system:Destroy", pod::payloads::Entity{scene.getUid(), nullptr});
	zy::hooks.call("system:Destroy", pod::payloads::Entity{stranger.getUid(), nullptr});
	zy::hooks.call("system:Destroy", pod::payloads::Entity{0, nullptr});
	EXPECT_FALSE(scene.isMarked()) << "only descendants are looked up";
	EXPECT_FALSE(stranger.isMarked());
	EXPECT_EQ(child.getChildren().size(), 1u);

	// A marked entity also leaves its parent at once, so the child's list is empty right after the
	// call.
	zy::hooks.call("system:Destroy", pod::payloads::Entity{grandchild.getUid(), nullptr});
	EXPECT_TRUE(grandchild.isMarked());
	EXPECT_TRUE(child.getChildren().empty());

	// With a pointer in the payload no lookup is needed, so even an entity outside the tree is
	// marked.
	zy::hooks.call("system:Destroy", pod::payloads::Entity{0, &stranger});
	EXPECT_TRUE(stranger.isMarked());
}

TEST_F(SceneBehaviorTest, MetadataDefaults) {
	zy::Entity entity;
	EXPECT_FALSE(entity.hasComponent<zy::SceneBehavior::Metadata>());
	const auto& metadata = entity.getComponent<zy::SceneBehavior::Metadata>();
	EXPECT_TRUE(metadata.graph.empty());
	EXPECT_FALSE(metadata.invalidated);
	EXPECT_TRUE(metadata.cache.controllers.empty());
	EXPECT_TRUE(metadata.cache.cameras.empty());
	EXPECT_TRUE(metadata.cache.frames.empty());
	for (const auto* tasks : {&metadata.tasks.serial, &metadata.tasks.parallel}) {
		EXPECT_EQ(tasks->name, "Worker");
		EXPECT_TRUE(tasks->waits);
		EXPECT_TRUE(tasks->queue.empty());
	}
}
