// The sample's mouse look as a user meets it: the client on a copy of data/ (its scene cut down to
// the player on its floor), the pointer moved through the X server by the same pixels in quick
// frames and across a slow one, and the view's turn read from a probe script's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/sample_copy.h"

namespace {
	using namespace std::chrono_literals;

	constexpr int lookWidth = 320, lookHeight = 240;
	// The pointer's move: a tenth of the window each way, right and down.
	constexpr int lookDx = lookWidth / 10, lookDy = lookHeight / 10;
	// What the sample's look is made for: about a degree per ten pixels of a 1280x720 window, so a
	// tenth of the window turns about 12.8 degrees sideways and 7.2 up or down.
	constexpr double comfortableSideways = 12.8, comfortableUpDown = 7.2;

	// Every tick: the player's forward axis (it turns only about its up axis), the rise of its
	// camera's forward axis, its height and the frame time.
	constexpr const char* lookProbeScript = R"(ent:bind('tick', function(self)
	local player = entities.currentScene():findByName('Player')
	if not player then return end
	local t = player:getComponent('Transform')
	local view = player:getComponent('Camera'):getTransform()
	io.print(string.format('Look: %.6f %.6f %.6f %.4f %.4f', t.forward.x, t.forward.z, view.forward.y, t.position.y, time.delta()))
end))";

	struct LookLine {
		double yaw = 0, pitch = 0, y = 0, dt = 0;
	};

	// Degrees, the difference wrapped into (-180, 180].
	double degreesBetween(double from, double to) {
		double d = (to - from) * 180 / std::numbers::pi;
		while (d > 180) d -= 360;
		while (d <= -180) d += 360;
		return d;
	}

	class X11PlayerLook : public test::ClientProcess {
	protected:
		// Degrees the pointer's move should turn the view by, from the sample's sensitivity.
		double sideways = 0, upDown = 0;

		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			test::copySample(root.file("data"));
			auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
			config["window"]["size"] = {lookWidth, lookHeight};
			// Quick frames, but never as quick as 60 a second.
			config["engine"]["limiters"]["framerate"] = 30;
			config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
			root.put("data/config.json", config.dump());
			// The host's motion is the pointer's offset as a share of the window; a share of 1 turns
			// 1/60 radian per unit of sensitivity.
			const auto& sensitivity = config["window"]["mouse"]["sensitivity"];
			ASSERT_TRUE(sensitivity.is_array() && sensitivity.size() == 2) << config.dump();
			sideways = double(lookDx) / lookWidth / 60 * sensitivity[0].get<double>() * 180 / std::numbers::pi;
			upDown = double(lookDy) / lookHeight / 60 * sensitivity[1].get<double>() * 180 / std::numbers::pi;
			root.put("data/scripts/look-probe.lua", lookProbeScript);
			root.put("data/scenes/start/look-probe.json", R"({"name": "Look probe", "assets": ["/look-probe.lua"], "metadata": {}})");
			auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
			scene["assets"] = {"player.json", "floor.json", "look-probe.json"};
			root.put("data/scenes/start/scene.json", scene.dump());
		}

		std::vector<LookLine> lookLines() const {
			std::vector<LookLine> out;
			const std::string text = output();
			for (auto at = text.find("Look: "); at != std::string::npos; at = text.find("Look: ", at + 1)) {
				double fx = 0, fz = 0, rise = 0;
				LookLine line;
				if (std::sscanf(text.c_str() + at, "Look: %lf %lf %lf %lf %lf", &fx, &fz, &rise, &line.y, &line.dt) != 5) continue;
				line.yaw = std::atan2(fx, fz);
				line.pitch = std::asin(std::fmax(-1.0, std::fmin(1.0, rise)));
				out.push_back(line);
			}
			return out;
		}

		// The line at which `lines` in a row have shown the same height and view, or nothing in time.
		std::optional<LookLine> still(int lines) {
			const auto deadline = std::chrono::steady_clock::now() + patience;
			while (!exited() && std::chrono::steady_clock::now() < deadline) {
				const auto seen = lookLines();
				int same = 0;
				for (std::size_t i = 1; i < seen.size(); ++i) {
					const bool unmoved = std::abs(seen[i].y - seen[i - 1].y) < 1e-4 && seen[i].yaw == seen[i - 1].yaw && seen[i].pitch == seen[i - 1].pitch;
					same = unmoved ? same + 1 : 0;
				}
				if (same >= lines) return seen.back();
				std::this_thread::sleep_for(50ms);
			}
			return std::nullopt;
		}

		// Moves the pointer from the window's centre, where the client keeps it, by (dx, dy) pixels,
		// until the view turns from `before`; while `held`, the client is stopped from before the
		// move until that long after it, as a loaded machine may hold it. The longest frame time
		// from the move to the turn, or 0 when the view never turned. A move the client's own
		// centring crossed is made again: the pointer is put at the same place, so one move of the
		// same pixels is all the client ever reads.
		double turnBy(::Window window, int dx, int dy, const LookLine& before, std::chrono::milliseconds held) {
			for (int attempt = 0; attempt < 5 && !exited(); ++attempt) {
				const std::size_t from = lookLines().size();
				int stopped = 0;
				if (held.count() && (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &stopped, WUNTRACED) != pid || !WIFSTOPPED(stopped))) return 0;
				pointAt(window, lookWidth / 2 + dx, lookHeight / 2 + dy);
				if (held.count()) {
					std::this_thread::sleep_for(held);
					::kill(pid, SIGCONT);
				}
				const auto deadline = std::chrono::steady_clock::now() + patience;
				while (!exited() && std::chrono::steady_clock::now() < deadline) {
					const auto seen = lookLines();
					double longest = 0;
					for (std::size_t i = from; i < seen.size(); ++i) {
						longest = std::max(longest, seen[i].dt);
						if (seen[i].yaw != before.yaw || seen[i].pitch != before.pitch) return std::max(longest, i + 1 < seen.size() ? seen[i + 1].dt : 0.0);
					}
					if (seen.size() >= from + 10) break;
					std::this_thread::sleep_for(20ms);
				}
			}
			return 0;
		}
	};
}

