// How the engine's costs grow with the models and documents it is given: each shape runs at a
// count n and at 8n in one started engine (no window), and 8n may cost at most about 12 times n
// in processor time and in peak heap bytes (linear with slack; work that grows with the square
// gives 64). A model 100,000 nodes deep must load or say one ERROR, never crash.
//
// A row is a name, n, and a run that builds the count, measures what it times through the meter
// and takes the count down again (unmeasured). What a run loads comes as a document under the
// scene, read on the loader threads and taken in by frames, as a scene's documents are.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>

#include "engine/ext/gltf/document.h"
#include "support/assets.h"
#include "support/engine_run.h"
#include "support/growth.h"
#include "support/log_capture.h"
#include "support/watchdog.h"

namespace {
	using gltftest::json;

	class ModelGrowth : public test::EngineRun {
	public:
		using EngineRun::folder;
		using EngineRun::frame;

		void startEngine() {
			std::filesystem::create_directories(folder.file("models"));
			std::filesystem::create_directories(folder.file("entities"));
			start(R"({"engine": {"scenes": {"start": "Start"}, "threads": {"workers": 0}}})");
		}

		// Documents loaded under the scene, with their assets: frames run until each has taken in
		// its model (or the frames the asked-for number of documents could need have run).
		std::vector<zy::Entity*> load(const std::vector<std::string>& documents, std::size_t documentsIn = 0) {
			zy::Entity& scene = zy::scene::getCurrentScene();
			std::vector<zy::Entity*> made;
			for (const auto& document : documents) made.push_back(&scene.loadChild(zy::Serializer(json::parse(document)), true));
			const auto taken = [&] {
				for (zy::Entity* entity : made)
					if (!entity->hasComponent<pod::Graph>() || !zy::graph::started(entity->getComponent<pod::Graph>())) return false;
				return count(scene) >= documentsIn;
			};
			for (int frames = 0; frames < 100000 && !taken(); ++frames) {
				test::finishAssetJobs();
				frame();
			}
			EXPECT_TRUE(taken()) << "the documents' models were not all taken in";
			return made;
		}

		// What loads put under the scene goes, and the engine collects it.
		void letGo(const std::vector<zy::Entity*>& made) {
			for (zy::Entity* entity : made) entity->queueDeletion();
			frame();
			zy::instantiator::collect();
		}

		// The entities of the scene's tree.
		static std::size_t count(zy::Entity& scene) {
			std::size_t entities = 0;
			scene.process([&](zy::Entity*) { ++entities; });
			return entities;
		}

		// A model file of the data root, written anew (unmeasured) for each run.
		std::string model(const gltftest::Document& document) {
			const std::string name = "growth" + std::to_string(++written) + ".glb";
			folder.put("models/" + name, document.glb());
			return "/" + name;
		}

		std::size_t written = 0;
	};

