// The sample's player as a user plays it: the client on a copy of data/ (its sky box made of six
// plain colours the test can tell apart), keys held through the X server, the window's pixels
// and the lines a probe script prints every tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <zy/utils/image/image.h>

#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/screenshot.h"

namespace {
	using namespace std::chrono_literals;
	using Colour = std::array<int, 3>;

	constexpr std::uint32_t width = 320, height = 240;
	// The sky box's faces, each one plain colour that nothing lit in the sample shows.
	constexpr std::array<const char*, 6> skyFaces{"front", "back", "up", "down", "right", "left"};
	constexpr std::array<Colour, 6> skyColours{{{40, 200, 200}, {200, 200, 40}, {200, 40, 200}, {40, 40, 120}, {120, 40, 40}, {40, 120, 40}}};
	constexpr std::size_t upFace = 2;

	// Every tick: where the player stands, which way its camera looks (the camera's own axes,
	// relative to the player, which only turns about its up axis) and where its eye sits. Once the
	// swing is there and the player stands still, where the models' points show in the window.
	constexpr const char* probeScript = R"(local lastY = nil
local reported = false
local function pixel(m, p)
	local clip = {}
	for row = 0, 3 do clip[row + 1] = m:m(row) * p[1] + m:m(4 + row) * p[2] + m:m(8 + row) * p[3] + m:m(12 + row) * p[4] end
	return math.floor((clip[1] / clip[4] + 1) * 160), math.floor((clip[2] / clip[4] + 1) * 120), clip[4]
end
ent:bind('tick', function(self)
	local player = entities.currentScene():findByName('Player')
	if not player then return end
	local y = player:getComponent('Transform').position.y
	local camera = player:getComponent('Camera')
	local view = camera:getTransform()
	io.print(string.format('Probe: y %.4f look %.4f up %.4f eye %.4f', y, view.forward.y, view.up.y, view.position.y))
	local still = lastY ~= nil and math.abs(y - lastY) < 1e-4
	lastY = y
	if reported or not still or not entities.currentScene():findByName('Swing') then return end
	camera:update(true)
	local m = camera:getProjection() * camera:getView()
	for _, point in ipairs({{'red', -0.5, 0.15, 0.5}, {'green', 0.5, 0.15, 0.5}, {'swing', -0.5, 0.6, 0.5}, {'crate', 2, 0.5, 4}}) do
		local x, y, w = pixel(m, {point[2], point[3], point[4], 1})
		io.print(string.format('Point %s at %d %d %.3f', point[1], x, y, w))
	end
	reported = true
end))";

	struct Probe {
		float y, look, up, eye;
	};

	class X11PlayerSample : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			// The whole sample in the sanitizer build: its region's images alone keep both loader
			// threads busy for a minute on a loaded machine before the probe's script comes in.
			patience = std::chrono::seconds(300);
			test::copySample(root.file("data"));
			auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
			config["window"]["size"] = {width, height};
			config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
			root.put("data/config.json", config.dump());
			for (std::size_t i = 0; i < skyFaces.size(); ++i) {
				zy::Image face;
				zy::Image::container_t pixels;
				for (int t = 0; t < 16; ++t)
					pixels.insert(pixels.end(), {std::uint8_t(skyColours[i][0]), std::uint8_t(skyColours[i][1]), std::uint8_t(skyColours[i][2]), 255});
				face.loadFromBuffer(pixels, {4, 4}, 8, 4);
				ASSERT_TRUE(face.save(root.file(std::string("data/textures/skybox/") + skyFaces[i] + ".png")));
			}
			root.put("data/scripts/probe.lua", probeScript);
			root.put("data/scenes/start/probe.json", R"({"name": "Probe", "assets": ["/probe.lua"], "metadata": {}})");
			auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
			scene["assets"].push_back("probe.json");
			root.put("data/scenes/start/scene.json", scene.dump());
		}

		void key(KeySym symbol, bool down) {
			XTestFakeKeyEvent(observer, XKeysymToKeycode(observer, symbol), down ? True : False, CurrentTime);
			XSync(observer, False);
		}

		// The probe's lines so far.
		std::vector<Probe> probes() const {
			std::vector<Probe> out;
			const std::string text = output();
			for (auto at = text.find("Probe: "); at != std::string::npos; at = text.find("Probe: ", at + 1)) {
				Probe p{};
				if (std::sscanf(text.c_str() + at, "Probe: y %f look %f up %f eye %f", &p.y, &p.look, &p.up, &p.eye) == 4) out.push_back(p);
			}
			return out;
		}

		// Waits until a probe line after the first `from` satisfies `done` (asked once a line, in
		// order); the lines from `from` to that one.
		std::vector<Probe> probeUntil(std::size_t from, const std::function<bool(const Probe&)>& done) {
			const auto deadline = std::chrono::steady_clock::now() + patience;
			std::vector<Probe> lines;
			std::size_t next = from;
			while (std::chrono::steady_clock::now() < deadline && !exited()) {
				lines = probes();
				for (; next < lines.size(); ++next)
					if (done(lines[next])) return {lines.begin() + std::ptrdiff_t(from), lines.begin() + std::ptrdiff_t(next + 1)};
				std::this_thread::sleep_for(20ms);
			}
			ADD_FAILURE() << "the probe never saw it; last: " << (lines.empty() ? std::string("none") : describe(lines.back()));
			return lines.size() > from ? std::vector<Probe>(lines.begin() + std::ptrdiff_t(from), lines.end()) : std::vector<Probe>{};
		}
		// The next `count` probe lines (frames) after the first `from`.
		std::vector<Probe> probeFrames(std::size_t from, std::size_t count) {
			std::size_t seen = 0;
			return probeUntil(from, [&](const Probe&) { return ++seen >= count; });
		}

		static std::string describe(const Probe& p) {
			return "y " + std::to_string(p.y) + " look " + std::to_string(p.look) + " up " + std::to_string(p.up) + " eye " + std::to_string(p.eye);
		}

		// Where the probe said a point shows.
		std::map<std::string, std::array<int, 2>> points() {
			std::map<std::string, std::array<int, 2>> out;
			if (!printed("Point crate at ")) return out;
			const std::string text = output();
			for (auto at = text.find("Point "); at != std::string::npos; at = text.find("Point ", at + 1)) {
				char name[16] = {};
				int x = 0, y = 0;
				float w = 0;
				if (std::sscanf(text.c_str() + at, "Point %15s at %d %d %f", name, &x, &y, &w) == 4 && w > 0) out[name] = {x, y};
			}
			return out;
		}

		static bool isSky(const Colour& c) {
			return std::any_of(skyColours.begin(), skyColours.end(), [&](const Colour& s) {
				return std::abs(c[0] - s[0]) <= 2 && std::abs(c[1] - s[1]) <= 2 && std::abs(c[2] - s[2]) <= 2;
			});
		}
		static bool isUpFace(const Colour& c) {
			const auto& s = skyColours[upFace];
			return std::abs(c[0] - s[0]) <= 2 && std::abs(c[1] - s[1]) <= 2 && std::abs(c[2] - s[2]) <= 2;
		}
		// How many pixels of a coarse grid show the sky, and how many of them its up face.
		static std::array<int, 2> skyShare(const zy::Image& image) {
			std::array<int, 2> share{0, 0};
			for (std::uint32_t y = 4; y < height; y += 8)
				for (std::uint32_t x = 4; x < width; x += 8) {
					const auto c = rgbAt(image, x, y);
					share[0] += isSky(c);
					share[1] += isUpFace(c);
				}
			return share;
		}
	};
}

