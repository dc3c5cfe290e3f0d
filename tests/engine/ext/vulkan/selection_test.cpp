// The rules that pick a GPU, queue families, sample counts and formats, on made-up driver answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/device/selection.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/log_capture.h"

namespace selection = ext::vulkan::selection;
namespace settings = ext::vulkan::settings;

namespace {
	// Everything not set here stays zero, so the score of a device that is not discrete is exactly
	// maxImage, and the tests can work with small known numbers.
	VkPhysicalDeviceProperties fakeGpu(VkPhysicalDeviceType type, std::uint32_t deviceID, std::uint32_t vendorID, std::uint32_t maxImage = 4096) {
		VkPhysicalDeviceProperties properties{};
		properties.deviceType = type;
		properties.deviceID = deviceID;
		properties.vendorID = vendorID;
		properties.limits.maxImageDimension2D = maxImage;
		std::strcpy(properties.deviceName, "test gpu");
		return properties;
	}
}

TEST(VulkanSelection, ScoreRanksDiscreteGpusFirstAndAddsEveryScalarLimit) {
	const auto integrated = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 1, 1);
	const auto discrete = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1, 1);
	// Near 10^12 neighbouring floats are 65536 apart, so the difference cannot be expected to be
	// exact; 1e5 leaves room for one such step.
	EXPECT_EQ(selection::score(integrated), 4096u);
	// The floating limits pass the running score through single precision, which keeps about
	// seven digits of the 10^12 bonus.
	EXPECT_NEAR(static_cast<double>(selection::score(discrete) - selection::score(integrated)), 1e12, 1e5);

	// The sum is 4096 - 8 + 7 + 256 = 4351, small enough for single precision to hold exactly, so
	// equality can be tested here. The 65535 must not show up in it.
	auto offsets = integrated;
	offsets.limits.minTexelOffset = -8;  // sign-extended, so it subtracts
	offsets.limits.maxTexelOffset = 7;
	offsets.limits.nonCoherentAtomSize = 256;  // 64-bit members count as well
	offsets.limits.maxComputeWorkGroupCount[0] = 65535;  // arrays are left out
	EXPECT_EQ(selection::score(offsets), 4096u - 8 + 7 + 256);

	auto anisotropic = integrated;
	anisotropic.limits.maxSamplerAnisotropy = 16.0f;
	EXPECT_EQ(selection::score(anisotropic), 4096u + 16);
}

TEST(VulkanSelection, GpuChoiceByIndexDeviceIdOrBestScore) {
	// Scores 4096, 8192, 8192; device ids 0x10, 0x20, 0x30.
	const VkPhysicalDeviceProperties gpus[] = {fakeGpu(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x10, 7, 4096),
		fakeGpu(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x20, 7, 8192), fakeGpu(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x30, 7, 8192)};
	// An id below the device count is an index, so 2 picks the third device. 0x20 is 32, too large
	// for an index, and is compared with the device ids instead. Devices 1 and 2 tie at 8192,
	// which shows that a later equal score does not replace the earlier one.
	const struct {
		std::int64_t gpuID;
		std::size_t chosen;
		std::size_t rated;
	} cases[] = {
		{-1, 1, 3},    // the best score; the first of equals
		{2, 2, 3},     // an index, whatever the scores
		{0x20, 1, 2},  // a device id stops rating there
		{0x99, 1, 3},  // anything else: the best score
	};
	for (const auto& c : cases) {
		std::size_t rated = 0;
		bool multiGPU = false;
		const auto chosen = selection::choose(3, c.gpuID, [&](std::size_t i) {
			// Counting the calls shows how far choose() went: it asks for devices one by one and
			// stops after the second when that one has the wanted device id.
			++rated;
			return ext::vulkan::RatedDevice{VK_NULL_HANDLE, gpus[i], {}, selection::score(gpus[i])};
		}, multiGPU);
		EXPECT_EQ(chosen, c.chosen) << c.gpuID;
		EXPECT_EQ(rated, c.rated) << c.gpuID;
	}
}

