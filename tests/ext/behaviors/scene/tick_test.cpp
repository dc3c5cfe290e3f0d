// The scene behavior's tick on the CPU: the lights of the scene's light entities in the storage,
// the long-frame warning owed until someone can hear it, the light settings it reads, and the
// scene tree it prints.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <algorithm>
#include <string>
#include <utility>

#include <ext/behaviors/light/behavior.h>
#include <ext/behaviors/scene/behavior.h>
#include <ext/behaviors/scene/frame.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/time/frame_clock.h>

#include "support/temporary_folder.h"

namespace {
	using Json = ext::json::Value;

	class ExtSceneTick : public ::testing::Test {
	protected:
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			ext::vulkan::states::rebuild = false;
			ext::scenebehavior::frameState().lagged = false;
		}

		zy::Entity& scene = zy::scene::loadScene("Main", zy::Serializer(Json::parse(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})")));

		zy::Entity& child(const std::string& document) {
			zy::Entity& made = scene.loadChild(zy::Serializer(Json::parse(document)), true);
			zy::scene::invalidateGraphs();
			return made;
		}

		// What this frame's tick prints when U asks for the scene tree.
		std::string treeDump() {
			zy::scene::printTaskCalls = true;
			// The dump acts at most once a second; a fresh gate lets this frame's through.
			ext::scenebehavior::frameState().dump = ext::scenebehavior::KeyGate{};
			testing::internal::CaptureStdout();
			ext::ExtSceneBehavior::tick(scene);
			zy::scene::printTaskCalls = false;
			return testing::internal::GetCapturedStdout();
		}
	};
}

TEST_F(ExtSceneTick, TheLightEntitiesBecomeTheFramesLightRecords) {
	child(R"({"name": "Player", "transform": {"position": [0, 0, 0]}})");
	zy::Entity& parent = child(R"({"name": "Holder", "transform": {"position": [10, 0, 0]}})");
	zy::Entity& far = parent.loadChild(zy::Serializer(Json::parse(
		R"({"name": "Far", "behaviors": ["LightBehavior"], "transform": {"position": [1, 2, 3]}, "metadata": {"light": {"power": 5, "color": [1, 0.5, 0.25]}}})")), true);
	far.getComponent<pod::Transform<float>>().reference = &parent.getComponent<pod::Transform<float>>();
	child(R"({"name": "Near", "behaviors": ["LightBehavior"], "transform": {"position": [0, 1, 0]}, "metadata": {"light": {"power": 2, "type": "spot", "bias": {"shader": 0.5}}}})");
	child(R"({"name": "Dark", "behaviors": ["LightBehavior"], "metadata": {"light": {}}})");
	zy::scene::invalidateGraphs();

	ext::ExtSceneBehavior::tick(scene);
	const auto& lights = zy::graph::storageOf(scene).lights;
	ASSERT_EQ(lights.size(), 2u) << "a light without power gives no record";
	EXPECT_EQ(lights[0].position.y, 1.0f);
	EXPECT_EQ(lights[0].intensity, 2.0f);
	EXPECT_EQ(lights[0].type, 2);
	EXPECT_EQ(lights[0].bias, 0.5f);
	EXPECT_EQ(lights[1].position.x, 11.0f) << "the position through the parent";
	EXPECT_EQ(lights[1].color.z, 0.25f);
	EXPECT_EQ(lights[1].type, 1);
	EXPECT_EQ(lights[1].mapIndex, -1);
}

TEST_F(ExtSceneTick, ALongFrameIsHeardOnceSomeoneOtherThanTheSceneListens) {
	const double now = zy::time::current.load();
	zy::time::previous = now - 6.0;
	ext::ExtSceneBehavior::tick(scene);
	EXPECT_TRUE(ext::scenebehavior::frameState().lagged) << "the scene is its own controller: the warning is owed";

	zy::time::previous = now;
	zy::Entity& player = child(R"({"name": "Player"})");
	ext::ExtSceneBehavior::tick(scene);
	EXPECT_FALSE(ext::scenebehavior::frameState().lagged);
	const auto& queue = player.getComponent<zy::ObjectBehavior::Metadata>().queue;
	ASSERT_EQ(std::count_if(queue.begin(), queue.end(), [](const auto& queued) { return queued.name == "sound:Emit.%UID%"; }), 1);
	const auto& sound = std::find_if(queue.begin(), queue.end(), [](const auto& queued) { return queued.name == "sound:Emit.%UID%"; })->json;
	EXPECT_EQ(sound["filename"], "/ui/pl_drown1.ogg");
	EXPECT_EQ(sound["volume"], "sfx");
	EXPECT_EQ(sound["spatial"], true);

	ext::ExtSceneBehavior::tick(scene);
	EXPECT_EQ(std::count_if(queue.begin(), queue.end(), [](const auto& queued) { return queued.name == "sound:Emit.%UID%"; }), 1);
}