// The first view shows the sample's models; Up looks up into the sky, Down down onto the ground,
// and neither goes past straight up or down however long it is held.
TEST_F(X11PlayerSample, TheFirstViewShowsTheModelsAndTheArrowKeysLookUpAndDownWithinLimits) {
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	focus(*window);

	// Standing, the models in view: the red cube, the green one, the swing sliding over them (it
	// may still be loading), and the crate where it landed.
	const auto at = points();
	ASSERT_EQ(at.size(), 4u) << output();
	for (const auto& [name, p] : at)
		EXPECT_TRUE(p[0] >= 0 && p[0] < int(width) && p[1] >= 0 && p[1] < int(height)) << name << " at " << p[0] << ", " << p[1];
	const auto red = at.at("red"), green = at.at("green"), swing = at.at("swing");
	const auto models = [&](const zy::Image& image) {
		const auto r = rgbAt(image, red[0], red[1]), g = rgbAt(image, green[0], green[1]);
		return r[0] > r[1] + 60 && r[0] > r[2] + 60 && g[1] > g[0] + 60 && g[1] > g[2] + 40;
	};
	zy::Image first = shot(*window, models, zy::Image::vec2_t{width, height});
	EXPECT_TRUE(models(first)) << "red " << rgbAt(first, red[0], red[1])[0] << " green " << rgbAt(first, green[0], green[1])[1];
	bool swingSeen = false;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (!swingSeen && !exited() && std::chrono::steady_clock::now() < deadline) {
		const auto c = rgbAt(test::capture(observer, *window), swing[0], swing[1]);
		swingSeen = c[2] > c[0] + 100 && !isSky(c);
	}
	EXPECT_TRUE(swingSeen) << "the swing at " << swing[0] << ", " << swing[1];
	// The crate's model, brown, where its body came to rest.
	const auto crate = at.at("crate");
	const auto brown = [](const Colour& c) { return c[0] > c[1] + 20 && c[1] > c[2] + 20 && !isSky(c); };
	Colour crateSeen{-1, -1, -1};
	while (!brown(crateSeen) && !exited() && std::chrono::steady_clock::now() < deadline)
		crateSeen = rgbAt(test::capture(observer, *window), crate[0], crate[1]);
	EXPECT_TRUE(brown(crateSeen)) << "the crate at " << crate[0] << ", " << crate[1] << ": " << crateSeen[0] << " " << crateSeen[1] << " " << crateSeen[2];
	const auto level = skyShare(first);

	// Up: the view tips up steadily until it stops short of straight up, never turning over, and
	// the sky's up face fills the window.
	const auto within = [](const std::vector<Probe>& lines, float direction) {
		for (std::size_t i = 0; i < lines.size(); ++i) {
			EXPECT_GT(lines[i].up, 0.05f) << "turned over: " << describe(lines[i]);
			EXPECT_LT(std::abs(lines[i].look), 0.999f) << describe(lines[i]);
			if (i > 0) {
				EXPECT_GE(direction * (lines[i].look - lines[i - 1].look), -1e-4f) << "frame " << i << ": " << describe(lines[i]);
			}
		}
	};
	key(XK_Up, true);
	auto lines = probeUntil(probes().size(), [](const Probe& p) { return p.look > 0.99f || p.up < 0; });
	const auto upward = [&](const zy::Image& image) { return skyShare(image)[1] > level[1] + 20; };
	EXPECT_TRUE(upward(shot(*window, upward))) << "the up face fills the view";
	const auto held = probeFrames(probes().size(), 8);
	key(XK_Up, false);
	lines.insert(lines.end(), held.begin(), held.end());
	within(lines, 1);
	ASSERT_FALSE(HasFailure());

	// Down: the same the other way, and the ground fills the window.
	key(XK_Down, true);
	lines = probeUntil(probes().size(), [](const Probe& p) { return p.look < -0.99f || p.up < 0; });
	const auto downward = [&](const zy::Image& image) { return skyShare(image)[0] + 20 < level[0] && !isSky(rgbAt(image, width / 2, height / 2)); };
	EXPECT_TRUE(downward(shot(*window, downward))) << "the ground fills the view";
	const auto below = probeFrames(probes().size(), 8);
	key(XK_Down, false);
	lines.insert(lines.end(), below.begin(), below.end());
	within(lines, -1);

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}

