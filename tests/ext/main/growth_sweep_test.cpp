// How the engine's costs grow with what it is given: each shape of the table runs at a count n and
// at 8n in one started engine (no window), and 8n may cost at most about 12 times n in processor
// time and in peak heap bytes (linear with slack; work that grows with the square gives 64). Each
// shape of the depth table is built 100,000 deep and must work or say one ERROR, never crash.
//
// A row is a name, n, and a run that builds the count, measures what it times through the meter
// and takes the count down again (unmeasured), so that the next run starts from the same engine.
// n is chosen so that n's run takes tens of milliseconds in the sanitizer build: well above the
// timer's noise, while the whole sweep stays within a minute or two.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <lua.hpp>

#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/oal/audio.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>

#include "support/assets.h"
#include "support/engine_run.h"
#include "support/growth.h"
#include "support/log_capture.h"
#include "support/ogg_tone.h"
#include "support/watchdog.h"

namespace {
	class GrowthSweep : public test::EngineRun {
	public:
		using EngineRun::folder;
		using EngineRun::frame;

		// Runs Lua source in the engine's script state with `count` as the global COUNT.
		void script(const std::string& code, std::size_t count = 0) {
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_State* L = ext::lua::state.get();
			lua_pushinteger(L, static_cast<lua_Integer>(count));
			lua_setglobal(L, "COUNT");
			std::string error;
			if (!ext::lua::loadText(L, code, error) || !ext::lua::call(L, 0, 0, error)) ADD_FAILURE() << error;
		}

		// A collection of the script's values and of the engine's marked entities.
		void collect() {
			{
				ext::lua::Lock lock = ext::lua::state.lock();
				lua_gc(ext::lua::state.get(), LUA_GCCOLLECT, 0);
				lua_gc(ext::lua::state.get(), LUA_GCCOLLECT, 0);
			}
			zy::instantiator::collect();
		}

		void startEngine() {
			std::filesystem::create_directories(folder.file("fonts"));
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/fonts/DejaVuSans.ttf", folder.file("fonts/DejaVuSans.ttf"));
			// Documents a script makes pass through the json module.
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", folder.file("scripts/json.lua"));
			start(R"({"engine": {"scenes": {"start": "Start"}, "threads": {"workers": 0}, "ext": {"lua": {"modules": {"json": "/json.lua"}}}}})");
		}
	};

	using Run = void (*)(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count);

	struct Shape {
		const char* name;
		std::size_t n;
		Run run;
		// 8n's peak heap bytes at most this many times n's: lower where memory must follow the
		// distinct files rather than the requests.
		double memoryBound = 12;
	};

	// The shapes' runs.
	namespace shapes {
		// A script makes entities in one tick and attaches each to one parent; a frame follows.
		void scriptMadeEntitiesAttached(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			meter.measure([&] {
				engine.script(R"(
					growthParent = Object({name = 'Parent'}, true)
					entities.currentScene():addChild(growthParent)
					for i = 1, COUNT do growthParent:addChild(Object({name = 'Made'}, true)) end
				)", count);
				engine.frame();
			});
			engine.script("entities.destroy(growthParent) growthParent = nil");
			engine.frame();
			engine.collect();
		}

		// The engine's entities under one parent: made, ticked, and let go one by one, the last
		// first. Given a uid without being initialized, which would cost far more than the family.
		void childrenPerParent(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			zy::Entity& scene = zy::scene::getCurrentScene();
			meter.measure([&] {
				zy::Entity& parent = *zy::instantiator::instantiate("Object");
				scene.addChild(parent);
				parent.setUid();
				std::vector<zy::Entity*> children;
				for (std::size_t i = 0; i < count; ++i) {
					zy::Entity& child = *zy::instantiator::instantiate("Object");
					parent.addChild(child);
					child.setUid();
					children.push_back(&child);
				}
				engine.frame();
				for (auto child = children.rbegin(); child != children.rend(); ++child) (*child)->queueDeletion();
				parent.queueDeletion();
				engine.frame();
				zy::instantiator::collect();
			});
		}

		// One name with many handlers: each added, the name called, each removed.
		void hookHandlers(GrowthSweep&, test::growth::Meter& meter, std::size_t count) {
			std::vector<std::uint64_t> uids;
			std::size_t heard = 0;
			meter.measure([&] {
				for (std::size_t i = 0; i < count; ++i) uids.push_back(zy::hooks.addHook("growth:Heard", [&heard] { ++heard; }));
				zy::hooks.call("growth:Heard");
				for (std::uint64_t uid : uids) zy::hooks.removeHook("growth:Heard", uid);
			});
			EXPECT_EQ(heard, count);
		}

