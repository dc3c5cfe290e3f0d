#include <filesystem>

#include <zy/ext/oal/emitter.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/utils/time/frame_clock.h>

#include "support/assets.h"
#include "support/engine_run.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	// The sample data root's configuration and start scene, run headless on a clock that moves
	// one 60th of a second per frame.
	class PhysicsSample : public test::EngineRun {
	protected:
		void SetUp() override {
			test::EngineRun::SetUp();
			const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
			std::filesystem::copy(sample / "config.json", folder.file("config.json"), std::filesystem::copy_options::overwrite_existing);
			for (const char* tree : {"scenes", "audio", "scripts", "models", "entities", "textures", "fonts"})
				std::filesystem::copy(sample / tree, folder.file(tree),
					std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
			zy::time::timer.start();
			zy::time::current = 0;
		}

		test::FakeClock clock{spec::time.getTime()};
	};

	// The same sample, for its sounds (on OpenAL Soft's null output under the tests).
	class EmittersSample : public PhysicsSample {};
}

TEST_F(PhysicsSample, CrateFallsAndRestsOnTheFloor) {
	start(zy::test::TemporaryFolder::get(folder.file("config.json")));
	frame();  // the start scene loads
	zy::Entity* crate = zy::scene::getCurrentScene().findByName("Crate");
	ASSERT_NE(crate, nullptr);
	const auto& transform = crate->getComponent<pod::Transform<float>>();
	const float top = transform.position.y;
	ASSERT_NE(crate->getComponent<pod::Physics>().body, nullptr);

	for (int i = 0; i < 120 && ext::ready; ++i) {
		clock.advance(16'667);
		frame();
		if (i == 20) {
			EXPECT_LT(transform.position.y, top) << "falling";
		}
	}
	EXPECT_NEAR(transform.position.y, 0.5f, 0.02f);
	EXPECT_NEAR(crate->getComponent<pod::Physics>().linear.velocity.y, 0, 0.05f);
	stop();
}

// The CPU driver draws the sample at about a frame a second: steps past "max steps" are dropped,
// so a frame must be allowed a second of steps for the world to keep to real time.
TEST_F(PhysicsSample, AFrameOfASecondIsSteppedWhole) {
	start(zy::test::TemporaryFolder::get(folder.file("config.json")));
	EXPECT_GE(double(ext::reactphysics::maxSteps) * ext::reactphysics::timescale, 1.0);
	EXPECT_LE(ext::reactphysics::maxSteps, ext::reactphysics::mostSteps);
	stop();
}

// The chime rings its sound decoded whole: a sound shorter than a stream's buffers opened as a
// stream once warned that it ran out before the buffers were filled, at every start.
TEST_F(EmittersSample, TheChimeRingsOnceItsSoundHasLoaded) {
	test::LogCapture log;
	start(zy::test::TemporaryFolder::get(folder.file("config.json")));
	frame();
	zy::Entity* chime = zy::scene::getCurrentScene().findByName("Chime");
	ASSERT_NE(chime, nullptr);
	auto& emitter = chime->getComponent<zy::SoundEmitter>();
	// Frames on the fake clock outrun the loader threads: each one waits for the jobs in flight,
	// so the sound's arrival does not race the loop.
	for (int i = 0; i < 60 && ext::ready && emitter.get().empty(); ++i) {
		test::finishAssetJobs();
		clock.advance(16'667);
		frame();
	}
	ASSERT_EQ(emitter.get().size(), 1u);
	EXPECT_TRUE(emitter.get()[0].getFilename().ends_with("audio/chime.ogg")) << emitter.get()[0].getFilename();
	EXPECT_TRUE(emitter.get()[0].initialized());
	ASSERT_NE(emitter.get()[0].getMetadata(), nullptr);
	EXPECT_FALSE(emitter.get()[0].getMetadata()->settings.streamed) << "decoded whole";
	EXPECT_FALSE(chime->hasComponent<zy::Audio>() && chime->getComponent<zy::Audio>().initialized()) << "no stream of it beside";
	stop();
	for (const auto& line : log.lines()) {
		EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
		EXPECT_EQ(line.find("[WARNING]"), std::string::npos) << line;
	}
}