// V flies: Space held rises steadily, released the player stays where it is; V again lands it on
// the ground. Holding LControl crouches: the eye goes down, and back up on release.
TEST_F(X11PlayerSample, VFliesSpaceRisesReleaseHoldsVLandsAndCrouchingLowersTheEye) {
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	focus(*window);

	// Standing still on the ground.
	std::vector<Probe> lines = probeUntil(0, [last = 1e9f](const Probe& p) mutable {
		const bool still = std::abs(p.y - last) < 1e-4f;
		last = p.y;
		return still;
	});
	ASSERT_FALSE(lines.empty());
	const float standing = lines.back().y;
	const float eye = lines.back().eye;

	// Space held: one jump of v^2 / 2g (3.3 m for 8 m/s), then it stays on the ground.
	key(XK_space, true);
	probeUntil(probes().size(), [&](const Probe& p) { return p.y > standing + 1; });
	lines = probeUntil(probes().size(), [&](const Probe& p) { return std::abs(p.y - standing) < 0.05f; });
	const auto grounded = probeFrames(probes().size(), 12);
	key(XK_space, false);
	float peak = standing;
	for (const auto& p : lines) peak = std::max(peak, p.y);
	EXPECT_LT(peak - standing, 3.5f);
	for (const auto& p : grounded) EXPECT_NEAR(p.y, standing, 0.05f) << "jumped again: " << describe(p);

	key(XK_Control_L, true);
	lines = probeUntil(probes().size(), [&](const Probe& p) { return p.eye != eye; });
	ASSERT_FALSE(lines.empty());
	EXPECT_LT(lines.back().eye, eye - 0.2f) << "crouching lowers the eye";
	key(XK_Control_L, false);
	lines = probeUntil(probes().size(), [&](const Probe& p) { return std::abs(p.eye - eye) < 1e-3f; });
	EXPECT_NEAR(lines.empty() ? 0.0f : lines.back().eye, eye, 1e-3f);

	key(XK_v, true);
	ASSERT_TRUE(printed("Enabled noclip")) << output();
	key(XK_v, false);

	// Rising: never back down between frames, 2 m up in the end.
	key(XK_space, true);
	lines = probeUntil(probes().size(), [&](const Probe& p) { return p.y > standing + 2; });
	key(XK_space, false);
	ASSERT_FALSE(lines.empty());
	for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].y, lines[i - 1].y - 1e-4f) << "frame " << i << ": " << describe(lines[i]);
	EXPECT_GT(lines.back().y, standing + 2);

	// Released: it holds its height.
	const auto hovering = probeFrames(probes().size() + 2, 12);
	ASSERT_FALSE(hovering.empty());
	for (const auto& p : hovering) EXPECT_NEAR(p.y, hovering.front().y, 0.01f) << describe(p);

	// V again: it falls back onto the ground and stands there.
	key(XK_v, true);
	ASSERT_TRUE(printed("Disabled noclip")) << output();
	key(XK_v, false);
	// A frame may run many steps: the one that reaches the ground can catch the body mid-impact,
	// a little into the ground, before the contact pushes it out. It has landed once two frames
	// in a row find it at its standing height.
	float previous = -1e9f;
	lines = probeUntil(probes().size(), [&](const Probe& p) {
		const bool rests = std::abs(p.y - standing) < 0.05f && std::abs(previous - standing) < 0.05f;
		previous = p.y;
		return rests;
	});
	const auto landed = probeFrames(probes().size(), 8);
	for (const auto& p : landed) EXPECT_NEAR(p.y, standing, 0.05f) << describe(p);

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}

