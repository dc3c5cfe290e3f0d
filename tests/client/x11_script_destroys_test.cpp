// The sample's kinds of entity from the outside, with a script that destroys one after the other
// while the frames go on: a model's root before its owner and after it, one entity twice in a
// tick, the player's model and the player, the lamp, a region chunk, a GUI element, the sound
// emitter, a model still loading; then, on models loaded again, the tree edited (an ancestor
// refused as a child, a node moved under another model, a root moved to another owner and taken
// out, their owners destroyed) and last the scene itself. The client draws on and ends cleanly
// when closed, with no validation message. The sample's documents on a small scale: one chunk, no
// voxel grid, small shadow maps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/temporary_folder.h"

namespace {
	using namespace std::chrono_literals;

	// What a step runs, and what it waits for first.
	struct Step {
		const char* run;
		const char* wait = "true";
	};
	constexpr const char* refusal = "it is that entity's ancestor";

	// One destroy order or edit a step, three ticks apart, once the sample's models and a chunk are there.
	const std::vector<Step> steps{
		{"destroy(rootOf('Cubes'))"},
		{"destroy(named('Cubes'))"},
		{"local root = rootOf('Swing'); destroy(named('Swing')); destroy(root)"},
		{"local root = rootOf('Player: Model'); destroy(root); destroy(root)"},
		{"destroy(named('Player: Model')); destroy(named('Player'))"},
		{"destroy(named('Lamp'))"},
		{"destroy(named('Chunk'))"},
		{"destroy(named('Panel'))"},
		{"destroy(named('Chime'))"},
		{"kept = scene:loadChild('cubes.json', true)"},
		{"destroy(kept)"},
		{"scene:loadChild('cubes.json', true); scene:loadChild('swing.json', true)"},
		{"named('Crate'):addChild(scene); inModel('Swing', 'Hand'):addChild(named('Swing'))", "rootOf('Cubes') and rootOf('Swing')"},
		{"rootOf('Swing'):addChild(inModel('Cubes', 'Cube1'))"},
		{"kept = rootOf('Cubes'); named('Crate'):addChild(kept)"},
		{"destroy(named('Cubes'))"},
		{"named('Swing'):removeChild(rootOf('Swing'))"},
		{"destroy(named('Swing'))"},
		{"named('Crate'):removeChild(kept)"},
		{"destroy(named('Crate'))"},
		{"destroy(scene)"},
	};

	class X11ScriptDestroys : public test::ClientProcess {
	protected:
		// The first frames build the pipelines of every model the sample draws.
		X11ScriptDestroys() { patience = std::chrono::seconds(180); }

		// Reads a document of the fixture's start scene, lets `change` edit it and writes it back.
		void edit(const std::string& name, const std::function<void(nlohmann::json&)>& change) {
			const std::string path = "data/scenes/start/" + name;
			auto document = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file(path)));
			change(document);
			root.put(path, document.dump());
		}

		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			test::copySample(root.file("data"));
			auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
			config["window"]["size"] = {64, 64};
			config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
			// A collection every frame, and the frames counted every half second.
			config["engine"]["debug"]["garbage collection"]["every"] = 0;
			config["engine"]["debug"]["framerate"] = {{"print", true}, {"every", 0.5}};
			root.put("data/config.json", config.dump());
			// The player with a model of its own, as a game gives it.
			edit("player.json", [](nlohmann::json& player) { player["assets"] = {"player-model.json"}; });
			root.put("data/scenes/start/player-model.json",
				R"({"name": "Player: Model", "behaviors": ["PlayerModelBehavior"], "assets": ["/cubes/cubes.gltf"], "metadata": {}})");
			edit("region.json", [](nlohmann::json& region) { region["metadata"]["region"]["range"] = {0, 0, 0}; });
			edit("lamp.json", [](nlohmann::json& lamp) { lamp["metadata"]["light"]["resolution"] = 64; });
			edit("scene.json", [](nlohmann::json& scene) {
				scene["assets"] = {"player.json", "region.json", "crate.json", "lamp.json", "chime.json", "cubes.json", "swing.json", "gui.json", "destroyer.json"};
				scene["metadata"].erase("vxgi");
			});
			std::string script = R"(local scene = entities.currentScene()
local kept
local function named(name) return scene:findByName(name) end
local function rootOf(name) local owner = named(name); return owner and owner:getChildren()[1] end
local function destroy(entity) if entity then pcall(entities.destroy, entity) end end
local function inModel(owner, name) local found = named(owner); return found and found:findByName(name) end
local function ready()
	return rootOf('Cubes') and rootOf('Swing') and rootOf('Player: Model') and named('Chunk') and named('Panel')
end
local steps = {
)";
			for (const auto& step : steps)
				script += std::string("\t{run = function() ") + step.run + " end, wait = function() return " + step.wait + " end},\n";
			script += R"(}
local ticks, at = 0, 0
ent:bind('tick', function()
	if at == 0 and not ready() then return end
	ticks = ticks + 1
	if ticks % 3 ~= 1 then return end
	local step = steps[at + 1]
	if not step or not step.wait() then return end
	at = at + 1
	io.print('Step ' .. at)
	step.run()
end)
)";
			root.put("data/scripts/destroyer.lua", script);
			root.put("data/scenes/start/destroyer.json", R"({"name": "Destroyer", "assets": ["/destroyer.lua"], "metadata": {}})");
		}
	};
}

TEST_F(X11ScriptDestroys, EachKindOfTheSamplesEntitiesGoesWhileTheFramesGoOn) {
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	const std::string last = "Step " + std::to_string(steps.size());
	ASSERT_TRUE(printed(last)) << output();
	// Frames after the scene went: two counts of them.
	const auto framesAfter = [&] {
		const auto text = output();
		return count(text.substr(text.find(last)), "| Frames: ");
	};
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (framesAfter() < 2 && !exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
	EXPECT_GE(framesAfter(), 2u) << "frames went on after the scene\n" << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	const auto text = output();
	for (std::size_t step = 1; step <= steps.size(); ++step) EXPECT_NE(text.find("Step " + std::to_string(step) + "\n"), std::string::npos) << step;
	// The two ancestors refused as children, and no other error.
	std::size_t errors = 0, refused = 0;
	for (std::size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) {
		++errors;
		if (text.substr(at, text.find('\n', at) - at).find(refusal) != std::string::npos) ++refused;
	}
	EXPECT_EQ(refused, 2u) << text;
	EXPECT_EQ(errors, refused) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
	EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;
}
