// The sample data root as a player sees it: a player looking down at the cubes from behind, the
// lamp's shadows on the ground beside them, the far ground up to the horizon, and the sky above;
// and from high above, the ground running on past the end of the region's chunks. On lavapipe
// under Xvfb with validation on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/screenshot.h"
#include "support/temporary_folder.h"

namespace {
	using namespace std::chrono_literals;
	using Rgb = std::array<int, 3>;
	constexpr int width = 320, height = 240;

	// Where the probe script sees points of the ground on the window, through the camera the
	// frame draws with: one in the shadow the lamp casts past the right cube, one the lamp lights
	// nearer the player, and two on the far ground 40 and 90 metres ahead.
	struct Probes {
		int shadowX = -1, shadowY = -1, litX = -1, litY = -1, nearX = -1, nearY = -1, farX = -1, farY = -1;
	};

	int luma(const Rgb& c) { return 2 * c[0] + 5 * c[1] + c[2]; }

	// Lua lines for a probe script: at(x, y, z) gives the window pixel of a point, through the
	// camera of `player` that the frame draws with.
	constexpr const char* projectOnWindow = R"(	local camera = player:getComponent('Camera')
	camera:update(true)
	local m = camera:getProjection() * camera:getView()
	local function at(x, y, z)
		local clip = {}
		for row = 0, 3 do clip[row + 1] = m:m(row) * x + m:m(4 + row) * y + m:m(8 + row) * z + m:m(12 + row) end
		return math.floor((clip[1] / clip[4] + 1) * 160), math.floor((clip[2] / clip[4] + 1) * 120)
	end
)";

	class X11SampleView : public test::ClientProcess {
	protected:
		// The sample makes its ground and draws its shadow maps over its first frames.
		X11SampleView() { patience = std::chrono::seconds(180); }

		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			test::copySampleForPixels(root.file("data"), width, height);
			// The sample's player, standing behind the cubes and looking 40 degrees down at them.
			root.put("data/scenes/start/player.json", R"({"name": "Player", "behaviors": ["PlayerBehavior"], "transform": {"position": [0.2, 1.7, -1.2]},
				"metadata": {"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]},
					"camera": {"position": [0, 0.7, 0], "orientation": [0.34202, 0, 0, 0.93969], "settings": {"fov": 90, "clip": [0.1, 256]}}}})");
			// Said once the cubes' model, with its own lamp, is there, and again whenever it changes.
			root.put("data/scripts/probe.lua", R"(local said
local frames = 0
ent:bind('tick', function(self)
	local player = entities.controller()
	local cubes = entities.currentScene():findByName('Cubes')
	if not player or not cubes or not cubes:findByName('Lamp') then return end
	frames = frames + 1
	if frames < 10 then return end
)" + std::string(projectOnWindow) + R"(	local p = player:getComponent('Transform').position
	local sx, sy = at(0.85, 0, 0.24)
	local lx, ly = at(0.85, 0, -0.3)
	local nx, ny = at(p.x, 0, p.z + 40)
	local fx, fy = at(p.x, 0, p.z + 90)
	local text = string.format('Probes %d %d %d %d %d %d %d %d', sx, sy, lx, ly, nx, ny, fx, fy)
	if text ~= said then
		io.print(text)
		said = text
	end
end))");
			root.put("data/scenes/start/probe.json", R"({"name": "Probe", "assets": ["/probe.lua"], "metadata": {}})");
			auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
			scene["assets"].push_back("probe.json");
			root.put("data/scenes/start/scene.json", scene.dump());
		}

		// The sample's lamp with its shadows as shipped, or with them off.
		void lampShadows(bool on) {
			auto lamp = nlohmann::json::parse(zy::test::TemporaryFolder::get(std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data/scenes/start/lamp.json"));
			lamp["metadata"]["light"]["shadows"] = on && lamp["metadata"]["light"].value("shadows", false);
			root.put("data/scenes/start/lamp.json", lamp.dump());
		}

		// The probes as last printed.
		Probes probes() const {
			const std::string said = output();
			const auto at = said.rfind("Probes ");
			Probes p;
			if (at != std::string::npos)
				std::sscanf(said.c_str() + at + 7, "%d %d %d %d %d %d %d %d", &p.shadowX, &p.shadowY, &p.litX, &p.litY, &p.nearX, &p.nearY, &p.farX, &p.farY);
			return p;
		}
		static bool inside(int x, int y) { return x >= 2 && y >= 2 && x < width - 2 && y < height - 2; }

		// A picture once the view has settled, after the cubes came: the probes unchanged and three
		// pictures a second apart that agree at the probes and along the far ground (chunks are made
		// and shadow maps drawn over the first frames).
		zy::Image settled(::Window window, Probes& seen) {
			const auto deadline = std::chrono::steady_clock::now() + patience;
			zy::Image before;
			Probes earlier;
			int agreeing = 0;
			while (!exited() && std::chrono::steady_clock::now() < deadline) {
				std::this_thread::sleep_for(1s);
				zy::Image now = test::capture(observer, window);
				seen = probes();
				const bool placed = inside(seen.shadowX, seen.shadowY) && inside(seen.litX, seen.litY) && inside(seen.nearX, seen.nearY) && inside(seen.farX, seen.farY);
				bool same = placed && before.getPixels().size() == now.getPixels().size() && seen.shadowX == earlier.shadowX &&
					seen.shadowY == earlier.shadowY && seen.farY == earlier.farY;
				same = same && rgbAt(now, seen.shadowX, seen.shadowY) == rgbAt(before, seen.shadowX, seen.shadowY) &&
					rgbAt(now, seen.litX, seen.litY) == rgbAt(before, seen.litX, seen.litY);
				for (int y = seen.farY; y <= seen.nearY && same; ++y) same = rgbAt(now, seen.nearX, y) == rgbAt(before, seen.nearX, y);
				agreeing = same ? agreeing + 1 : 0;
				if (agreeing == 2) return now;
				before = std::move(now);
				earlier = seen;
			}
			return before;
		}
	};
}