TEST(VulkanSelection, ACpuDeviceIsChosenOnlyWithoutAGpu) {
	// A CPU driver reports limits as large as a GPU's, often larger.
	const auto cpu = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_CPU, 0x10, 7, 16384);
	const auto integrated = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x20, 8, 4096);
	const auto virtualGpu = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 0x30, 9, 2048);
	const auto smallCpu = fakeGpu(VK_PHYSICAL_DEVICE_TYPE_CPU, 0x40, 7, 8192);
	// The device type is weighed before the score: the CPU's 16384 loses to the integrated GPU's
	// 4096, in either order. In the third case 4096 beats the virtual GPU's 2048, and between two
	// CPUs 16384 beats 8192.
	const struct {
		std::vector<VkPhysicalDeviceProperties> gpus;
		std::size_t chosen;
	} cases[] = {
		{{cpu, integrated}, 1},
		{{integrated, cpu}, 0},
		{{cpu, virtualGpu, integrated}, 2},  // among GPUs the score still decides
		{{smallCpu, cpu}, 1},                // only CPUs: the best score
		{{cpu}, 0},
	};
	for (const auto& c : cases) {
		bool multiGPU = false;
		const auto chosen = selection::choose(c.gpus.size(), -1, [&](std::size_t i) {
			return ext::vulkan::RatedDevice{VK_NULL_HANDLE, c.gpus[i], {}, selection::score(c.gpus[i])};
		}, multiGPU);
		EXPECT_EQ(chosen, c.chosen) << c.gpus.size() << " devices, the first of type " << c.gpus[0].deviceType;
	}
}

TEST(VulkanSelection, MultiGpuSurvivesOnlyOneVendor) {
	for (const std::uint32_t secondVendor : {7u, 8u}) {
		const VkPhysicalDeviceProperties gpus[] = {fakeGpu(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1, 7), fakeGpu(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 2, secondVendor)};
		// The flag goes in as a request and comes back as the answer: it stays true for vendors 7
		// and 7 and is cleared for 7 and 8. The returned index plays no part here.
		bool multiGPU = true;
		selection::choose(2, -1, [&](std::size_t i) { return ext::vulkan::RatedDevice{VK_NULL_HANDLE, gpus[i], {}, selection::score(gpus[i])}; }, multiGPU);
		EXPECT_EQ(multiGPU, secondVendor == 7u);
	}
}

TEST(VulkanSelection, RequestedExtensionsAreKeptOnceInRequestOrderAndMissingOnesReported) {
	zy::stl::vector<VkExtensionProperties> available(2);
	std::strcpy(available[0].extensionName, "VK_A");
	std::strcpy(available[1].extensionName, "VK_B");
	zy::stl::vector<std::string> supported{"VK_B"};  // not cleared first
	// The capture has to exist before the call, since the missing names are reported only through
	// the log.
	test::LogCapture log;
	const std::vector<std::string> requested{"VK_A", "VK_MISSING", "VK_B", "VK_A", "VK_MISSING", "vk_a"};
	selection::validateRequestedExtensions(available, requested, supported);
	// VK_B was there at the start and stays first; VK_A is appended on its first request, and the
	// later requests for VK_B and VK_A add nothing.
	EXPECT_EQ(supported, (zy::stl::vector<std::string>{"VK_B", "VK_A"}));
	const auto messages = log.messages();
	// Missing names are not merged: one message comes for each request, so two for VK_MISSING.
	// Names are compared with case, so vk_a does not match VK_A.
	EXPECT_EQ(std::count(messages.begin(), messages.end(), "Vulkan missing requested extension: VK_MISSING"), 2);
	EXPECT_EQ(std::count(messages.begin(), messages.end(), "Vulkan missing requested extension: vk_a"), 1);
}

TEST(VulkanSelection, QueueFamiliesPreferDedicatedComputeAndTransfer) {
	const auto family = [](VkQueueFlags flags) { return VkQueueFamilyProperties{flags, 1, 0, {1, 1, 1}}; };
	const zy::stl::vector<VkQueueFamilyProperties> split{family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT),
		family(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT), family(VK_QUEUE_TRANSFER_BIT)};
	const zy::stl::vector<VkQueueFamilyProperties> single{family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)};
	// Family 0 can do everything, but compute goes to family 1, which has no graphics, and
	// transfer to family 2, which has neither graphics nor compute. With a single family all three
	// requests fall back to it.
	EXPECT_EQ(selection::queueFamily(split, VK_QUEUE_GRAPHICS_BIT), 0u);
	EXPECT_EQ(selection::queueFamily(split, VK_QUEUE_COMPUTE_BIT), 1u);
	EXPECT_EQ(selection::queueFamily(split, VK_QUEUE_TRANSFER_BIT), 2u);
	for (const auto flags : {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_COMPUTE_BIT, VK_QUEUE_TRANSFER_BIT}) EXPECT_EQ(selection::queueFamily(single, flags), 0u);
	// No match is an empty result rather than an index, because 0 is a valid family.
	EXPECT_FALSE(selection::queueFamily(single, VK_QUEUE_SPARSE_BINDING_BIT));
	EXPECT_FALSE(selection::queueFamily({}, VK_QUEUE_GRAPHICS_BIT));
}