		// One entity given many calls in one tick, all run by its next tick.
		void queuedHooks(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			zy::Entity& scene = zy::scene::getCurrentScene();
			std::size_t heard = 0;
			const auto uid = scene.addHook("growth:Queued.%UID%", [&heard](ext::json::Value&) { ++heard; });
			meter.measure([&] {
				for (std::size_t i = 0; i < count; ++i) scene.queueHook("growth:Queued.%UID%", ext::json::Value{{"i", i}}, 0.0f);
				engine.frame();
			});
			zy::hooks.removeHook(scene.formatHookName("growth:Queued.%UID%"), uid);
			EXPECT_EQ(heard, count);
		}

		// Entities loaded from documents under the scene, ticked, and let go.
		void documents(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count, const std::string& document) {
			zy::Entity& scene = zy::scene::getCurrentScene();
			std::vector<zy::Entity*> made;
			meter.measure([&] {
				for (std::size_t i = 0; i < count; ++i) made.push_back(&scene.loadChild(zy::Serializer(ext::json::Value::parse(document)), true));
				engine.frame();
				engine.frame();
			});
			for (zy::Entity* entity : made) entity->queueDeletion();
			engine.frame();
			engine.collect();
		}

		void lights(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			documents(engine, meter, count, R"({"name": "Lamp", "behaviors": ["LightBehavior"], "metadata": {"light": {"color": [1, 1, 1], "power": 1}}})");
		}

		void guiElements(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			documents(engine, meter, count, R"({"type": "Gui", "name": "Panel", "metadata": {"clickable": true, "scaling": "fixed"}})");
		}

		void guiTexts(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			documents(engine, meter, count, R"({"type": "Gui", "name": "Label", "metadata": {"font": "DejaVuSans.ttf", "string": "Label"}})");
		}

		// One picture file named by every element: its pixels are decoded and held once, however
		// many name it, so memory follows the distinct files, not the requests.
		void oneFileNamedByEntities(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			if (!std::filesystem::exists(engine.folder.file("textures/picture.png"))) {
				std::filesystem::create_directories(engine.folder.file("textures"));
				zy::Image picture;
				picture.loadFromBuffer(zy::Image::container_t(std::size_t(1024) * 1024 * 4, 180), {1024, 1024}, 8, 4);
				ASSERT_TRUE(picture.save(engine.folder.file("textures/picture.png")));
			}
			zy::Entity& scene = zy::scene::getCurrentScene();
			std::vector<zy::Entity*> made;
			meter.measure([&] {
				for (std::size_t i = 0; i < count; ++i)
					made.push_back(&scene.loadChild(zy::Serializer(ext::json::Value::parse(R"({"type": "Gui", "name": "Picture", "assets": ["/picture.png"]})")), true));
				// The requests leave with the elements' first tick; what they loaded comes back with a later one.
				for (int frame = 0; frame < 3; ++frame) {
					engine.frame();
					test::finishAssetJobs();
				}
			});
			for (zy::Entity* entity : made) entity->queueDeletion();
			engine.frame();
			engine.collect();
		}

		// Streamed sounds, each played and kept fed for a few frames, more than the device has
		// sources for at 8n: those that find none stay silent and cost nothing more.
		void soundsPlaying(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			if (!std::filesystem::exists(engine.folder.file("audio/step.ogg"))) {
				std::filesystem::create_directories(engine.folder.file("audio"));
				engine.folder.put("audio/step.ogg", test::oggTone(1, 22050, 2.0));
			}
			std::vector<zy::Audio> sounds(count);
			meter.measure([&] {
				for (auto& sound : sounds) {
					sound.stream("/step.ogg");
					sound.play();
				}
				for (int frame = 0; frame < 3; ++frame) {
					for (auto& sound : sounds) sound.update();
					engine.frame();
				}
				for (auto& sound : sounds) sound.destroy();
			});
		}

		// A value a log line quotes, as long as the count: an unknown component a script asks for.
		void loggedValueLength(GrowthSweep& engine, test::growth::Meter& meter, std::size_t count) {
			meter.measure([&] { engine.script("entities.currentScene():getComponent(string.rep('x', COUNT))", count); });
		}

		// Lines typed into the console, each with its reply.
		void consoleHistory(GrowthSweep&, test::growth::Meter& meter, std::size_t count) {
			meter.measure([&] {
				for (std::size_t i = 0; i < count; ++i) zy::console::execute("help quit");
			});
		}
	}

