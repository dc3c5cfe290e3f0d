// Scripts that destroy the sample's entities, each kind and in the orders that matter (a model's
// root before its owner and after it, one entity twice in a tick, a model still loading), with the
// frames going on after each and a clean shutdown; then every kind of reference from one entity's
// transform to another's with either end going first, and the tree edited by a script before the
// destroys. Headless, on a clock that moves a 60th of a second a frame and a collection every
// frame, so that whatever a destroy leaves pointing at freed storage is reached while the
// sanitizers watch.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zy/utils/time/frame_clock.h>

#include "support/assets.h"
#include "support/engine_run.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	// The helpers the steps use: entities by name, a model's root (its owner's child) and a node
	// of it, and a destroy that tolerates an entity already gone.
	constexpr const char* helpers = R"(local scene = entities.currentScene()
local kept = {}
local function named(name) return scene:findByName(name) end
local function rootOf(name) local owner = named(name); return owner and owner:getChildren()[1] end
local function nodeOf(name) local root = rootOf(name); return root and root:getChildren()[1] end
local function inModel(owner, name) local found = named(owner); return found and found:findByName(name) end
local function destroy(entity) if entity then pcall(entities.destroy, entity) end end
local function loaded(name) return rootOf(name) ~= nil end
)";

	struct Case {
		const char* name;
		// Lua functions, one a tick, run once the models are in (or from the first tick).
		std::vector<std::string> steps;
		bool whileLoading = false;
		// The one ERROR line the case brings, which it must bring.
		std::string error = "";
	};

	class SampleLifetimes : public test::EngineRun {
	protected:
		void SetUp() override { prepare(); }

		// A fresh data root and engine state for the next run.
		void prepare() {
			test::EngineRun::SetUp();
			const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
			for (const char* tree : {"scenes", "audio", "scripts", "models", "entities", "textures", "fonts"})
				std::filesystem::copy(sample / tree, folder.file(tree),
					std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
			// A collection every frame; one chunk; the player with a model of its own, as a game gives it.
			auto config = ext::json::Value::parse(zy::test::TemporaryFolder::get((sample / "config.json").string()));
			config["engine"]["debug"]["garbage collection"]["every"] = 0;
			folder.put("config.json", config.dump());
			edit("region.json", [](ext::json::Value& region) { region["metadata"]["region"]["range"] = ext::json::Value::array({0, 0, 0}); });
			edit("player.json", [](ext::json::Value& player) { player["assets"] = ext::json::Value::array({"player-model.json"}); });
			folder.put("scenes/start/player-model.json",
				R"({"name": "Player: Model", "behaviors": ["PlayerModelBehavior"], "assets": ["/cubes/cubes.gltf"], "metadata": {}})");
			edit("scene.json", [](ext::json::Value& scene) { scene["assets"].push_back("destroyer.json"); });
			folder.put("scenes/start/destroyer.json", R"({"name": "Destroyer", "assets": ["/destroyer.lua"], "metadata": {}})");
			// The second cube follows the first through a graph tag, and a document named like it
			// makes it again.
			edit("cubes.json", [](ext::json::Value& cubes) { cubes["metadata"]["graph"]["tags"]["Cube1"]["transform"]["parent"] = "Cube0"; });
			folder.put("scenes/start/cube0.json", R"({"name": "Cube0", "metadata": {}})");
			zy::time::timer.start();
			zy::time::current = 0;
		}

		// Reads a document of the start scene, lets `change` edit it and writes it back.
		void edit(const std::string& name, const std::function<void(ext::json::Value&)>& change) {
			const std::string path = folder.file("scenes/start/" + name);
			ext::json::Value document = ext::json::Value::parse(zy::test::TemporaryFolder::get(path));
			change(document);
			folder.put("scenes/start/" + name, document.dump());
		}

		// Runs the case's steps on successive ticks, then frames on; true when every step ran.
		bool run(const Case& c) {
			if (started) {
				test::engineState::restore(kept);
				prepare();
			}
			std::string script = helpers;
			script += "local steps = {\n";
			for (const auto& step : c.steps) script += "\tfunction() " + step + " end,\n";
			script += "}\n";
			script += std::string("local ready = ") + (c.whileLoading ? "function() return true end"
				: "function() return loaded(\"Cubes\") and loaded(\"Swing\") and loaded(\"Player: Model\") and named(\"Chunk\") ~= nil end");
			script += R"(
local at = 0
ent:bind("tick", function()
	if at == 0 and not ready() then return end
	at = at + 1
	if steps[at] then
		io.print("Step " .. at)
		steps[at]()
	end
end)
)";
			folder.put("scripts/destroyer.lua", script);
			test::LogCapture log;
			start(zy::test::TemporaryFolder::get(folder.file("config.json")));
			const std::string last = "Step " + std::to_string(c.steps.size());
			int after = -1;
			for (int i = 0; i < 600 && ext::ready && after < 30; ++i) {
				if (!c.whileLoading) test::finishAssetJobs();
				clock.advance(16'667);
				frame();
				if (after >= 0) ++after;
				else if (log.mentions(last)) after = 0;
			}
			const bool framesWentOn = ext::ready;
			stop();
			EXPECT_TRUE(framesWentOn);
			EXPECT_NE(outputLog().find("Terminated after"), std::string::npos);
			bool said = false;
			for (const auto& line : log.lines()) {
				const bool expected = !c.error.empty() && line.find(c.error) != std::string::npos;
				said = said || expected;
				if (!expected) {
					EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
				}
				EXPECT_EQ(line.find("[FATAL]"), std::string::npos) << line;
			}
			EXPECT_TRUE(c.error.empty() || said) << c.error;
			return after >= 30;
		}

		test::FakeClock clock{spec::time.getTime()};
	};
}

