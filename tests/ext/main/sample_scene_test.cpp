#include <filesystem>

#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/time/frame_clock.h>

#include "support/engine_run.h"
#include "support/fake_clock.h"

namespace {
	// The sample data root's configuration and start scene, run headless on a clock that moves
	// one 60th of a second per frame.
	class PhysicsSample : public test::EngineRun {
	protected:
		void SetUp() override {
			test::EngineRun::SetUp();
			const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
			std::filesystem::copy(sample / "config.json", folder.file("config.json"), std::filesystem::copy_options::overwrite_existing);
			std::filesystem::copy(sample / "scenes", folder.file("scenes"),
				std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
			zy::time::timer.start();
			zy::time::current = 0;
		}

		test::FakeClock clock{spec::time.getTime()};
	};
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
