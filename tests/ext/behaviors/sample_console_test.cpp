// The console's entity setter over the sample's start scene, without a renderer: every member the
// entities' behaviors hold is set to another value, and each is either taken (and held then) or
// refused with the reason and left as it was; a member nothing reads is refused.
#include <gmock/gmock.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <ext/behaviors/player/behavior.h>
#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/utils/io/console.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "../../engine/ext/lua/fixture.h"
#include "support/assets.h"

namespace {
	using Json = ext::json::Value;

	class SampleConsole : public zy::test::LuaFixture {
	protected:
		void SetUp() override {
			LuaFixture::SetUp();
			const std::filesystem::path data = ZY_TEST_SOURCE_DIR "/data";
			const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
			for (const char* part : {"scripts", "scenes", "audio", "textures", "fonts", "models", "entities", "config.json"})
				std::filesystem::copy(data / part, folder.file(part), options);
			zy::Serializer config;
			ASSERT_TRUE(config.readFromFile(folder.file("config.json")));
			ext::config = config;
			ext::lua::modules.clear();
			ext::configuration::applyLua(config);
			ext::lua::main = zy::io::inRoot("scripts/main.lua");
			zy::scene::scenes.clear();
			if (!zy::console::commands.contains("entity")) zy::console::initialize();
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			ext::config = zy::Serializer();
			LuaFixture::TearDown();
		}

		// What the entity's behaviors hold, as their serialisation writes it into an empty document.
		static Json held(zy::Entity& entity) {
			Json kept;
			{
				const auto documentLock = zy::document::lock(entity);
				kept = std::exchange(static_cast<Json&>(entity.getComponent<zy::Serializer>()), Json::object());
			}
			for (auto& result : entity.callHook("object:Serialize.%UID%")) result.destroy();
			const auto documentLock = zy::document::lock(entity);
			return std::exchange(static_cast<Json&>(entity.getComponent<zy::Serializer>()), std::move(kept));
		}

		// Every member that holds no object, by its dotted path.
		static void leaves(const Json& value, const std::string& path, std::vector<std::pair<std::string, Json>>& out) {
			if (!value.is_object()) {
				out.emplace_back(path, value);
				return;
			}
			for (auto it = value.begin(); it != value.end(); ++it) leaves(static_cast<const Json&>(it.value()), path.empty() ? it.key() : path + "." + it.key(), out);
		}

		// Another value of the same kind.
		static Json other(const Json& value) {
			if (value.is_boolean()) return !value.get<bool>();
			if (value.is_number_integer()) return value.get<std::int64_t>() + 1;
			if (value.is_number()) return value.get<double>() + 0.25;
			if (value.is_string()) return value.get<std::string>() + "-2";
			// A number that is none (NaN, written as null): a number.
			if (value.is_null()) return 0.25;
			if (value.is_array()) {
				Json changed = Json::array();
				for (const auto& element : value) changed.push_back(other(static_cast<const Json&>(element)));
				return changed;
			}
			return value;
		}

		// Numbers as the behaviors keep them, in single precision.
		static Json single(const Json& value) {
			if (value.is_number_float()) return double(float(value.get<double>()));
			if (!value.is_array()) return value;
			Json out = Json::array();
			for (const auto& element : value) out.push_back(single(static_cast<const Json&>(element)));
			return out;
		}

		static std::string compact(const Json& value) {
			std::string text;
			return ext::json::encode(value, text, {});
		}
	};
}