TEST_F(X11SampleView, TheLampsShadowShowsBesideTheCubesAndTheFarGroundMeetsTheSkyUnderOneSky) {
	// The sample as shipped.
	lampShadows(true);
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	Probes shaded;
	const zy::Image withShadows = settled(*window, shaded);
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) withShadows.save(std::string(keep) + "/sample-shadows.png");
	ASSERT_TRUE(inside(shaded.shadowX, shaded.shadowY) && inside(shaded.farX, shaded.farY)) << output();

	// Up the far ground to the horizon nothing is black: the ground beyond the lamp's reach has the
	// scene's ambient light.
	for (int y = shaded.farY; y <= shaded.nearY; ++y)
		for (const int x : {shaded.nearX - 60, shaded.nearX, shaded.nearX + 60}) {
			const Rgb colour = rgbAt(withShadows, static_cast<std::uint32_t>(std::clamp(x, 0, width - 1)), static_cast<std::uint32_t>(y));
			EXPECT_GT(*std::max_element(colour.begin(), colour.end()), 10) << x << ", " << y;
		}
	// The sky above the horizon is one: along its rows, through where the sky box's faces meet,
	// the colour changes by a step at most (the panel's label at the left kept out).
	for (int y = 2; y < shaded.farY - 4; y += 2)
		for (int x = 100; x + 1 < width; ++x) {
			const Rgb a = rgbAt(withShadows, x, y), b = rgbAt(withShadows, x + 1, y);
			for (std::size_t c = 0; c < 3; ++c) EXPECT_LE(std::abs(a[c] - b[c]), 3) << x << ", " << y;
		}
	close(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	// The sample starts without a warning (its chime is decoded whole, not streamed).
	EXPECT_EQ(output().find("[WARNING]"), std::string::npos) << output();

	// The same without the lamp's shadows: the shaded point is lit, the lit one as before (but for
	// the indirect light the moving swing stirs, a few levels).
	lampShadows(false);
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	window = findWindow(true);
	ASSERT_TRUE(window) << output();
	Probes plain;
	const zy::Image withoutShadows = settled(*window, plain);
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) withoutShadows.save(std::string(keep) + "/sample-unshadowed.png");
	close(*window);

	const Rgb inShadow = rgbAt(withShadows, shaded.shadowX, shaded.shadowY), unshadowed = rgbAt(withoutShadows, plain.shadowX, plain.shadowY);
	EXPECT_LT(luma(inShadow) * 4, luma(unshadowed) * 3) << "shadowed " << testing::PrintToString(inShadow) << ", unshadowed " << testing::PrintToString(unshadowed);
	const Rgb lit = rgbAt(withShadows, shaded.litX, shaded.litY), litToo = rgbAt(withoutShadows, plain.litX, plain.litY);
	for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(lit[c], litToo[c], 12) << "lit point, channel " << c;
}

namespace {
	// Kibibytes of memory the process holds (VmRSS), 0 when it cannot be read.
	long residentKiB(pid_t pid) {
		const std::string status = zy::test::TemporaryFolder::get("/proc/" + std::to_string(pid) + "/status");
		const auto at = status.find("VmRSS:");
		return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
	}
}

