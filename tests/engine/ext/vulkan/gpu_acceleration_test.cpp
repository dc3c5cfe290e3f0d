// Acceleration-structure requests on lavapipe, which has no ray tracing: each request is refused
// without touching the device, one ERROR per device says why, and the validation layer stays quiet.
#include <gtest/gtest.h>

#include <zy/ext/vulkan/acceleration_build.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	class GpuAcceleration : public test::GpuFixture {};
}

TEST_F(GpuAcceleration, RequestsOnADeviceWithoutRayTracingAreRefusedWithOneError) {
	// Everything below holds only where ray tracing is missing, so the test stops here on a device
	// that has it.
	ASSERT_FALSE(ext::vulkan::accelerationStructure::supported(device));
	ext::vulkan::acceleration::Structures structures;
	// One bottom-level entry and one instance, so that a refusal can't be put down to empty lists.
	std::vector<ext::vulkan::AccelerationStructure> bottom(1);
	std::vector<pod::Instance> instances(1);

	test::LogCapture log;
	// Starts as true so that the check after the call proves the refused request wrote false,
	// rather than leaving the variable alone.
	bool created = true;
	EXPECT_FALSE(ext::vulkan::acceleration::buildTop(device, structures, {&bottom}, instances, &created));
	EXPECT_FALSE(created);
	ext::vulkan::acceleration::BottomRequest request;
	request.geometry.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
	EXPECT_FALSE(ext::vulkan::acceleration::buildBottom(device, structures, request));
	// The output pointer is optional; this call leaves it out and is refused the same way.
	EXPECT_FALSE(ext::vulkan::acceleration::buildTop(device, structures, {&bottom}, instances));

	// A graphic's own requests, bottom and top level, say nothing more and leave it drawable.
	ext::vulkan::Graphic graphic;
	graphic.initialize();
	zy::Mesh mesh;
	mesh.bind<pod::Vertex_3F, std::uint16_t>(true);
	const std::vector<pod::Vertex_3F> vertices{{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
	mesh.insertVertices(vertices);
	mesh.generateIndirect();
	graphic.initializeMesh(mesh);
	EXPECT_FALSE(graphic.generateBottomAccelerationStructures());
	ext::vulkan::Graphic* const graphics[] = {&graphic};
	EXPECT_FALSE(graphic.generateTopAccelerationStructure(graphics, instances));
	EXPECT_TRUE(graphic.accelerationStructures.bottom.empty());
	// The top list has an entry even though nothing was built, since at(0) would throw on an empty
	// one; its handle stays null.
	EXPECT_EQ(graphic.accelerationStructures.top.at(0).handle, VK_NULL_HANDLE);
	// A refused request must not leave a ray generation shader on the material either.
	EXPECT_FALSE(graphic.material.hasShader("ray:gen", ext::vulkan::settings::pipelines::names::rt));
	// Destroyed while the log is still being captured, so an error raised during the release would
	// be counted below too.
	graphic.destroy();

	std::size_t errors = 0;
	for (const auto& line : log.lines())
		if (line.find("[ERROR]") != std::string::npos) ++errors;
	// Five requests were refused, three made directly and two through the graphic, yet the device
	// reports the reason once.
	EXPECT_EQ(errors, 1u);
	// The reason has to be the very first captured line, so nothing else is logged before the
	// first refusal.
	EXPECT_NE(log.lines().at(0).find("Ray tracing is not available"), std::string::npos);
	EXPECT_EQ(structures.top[0].handle, VK_NULL_HANDLE);
	EXPECT_TRUE(structures.bottom.empty());
	EXPECT_EQ(structures.tlasInstance.buffer, VK_NULL_HANDLE);
	ext::vulkan::acceleration::destroy(device, structures);
}
