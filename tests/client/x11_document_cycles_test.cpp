// A start scene that lists its own file among its assets, once or twice or through links to it,
// and a model whose graph's tag attaches the model's own document: the copies are refused with
// one ERROR each, and the client draws its frames and ends cleanly when closed. Documents that
// graph tags attach one below the other, in a line or fanned out, stay within the bounds of the
// scene's load as document assets do; a fan of them at the default bound keeps the frames coming,
// says each cycle once, and ends at once with the window.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/resident_memory.h"

namespace {
	class X11DocumentCycles : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			// The engine's shaders and the deferred view's sky box; the device features the models' pipelines use.
			copySampleFolders({"shaders", "textures"});
			std::filesystem::create_directories(root.file("data/scenes/start"));
			std::filesystem::create_directories(root.file("data/scripts"));
			root.put("data/scripts/main.lua", "");
			configure();
			// Counts the frames of the scene it belongs to: one director for each copy of the scene.
			root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames drawn") end
end)
)");
		}

		// A small window on the validation layer, with `engine` (members of "engine", each
		// followed by a comma) added to the settings.
		void configure(const std::string& engine = "") {
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {)" + engine + R"("scenes": {"start": "Start", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"ext": {"vulkan": {"validation": {"enabled": true},
						"versions": {"1.0": {"features": ["geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"]},
							"1.2": {"featureChain": ["bufferDeviceAddress"]}}}}}})");
		}
	};
}

TEST_F(X11DocumentCycles, AStartSceneListingItselfDrawsFramesAndEndsCleanly) {
	for (const char* assets : {R"(["scene.json", "director.json"])", R"(["scene.json", "scene.json", "director.json"])"}) {
		SCOPED_TRACE(assets);
		root.put("data/scenes/start/scene.json", std::string(R"({"name": "Start", "behaviors": ["ExtSceneBehavior"], "assets": )") + assets + "}");
		start({}, {{"ALSOFT_DRIVERS", "null"}});
		const auto window = findWindow(true);
		ASSERT_TRUE(window) << output();
		ASSERT_TRUE(printed("Thirty frames drawn")) << output();

		// The identity camera shows the sky box's sky at the bottom of the window.
		const std::array<int, 3> sky{132, 176, 227};
		const auto image = shot(*window, [&](const zy::Image& image) { return rgbAt(image, 80, 100) == sky; });
		EXPECT_EQ(rgbAt(image, 80, 100), sky);
		closeAndExpectNaturalEnd(*window);
		if (HasFatalFailure()) return;

		const auto text = output();
		EXPECT_EQ(count(text, "Thirty frames drawn"), 1u) << "one scene, not copies of it inside itself\n" << text;
		EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
		EXPECT_EQ(count(text, "scene.json skipped: it is already being loaded"), 1u) << text;
		EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	}
}

TEST_F(X11DocumentCycles, LinksToTheStartSceneAndAModelAttachingItselfDrawFramesAndEndCleanly) {
	// The sample's model of two cubes and a lamp, and the light document its lamp becomes.
	std::filesystem::create_directories(root.file("data/models"));
	std::filesystem::create_directories(root.file("data/entities"));
	copySampleFolders({"models/cubes", "entities/light.json"});
	const std::string scenes = root.file("data/scenes/start/");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
		"assets": ["level.json", "other.json", "copy.json", "again/scene.json", "cubes.json", "director.json"]})");
	std::filesystem::create_symlink("scene.json", scenes + "level.json");
	std::filesystem::create_symlink("level.json", scenes + "other.json");
	std::filesystem::create_hard_link(scenes + "scene.json", scenes + "copy.json");
	std::filesystem::create_directory_symlink(".", scenes + "again");
	// Each copy of the model says so once its script runs.
	root.put("data/scenes/start/cubes.json", R"({"name": "Cubes", "assets": ["/cubes/cubes.gltf", "/cubes.lua"],
		"metadata": {"graph": {"tags": {"Cube0": {"action": "attach", "filename": "//scenes/start/cubes.json"}}}}})");
	root.put("data/scripts/cubes.lua", R"(io.print("A set of cubes"))");

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames drawn")) << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	const auto text = output();
	EXPECT_EQ(count(text, "Thirty frames drawn"), 1u) << "one scene, not copies of it inside itself\n" << text;
	EXPECT_EQ(count(text, "A set of cubes"), 1u) << text;
	EXPECT_EQ(count(text, "[ERROR]"), 2u) << text;
	EXPECT_EQ(count(text, "(a document cycle)"), 2u) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}