namespace {
	// Carries the player, standing still, up to 1,100 m, over to 80 m past the start floor's edge,
	// down to 1,000 m and to 100 m there, staying 2 s and 5 frames at each stop (longer than the
	// region's cooldown), without gravity until it lets it fall from the last: the flight a user
	// makes with V and Space, cut short. Says where it stood and where it lands.
	constexpr const char* driverScript = R"(local stops = {{0, 1100, 6}, {0, 1100, -100}, {0, 1000, -100}, {0, 100, -100}}
local stop = 0
local since = 0
local frames = 0
local lastY = nil
local still = 0
local function carry(player, to)
	local dt = time.delta()
	if dt <= 0 then return false end
	local p = player:getComponent('Transform').position
	local physics = player:getComponent('Physics')
	physics:setVelocity(Vector3f(0, 0, 0))
	physics:applyMovement(Vector3f((to[1] - p.x) / dt, (to[2] - p.y) / dt, (to[3] - p.z) / dt))
	since = time.current()
	frames = 0
	return true
end
ent:bind('tick', function(self)
	local player = entities.currentScene():findByName('Player')
	if not player then return end
	local y = player:getComponent('Transform').position.y
	still = (lastY ~= nil and math.abs(y - lastY) < 1e-4) and still + 1 or 0
	lastY = y
	frames = frames + 1
	if stop == 0 then
		if still < 30 then return end
		player:getComponent('Physics'):enableGravity(false)
		if carry(player, stops[1]) then
			io.print(string.format('Driver: up from %.4f', y))
			stop = 1
		end
	elseif stop < #stops then
		if time.current() - since < 2 or frames < 5 then return end
		if carry(player, stops[stop + 1]) then stop = stop + 1 end
		if stop == #stops then
			player:getComponent('Physics'):enableGravity(true)
			io.print('Driver: down')
		end
	elseif stop == #stops then
		if y < 50 and still >= 10 then
			io.print(string.format('Driver: landed %.4f', y))
			stop = stop + 1
		elseif y < -50 then
			io.print(string.format('Driver: fell %.1f', y))
			stop = stop + 1
		end
	end
end))";
}

