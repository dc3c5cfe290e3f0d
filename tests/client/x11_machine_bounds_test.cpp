// Settings asked far past what the machine can give, seen from outside: a memory pool of a
// terabyte, and a physics step of a microsecond with a billion steps a frame (beside a negative
// loader count and a log history of a trillion lines). Each is said once with what is used,
// frames keep coming within the memory a small scene needs, and closing the window ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/client_process.h"
#include "support/resident_memory.h"

namespace {
	class X11MachineBounds : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			copySampleFolders({"shaders", "textures"});
			std::filesystem::create_directories(root.file("data/scripts"));
			std::filesystem::create_directories(root.file("data/scenes/boxes"));
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
			std::string assets = R"(["director.json", "floor.json")";
			// Bodies that make every step cost something.
			for (int i = 0; i < 8; ++i) {
				const std::string name = "crate" + std::to_string(i) + ".json";
				root.put("data/scenes/boxes/" + name, R"({"name": "Crate", "transform": {"position": [)" + std::to_string(i % 4) + ", " +
					std::to_string(1 + i / 4) + R"(, 0]}, "metadata": {"physics": {"type": "bounding box", "corner": [0.4, 0.4, 0.4], "recenter": false, "mass": 1}}})");
				assets += ", \"" + name + "\"";
			}
			root.put("data/scenes/boxes/floor.json", R"({"name": "Floor", "transform": {"position": [0, -0.5, 0]},
				"metadata": {"physics": {"type": "bounding box", "corner": [20, 0.5, 20], "recenter": false, "mass": 0}}})");
			root.put("data/scenes/boxes/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
			root.put("data/scenes/boxes/scene.json", R"({"name": "Boxes", "behaviors": ["ExtSceneBehavior"], "assets": )" + assets + R"(],
				"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames") end
end)
)");
			root.put("data/scripts/main.lua", "");
		}

		// Runs the client on the engine settings given (the validation layer and the scripts' json
		// module among them) until its scene has ticked thirty frames;
		// the kibibytes it then holds.
		long runThirtyFrames(const std::string& engine) {
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Boxes", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}}, )" + engine + "}}");
			start();
			window = findWindow(true);
			EXPECT_TRUE(window) << output();
			if (!window || !printed("Thirty frames")) {
				ADD_FAILURE() << "no thirty frames\n" << output();
				return 0;
			}
			return test::residentKiB(pid);
		}

		// Closes the window, expects the natural end, and gives what the run printed.
		std::string closed() {
			if (window) closeAndExpectNaturalEnd(*window);
			const auto text = output();
			for (const char* never : {"[ERROR]", "[Validation Layer]", "Sanitizer"}) EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
			return text;
		}

		std::optional<::Window> window;
	};
}

// The pool is brought down to the pools' budget, half of the memory available, and its pages are
// taken only as they are used: the run holds what it would hold without a pool.
TEST_F(X11MachineBounds, ATerabytePoolDrawsWithinWhatTheSceneNeeds) {
	const long held = runThirtyFrames(R"("memory pool": {"size": 1e12}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}})");
	if (HasFatalFailure()) return;
	EXPECT_GT(held, 0);
	EXPECT_LT(held, 1536L * 1024) << "KiB held";
	const auto text = closed();
	EXPECT_EQ(count(text, "[WARNING]"), 1u) << text;
	EXPECT_EQ(count(text, "The global memory pool of 1000000000000 bytes is more than the "), 1u) << text;
}

// A frame runs at most 1024 steps, and stops stepping once it has spent its budget on them.
TEST_F(X11MachineBounds, AMicrosecondStepWithABillionStepsAFrameDrawsFrames) {
	runThirtyFrames(R"("threads": {"loaders": -5}, "limits": {"log lines": 1e12},
		"ext": {"reactphysics": {"timescale": 1e-6, "max steps": 1e9}, "lua": {"modules": {"json": "/json.lua"}},
			"vulkan": {"validation": {"enabled": true}}})");
	if (HasFatalFailure()) return;
	const auto text = closed();
	EXPECT_EQ(count(text, "[WARNING]"), 3u) << text;
	EXPECT_EQ(count(text, "engine.ext.reactphysics.max steps 1000000000.0 is more than 1024; 1024 are used"), 1u) << text;
	EXPECT_EQ(count(text, "engine.threads.loaders -5 is below 0; 2 are used"), 1u) << text;
	EXPECT_EQ(count(text, "engine.limits.log lines 1000000000000.0 is more than 65536; 65536 are used"), 1u) << text;
	EXPECT_GE(count(text, "Physics fell behind: dropped "), 1u) << "the steps past the bounds are dropped and said\n" << text;
}
