#include <ext/behaviors/player/model/behavior.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/thread/thread.h>

#include "engine/engine/object/load/fixture.h"

namespace {
	namespace vk = ext::vulkan;
	using Json = ext::json::Value;
	using ModelMetadata = ext::PlayerModelBehavior::Metadata;

	// A "Player" and a model under the scene; frames tick the model and then run the main
	// thread's queue, as the engine's frame does.
	class GameplayModel : public zy::test::DocumentFixture {
	protected:
		void SetUp() override {
			zy::test::DocumentFixture::SetUp();
			vk::states::rebuild = false;
		}
		void TearDown() override {
			zy::test::DocumentFixture::TearDown();
			// A scene's unload asks the renderer for a rebuild and a resize: neither is this suite's to leave behind.
			vk::states::rebuild = false;
			vk::states::resized = false;
			if (zy::thread::has(zy::thread::mainThreadName)) zy::thread::destroy(zy::thread::get(zy::thread::mainThreadName));
		}

		zy::Entity& model(const std::string& metadata = "{}") {
			scene().loadChild(zy::Serializer(Json{{"name", "Player"}}), true);
			Json document = Json::parse(R"({"name": "Player: Model", "behaviors": ["PlayerModelBehavior"]})");
			document["metadata"] = Json::parse(metadata);
			return scene().loadChild(zy::Serializer(document), true);
		}

		// A child drawing through a graphic whose pipeline exists already (no device here).
		static vk::Pipeline& drawnChild(zy::Entity& parent, const std::string& name) {
			zy::Entity& child = parent.loadChild(zy::Serializer(Json{{"name", name}}), true);
			auto& graphic = child.getComponent<vk::Graphic>();
			return graphic.pipelines[graphic.descriptor.hash()];
		}

		static void frame(zy::Entity& entity) {
			ext::PlayerModelBehavior::tick(entity);
			zy::thread::process(zy::thread::get(zy::thread::mainThreadName));
		}
	};
}

// The model's graph arrives late: the first frame in which the model has exactly one child
// switches the recording of every graphic under it off, once, and asks for a rebuild; a
// deserialize makes it do so again. A model with two children is left alone.
TEST_F(GameplayModel, ALateSingleChildIsHiddenOnce) {
	zy::Entity& entity = model();
	vk::states::rebuild = false;
	frame(entity);
	frame(entity);
	EXPECT_FALSE(vk::states::rebuild);
	EXPECT_FALSE(entity.getComponent<ModelMetadata>().done);

	vk::Pipeline& root = drawnChild(entity, "Graph");
	vk::Pipeline& leaf = drawnChild(*entity.getChildren().front(), "Leaf");
	vk::states::rebuild = false;
	ext::PlayerModelBehavior::tick(entity);
	EXPECT_TRUE(root.enabled) << "switched on the main thread, not the ticking one";
	zy::thread::process(zy::thread::get(zy::thread::mainThreadName));
	EXPECT_FALSE(root.enabled);
	EXPECT_FALSE(leaf.enabled);
	EXPECT_TRUE(vk::states::rebuild);
	EXPECT_TRUE(entity.getComponent<ModelMetadata>().done);

	// Once: a graphic switched on again stays on.
	root.enabled = true;
	vk::states::rebuild = false;
	frame(entity);
	EXPECT_TRUE(root.enabled);
	EXPECT_FALSE(vk::states::rebuild);

	// Until the next deserialize.
	entity.callHook("object:Deserialize.%UID%");
	EXPECT_FALSE(entity.getComponent<ModelMetadata>().done);
	frame(entity);
	EXPECT_FALSE(root.enabled);

	zy::Entity& twins = model();
	vk::Pipeline& first = drawnChild(twins, "First");
	drawnChild(twins, "Second");
	frame(twins);
	EXPECT_TRUE(first.enabled);
}

// A model whose graph has graphics without shaders (no renderer, or nothing to draw): they have no
// pipeline to switch off, and none is made for them (which would fail with an ERROR).
TEST_F(GameplayModel, GraphicsWithoutShadersAreLeftAsTheyAre) {
	zy::Entity& entity = model();
	zy::Entity& root = entity.loadChild(zy::Serializer(Json{{"name", "Graph"}}), true);
	auto& graphic = root.getComponent<vk::Graphic>();
	test::LogCapture log;
	frame(entity);
	EXPECT_TRUE(entity.getComponent<ModelMetadata>().done);
	EXPECT_FALSE(graphic.hasPipeline(graphic.descriptor));
	EXPECT_FALSE(log.mentions("[ERROR]")) << ::testing::PrintToString(log.lines());
}

// "hide" false never touches a pipeline; "track" follows the controller's transform every tick,
// and false clears the reference on deserialize and leaves it so.
TEST_F(GameplayModel, HideAndTrackSwitches) {
	zy::Entity& shown = model(R"({"hide": false})");
	vk::Pipeline& pipeline = drawnChild(shown, "Graph");
	vk::states::rebuild = false;
	frame(shown);
	EXPECT_TRUE(pipeline.enabled);
	EXPECT_FALSE(vk::states::rebuild);
	auto& player = *scene().findByName("Player");
	EXPECT_EQ(shown.getComponent<pod::Transform<float>>().reference, &player.getComponent<pod::Transform<float>>());

	zy::Entity& loose = model(R"({"track": false})");
	loose.getComponent<pod::Transform<float>>().reference = &player.getComponent<pod::Transform<float>>();
	loose.callHook("object:Deserialize.%UID%");
	EXPECT_EQ(loose.getComponent<pod::Transform<float>>().reference, nullptr);
	frame(loose);
	EXPECT_EQ(loose.getComponent<pod::Transform<float>>().reference, nullptr);

	// Serialised as two booleans at the top of the document.
	loose.callHook("object:Serialize.%UID%");
	EXPECT_EQ(stored(loose)["track"], false);
	EXPECT_EQ(stored(loose)["hide"], true);
}