// Settings that size the scene shaders' arrays, given past what this device binds in one stage
// (32 samplers on lavapipe: even a second cascade needs 39), are bounded as they are read, with a
// WARNING naming the count used: the sample draws its ground as it does unchanged, pixel for
// pixel, its frames keep coming and it holds about as much memory. (A run of the sample is slow:
// one run takes two settings, and each bound on its own, as 17 or a billion cascades, is a unit
// test's.)
TEST_F(X11SampleView, ArraySettingsPastTheDevicesLimitsDrawTheSampleAsItIs) {
	lampShadows(true);
	// A player without a body stays where it starts, so that both runs look from the very same
	// place (a body settles a little apart from run to run).
	auto player = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/player.json")));
	player["metadata"].erase("physics");
	root.put("data/scenes/start/player.json", player.dump());
	root.put("data/scenes/start/frames.json", R"({"name": "Frames", "assets": ["/frames.lua"], "metadata": {}})");
	root.put("data/scripts/frames.lua", R"(local frames = 0
ent:bind('tick', function(self)
	frames = frames + 1
	if frames % 5 == 0 then io.print('Frames: ' .. frames) end
end))");
	auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
	scene["assets"].push_back("frames.json");
	root.put("data/scenes/start/scene.json", scene.dump());
	const auto shipped = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));

	struct Setting {
		const char* pointer;
		const char* value;
		const char* warning;
	};
	struct Run {
		zy::Image picture;
		Probes probes;
		long rss = 0;
		std::string output;
	};
	const auto run = [&](const std::vector<Setting>& settings) {
		auto config = shipped;
		for (const auto& setting : settings) config[nlohmann::json::json_pointer(setting.pointer)] = nlohmann::json::parse(setting.value);
		root.put("data/config.json", config.dump());
		Run out;
		start({}, {{"ALSOFT_DRIVERS", "null"}});
		const auto window = findWindow(true);
		if (!window) {
			ADD_FAILURE() << output();
			return out;
		}
		out.picture = settled(*window, out.probes);
		// The frames go on past the picture.
		const std::string said = output();
		const auto frames = said.rfind("Frames: ");
		const int before = frames == std::string::npos ? 0 : std::atoi(said.c_str() + frames + 8);
		EXPECT_TRUE(printed("Frames: " + std::to_string(before + 5))) << output();
		out.rss = residentKiB(pid);
		close(*window);
		out.output = output();
		EXPECT_EQ(out.output.find("[Validation Layer]"), std::string::npos) << out.output;
		EXPECT_EQ(out.output.find("[ERROR]"), std::string::npos) << out.output;
		for (const auto& setting : settings) {
			std::size_t warned = 0;
			for (auto at = out.output.find(setting.warning); at != std::string::npos; at = out.output.find(setting.warning, at + 1)) ++warned;
			EXPECT_EQ(warned, 1u) << setting.warning << "\n" << out.output;
		}
		return out;
	};

	const Run unchanged = run({});
	ASSERT_TRUE(inside(unchanged.probes.nearX, unchanged.probes.nearY) && inside(unchanged.probes.farX, unchanged.probes.farY)) << unchanged.output;
	const Run changed = run({{"/engine/scenes/vxgi/cascades", "2", "engine.scenes.vxgi.cascades is 2; 1 is used"},
		{"/engine/scenes/textures/max/2D", "1e9", "engine.scenes.textures.max.\"2D\" is 1000000000.0; 15 is used"}});
	// The textured ground from 40 to 90 metres ahead, and the lamp's shadow by the cubes.
	ASSERT_EQ(changed.probes.nearX, unchanged.probes.nearX);
	ASSERT_EQ(changed.probes.farY, unchanged.probes.farY);
	for (int y = unchanged.probes.farY; y <= unchanged.probes.nearY; ++y)
		EXPECT_EQ(rgbAt(changed.picture, unchanged.probes.nearX, y), rgbAt(unchanged.picture, unchanged.probes.nearX, y)) << y;
	EXPECT_EQ(rgbAt(changed.picture, unchanged.probes.shadowX, unchanged.probes.shadowY),
		rgbAt(unchanged.picture, unchanged.probes.shadowX, unchanged.probes.shadowY));
	EXPECT_LT(changed.rss, unchanged.rss + unchanged.rss / 4) << "unchanged " << unchanged.rss << " KiB";
}

