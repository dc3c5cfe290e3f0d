/*
 * Extends the GPU fixture to render whole scenes: SetUp() saves further global settings and copies
 * the shaders into the temporary data root, but leaves starting the renderer and opening a scene
 * for later. With a scene open, loadModel() hangs a model in it, frames() advances and draws it,
 * and screenshot() reads the result. closeScene() tears the scene down and stops the renderer;
 * TearDown() calls it when a scene is still open.
 */
#include "support/gpu_scene.h"

#include <cstdlib>
#include <filesystem>

#include <ext/main/main.h>
#include <zy/engine/graph/settings.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>

namespace settings = ext::vulkan::settings;

struct test::GpuSceneFixture::Saved {
	ext::json::Value config = ext::config;
	bool deferred = settings::pipelines::deferred, vxgi = settings::pipelines::vxgi, bloom = settings::pipelines::bloom;
	bool postProcess = settings::pipelines::postProcess, fsr = settings::pipelines::fsr, culling = settings::pipelines::culling;
	bool rt = settings::pipelines::rt;
	std::uint32_t width = settings::width, height = settings::height;
	bool globalStorage = zy::graph::globalStorage;
	std::uint64_t initialBufferElements = zy::graph::initialBufferElements;
	bool reverseInfiniteProjection = zy::matrix::reverseInfiniteProjection;
};

test::GpuSceneFixture::GpuSceneFixture() {
	wholeRenderer = true;
	startInSetUp = false;
}

test::GpuSceneFixture::~GpuSceneFixture() = default;

void test::GpuSceneFixture::SetUp() {
	GpuFixture::SetUp();
	// A skip or a failed assertion in the base SetUp() returns only from that function, so it has
	// to be checked here. The snapshot then stays null, which tells TearDown() there is nothing
	// more to restore.
	if (IsSkipped() || HasFatalFailure()) return;
	saved = std::make_unique<Saved>();
	ext::config["engine"]["scenes"]["textures"]["max"] = textureLimits;
	ext::config["engine"]["scenes"]["vxgi"]["cascades"] = 1;
	const std::filesystem::path data = std::string(ZY_TEST_SOURCE_DIR) + "/data";
	for (const char* folder : {"shaders/display", "shaders/graph"})
		for (const auto& entry : std::filesystem::recursive_directory_iterator(data / folder)) {
			if (!entry.is_regular_file()) continue;
			// The path below data is kept, so data/shaders/graph/x lands at shaders/graph/x in the
			// temporary root.
			const std::string relative = std::filesystem::relative(entry.path(), data).string();
			std::filesystem::create_directories(std::filesystem::path(root.file(relative)).parent_path());
			std::filesystem::copy_file(entry.path(), root.file(relative), std::filesystem::copy_options::overwrite_existing);
		}
}

void test::GpuSceneFixture::TearDown() {
	if (scene) closeScene();
	// Runs even without a snapshot here, as the base has its own window and settings to put back.
	GpuFixture::TearDown();
	if (!saved) return;
	ext::config = saved->config;
	settings::pipelines::deferred = saved->deferred;
	settings::pipelines::vxgi = saved->vxgi;
	settings::pipelines::bloom = saved->bloom;
	settings::pipelines::postProcess = saved->postProcess;
	settings::pipelines::fsr = saved->fsr;
	settings::pipelines::culling = saved->culling;
	settings::pipelines::rt = saved->rt;
	settings::width = saved->width;
	settings::height = saved->height;
	zy::graph::globalStorage = saved->globalStorage;
	zy::graph::initialBufferElements = saved->initialBufferElements;
	zy::matrix::reverseInfiniteProjection = saved->reverseInfiniteProjection;
	// Cleared so that a resize or rebuild still pending from this test does not carry over into
	// the next one.
	ext::vulkan::states::resized = false;
	ext::vulkan::states::rebuild = false;
}

void test::GpuSceneFixture::useDeferredOnly(std::uint32_t size, bool culling) {
	settings::pipelines::deferred = true;
	settings::pipelines::vxgi = false;
	settings::pipelines::bloom = false;
	settings::pipelines::postProcess = false;
	settings::pipelines::fsr = false;
	settings::pipelines::rt = false;
	settings::pipelines::culling = culling;
	settings::width = size;
	settings::height = size;
}

test::GpuSceneFixture::Loaded test::GpuSceneFixture::loadModel(const gltftest::Model& model, const std::string& stem, const std::string& holderName,
	const ext::json::Value& metadata) {
	std::filesystem::create_directories(root.file("models"));
	const std::string path = model.write(root, "models/" + stem, false);
	ext::json::Value document = ext::json::Value::object();
	document["name"] = holderName;
	zy::Entity& holder = scene->loadChild(zy::Serializer(document), true);
	auto& graph = holder.getComponent<pod::Graph>();
	bool dropped = false;
	EXPECT_TRUE(zy::graph::loadInto(path, zy::Serializer(metadata), graph, zy::graph::currentTarget(), holder.getUid(), dropped));
	EXPECT_FALSE(dropped);
	// Without a root entity there is nothing to attach; the caller still gets the holder and its
	// graph, so it should check the root before using the model.
	if (!graph.root.entity) return {&holder, &graph};
	graph.root.entity->getComponent<pod::Transform<float>>().reference = &holder.getComponent<pod::Transform<float>>();
	zy::graph::initialize(graph);
	holder.addChild(*graph.root.entity);
	zy::scene::invalidateGraphs();
	return {&holder, &graph};
}

void test::GpuSceneFixture::frames(int count) {
	for (int i = 0; i < count; ++i) {
		zy::scene::tick();
		ext::vulkan::tick();
		ext::vulkan::render();
	}
	// One wait after the last frame, so that a screenshot that follows finds the drawing finished.
	ext::vulkan::synchronize();
}

zy::Image test::GpuSceneFixture::screenshot(const std::string& name) {
	const zy::Image image = ext::vulkan::getRenderMode("Swapchain", false)->screenshot(ext::vulkan::states::currentBuffer);
	// The variable is a plain prefix: "shots/" with the name "cube" writes shots/cube.png, and an
	// empty name makes the variable the whole file name.
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(std::string(keep) + name + (name.empty() ? "" : ".png"));
	return image;
}

void test::GpuSceneFixture::closeScene() {
	// The order matters: GPU work ends before the scene's resources go, and the graph storage is
	// released while the device still exists, so stop() comes last. The null scene keeps
	// TearDown() from closing it twice.
	ext::vulkan::synchronize();
	zy::scene::destroy();
	// As the engine's shutdown does: the process-wide storage outlives every scene.
	zy::graph::destroy(zy::graph::storage);
	zy::instantiator::collect();
	scene = nullptr;
	stop();
}