// Every member each kind of entity holds, set to another value of its kind: taken and held then,
// or refused with the reason and left as it was. The refusals are the members whose value the
// entity makes itself (the time slot of the scene's shader parameters, a light's type, which is
// one of two names, and an element's pointer state).
TEST_F(SampleConsole, EveryMemberHeldIsTakenOrRefusedWithItsReason) {
	const std::set<std::string> refused{"Start system.renderer.shader.parameters", "Lamp light.type", "Panel clicked", "Panel hovered"};
	zy::time::current = 0.0;
	ext::lua::initialize();
	zy::scene::loadScene("Start");
	for (int frame = 0; frame < 10; ++frame) {
		test::finishAssetJobs();
		zy::scene::tick();
		zy::thread::wait(zy::thread::threads);
	}
	// One entity of each set of behaviors.
	std::set<std::string> kinds;
	std::vector<zy::Entity*> entities;
	zy::scene::getCurrentScene().process([&](zy::Entity* entity, int) {
		std::string kind;
		for (const auto& behavior : entity->getBehaviors()) kind += std::string(behavior.type) + ",";
		if (kinds.insert(kind).second) entities.push_back(entity);
	});
	std::set<std::string> swept, refusals;
	for (zy::Entity* entity : entities) {
		const std::string uid = std::to_string(entity->getUid());
		std::vector<std::pair<std::string, Json>> members;
		leaves(held(*entity), "", members);
		for (const auto& [path, value] : members) {
			const std::string name = entity->getName() + " " + path;
			SCOPED_TRACE(name);
			swept.insert(entity->getName());
			const Json changed = other(value);
			const std::string reply = zy::console::execute("entity " + uid + " " + path + " = " + compact(changed));
			const Json now = Json::parse(zy::console::execute("entity " + uid + " " + path));
			if (reply == "Value `" + path + "` set to `" + compact(changed) + "`") {
				EXPECT_EQ(compact(single(now)), compact(single(changed))) << "taken: held as given";
				continue;
			}
			refusals.insert(name);
			EXPECT_TRUE(reply.starts_with("Value `" + path + "` not set: entity " + uid + " (" + entity->getName() + ") keeps ")) << reply;
			EXPECT_EQ(compact(now), compact(value)) << "refused: left as it was";
		}
	}
	EXPECT_EQ(refusals, refused);
	for (const char* name : {"Start", "Player", "Region", "Chunk", "Lamp", "Gui Manager", "Panel"}) EXPECT_TRUE(swept.contains(name)) << name;
}

// A member none of its behaviors reads is refused, saying so: the player and the lamp stay where
// they are. A value of another kind than the member takes leaves the member as it was.
TEST_F(SampleConsole, AMemberNothingReadsIsRefusedAndNothingMoves) {
	ext::lua::initialize();
	zy::scene::loadScene("Start");
	for (int frame = 0; frame < 3; ++frame) {
		test::finishAssetJobs();
		zy::scene::tick();
		zy::thread::wait(zy::thread::threads);
	}
	zy::Entity& scene = zy::scene::getCurrentScene();
	for (const char* name : {"Player", "Lamp"}) {
		SCOPED_TRACE(name);
		zy::Entity* entity = scene.findByName(name);
		ASSERT_TRUE(entity);
		const std::string uid = std::to_string(entity->getUid());
		const auto before = entity->getComponent<pod::Transform<float>>().position;
		const std::string shown = zy::console::execute("entity " + uid);
		EXPECT_EQ(zy::console::execute("entity " + uid + " system.transform.position = [5, 5, 5]"),
			"Value `system.transform.position` not set: entity " + uid + " (" + name + ") reads no `system.transform.position`");
		EXPECT_EQ(entity->getComponent<pod::Transform<float>>().position, before);
		EXPECT_EQ(zy::console::execute("entity " + uid), shown) << "the document as it was";
	}
	zy::Entity* player = scene.findByName("Player");
	const std::string uid = std::to_string(player->getUid());
	EXPECT_EQ(zy::console::execute("entity " + uid + R"( movement.move = "fast")"),
		"Value `movement.move` not set: entity " + uid + R"( (Player) keeps `4.0` at `movement.move` after reading `"fast"`)");
	EXPECT_EQ(zy::console::execute("entity " + uid + R"( movement = {"move": 5, "sprint": 9})"),
		"Value `movement` not set: entity " + uid + " (Player) reads no `movement.sprint`");
	EXPECT_EQ(player->getComponent<ext::PlayerBehavior::Metadata>().movement.move, 4.0f) << "left as it was, the part it took too";
	EXPECT_EQ(zy::console::execute("entity " + uid + R"( movement = {"move": 5})"), "Value `movement` set to `{\"move\":5}`");
	EXPECT_EQ(player->getComponent<ext::PlayerBehavior::Metadata>().movement.move, 5.0f);
}
