// The ray-traced scene behavior bound on a device that cannot trace rays (lavapipe): set-up says
// so once and leaves the behavior off, with no mode, no image and no build, whatever the ticks see.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <ext/behaviors/rt/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;
	using Json = ext::json::Value;

	// The behavior is driven by hand on a real device, and what it shares across the process
	// outlives each test, so the fixture has to undo it. Tear-down drops the scene and collects
	// its entities first, then removes the mode if one was made, and hands over to the base
	// fixture last, because the earlier steps still touch renderer objects.
	class GpuRayTraceScene : public test::GpuFixture {
	protected:
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			if (vk::hasRenderMode(ext::rt::modeName)) vk::removeRenderMode(vk::getRenderMode(ext::rt::modeName), true);
			ext::rt::resetShared();
			test::GpuFixture::TearDown();
		}
	};
}

TEST_F(GpuRayTraceScene, ADeviceWithoutRayTracingIsRefusedOnceAndNothingIsMade) {
	ASSERT_FALSE(vk::accelerationStructure::supported(device)) << "this suite is about a device without ray tracing";
	ext::rt::resetShared();
	zy::Entity& scene = zy::scene::loadScene("Main", zy::Serializer(Json::parse(R"({"name": "Main"})")));
	// The document is swapped after loading so that `ready` and `rebuild` are both set when set-up
	// reads it. Neither the readiness wait nor a missing request can then explain why nothing is
	// built.
	scene.getComponent<zy::Serializer>() = zy::Serializer(Json::parse(R"({"name": "Main", "rt": {"ready": true, "rebuild": true}})"));
	zy::graph::storageOf(scene).instances["0"].model = zy::matrix::identity();
	zy::Entity& cube = scene.loadChild(zy::Serializer(Json::parse(R"({"name": "Cube"})")), true);
	vk::AccelerationStructure bottom;
	// An instance and a non-null structure handle give the ticks geometry to build from. The value
	// 0x100 names no structure on the device, so it must never reach a Vulkan call.
	bottom.handle = reinterpret_cast<VkAccelerationStructureKHR>(std::uintptr_t{0x100});
	bottom.aliased = true;
	cube.getComponent<vk::Graphic>().accelerationStructures.bottom.push_back(bottom);
	zy::scene::invalidateGraphs();

	// Capture starts after the scene is made, so only the set-up and the ticks are counted.
	test::LogCapture log;
	ext::RayTraceSceneBehavior::initialize(scene);
	for (int i = 0; i < 3; ++i) ext::RayTraceSceneBehavior::tick(scene);
	// A second set-up must stay silent; the count of one error below covers both calls.
	ext::RayTraceSceneBehavior::initialize(scene);

	const auto& metadata = scene.getComponent<ext::RayTraceSceneBehavior::Metadata>();
	EXPECT_FALSE(metadata.enabled);
	EXPECT_FALSE(vk::hasRenderMode(ext::rt::modeName));
	EXPECT_EQ(ext::rt::shared().builds, 0u);
	EXPECT_TRUE(metadata.rebuild) << "nothing took the request";
	std::size_t errors = 0;
	// Each matching line adds one, so an unrelated error would fail the test as well.
	for (const auto& line : log.lines()) errors += line.find("[ERROR]") != std::string::npos;
	EXPECT_EQ(errors, 1u) << testing::PrintToString(log.lines());
	EXPECT_TRUE(log.has("Ray tracing is not available on this device (no VK_KHR_acceleration_structure): the ray-traced scene is not built"))
		<< testing::PrintToString(log.lines());
}
