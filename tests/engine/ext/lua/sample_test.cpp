/*
 * Runs the sample scripts end to end on a temporary copy of their data, so the originals stay
 * untouched. The fixture copies the data and applies its configuration; the test then starts Lua,
 * loads a scene, ticks it, and checks the printed greetings and a log free of errors and warnings.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include <ext/main/configuration.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "fixture.h"

using ::testing::HasSubstr;

namespace {
	// A copy of the sample data root, configured from its own config.json.
	class LuaSampleData : public zy::test::LuaFixture {
	protected:
		void SetUp() override {
			LuaFixture::SetUp();
			const std::filesystem::path data = ZY_TEST_SOURCE_DIR "/data";
			const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
			// Overwriting lets a copy replace a file already in the folder, where copy would
			// otherwise throw.
			for (const char* part : {"scripts", "scenes", "audio", "models", "entities", "textures", "fonts", "config.json"}) std::filesystem::copy(data / part, folder.file(part), options);
			zy::Serializer config;
			// A fatal failure here skips the test body, but TearDown still runs.
			ASSERT_TRUE(config.readFromFile(folder.file("config.json")));
			ext::lua::modules.clear();
			ext::configuration::applyLua(config);
			ext::lua::main = zy::io::root + "/scripts/main.lua";
			zy::scene::scenes.clear();
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			LuaFixture::TearDown();
		}
	};
}

TEST_F(LuaSampleData, TheMainScriptGreetsAndTheCrateScriptRunsInTheStartScene) {
	// Calls queued while loading fall due as the scene tick advances the clock from its timer.
	zy::time::current = 0.0;
	// Both captures start before initialization, so output from the main script counts too.
	test::LogCapture log;
	::testing::internal::CaptureStdout();
	ext::lua::initialize();
	zy::scene::loadScene("Start");
	for (int frame = 0; frame < 10; ++frame) {
		zy::scene::tick();
		zy::thread::wait(zy::thread::threads);
	}
	// Fetched ahead of the ASSERT below, whose early return would otherwise leave stdout captured.
	const std::string output = ::testing::internal::GetCapturedStdout();
	EXPECT_THAT(output, HasSubstr("Scripts ready: LuaJIT 2.1.0-beta3 on Linux\n"));
	zy::Entity* crate = zy::scene::getCurrentScene().findByName("Crate");
	ASSERT_NE(crate, nullptr);
	EXPECT_THAT(output, HasSubstr("Script started for Crate (uid " + std::to_string(crate->getUid()) + ")\n"));
	std::string lines;
	for (const auto& line : log.lines()) lines += line;
	EXPECT_EQ(count(log, "ERROR"), 0) << lines;
	EXPECT_EQ(count(log, "WARNING"), 0) << lines;
}