	// Grouped by what they load the engine with; a new row is a run above and a line here.
	const Shape costs[] = {
		{"ScriptMadeEntitiesAttachedInOneTick", 500, shapes::scriptMadeEntitiesAttached},
		{"ChildrenPerParent", 4000, shapes::childrenPerParent},
		{"HookHandlers", 4000, shapes::hookHandlers},
		{"QueuedHooks", 4000, shapes::queuedHooks},
		{"Lights", 100, shapes::lights},
		{"GuiElements", 200, shapes::guiElements},
		{"GuiTexts", 25, shapes::guiTexts},
		{"OneFileNamedByEntities", 20, shapes::oneFileNamedByEntities, 4},
		{"SoundsPlaying", 40, shapes::soundsPlaying},
		{"LoggedValueLength", 1 << 20, shapes::loggedValueLength},
		{"ConsoleHistory", 1000, shapes::consoleHistory},
	};

	class GrowthSweepCosts : public GrowthSweep, public ::testing::WithParamInterface<Shape> {};

	TEST_P(GrowthSweepCosts, EightTimesTheCountCostsAboutEightTimesAsMuch) {
		const Shape& shape = GetParam();
		startEngine();
		frame();
		// A run whose work grows with the square takes minutes at 8n: it fails here, named, instead.
		test::Watchdog watchdog(std::string("the growth sweep's ") + shape.name, std::chrono::seconds(300));
		const auto comparison = test::growth::compare([&](test::growth::Meter& meter, std::size_t count) { shape.run(*this, meter, count); }, shape.n, 12);
		std::cout << shape.name << ": " << comparison.describe() << "\n";
		test::growth::expectGrowth(comparison, 12, shape.memoryBound);
	}

	INSTANTIATE_TEST_SUITE_P(Shapes, GrowthSweepCosts, ::testing::ValuesIn(costs), [](const auto& info) { return std::string(info.param.name); });
}

namespace {
	// A shape built `depth` deep, used, and left for the engine's end to take down.
	struct Deep {
		const char* name;
		void (*run)(GrowthSweep& engine, std::size_t depth);
	};

	namespace deep {
		// A handler that calls its own hook again, as deep as the count allows.
		void nestedHookCalls(GrowthSweep&, std::size_t depth) {
			std::size_t calls = 0;
			const auto uid = zy::hooks.addHook("growth:Nested", [&] {
				if (++calls < depth) zy::hooks.call("growth:Nested");
			});
			zy::hooks.call("growth:Nested");
			zy::hooks.removeHook("growth:Nested", uid);
		}

		// Each entity the child of the one before: ticked, searched, printed, and let go. Given a
		// uid without being initialized, which would cost far more than the chain itself.
		void entityChain(GrowthSweep& engine, std::size_t depth) {
			zy::Entity* link = &zy::scene::getCurrentScene();
			zy::Entity* top = nullptr;
			for (std::size_t i = 0; i < depth; ++i) {
				zy::Entity& next = *zy::instantiator::instantiate("Object");
				next.setName(i + 1 == depth ? "Bottom" : "Link");
				link->addChild(next);
				next.setUid();
				link = &next;
				if (!top) top = link;
			}
			engine.frame();
			EXPECT_EQ(zy::scene::getCurrentScene().findByName("Bottom"), link);
			const std::string tree = zy::console::execute("scene", "");
			EXPECT_LT(tree.size(), depth * 200) << "a line's indent is bounded";
			// Detached whole, the chain goes with the next collections: the top, then the rest.
			zy::scene::getCurrentScene().removeChild(*top);
			engine.collect();
			engine.collect();
		}

		// The same made by a script, left attached through the engine's end.
		void scriptMadeChain(GrowthSweep& engine, std::size_t depth) {
			engine.script(R"(
				local link = Object({}, false)
				entities.currentScene():addChild(link)
				for i = 2, COUNT do
					local next = Object({}, false)
					link:addChild(next)
					link = next
				end
			)", depth);
			engine.frame();
			engine.frame();
		}
	}

	const Deep depths[] = {
		{"NestedHookCalls", deep::nestedHookCalls},
		{"EntityChain", deep::entityChain},
		{"ScriptMadeChain", deep::scriptMadeChain},
	};

	class GrowthSweepDepth : public GrowthSweep, public ::testing::WithParamInterface<Deep> {};

	TEST_P(GrowthSweepDepth, AHundredThousandDeepWorksOrSaysOneError) {
		startEngine();
		frame();
		test::Watchdog watchdog(std::string("the growth sweep's ") + GetParam().name + " 100,000 deep", std::chrono::seconds(300));
		const test::LogCapture log;
		GetParam().run(*this, 100000);
		stop();
		std::size_t errors = 0;
		for (const auto& line : log.lines()) errors += line.rfind("[ERROR]", 0) == 0;
		EXPECT_LE(errors, 1u);
	}

	INSTANTIATE_TEST_SUITE_P(Shapes, GrowthSweepDepth, ::testing::ValuesIn(depths), [](const auto& info) { return std::string(info.param.name); });
}
