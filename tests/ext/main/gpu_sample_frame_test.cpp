// The sample's data root run in this process on lavapipe with validation on: what a steady frame
// asks of the GPU queues once everything has loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>

#include "support/assets.h"
#include "support/engine_run.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/sample_copy.h"

namespace {
	class GpuSampleFrame : public test::EngineRun {
	protected:
		void SetUp() override {
			if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
			test::EngineRun::SetUp();
			test::copySample(folder.file(""));
			window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{320, 240}, "sample");
			window->setVisible(true);
			ext::vulkan::device.window = window.get();
			ext::vulkan::settings::width = 320;
			ext::vulkan::settings::height = 240;
		}
		void TearDown() override {
			if (!window) return;
			test::EngineRun::TearDown();
			ext::vulkan::device.window = nullptr;
			window.reset();
		}

		// The sample's configuration with validation on.
		void startSample() {
			auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(folder.file("config.json")));
			config["window"]["size"] = {320, 240};
			config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
			start(config.dump());
		}

		// One frame as the host runs it, a 60th of a second later; what it asked for loads before the next.
		void step() {
			clock.advance(16'667);
			window->bufferInputs();
			window->pollEvents(false);
			frame();
			test::finishAssetJobs();
		}

		std::unique_ptr<spec::win32::Window> window;
		test::FakeClock clock{spec::time.getTime()};
	};
}

// Once the scene has loaded, a frame submits at most once per render mode (the modes the frame
// loop batches share a submission) plus once for the frame, and blocks on nothing but the frame
// loop's own fences: buffer updates ride with the submissions instead of waiting on their own.
// Every mode that drew has a GPU time of its own.
TEST_F(GpuSampleFrame, ASteadyFrameSubmitsOncePerModeAndWaitsOnlyOnItsFences) {
	test::LogCapture log;
	startSample();
	// Loaded: the scene's entities have stayed the same for a while.
	std::size_t entities = 0;
	int unchanged = 0;
	for (int i = 0; i < 600 && unchanged < 30 && ext::ready; ++i) {
		step();
		const std::size_t now = zy::scene::scenes.empty() ? 0 : zy::scene::getGraph(zy::scene::getCurrentScene()).size();
		unchanged = now == entities ? unchanged + 1 : 0;
		entities = now;
	}
	ASSERT_GE(unchanged, 30) << "the sample kept loading";
	ASSERT_GT(entities, 10u);

	for (int i = 0; i < 8; ++i) {
		step();
		std::size_t modes = 0;
		for (auto* mode : ext::vulkan::fetchRenderModes()) modes += mode && mode->execute;
		const auto traffic = ext::vulkan::device.lastFrame();
		EXPECT_GE(modes, 3u);
		EXPECT_GE(traffic.submits, 1u) << "frame " << i;
		EXPECT_LE(traffic.submits, modes + 1) << "frame " << i << ", " << modes << " modes";
		EXPECT_EQ(traffic.otherWaits, 0u) << "frame " << i;
	}
	for (auto* mode : ext::vulkan::fetchRenderModes()) {
		if (!mode || !mode->execute || !mode->executed) continue;
		EXPECT_GT(mode->timer.samples, 0u) << "mode \"" << mode->getName() << "\"";
		EXPECT_GT(mode->timer.milliseconds, 0.0) << "mode \"" << mode->getName() << "\"";
	}
	stop();
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("[Validation Layer]"), std::string::npos) << line;
}