// From 30 m above the ground, looking a little down along it, the region's chunks end about 110 m
// ahead and the sky box shows beyond them: there it has the colour of the far ground, so the
// ground seems to run on to the horizon instead of stopping before a band of another colour.
TEST_F(X11SampleView, SeenFromHighAboveTheGroundRunsOnPastTheLastChunk) {
	// The player on the ground, its eye 30 m above it, turned 15 degrees down.
	root.put("data/scenes/start/player.json", R"({"name": "Player", "behaviors": ["PlayerBehavior"], "transform": {"position": [0.2, 1.7, -1.2]},
		"metadata": {"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]},
			"camera": {"position": [0, 30, 0], "orientation": [0.130526, 0, 0, 0.991445], "settings": {"fov": 90, "clip": [0.1, 512]}}}})");
	// Where the ground 80 m ahead and the point 200 m ahead (past the last chunk) are on the window.
	root.put("data/scripts/probe.lua", R"(local said
ent:bind('tick', function(self)
	local player = entities.controller()
	if not player then return end
)" + std::string(projectOnWindow) + R"(	local p = player:getComponent('Transform').position
	local gx, gy = at(p.x, 0, p.z + 80)
	local bx, by = at(p.x, 0, p.z + 200)
	local text = string.format('Far %d %d %d %d', gx, gy, bx, by)
	if text ~= said then
		io.print(text)
		said = text
	end
end))");
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();

	// The probes as last printed; the far ground's colour averaged over its grain around its probe.
	struct Far {
		int groundX = -1, groundY = -1, beyondX = -1, beyondY = -1;
	} far;
	const auto farGround = [&](const zy::Image& picture) {
		std::array<double, 3> mean{};
		for (int y = far.groundY - 1; y <= far.groundY + 1; ++y)
			for (int x = far.groundX - 4; x <= far.groundX + 4; ++x) {
				const Rgb c = rgbAt(picture, x, y);
				for (std::size_t i = 0; i < 3; ++i) mean[i] += c[i] / 27.0;
			}
		return mean;
	};
	// Grass shows a grain from pixel to pixel; the sky box below the horizon is one plain colour.
	const auto grainy = [](const zy::Image& picture, int x0, int x1, int y0, int y1) {
		int least = 255, most = 0;
		for (int y = y0; y <= y1; ++y)
			for (int x = x0; x <= x1; ++x) {
				const int green = rgbAt(picture, x, y)[1];
				least = std::min(least, green), most = std::max(most, green);
			}
		return most - least >= 6;
	};
	const auto grassy = [&](const zy::Image& picture) {
		return grainy(picture, 0, width - 1, height - 3, height - 3) && grainy(picture, far.groundX - 4, far.groundX + 4, far.groundY - 1, far.groundY + 1);
	};
	const auto meets = [&](const zy::Image& picture) {
		const auto ground = farGround(picture);
		const Rgb beyond = rgbAt(picture, far.beyondX, far.beyondY);
		for (std::size_t c = 0; c < 3; ++c)
			if (std::abs(beyond[c] - ground[c]) > 5) return false;
		return true;
	};
	// Chunks come over the first frames, each with its image: the picture once the ground's grass
	// shows near by and at the far probe and the sky box past it has the far ground's colour.
	zy::Image picture;
	bool placed = false;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (!exited() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(1s);
		picture = test::capture(observer, *window);
		const std::string said = output();
		const auto at = said.rfind("Far ");
		placed = at != std::string::npos && std::sscanf(said.c_str() + at + 4, "%d %d %d %d", &far.groundX, &far.groundY, &far.beyondX, &far.beyondY) == 4 &&
			inside(far.groundX - 4, far.groundY - 1) && inside(far.groundX + 4, far.groundY + 1) && inside(far.beyondX, far.beyondY);
		if (placed && grassy(picture) && meets(picture)) break;
	}
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) picture.save(std::string(keep) + "/sample-from-above.png");
	ASSERT_TRUE(placed) << output();
	ASSERT_LT(far.beyondY, far.groundY) << "the point past the ground shows above the ground's";
	EXPECT_TRUE(grassy(picture)) << "no ground came";
	const auto ground = farGround(picture);
	const Rgb beyond = rgbAt(picture, far.beyondX, far.beyondY);
	for (std::size_t c = 0; c < 3; ++c)
		EXPECT_NEAR(beyond[c], ground[c], 5) << "channel " << c << ": the far ground " << ground[0] << " " << ground[1] << " " << ground[2] << ", past it "
											  << testing::PrintToString(beyond);
	close(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
}