TEST(VulkanSelection, SampleCountsAreThoseBothAttachmentsSupport) {
	VkPhysicalDeviceLimits limits{};
	// The counts common to both are 1, 2 and 4, so a request for 8 drops to 4; 16 and 32 are each
	// offered by one side only.
	limits.framebufferColorSampleCounts = 1 | 2 | 4 | 8 | 16;
	limits.framebufferDepthSampleCounts = 1 | 2 | 4 | 32;
	EXPECT_EQ(selection::clampSampleCount(8, limits), 4);
	EXPECT_EQ(selection::clampSampleCount(2, limits), 2);

	// The masks are sums of sample counts, 15 being 1, 2, 4 and 8. The result is the largest
	// common count not above the request: 3 gives 2 and 64 gives 8. A request of 0 still gives one
	// sample.
	const struct {
		std::uint8_t requested;
		VkSampleCountFlags color, depth;
		VkSampleCountFlagBits expected;
	} cases[] = {
		{16, 15, 15, VK_SAMPLE_COUNT_8_BIT},
		{4, 15, 15, VK_SAMPLE_COUNT_4_BIT},
		{3, 15, 15, VK_SAMPLE_COUNT_2_BIT},
		{0, 15, 15, VK_SAMPLE_COUNT_1_BIT},
		// Colour up to 8, depth 1, 2 and 8: 4 is no count both have.
		{4, 15, 1 | 2 | 8, VK_SAMPLE_COUNT_2_BIT},
		{64, 15, 1 | 2 | 8, VK_SAMPLE_COUNT_8_BIT},
	};
	for (const auto& c : cases) EXPECT_EQ(ext::vulkan::sampleCount(c.requested, c.color, c.depth), c.expected) << int(c.requested) << " of " << c.depth;
}

TEST(VulkanSelection, SurfaceFormatRule) {
	using List = zy::stl::vector<VkSurfaceFormatKHR>;
	// Here linear stands for the nonlinear sRGB space, and extended for the extended space with
	// linear encoding.
	constexpr auto linear = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
	constexpr auto extended = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
	// A single undefined entry leaves the format open, so the configured one is passed over for
	// B8G8R8A8_SRGB, or a 32-bit float format with hdr, and the entry's colour space is kept.
	// Otherwise the first entry with the configured format wins, whatever its colour space. When
	// it is not offered, B8G8R8A8_SRGB is picked even from second place, while the hdr case takes
	// the first entry.
	const struct {
		List offered;
		VkFormat configured;
		bool hdr;
		VkFormat format;
		VkColorSpaceKHR colorSpace;
	} cases[] = {
		{{{VK_FORMAT_UNDEFINED, extended}}, VK_FORMAT_R8G8B8A8_UNORM, false, VK_FORMAT_B8G8R8A8_SRGB, extended},
		{{{VK_FORMAT_UNDEFINED, linear}}, VK_FORMAT_R8G8B8A8_UNORM, true, VK_FORMAT_R32G32B32A32_SFLOAT, linear},
		{{{VK_FORMAT_B8G8R8A8_SRGB, linear}, {VK_FORMAT_R8G8B8A8_UNORM, extended}, {VK_FORMAT_R8G8B8A8_UNORM, linear}}, VK_FORMAT_R8G8B8A8_UNORM, false,
			VK_FORMAT_R8G8B8A8_UNORM, extended},
		{{{VK_FORMAT_B8G8R8A8_UNORM, linear}, {VK_FORMAT_B8G8R8A8_SRGB, extended}}, VK_FORMAT_R8G8B8A8_UNORM, false, VK_FORMAT_B8G8R8A8_SRGB, extended},
		{{{VK_FORMAT_B8G8R8A8_UNORM, extended}, {VK_FORMAT_B8G8R8A8_SRGB, linear}}, VK_FORMAT_R8G8B8A8_UNORM, true, VK_FORMAT_B8G8R8A8_UNORM, extended},
	};
	for (const auto& c : cases) {
		const auto chosen = selection::surfaceFormat(c.offered, c.configured, c.hdr);
		ASSERT_TRUE(chosen);
		EXPECT_EQ(chosen->format, c.format);
		EXPECT_EQ(chosen->colorSpace, c.colorSpace);
	}
	EXPECT_FALSE(selection::surfaceFormat({}, VK_FORMAT_R8G8B8A8_UNORM, false)) << "no formats is no choice";
}