	// A quad facing +Z: the attributes of one primitive, shared by every part of a model.
	json quad(gltftest::Document& d) {
		const int position = d.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
		d.doc["accessors"][position]["min"] = {0, 0, 0};
		d.doc["accessors"][position]["max"] = {1, 1, 0};
		const int normal = d.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
		const int uv = d.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
		const int index = d.values<std::uint16_t>({0, 1, 2, 0, 2, 3}, gltftest::USHORT, "SCALAR", 1);
		return {{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}}}, {"indices", index}};
	}

	// The models of the rows.
	namespace models {
		// count meshes of one quad each, a node drawing each.
		gltftest::Document meshes(std::size_t count) {
			gltftest::Document d;
			const json primitive = quad(d);
			json top = json::array();
			for (std::size_t i = 0; i < count; ++i) {
				d.add("meshes", {{"name", "Mesh" + std::to_string(i)}, {"primitives", json::array({primitive})}});
				top.push_back(d.add("nodes", {{"name", "Node" + std::to_string(i)}, {"mesh", i}, {"translation", {float(i % 64), float(i / 64), 0}}}));
			}
			d.add("scenes", {{"nodes", top}});
			return d;
		}

		// One mesh of count quads drawn by one node; each quad of a material of its own when asked.
		gltftest::Document primitives(std::size_t count, bool materials) {
			gltftest::Document d;
			const json primitive = quad(d);
			json list = json::array();
			for (std::size_t i = 0; i < count; ++i) {
				json own = primitive;
				if (materials)
					own["material"] = d.add("materials", {{"name", "Material" + std::to_string(i)},
						{"pbrMetallicRoughness", {{"baseColorFactor", {float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3, 1}}}}});
				list.push_back(own);
			}
			d.add("meshes", {{"name", "Quads"}, {"primitives", list}});
			d.add("scenes", {{"nodes", json::array({d.add("nodes", {{"name", "Body"}, {"mesh", 0}})})}});
			return d;
		}

		// count nodes drawing one skinned quad, each with a skin of its own whose one joint is a
		// node of its own.
		gltftest::Document skins(std::size_t count) {
			gltftest::Document d;
			json primitive = quad(d);
			primitive["attributes"]["JOINTS_0"] = d.values(std::vector<std::uint16_t>(16, 0), gltftest::USHORT, "VEC4", 4);
			primitive["attributes"]["WEIGHTS_0"] = d.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
			d.add("meshes", {{"name", "Skinned"}, {"primitives", json::array({primitive})}});
			const int bind = d.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "MAT4", 16);
			json top = json::array();
			for (std::size_t i = 0; i < count; ++i) {
				const int joint = d.add("nodes", {{"name", "Joint" + std::to_string(i)}, {"translation", {float(i % 64), float(i / 64), 0}}});
				const int skin = d.add("skins", {{"name", "Skin" + std::to_string(i)}, {"joints", {joint}}, {"inverseBindMatrices", bind}});
				top.push_back(joint);
				top.push_back(d.add("nodes", {{"name", "Body" + std::to_string(i)}, {"mesh", 0}, {"skin", skin}}));
			}
			d.add("scenes", {{"nodes", top}});
			return d;
		}

		// count nodes drawing one mesh: all under the scene, or each under the one before.
		gltftest::Document nodes(std::size_t count, bool chain) {
			gltftest::Document d;
			d.add("meshes", {{"name", "Quad"}, {"primitives", json::array({quad(d)})}});
			json top = json::array();
			for (std::size_t i = 0; i < count; ++i) {
				json node = {{"name", "Node" + std::to_string(i)}, {"mesh", 0}};
				node["translation"] = chain ? json{0, 0.001, 0} : json{float(i % 64), float(i / 64), 0};
				if (chain && i + 1 < count) node["children"] = {i + 1};
				d.add("nodes", node);
				if (!chain || i == 0) top.push_back(i);
			}
			d.add("scenes", {{"nodes", top}});
			return d;
		}
	}

	using ModelRun = void (*)(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count);

	struct ModelShape {
		const char* name;
		std::size_t n;
		ModelRun run;
	};

	// The shapes' runs.
	namespace modelShapes {
		// One document drawing the model made for the count.
		void model(ModelGrowth& engine, test::growth::Meter& meter, const gltftest::Document& document) {
			const std::string file = engine.model(document);
			std::vector<zy::Entity*> made;
			meter.measure([&] { made = engine.load({R"({"name": "Model", "assets": [")" + file + R"("]})"}); });
			engine.letGo(made);
		}

		void meshesPerModel(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) { model(engine, meter, models::meshes(count)); }
		void primitivesPerMesh(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) { model(engine, meter, models::primitives(count, false)); }
		void materials(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) { model(engine, meter, models::primitives(count, true)); }
		void skinsPerModel(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) {
			const std::string file = engine.model(models::skins(count));
			std::vector<zy::Entity*> made;
			// Under a key of its own: the skins of earlier runs stay in the scene's storage.
			meter.measure([&] {
				made = engine.load({R"({"name": "Model", "assets": [")" + file + R"("], "metadata": {"graph": {"key": ")" + file +
					R"(", "renderer": {"skinned": true}}}})"});
			});
			engine.letGo(made);
		}
		void nodesInBreadth(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) { model(engine, meter, models::nodes(count, false)); }
		void nodesInDepth(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) { model(engine, meter, models::nodes(count, true)); }

		// Documents under the scene, each drawing the same small model.
		void documentsPerScene(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) {
			const std::string file = engine.model(models::meshes(2));
			const std::vector<std::string> documents(count, R"({"name": "Model", "assets": [")" + file + R"("]})");
			std::vector<zy::Entity*> made;
			meter.measure([&] { made = engine.load(documents); });
			engine.letGo(made);
		}

		// One model whose tag attaches a document at every node: count documents from one tag.
		void documentsPerTag(ModelGrowth& engine, test::growth::Meter& meter, std::size_t count) {
			engine.folder.put("entities/leaf.json", R"({"name": "Leaf"})");
			const std::string file = engine.model(models::nodes(count, false));
			zy::Entity& scene = zy::scene::getCurrentScene();
			const std::size_t before = ModelGrowth::count(scene);
			std::vector<zy::Entity*> made;
			meter.measure([&] {
				made = engine.load({R"({"name": "Model", "assets": [")" + file + R"("],
					"metadata": {"graph": {"tags": {"/.*/": {"action": "attach", "filename": "/leaf.json"}}}}})"},
					// The model's root and nodes, and a leaf at each node.
					before + 2 + 2 * count);
			});
			engine.letGo(made);
		}
	}

	const ModelShape modelCosts[] = {
		{"MeshesPerModel", 200, modelShapes::meshesPerModel},
		{"PrimitivesPerMesh", 400, modelShapes::primitivesPerMesh},
		{"Materials", 100, modelShapes::materials},
		{"SkinsPerModel", 400, modelShapes::skinsPerModel},
		{"NodesInBreadth", 250, modelShapes::nodesInBreadth},
		{"NodesInDepth", 100, modelShapes::nodesInDepth},
		{"DocumentsPerScene", 200, modelShapes::documentsPerScene},
		{"DocumentsPerTag", 300, modelShapes::documentsPerTag},
	};

	class ModelGrowthCosts : public ModelGrowth, public ::testing::WithParamInterface<ModelShape> {};

	TEST_P(ModelGrowthCosts, EightTimesTheCountCostsAboutEightTimesAsMuch) {
		const ModelShape& shape = GetParam();
		startEngine();
		frame();
		// A run whose work grows with the square takes minutes at 8n: it fails here, named, instead.
		test::Watchdog watchdog(std::string("the growth sweep's ") + shape.name, std::chrono::seconds(300));
		const auto comparison = test::growth::compare([&](test::growth::Meter& meter, std::size_t count) { shape.run(*this, meter, count); }, shape.n, 12);
		std::cout << shape.name << ": " << comparison.describe() << "\n";
		test::growth::expectGrowth(comparison);
	}

	INSTANTIATE_TEST_SUITE_P(Shapes, ModelGrowthCosts, ::testing::ValuesIn(modelCosts), [](const auto& info) { return std::string(info.param.name); });
}

