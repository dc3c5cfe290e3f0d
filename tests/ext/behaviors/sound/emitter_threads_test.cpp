// The emitter's tick on a worker keeps its requests in the entity's document while the main
// thread reads and edits that document: scripts through getComponent and setComponent, and the
// object behavior's hooks. Run under ThreadSanitizer (README), which reports any access the
// document's lock does not cover.
#include "../emitter_fixture.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <ext/behaviors/sound/emitter/behavior.h>
#include <zy/ext/lua/lua.h>

#include "engine/ext/lua/fixture.h"

namespace {
	using Json = ext::json::Value;

	class EmittersSoundThreads : public test::EmitterTest {
	protected:
		void SetUp() override {
			// A machine without a sound card: OpenAL Soft's null output, unless the caller chose one.
			::setenv("ALSOFT_DRIVERS", "null", 0);
			EmitterTest::SetUp();
			scripts.emplace(folder.path());
			ext::lua::initialize();
		}
		void TearDown() override {
			EmitterTest::TearDown();
			scripts.reset();
		}

		std::optional<zy::test::ScriptState> scripts;
	};
}

TEST_F(EmittersSoundThreads, ScriptsAndDocumentHooksMeetTheWorkerTick) {
	const std::string file = tone("rain.ogg", 0.2);
	zy::Entity& entity = entityWith("SoundEmitterBehavior", R"({"name": "Speaker", "metadata": {"audio": {"spatial": true}}})");
	const std::string self = "entities.get(" + std::to_string(entity.getUid()) + ")";
	const auto emit = [&](bool loop) { entity.callHook<Json>("sound:Emit.%UID%", {{"filename", file}, {"loop", loop}, {"spatial", true}}); };
	for (int i = 0; i < 4; ++i) emit(i % 2 == 0);

	std::atomic<bool> done{false};
	std::thread worker([&] {
		while (!done) ext::SoundEmitterBehavior::tick(entity);
	});
	test::LogCapture log;
	for (int i = 0; i < 120; ++i) {
		// A script reads the document and writes parts of it back, the list of requests included,
		// which the tick then fits to its sounds again.
		EXPECT_TRUE(ext::lua::run("local e = " + self + " local m = e:getComponent('Metadata') "
			"e:setComponent('Metadata', {path = 'audio.volume', value = " + std::to_string(i % 5) + " / 4}) "
			"e:setComponent('Metadata', {path = 'sounds', value = " + (i % 2 ? "{{spatial = true}, {spatial = false}}" : "{}") + "})"));
		// The object behavior's own document hooks, as the console and reloads call them.
		entity.callHook<Json>("object:Deserialize.%UID%", {{"path", "audio.pitch"}, {"value", 1.0 + (i % 3) * 0.1}});
		entity.callHook("object:Serialize.%UID%");
		entity.callHook("object:Deserialize.%UID%");
		if (i % 10 == 0) emit(i % 20 == 0);
		if (i % 30 == 29) entity.callHook<Json>("sound:Stop.%UID%", {{"filename", file}});
	}
	done = true;
	worker.join();

	EXPECT_TRUE(log.lines().empty()) << log.lines().front();
	EXPECT_EQ(stored(entity)["audio"]["volume"].get<double>(), 1.0);
	EXPECT_NEAR(stored(entity)["audio"]["pitch"].get<double>(), 1.2, 1e-9);
}
