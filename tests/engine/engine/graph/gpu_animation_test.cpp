// Animated and converted graphs on lavapipe: a skinned square that slides with its joint frame
// by frame under a fake clock, entity trees built in code drawn as graphs, their storage records,
// and bad input reported while the frames go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/behaviors/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/time/frame_clock.h>

#include "gpu_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;
	using Value = ext::json::Value;
	using graphtest::size;


	// A quad of the graph vertex format facing +Z at z 0.5 over [-half, half] on both axes.
	zy::Mesh quad(float half) {
		zy::Mesh mesh;
		mesh.bind<zy::graph::mesh::Base, std::uint32_t>(false);
		for (auto [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
			zy::graph::mesh::Base v{};
			v.position = {x * half, y * half, 0.5f};
			v.uv = {(x + 1) / 2, (y + 1) / 2};
			v.color = {255, 255, 255, 255};
			v.normal = {0, 0, 1};
			mesh.insertVertex(v);
		}
		mesh.insertIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3});
		mesh.updateDescriptor();
		return mesh;
	}

	class GpuGraphAnimationFixture : public graphtest::GpuGraphFixture {
	protected:
		// The model read as the asset loader reads it for an entity whose document names it, and
		// handed to the entity's graph behavior, which starts the document's "graph"."animation".
		pod::Graph& loadAnimated(const gltftest::Model& model, const Value& settings) {
			std::filesystem::create_directories(root.file("models"));
			const std::string path = model.write(root, "models/swing", false);
			holder = &scene->loadChild(zy::Serializer(Value{{"name", "Swing"}, {"metadata", {{"graph", settings}}}}), false);
			zy::instantiator::bind("GraphBehavior", *holder);
			holder->initialize();
			auto& graph = holder->getComponent<pod::Graph>();
			bool dropped = false;
			EXPECT_TRUE(zy::graph::loadInto(path, zy::Serializer(settings), graph, zy::graph::currentTarget(), holder->getUid(), dropped));
			auto payload = zy::asset::resolveToPayload(path);
			payload.component = true;
			holder->callHook("asset:Load.%UID%", payload);
			return graph;
		}

		// Frames of 1/60 s each on the fake clock.
		void clockedFrames(test::FakeClock& clock, int count) {
			for (int i = 0; i < count; ++i) {
				clock.advance(16667);
				zy::scene::tick();
				vk::tick();
				vk::render();
			}
			vk::synchronize();
		}

		static std::array<int, 3> pixel(const zy::Image& image, std::uint32_t x, std::uint32_t y) {
			const auto& pixels = image.getPixels();
			const std::size_t at = (std::size_t{y} * size + x) * 4;
			return {pixels[at], pixels[at + 1], pixels[at + 2]};
		}

		static void expectPixel(const zy::Image& image, std::uint32_t x, std::uint32_t y, std::array<int, 3> colour) {
			const auto seen = pixel(image, x, y);
			for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], colour[c], 2) << "channel " << c << " at " << x << ", " << y;
		}

		// A tree built in code under the scene: a top entity (its document's "graph" settings as
		// given) with one child per entry, each with a graphic of that many textures (all white
		// when `white`) and, when `meshes`, the quad as its mesh.
		zy::Entity& tree(const std::string& name, const std::vector<std::size_t>& textures, bool meshes = true, const Value& settings = Value(),
			bool white = false) {
			Value document{{"name", name}};
			if (!settings.is_null()) document["metadata"]["graph"] = settings;
			zy::Entity& top = scene->loadChild(zy::Serializer(document), true);
			for (std::size_t i = 0; i < textures.size(); ++i) {
				zy::Entity& child = top.loadChild(zy::Serializer(Value{{"name", name + ".child" + std::to_string(i)}}), true);
				auto& graphic = child.getComponent<vk::Graphic>();
				graphic.initialize("");
				// Nothing to draw with until it is converted.
				graphic.process = false;
				if (meshes) {
					child.getComponent<zy::Mesh>() = quad(0.5f);
					graphic.initializeMesh(child.getComponent<zy::Mesh>());
				}
				for (std::size_t t = 0; t < textures[i]; ++t) {
					zy::Image image = graphtest::image(2, 2, 4, std::uint8_t(40 * t));
					if (white) {
						const std::vector<unsigned char> pixels(2 * 2 * 4, 255);
						image.loadFromBuffer(pixels.data(), {2, 2}, 8, 4);
					}
					graphic.material.textures.emplace_back().loadFromImage(image);
				}
			}
			return top;
		}
	};

	class GpuGraphAnimation : public GpuGraphAnimationFixture {};
	class GpuGraphConversion : public GpuGraphAnimationFixture {};
}