namespace {
	// The sample's model (two cubes and a lamp) on documents whose graph tags attach the next
	// document of their kind; the scene lists the first, and counts its frames in twenties.
	class X11DocumentBounds : public X11DocumentCycles {
	protected:
		void SetUp() override {
			X11DocumentCycles::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			std::filesystem::create_directories(root.file("data/models"));
			std::filesystem::create_directories(root.file("data/entities"));
			copySampleFolders({"models/cubes", "entities/light.json"});
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames % 20 == 0 then io.print("Twenty more frames drawn") end
end)
)");
		}

		// Documents "<kind>1.json" to "<kind><count>.json", each drawing the model, saying
		// "A <kind> document" once its script runs and attaching the next at the nodes `pattern` names.
		void chain(const std::string& kind, int count, const std::string& pattern, const std::string& model = "/cubes/cubes.gltf") {
			for (int i = 1; i <= count; ++i)
				document(kind, i, model, i == count ? "{}" : R"({")" + pattern + R"(": {"action": "attach", "filename": "//scenes/start/)" + kind +
					std::to_string(i + 1) + R"(.json"}})");
		}

		// Document "<kind><number>.json", drawing the model with those tags and saying "A <kind>
		// document" once its script runs; the scene lists the first.
		void document(const std::string& kind, int number, const std::string& model, const std::string& tags) {
			root.put("data/scripts/" + kind + ".lua", "io.print(\"A " + kind + " document\")");
			root.put("data/scenes/start/" + kind + std::to_string(number) + ".json", R"({"name": ")" + kind + std::to_string(number) +
				R"(", "assets": [")" + model + R"(", "/)" + kind + R"(.lua"], "metadata": {"graph": {"tags": )" + tags + "}}}");
			root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"], "assets": [")" + kind + R"(1.json", "director.json"]})");
		}

		// Whether `done` holds for the output before the patience runs out or the client ends.
		bool waitFor(const std::function<bool(const std::string&)>& done) {
			const auto end = std::chrono::steady_clock::now() + patience;
			while (std::chrono::steady_clock::now() < end) {
				if (done(output())) return true;
				if (exited()) return done(output());
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
			}
			return false;
		}

		// Runs the client until `documents` documents of the kind came and the scene drew
		// twenty more frames after that; then the memory it holds, the sky, a clean end, and
		// what it printed.
		std::string run(const std::string& kind, std::size_t documents) {
			start({}, {{"ALSOFT_DRIVERS", "null"}});
			const auto window = findWindow(true);
			if (!window) {
				ADD_FAILURE() << output();
				return output();
			}
			const std::string said = "A " + kind + " document";
			std::size_t frames = 0;
			EXPECT_TRUE(waitFor([&](const std::string& text) {
				frames = count(text, "Twenty more frames drawn");
				return count(text, said) >= documents && text.find("[ERROR]") != std::string::npos;
			})) << output();
			EXPECT_TRUE(waitFor([&](const std::string& text) { return count(text, "Twenty more frames drawn") > frames; })) << "frames stopped\n" << output();
			// What a small scene holds (the sanitizers included), not a load that goes on growing.
			EXPECT_LT(test::residentKiB(pid), 2048L * 1024) << "KiB held";
			// The identity camera shows the sky box's sky at the bottom of the window.
			const std::array<int, 3> sky{132, 176, 227};
			const auto image = shot(*window, [&](const zy::Image& image) { return rgbAt(image, 80, 100) == sky; });
			EXPECT_EQ(rgbAt(image, 80, 100), sky);
			closeAndExpectNaturalEnd(*window);
			const auto text = output();
			EXPECT_EQ(count(text, said), documents) << text;
			EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
			EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
			return text;
		}
	};
}