// Flown up past 1,100 m and brought down 80 m past the start floor, the player finds the ground
// there: it lands and stands at its standing height, and the ground is drawn all the way down
// from the horizon.
TEST_F(X11PlayerSample, FlownHighTheGroundStaysAndTheLandingPastTheFloorStands) {
	root.put("data/scripts/driver.lua", driverScript);
	root.put("data/scenes/start/driver.json", R"({"name": "Driver", "assets": ["/driver.lua"], "metadata": {}})");
	auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
	scene["assets"].push_back("driver.json");
	root.put("data/scenes/start/scene.json", scene.dump());
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();

	ASSERT_TRUE(printed("Driver: up from ")) << output();
	float standing = 0;
	ASSERT_EQ(std::sscanf(output().c_str() + output().find("Driver: up from ") + 16, "%f", &standing), 1);
	ASSERT_TRUE(printed("Driver: down")) << output();
	const auto ended = [&] { return output().find("Driver: landed ") != std::string::npos || output().find("Driver: fell ") != std::string::npos; };
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (!ended() && !exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
	const auto landedAt = output().find("Driver: landed ");
	ASSERT_NE(landedAt, std::string::npos) << output();
	float landed = 0;
	ASSERT_EQ(std::sscanf(output().c_str() + landedAt + 15, "%f", &landed), 1);
	EXPECT_NEAR(landed, standing, 0.05f);
	for (const auto& p : probeFrames(probes().size(), 8)) {
		EXPECT_NEAR(p.y, standing, 0.05f) << "stands: " << describe(p);
		EXPECT_NEAR(p.look, 0, 1e-3f) << "looks level: " << describe(p);
	}

	// Looking level: every pixel of a grid below the horizon (from 10 rows under it, the ground
	// within 20 m) is ground, none the sky box.
	const auto groundBelow = [&](const zy::Image& image) {
		for (std::uint32_t y = height / 2 + 10; y < height; y += 6)
			for (std::uint32_t x = 2; x < width; x += 6)
				if (isSky(rgbAt(image, x, y))) return false;
		return true;
	};
	const zy::Image below = shot(*window, groundBelow, zy::Image::vec2_t{width, height});
	EXPECT_TRUE(groundBelow(below)) << "sky below the horizon";

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}