// The square weighted to Hand sits in the middle, then, 60 frames of 1/60 s later, has slid with
// Hand's 0.5 along x: mirrored with the model to the left quarter, as stored to the right one. The
// hold after 0.5 s leaves the fade's frames out of the check.
TEST_F(GpuGraphAnimation, TheSquareSlidesWithItsJoint) {
	test::FakeClock clock;
	for (bool mirror : {true, false}) {
		SCOPED_TRACE(mirror ? "mirrored" : "as stored");
		openScene();
		if (HasFatalFailure()) return;
		// The next frame's step is one advance of the clock.
		zy::time::advance();
		Value settings{{"animation", "slide"}};
		// Unmirrored, the square shows the camera its back.
		if (!mirror) settings["renderer"] = Value{{"invert", false}, {"cull mode", "none"}};
		auto& graph = loadAnimated(gltftest::slide(), settings);
		ASSERT_EQ(graph.settings.animations.queue, (std::deque<std::string>{"slide"}));

		const std::array<int, 3> glow{51, 102, 255}, black{0, 0, 0};
		const std::uint32_t left = size / 4, middle = size / 2, right = 3 * size / 4;
		// The first frames (a renderer started again shows its first one in its third) keep the
		// rest pose: the fade into the animation's first pose goes nowhere.
		clockedFrames(clock, 3);
		auto image = screenshot();
		expectPixel(image, middle, middle, glow);
		expectPixel(image, left, middle, black);
		expectPixel(image, right, middle, black);

		clockedFrames(clock, 57);
		image = screenshot();
		expectPixel(image, middle, middle, black);
		expectPixel(image, mirror ? left : right, middle, glow);
		expectPixel(image, mirror ? right : left, middle, black);
		EXPECT_GT(graph.settings.animations.times["slide"], 0.5f);
		closeScene();
	}
}