TEST_F(SampleLifetimes, ScriptsDestroyEachKindOfEntityInEveryOrder) {
	const std::vector<Case> cases{
		{"a model's root, then its owner", {"destroy(rootOf('Cubes'))", "destroy(named('Cubes'))"}},
		{"a model's root alone", {"destroy(rootOf('Cubes'))"}},
		{"an animated model's root alone", {"destroy(rootOf('Swing'))"}},
		{"a model's owner, then the root it held", {"kept.root = rootOf('Swing'); destroy(named('Swing'))", "destroy(kept.root)"}},
		{"an owner and its root in one tick", {"local root = rootOf('Cubes'); destroy(named('Cubes')); destroy(root)"}},
		{"a root and its owner in one tick", {"destroy(rootOf('Swing')); destroy(named('Swing'))"}},
		{"a root twice in one tick", {"local root = rootOf('Cubes'); destroy(root); destroy(root)", "destroy(named('Cubes'))"}},
		{"an owner twice in one tick", {"local owner = named('Swing'); destroy(owner); destroy(owner)"}},
		{"a node, its root, its owner", {"destroy(nodeOf('Cubes'))", "destroy(rootOf('Cubes'))", "destroy(named('Cubes'))"}},
		{"a node of an animated model, then its owner", {"destroy(nodeOf('Swing'))", "destroy(named('Swing'))"}},
		{"the player's model root, its model, the player",
			{"destroy(rootOf('Player: Model'))", "destroy(named('Player: Model'))", "destroy(named('Player'))"}},
		{"the player with its model", {"destroy(named('Player'))"}},
		{"a light", {"destroy(named('Lamp'))"}},
		{"a region chunk, then the region", {"destroy(named('Chunk'))", "destroy(named('Region'))"}},
		{"GUI elements, then their manager", {"destroy(named('Panel'))", "destroy(named('Label'))", "destroy(named('Gui Manager'))"}},
		{"a sound emitter", {"destroy(named('Chime'))"}},
		{"the scene", {"destroy(scene)"}},
		{"a model loaded by a script and destroyed in the same tick", {"destroy(scene:loadChild('cubes.json', true))"}},
		{"a model destroyed once its read was handed over", {"kept.late = scene:loadChild('swing.json', true)", "", "destroy(kept.late)"}},
		{"models destroyed while they load",
			{"destroy(named('Cubes')); destroy(named('Player: Model'))", "destroy(named('Swing'))", "kept.late = scene:loadChild('cubes.json', true)", "",
				"destroy(kept.late)"},
			true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_TRUE(run(c)) << "every step ran and frames went on";
		if (HasFatalFailure()) return;
	}
}

TEST_F(SampleLifetimes, ReferencesToAnotherEntityNeverOutliveIt) {
	// Each kind of reference from one entity's transform to another's: how the holder and the entity
	// it refers to are found, how the script links them (some are linked by their documents), how
	// the named entity is made again, and what reads the reference after the destroys when the
	// frames do not.
	struct Reference {
		const char* kind;
		const char* holder;
		const char* target;
		const char* link;
		const char* again;
		const char* use = "";
	};
	const std::vector<Reference> references{
		{"a model's node that a graph tag has follow another", "inModel('Cubes', 'Cube1')", "inModel('Cubes', 'Cube0')", "", "scene:loadChild('cube0.json', true)"},
		{"a model's owner pointed at the controller", "named('Swing')", "named('Player')",
			"kept.holder:callHook('object:TransformReferenceController.%UID%', {}); "
			"assert(kept.holder:getComponent('Transform'):getReference().position == kept.target:getComponent('Transform').position)",
			"scene:loadChild('player.json', true)"},
		{"a model's owner pointed at the controller's camera", "named('Swing')", "named('Player')",
			"kept.holder:callHook('object:TransformReferenceController.%UID%', {target = 'camera'}); "
			"assert(kept.holder:getComponent('Transform'):getReference().position == kept.target:getComponent('Camera'):getTransform().position)",
			"scene:loadChild('player.json', true)"},
		{"the player's model taken out of the player it tracks", "named('Player: Model')", "named('Player')", "scene:addChild(kept.holder)",
			"scene:loadChild('player.json', true)"},
		{"a transform a script pointed at another entity's", "named('Chime')", "named('Crate')",
			"kept.holder:getComponent('Transform'):setReference(kept.target:getComponent('Transform'))", "scene:loadChild('crate.json', true)"},
		{"a copy of a transform that refers to another entity's, kept by a script", "inModel('Cubes', 'Cube1')", "inModel('Cubes', 'Cube0')",
			"kept.copy = kept.holder:getComponent('Transform'):reorient()", "scene:loadChild('cube0.json', true)", "kept.copy:flatten()"},
	};
	std::vector<Case> cases;
	for (const auto& r : references) {
		const std::string setup = std::string("kept.holder = ") + r.holder + "; kept.target = " + r.target + "; " + r.link;
		for (std::vector<std::string> steps : {std::vector<std::string>{"destroy(kept.target)", "destroy(kept.holder)"},
				 {"destroy(kept.holder)", "destroy(kept.target)"}, {"destroy(kept.target); destroy(kept.holder)"},
				 {"destroy(kept.target)", std::string("kept.again = ") + r.again}}) {
			steps.insert(steps.begin(), setup);
			steps.push_back(r.use);
			cases.push_back({r.kind, steps, false, ""});
		}
	}
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name + std::string(": ") + c.steps[1]);
		EXPECT_TRUE(run(c)) << "every step ran and frames went on";
		if (HasFatalFailure()) return;
	}
}