TEST(VulkanSelection, DepthFormatKeepsAUsableConfiguredFormatElseTheLastUsableOne) {
	// The lambda copies the formats into its own vector, because the array behind an
	// initializer_list does not live as long as a predicate may be kept.
	const auto usable = [](std::initializer_list<VkFormat> formats) {
		return [set = std::vector<VkFormat>(formats)](VkFormat f) { return std::find(set.begin(), set.end(), f) != set.end(); };
	};
	EXPECT_EQ(selection::depthFormat(VK_FORMAT_D32_SFLOAT, usable({VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM})), VK_FORMAT_D32_SFLOAT);
	// Two formats are usable and the configured one is not: D16 is the answer, not the first
	// match. When nothing is usable, the configured format comes back unchanged, so the result
	// alone does not prove support.
	EXPECT_EQ(selection::depthFormat(VK_FORMAT_X8_D24_UNORM_PACK32, usable({VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D16_UNORM})), VK_FORMAT_D16_UNORM);
	EXPECT_EQ(selection::depthFormat(VK_FORMAT_D32_SFLOAT, usable({})), VK_FORMAT_D32_SFLOAT);
}

TEST(VulkanSelection, MemoryTypeOfTheDeviceRecord) {
	ext::vulkan::Device device;
	device.memoryProperties.memoryTypeCount = 3;
	device.memoryProperties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	device.memoryProperties.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	device.memoryProperties.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	VkBool32 found = VK_TRUE;
	// A mask of 0 allows no type. The returned 0 is then only a filler that looks like type 0, so
	// a caller has to read found.
	EXPECT_EQ(device.getMemoryType(0, 0, &found), 0u);
	EXPECT_EQ(found, VK_FALSE);
	EXPECT_EQ(device.getMemoryType(0b110, 0, &found), 1u) << "no properties: the lowest allowed type";
	EXPECT_EQ(found, VK_TRUE);
	// Every requested property must be present: types 0 and 1 have one each, and only type 2 has
	// both. Without a found flag a match is required, as the death test below shows.
	EXPECT_EQ(device.getMemoryType(0b111, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), 2u);
	// The mask allows types 0 and 1, and neither is host cached.
	EXPECT_EQ(device.getMemoryType(0b011, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, &found), 0u);
	EXPECT_EQ(found, VK_FALSE);
}

TEST(VulkanSelectionDeathTest, NoMatchWithoutAFoundFlagStops) {
	// In this style the child process runs the test binary afresh instead of going on from a fork,
	// so threads left by other tests do not disturb it.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	ext::vulkan::Device device;
	// The log goes to standard output; the death test reads standard error.
	EXPECT_EXIT((::dup2(2, 1), device.getMemoryType(1, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)), ::testing::ExitedWithCode(EXIT_FAILURE),
		"Vulkan error: could not find a matching memory type");
	// The device has no queue families filled in, so no lookup can succeed. dup2 runs only in the
	// child and leaves the parent's output alone.
	EXPECT_EXIT((::dup2(2, 1), device.getQueueFamilyIndex(VK_QUEUE_GRAPHICS_BIT)), ::testing::ExitedWithCode(EXIT_FAILURE),
		"Vulkan error: could not find a matching queue family index");
	// No command pool was made for this device, so the request ends in the assertion rather than
	// in a null pool.
	EXPECT_EXIT((::dup2(2, 1), device.getCommandPool(ext::vulkan::PRESENT)), ::testing::ExitedWithCode(EXIT_FAILURE), "Assert failed: commandPool");
}