// Bad input says what is wrong in one clear line, nothing crashes, and the frames go on.
TEST_F(GpuGraphAnimation, BadInputIsReportedAndTheFramesGoOn) {
	const auto request = [&](const Value& json) { holder->callHook<Value>("animation:Set.%UID%", json); };
	// A copy of "slide" with one channel changed, stored as "broken" and asked for.
	const auto broken = [&](std::function<void(pod::Animation::Channel&)> change) {
		loadAnimated(gltftest::slide(), Value{{"animation", "slide"}});
		auto& animations = zy::graph::targetStorage().animations;
		animations["broken"] = animations["slide"];
		change(animations["broken"].channels.front());
		request(Value{{"name", "broken"}, {"speed", 1}});
	};
	// The rig's skin changed, then its animation asked for (nothing was playing).
	const auto skin = [&](std::function<void(pod::Skin&)> change) {
		loadAnimated(gltftest::slide(), Value::object());
		change(zy::graph::targetStorage().skins["Rig"]);
		request(Value{{"name", "slide"}, {"speed", 1}});
	};
	struct Case {
		const char* name;
		std::function<void()> load;
		const char* line;
	};
	const std::vector<Case> cases{
		{"a request naming nothing", [&] {
			 loadAnimated(gltftest::slide(), Value{{"animation", "slide"}});
			 request(Value{{"speed", 2}});
		 }, "no animation \"\" to play"},
		{"a channel's node out of range", [&] { broken([](auto& channel) { channel.node = 99; }); }, "drives node 99 of 3; that channel is not played"},
		{"a channel's sampler out of range", [&] { broken([](auto& channel) { channel.sampler = 5; }); }, "samples sampler 5 of 1"},
		{"a skin joint out of range", [&] { skin([](pod::Skin& s) { s.joints[1] = 77; }); }, "names joint 77 of 3 nodes; that joint stays at rest"},
		{"fewer inverse bind matrices than joints", [&] { skin([](pod::Skin& s) { s.inverseBindMatrices.resize(1); }); },
			"has 1 inverse bind matrices for 2 joints"},
		{"an entity with a graphic and no mesh", [&] { zy::graph::convert(tree("Bare", {1}, false)); }, "has a graphic but no mesh"},
		{"more material textures than the scene's texture arrays hold", [&] { zy::graph::convert(tree("Many", {3})); }, "the rest are not bound"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 2;
		openScene();
		if (HasFatalFailure()) return;
		test::LogCapture log;
		c.load();
		frames(3);
		EXPECT_TRUE(log.mentions(c.line)) << c.line;
		closeScene();
	}
}

// What one tree gives the storage: nodes, names of the graph and the entity's number, records
// pointing at one another by storage index, and the graph change for the next tick.
TEST_F(GpuGraphConversion, NamesNumbersAndIndices) {
	struct Case {
		const char* name;
		std::function<void()> run;
	};
	const std::vector<Case> cases{
		{"a chunk with one textured child", [&] {
			 auto& graph = zy::graph::convert(tree("Chunk", {2}));
			 auto& storage = zy::graph::targetStorage();
			 ASSERT_EQ(graph.nodes.size(), 2u);
			 EXPECT_EQ(graph.name, "Chunk");
			 EXPECT_EQ(graph.nodes[0].parent, -1);
			 EXPECT_EQ(graph.nodes[0].mesh, -1);
			 EXPECT_EQ(graph.nodes[0].children, (zy::stl::vector<std::int32_t>{1}));
			 EXPECT_EQ(graph.nodes[1].parent, 0);
			 EXPECT_EQ(graph.nodes[1].mesh, 0);
			 EXPECT_TRUE(graph.root.children.empty());
			 EXPECT_EQ(storage.entities.keys, (zy::stl::vector<std::string>{"0", "1"}));
			 const pod::Graph::names_t textures{"Chunk[1][0]", "Chunk[1][1]"}, own{"Chunk[1]"};
			 EXPECT_EQ(graph.materials, textures);
			 EXPECT_EQ(graph.textures, textures);
			 EXPECT_EQ(graph.texture2Ds, textures);
			 EXPECT_EQ(graph.instances, own);
			 EXPECT_EQ(graph.primitives, own);
			 EXPECT_EQ(graph.drawCommands, own);
			 EXPECT_EQ(graph.meshes, own);
			 const auto& instance = graphtest::at(storage.instances, "Chunk[1]");
			 EXPECT_EQ(instance.materialID, 0u);
			 EXPECT_EQ(instance.objectID, 1u);
			 EXPECT_EQ(instance.meshID, 0u);
			 EXPECT_EQ(instance.bounds.min, (graphtest::vec3{-0.5f, -0.5f, 0.5f}));
			 EXPECT_EQ(instance.bounds.max, (graphtest::vec3{0.5f, 0.5f, 0.5f}));
			 const auto& commands = graphtest::at(storage.drawCommands, "Chunk[1]");
			 ASSERT_EQ(commands.size(), 1u);
			 EXPECT_EQ(commands[0].instanceID, 0u);
			 EXPECT_EQ(commands[0].indices, 6u);
			 EXPECT_EQ(commands[0].vertices, 4u);
			 EXPECT_EQ(commands[0].instances, 1u);
			 EXPECT_EQ(graphtest::at(storage.meshes, "Chunk[1]").indirect.count, 1u) << "the mesh draws that one command";
			 EXPECT_EQ(graphtest::at(storage.materials, "Chunk[1][1]").iAlbedo, 1);
		 }},
		{"a second tree continues the numbers", [&] {
			 zy::graph::convert(tree("First", {1}));
			 auto& graph = zy::graph::convert(tree("Second", {1}));
			 auto& storage = zy::graph::targetStorage();
			 EXPECT_EQ(graph.instances, (pod::Graph::names_t{"Second[3]"}));
			 EXPECT_EQ(storage.entities.keys, (zy::stl::vector<std::string>{"0", "1", "2", "3"}));
			 const auto& instance = graphtest::at(storage.instances, "Second[3]");
			 EXPECT_EQ(instance.objectID, 3u);
			 EXPECT_EQ(instance.materialID, 1u) << "the storage's second material";
			 EXPECT_EQ(graphtest::at(storage.drawCommands, "Second[3]")[0].instanceID, 1u);
		 }},
		{"a mesh without \"position\" keeps inverted bounds", [&] {
			 zy::Entity& top = tree("Unplaced", {1});
			 for (auto& attribute : top.getChildren().front()->getComponent<zy::Mesh>().vertex.attributes)
				 if (attribute.descriptor.name == "position") attribute.descriptor.name = "place";
			 zy::graph::convert(top);
			 const auto& instance = graphtest::at(zy::graph::targetStorage().instances, "Unplaced[1]");
			 constexpr float most = std::numeric_limits<float>::max();
			 EXPECT_EQ(instance.bounds.min, (graphtest::vec3{most, most, most}));
			 EXPECT_EQ(instance.bounds.max, (graphtest::vec3{-most, -most, -most}));
		 }},
		{"processing nodes with no root children changes nothing", [&] {
			 auto& plain = zy::graph::convert(tree("Plain", {1}));
			 auto& processed = zy::graph::convert(tree("Processed", {1}), true);
			 EXPECT_EQ(processed.nodes.size(), plain.nodes.size());
			 EXPECT_EQ(processed.nodes[1].entity->getChildren().size(), plain.nodes[1].entity->getChildren().size());
			 EXPECT_EQ(processed.instances, (pod::Graph::names_t{"Processed[3]"}));
			 EXPECT_EQ(zy::graph::targetStorage().instances.keys.size(), 2u) << "no instance of node processing";
		 }},
		{"the storage's tables are rebuilt on the next tick", [&] {
			 auto& storage = zy::graph::targetStorage();
			 zy::graph::tick(storage);
			 EXPECT_FALSE(zy::graph::changed());
			 zy::graph::convert(tree("Reloaded", {1}));
			 EXPECT_TRUE(zy::graph::changed());
		 }},
		{"texture indices follow the storage's order", [&] {
			 auto& storage = zy::graph::targetStorage();
			 // Another graph's textures and 2-D textures come first.
			 storage.texture2Ds["earlier"];
			 storage.textures["earlier texture"];
			 storage.textures["other texture"];
			 auto& graph = zy::graph::convert(tree("Ordered", {2}));
			 for (std::size_t i = 0; i < 2; ++i) {
				 const std::string name = graph.textures[i];
				 EXPECT_EQ(graphtest::at(storage.textures, name).index, std::int32_t(storage.texture2Ds.indices.at(name))) << name;
				 EXPECT_EQ(graphtest::at(storage.materials, name).iAlbedo, std::int32_t(storage.textures.indices.at(name))) << name;
			 }
			 // A graph loaded afterwards names its image by its place among the 2-D textures as well.
			 pod::Graph loaded;
			 loaded.name = "loaded";
			 loaded.images = {"picture"};
			 storage.images["picture"] = graphtest::image(2, 2, 4, 3);
			 loaded.textures = {"picture texture"};
			 storage.textures["picture texture"].index = 0;
			 {
				 std::lock_guard lock(zy::graph::storageMutex());
				 zy::graph::process(loaded, storage);
			 }
			 EXPECT_EQ(graphtest::at(storage.textures, "picture texture").index, std::int32_t(storage.texture2Ds.indices.at("picture")));
			 loaded.root.entity->queueDeletion();
		 }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		openScene();
		if (HasFatalFailure()) return;
		c.run();
		closeScene();
	}
}

// A converted quad draws through the graph shaders in its material's base colour times its white
// texture, white under ambient light 1. Its graphic binds exactly the storage's textures, which
// keep the graphic's own alive, and its own buffers are released after the frame.
TEST_F(GpuGraphAnimation, AConvertedQuadDrawsWhite) {
	openScene();
	if (HasFatalFailure()) return;
	zy::Entity& top = tree("Quads", {2}, true, Value{{"renderer", {{"cull mode", "none"}}}}, true);
	zy::Entity& child = *top.getChildren().front();
	auto& graphic = child.getComponent<vk::Graphic>();
	std::vector<VkBuffer> own;
	for (const auto& buffer : graphic.buffers) own.push_back(buffer.buffer);
	std::vector<VkImageView> views;
	for (const auto& texture : graphic.material.textures) views.push_back(texture.view);

	zy::graph::convert(top);
	auto& storage = zy::graph::targetStorage();
	ASSERT_EQ(graphic.material.textures.size(), storage.texture2Ds.keys.size());
	for (std::size_t i = 0; i < graphic.material.textures.size(); ++i) {
		const auto& bound = graphic.material.textures[i];
		EXPECT_TRUE(bound.aliased);
		EXPECT_EQ(bound.view, graphtest::at(storage.texture2Ds, storage.texture2Ds.keys[i]).view) << i;
		EXPECT_EQ(bound.view, views[i]) << "the graphic's own texture, kept alive";
	}
	const auto& released = vk::device.transient.buffers;
	for (VkBuffer buffer : own) {
		EXPECT_TRUE(std::none_of(graphic.buffers.begin(), graphic.buffers.end(), [&](const vk::Buffer& b) { return b.buffer == buffer; }));
		EXPECT_TRUE(std::any_of(released.begin(), released.end(), [&](const vk::Buffer& b) { return b.buffer == buffer; })) << "released after the frame";
	}

	// The lighting pass samples material textures from the storage's 2-D textures, which a scene
	// behavior hands it; this scene has none, so they are handed over here, as the block is.
	auto& blitter = mode->getBlitter();
	for (const auto& key : storage.texture2Ds.keys) blitter.material.textures.emplace_back().aliasTexture(graphtest::at(storage.texture2Ds, key));
	blitter.updatePipelines();
	frames(3);
	const auto image = screenshot();
	expectPixel(image, size / 2, size / 2, {255, 255, 255});
	expectPixel(image, size / 4 + 2, 3 * size / 4 - 2, {255, 255, 255});
	expectPixel(image, 4, 4, {0, 0, 0});
	expectPixel(image, size - 4, size / 2, {0, 0, 0});
	// The instance follows its entity.
	child.getComponent<pod::Transform<float>>().position.x = 0.5f;
	frames(2);
	const auto moved = screenshot();
	expectPixel(moved, size / 2 - 8, size / 2, {0, 0, 0});
	expectPixel(moved, size - 8, size / 2, {255, 255, 255});
}
