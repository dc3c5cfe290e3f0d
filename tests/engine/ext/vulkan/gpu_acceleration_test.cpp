// Acceleration-structure requests on lavapipe, which has no ray tracing: each request is refused
// without touching the device, one ERROR per device says why, and the validation layer stays quiet.
#include <gtest/gtest.h>

#include <zy/ext/vulkan/acceleration_build.h>
#include <zy/ext/vulkan/device.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	class GpuAcceleration : public test::GpuFixture {};
}

TEST_F(GpuAcceleration, RequestsOnADeviceWithoutRayTracingAreRefusedWithOneError) {
	ASSERT_FALSE(ext::vulkan::accelerationStructure::supported(device));
	ext::vulkan::acceleration::Structures structures;
	std::vector<ext::vulkan::AccelerationStructure> bottom(1);
	std::vector<pod::Instance> instances(1);

	test::LogCapture log;
	bool created = true;
	EXPECT_FALSE(ext::vulkan::acceleration::buildTop(device, structures, {&bottom}, instances, &created));
	EXPECT_FALSE(created);
	ext::vulkan::acceleration::BottomRequest request;
	request.geometry.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
	EXPECT_FALSE(ext::vulkan::acceleration::buildBottom(device, structures, request));
	EXPECT_FALSE(ext::vulkan::acceleration::buildTop(device, structures, {&bottom}, instances));

	std::size_t errors = 0;
	for (const auto& line : log.lines())
		if (line.find("[ERROR]") != std::string::npos) ++errors;
	EXPECT_EQ(errors, 1u);
	EXPECT_NE(log.lines().at(0).find("Ray tracing is not available"), std::string::npos);
	EXPECT_EQ(structures.top[0].handle, VK_NULL_HANDLE);
	EXPECT_TRUE(structures.bottom.empty());
	EXPECT_EQ(structures.tlasInstance.buffer, VK_NULL_HANDLE);
	ext::vulkan::acceleration::destroy(device, structures);
}