// The same move of the pointer turns the view as far in quick frames as across a frame held up
// for a second, by what the sample's sensitivity makes of it (sideways by the yaw, down by the
// pitch), and that is about a degree per ten pixels of the sample's window.
TEST_F(X11PlayerLook, TheSameMotionTurnsTheViewAsFarWhateverTheFrameTime) {
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	focus(*window);
	EXPECT_NEAR(sideways, comfortableSideways, 0.05 * comfortableSideways);
	EXPECT_NEAR(upDown, comfortableUpDown, 0.05 * comfortableUpDown);

	std::optional<LookLine> after = still(3);
	std::vector<double> frameTimes;
	for (const auto held : {0ms, 1000ms}) {
		SCOPED_TRACE(held.count() ? "a frame held up" : "quick frames");
		ASSERT_TRUE(after) << output();
		const LookLine before = *after;
		const double dt = turnBy(*window, lookDx, lookDy, before, held);
		ASSERT_GT(dt, 0) << "the view never turned: " << output();
		frameTimes.push_back(dt);
		after = still(3);
		ASSERT_TRUE(after) << output();
		EXPECT_NEAR(degreesBetween(before.yaw, after->yaw), sideways, 0.05) << "frames of up to " << dt << " s";
		// Down: the view's forward axis falls.
		EXPECT_NEAR(degreesBetween(before.pitch, after->pitch), -upDown, 0.05) << "frames of up to " << dt << " s";
	}
	EXPECT_GE(frameTimes[1], 1.0);
	EXPECT_LT(frameTimes[0], frameTimes[1] / 2);

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}
