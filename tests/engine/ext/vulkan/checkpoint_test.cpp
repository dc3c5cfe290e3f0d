/*
 * Checks the linked trails of checkpoints that are kept per command buffer, and how they are read
 * back after a device loss. Each mark points to the one before it, so a trail is held by its
 * newest mark, printed from the oldest and freed as a whole. The second test replaces the driver's
 * query with a stub and registers a trail in the global device, so it has to put that shared state
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <zy/ext/vulkan/checkpoint.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/utilities.h>

TEST(Checkpoints, TrailsReadOldestFirstWithoutAFinalLineFeed) {
	EXPECT_EQ(zy::checkpoint::traverse(nullptr), "");
	zy::checkpoint::deallocate(nullptr);

	auto* lone = zy::checkpoint::allocate(pod::Checkpoint::GENERIC, "", "", nullptr);
	EXPECT_EQ(zy::checkpoint::traverse(lone), "[GENERIC] []: ");
	zy::checkpoint::deallocate(lone);

	// The value 7 has no type name, so the first brackets stay empty. This trail also goes through
	// the overloads that take a reference.
	auto* odd = zy::checkpoint::allocate(static_cast<pod::Checkpoint::Type>(7), "mark", "here", nullptr);
	EXPECT_EQ(zy::checkpoint::traverse(*odd), "[] [here]: mark");
	zy::checkpoint::deallocate(*odd);

	auto* begin = zy::checkpoint::allocate(pod::Checkpoint::BEGIN, "begin", "a:f@1", nullptr);
	auto* copy = zy::checkpoint::allocate(pod::Checkpoint::GENERIC, "copyBuffer", "a:g@2", begin);
	auto* end = zy::checkpoint::allocate(pod::Checkpoint::END, "end", "a:h@3", copy);
	EXPECT_EQ(zy::checkpoint::traverse(end), "[BEGIN] [a:f@1]: begin\n[GENERIC] [a:g@2]: copyBuffer\n[END] [a:h@3]: end");

	// A copy shares the older marks; freeing one trail frees them all (the leak checker and
	// the address checker watch the rest).
	auto* twin = zy::checkpoint::allocate(*end);
	EXPECT_EQ(twin->previous, copy);
	EXPECT_EQ(zy::checkpoint::traverse(twin), zy::checkpoint::traverse(end));
	// A plain delete frees the twin alone. Deallocating it as a trail would also free `copy` and
	// `begin`, which `end` still links to.
	delete twin;
	zy::checkpoint::deallocate(end);
}

namespace {
	// What the driver reports after a loss: one marker, set by the test.
	void* reportedMarker = nullptr;
	// Follows Vulkan's two-call pattern: a call without data only learns the count, and the next
	// one, with room for an entry, gets the marker.
	void VKAPI_PTR reportMarker(VkQueue, std::uint32_t* count, VkCheckpointDataNV* data) {
		if (data && *count) data[0].pCheckpointMarker = reportedMarker;
		*count = 1;
	}
}

TEST(Checkpoints, ALostDeviceReadsOnlyMarkersOfLiveTrails) {
	namespace vk = ext::vulkan;
	const bool saved = vk::settings::validation::checkpoints;
	vk::settings::validation::checkpoints = true;
	vk::vkGetQueueCheckpointDataNV = reportMarker;
	const auto commandBuffer = reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0xcb});
	auto* begin = zy::checkpoint::allocate(pod::Checkpoint::BEGIN, "begin", "a:f@1", nullptr);
	auto* copy = zy::checkpoint::allocate(pod::Checkpoint::GENERIC, "copyBuffer", "a:g@2", begin);
	// The map holds the newest mark only; `begin`, reported next, can be found only by walking
	// back from `copy`.
	vk::device.checkpoints[commandBuffer] = copy;

	reportedMarker = begin;
	EXPECT_NE(vk::retrieveCheckpoint(VK_NULL_HANDLE).find("[BEGIN] [a:f@1]: begin"), std::string::npos);
	// A marker of a trail released when its command buffer completed is never followed.
	pod::Checkpoint released{pod::Checkpoint::GENERIC, "gone", "a:h@3", reinterpret_cast<pod::Checkpoint*>(std::uintptr_t{0xdead})};
	// This mark is in no registered trail, and its previous pointer is invalid, so reading the
	// trail through it would likely crash the test.
	reportedMarker = &released;
	const auto report = vk::retrieveCheckpoint(VK_NULL_HANDLE);
	EXPECT_EQ(report.find("gone"), std::string::npos);
	EXPECT_NE(report.find("already released"), std::string::npos);

	// The map entry goes before the trail it points to is freed, so the global device keeps no
	// dangling pointer.
	vk::device.checkpoints.clear();
	zy::checkpoint::deallocate(copy);
	vk::vkGetQueueCheckpointDataNV = nullptr;
	vk::settings::validation::checkpoints = saved;
}