TEST_F(ExtSceneTick, LightSettingsGetTheirDefaultsAndSurviveARoundTrip) {
	zy::Entity& lamp = child(R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"orientation": [0, 1, 0, 0]}, "metadata": {}})");
	const auto& document = std::as_const(lamp.getComponent<zy::Serializer>());
	EXPECT_EQ(document["light"]["type"], "point");
	EXPECT_EQ(document["light"]["color"], Json::parse("[1, 1, 1]"));
	EXPECT_EQ(document["light"]["bias"]["constant"].get<float>(), 5e-5f);
	EXPECT_EQ(lamp.getComponent<pod::Transform<float>>().orientation.w, 1.0f) << "a point light faces no way";

	auto& settings = lamp.getComponent<ext::LightBehavior::Metadata>();
	EXPECT_EQ(settings.type, 1);
	EXPECT_EQ(settings.updateMode, "in-range");
	settings.type = -2;
	settings.power = 3;
	zy::Serializer written(Json::object());
	settings.serialize(lamp, written);
	EXPECT_EQ(static_cast<const Json&>(written)["light"]["type"], "spot");
	EXPECT_EQ(static_cast<const Json&>(written)["light"]["dynamic"], true);
	ext::LightBehavior::Metadata back;
	back.deserialize(lamp, written);
	EXPECT_EQ(back.type, -2);
	EXPECT_EQ(back.power, 3.0f);
}

// The listener stands where the player hears from: its camera when it has one, else its entity,
// through their parents.
TEST_F(ExtSceneTick, TheListenerSitsAtThePlayer) {
	ext::al::initialize();
	ASSERT_TRUE(ext::al::initialized()) << "run with ALSOFT_DRIVERS=null";
	zy::Entity& player = child(R"({"name": "Player", "transform": {"position": [1, 2, 3]}})");
	const auto listener = [] {
		float x = 0, y = 0, z = 0;
		alGetListener3f(AL_POSITION, &x, &y, &z);
		return pod::Vector<float, 3>{x, y, z};
	};
	ext::ExtSceneBehavior::tick(scene);
	EXPECT_EQ(listener().x, 1.0f);
	EXPECT_EQ(listener().z, 3.0f);

	auto& camera = player.getComponent<zy::Camera>().getTransform();
	camera.position = {0, 1.5f, 0};
	camera.reference = &player.getComponent<pod::Transform<float>>();
	// Heard from the next frame, as it is seen.
	zy::time::frame.fetch_add(1);
	ext::ExtSceneBehavior::tick(scene);
	EXPECT_EQ(listener().x, 1.0f);
	EXPECT_EQ(listener().y, 3.5f);
	EXPECT_EQ(listener().z, 3.0f);
	ext::al::destroy();
}

// The tree goes to the terminal as it is written: a name from a document must not drive the
// terminal, so its control characters are written out as the log writes them.
TEST_F(ExtSceneTick, TheSceneTreeWritesOutControlCharactersOfNames) {
	child(R"({"name": "X\u001b[2J\r\nFAKE [INFO] line"})");
	const std::string shown = treeDump();
	EXPECT_NE(shown.find("X\\x1b[2J\\x0d\\x0aFAKE [INFO] line"), std::string::npos) << shown;
	EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
	EXPECT_EQ(shown.find("\nFAKE"), std::string::npos) << shown;
}

// The output log takes the tree as the terminal shows it: each entity indented by a tab a level.
TEST_F(ExtSceneTick, TheSceneTreeKeepsItsIndentationInTheOutputLog) {
	child(R"({"name": "Parent"})").loadChild(zy::Serializer(Json::parse(R"({"name": "Grandchild"})")), true);
	zy::test::TemporaryFolder folder;
	ASSERT_EQ(zy::io::transcript::open(folder.file("output.txt"), ""), zy::io::transcript::Opened::yes);
	const std::string shown = treeDump();
	zy::io::transcript::close("");
	const std::string logged = zy::test::TemporaryFolder::get(folder.file("output.txt"));
	for (const auto& [where, text] : {std::pair{"terminal", shown}, std::pair{"output log", logged}}) {
		SCOPED_TRACE(where);
		EXPECT_NE(text.find("\n\t Parent"), std::string::npos) << text;
		EXPECT_NE(text.find("\n\t\t Grandchild"), std::string::npos) << text;
	}
}