// Forty documents, each attaching the next at one cube: the scene's document assets and the
// documents attached below them nest 32 deep, and the 33rd of the line is refused.
TEST_F(X11DocumentBounds, ALineOfDocumentsAttachedByTagsStopsAtTheNestingBound) {
	chain("line", 40, "Cube0");
	const auto text = run("line", 32);
	EXPECT_NE(text.find("line33.json, skipped: documents nested more than 32 deep"), std::string::npos) << text;
}

// Ten documents, each attaching the next at every node of the model: three times as many at each
// level, until the scene's load has made its most document children (the first fan document and
// the director among them).
TEST_F(X11DocumentBounds, DocumentsFannedOutByPatternTagsStayWithinTheChildrenBound) {
	configure(R"("limits": {"document children": 30}, )");
	chain("fan", 10, "/.*/");
	const auto text = run("fan", 29);
	EXPECT_NE(text.find("skipped, and every further one of this load: it made 30 document children, the most allowed"), std::string::npos) << text;
}

namespace {
	// Documents drawing a model of ten nodes (the sample's two cubes, five times over) and
	// attaching documents at its nodes, at the default bound of a load's document children: a
	// load that goes on for far longer than the run here looks at it.
	class X11DocumentFan : public X11DocumentBounds {
	protected:
		void SetUp() override {
			X11DocumentBounds::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			auto model = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/models/cubes/cubes.gltf")));
			auto nodes = nlohmann::json::array();
			auto listed = nlohmann::json::array();
			for (int k = 0; k < 10; ++k) {
				nodes.push_back(nlohmann::json{{"mesh", k % 2}, {"name", "Node" + std::to_string(k)}, {"translation", {k - 4.5, 0.0, 0.0}}});
				listed.push_back(k);
			}
			model["nodes"] = nodes;
			model["scenes"] = nlohmann::json::array({nlohmann::json{{"nodes", listed}}});
			std::filesystem::create_directories(root.file("data/models/ten"));
			root.put("data/models/ten/ten.gltf", model.dump());
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames % 5 == 0 then io.print("Five more frames drawn") end
end)
)");
		}

		static constexpr std::chrono::seconds promptly{10};
	};
}

// Ten documents, each attaching all ten, one at each node of the model: nine new documents at
// each level, up to the default 16,384 of the load, and every document meets itself and those
// above it on many branches. Each such cycle is said once for the load, frames keep coming while
// the documents do, and closing the window ends the run at once, whatever is queued or loading.
TEST_F(X11DocumentFan, AFanOfDocumentsSaysEachCycleOnceKeepsTheFramesComingAndEndsWithTheWindow) {
	std::string tags = "{";
	for (int k = 1; k <= 10; ++k)
		tags += std::string(k > 1 ? ", " : "") + R"("Node)" + std::to_string(k - 1) + R"(": {"action": "attach", "filename": "//scenes/start/all)" +
			std::to_string(k) + R"(.json"})";
	tags += "}";
	for (int k = 1; k <= 10; ++k) document("all", k, "/ten/ten.gltf", tags);
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	const std::string said = "A all document";
	std::size_t documents = 0;
	EXPECT_TRUE(waitFor([&](const std::string& text) {
		documents = count(text, said);
		return count(text, "(a document cycle)") >= 10 && documents > 10;
	})) << output();
	const std::size_t frames = count(output(), "Five more frames drawn");
	EXPECT_TRUE(waitFor([&](const std::string& text) { return count(text, "Five more frames drawn") >= frames + 2; }))
		<< "frames stopped while documents loaded\n" << output();
	EXPECT_TRUE(waitFor([&](const std::string& text) { return count(text, said) > documents; })) << "documents stopped coming\n" << output();
	EXPECT_EQ(output().find("the most allowed"), std::string::npos) << "the load ended\n" << output();
	patience = promptly;
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR]"), 10u) << text;
	for (int k = 1; k <= 10; ++k)
		EXPECT_EQ(count(text, "all" + std::to_string(k) + ".json, skipped: it is already being loaded on this chain of documents (a document cycle)"), 1u)
			<< k << "\n" << text;
	EXPECT_EQ(text.find("did not stop"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