TEST_F(SampleLifetimes, TreeEditsThenDestroysInEitherOrder) {
	// An edit of the tree, then the two entities it concerns destroyed one after the other in each
	// order, and what the edit's row does last.
	constexpr const char* ancestor = "it is that entity's ancestor";
	struct Edit {
		const char* name;
		const char* a;
		const char* b;
		const char* edit;
		const char* error = "";
		const char* last = "";
	};
	const std::vector<Edit> edits{
		{"a model's owner added to a node of its model", "inModel('Cubes', 'Cube0')", "named('Cubes')", "kept.a:addChild(kept.b)", ancestor},
		{"two entities added to each other", "named('Chime')", "named('Lamp')", "kept.a:addChild(kept.b); kept.b:addChild(kept.a)", ancestor},
		{"a model's root moved to another owner", "named('Cubes')", "named('Player')", "kept.b:addChild(rootOf('Cubes'))"},
		{"a model's node and its light moved under another model", "named('Cubes')", "named('Swing')",
			"rootOf('Swing'):addChild(inModel('Cubes', 'Cube1')); rootOf('Swing'):addChild(inModel('Cubes', 'Lamp'))"},
		{"a model's root taken out", "named('Swing')", "rootOf('Swing')", "kept.a:removeChild(kept.b)", "",
			"named('Cubes'):removeChild(rootOf('Cubes'))"},
	};
	// The scene made a child of one of its entities goes last: nothing runs after it.
	std::vector<Case> cases{{"the scene added to one of its entities", {"named('Crate'):addChild(scene)", "destroy(named('Crate'))", "destroy(scene)"}, false, ancestor}};
	for (const auto& e : edits) {
		const std::string setup = std::string("kept.a = ") + e.a + "; kept.b = " + e.b + "; " + e.edit;
		cases.push_back({e.name, {setup, "destroy(kept.a)", "destroy(kept.b)", e.last}, false, e.error});
		cases.push_back({e.name, {setup, "destroy(kept.b)", "destroy(kept.a)", e.last}, false, e.error});
	}
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name + std::string(": ") + c.steps[1]);
		EXPECT_TRUE(run(c)) << "every step ran and frames went on";
		if (HasFatalFailure()) return;
	}
}