// A model whose nodes form one chain 100,000 deep loads what lies within the depth processing
// places nodes to, says so in one ERROR naming the file, and the engine goes on and ends cleanly.
TEST_F(ModelGrowth, AModelAHundredThousandNodesDeepLoadsWithOneError) {
	startEngine();
	frame();
	// The chain written by hand: the document builder takes long over 100,000 nodes.
	std::string text = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [)";
	for (std::size_t i = 0; i + 1 < 100000; ++i) text += R"({"children": [)" + std::to_string(i + 1) + "]},";
	text += "{}]}";
	folder.put("models/deep.gltf", text);
	test::Watchdog watchdog("a model 100,000 nodes deep", std::chrono::seconds(300));
	const test::LogCapture log;
	const auto made = load({R"({"name": "Deep", "assets": ["/deep.gltf"]})"});
	frame();
	ASSERT_EQ(made.size(), 1u);
	EXPECT_EQ(made.front()->getComponent<pod::Graph>().nodes.size(), 100000u);
	std::size_t errors = 0;
	for (const auto& line : log.lines()) errors += line.rfind("[ERROR]", 0) == 0;
	EXPECT_EQ(errors, 1u);
	EXPECT_TRUE(log.mentions("deep.gltf: its nodes nest more than 1024 deep; those below are left out"));
	stop();
}
