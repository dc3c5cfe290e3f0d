/*
 * Checks the decision rules of render modes and the swapchain by calling them on plain values and
 * default-constructed modes. Table tests pass each case to one function and compare the results.
 * The limiter, callback and lock tests depend on call order instead, because each call sees what
 * earlier ones left in the timer, the mode or the lock.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/swapchain.h>

namespace {
	namespace vk = ext::vulkan;
}

TEST(RenderModeRules, BarriersPerState) {
	struct Case {
		std::uint8_t state;
		VkPipelineStageFlags srcStage, dstStage;
		VkAccessFlags srcAccess, dstAccess;
		VkImageLayout layout;
	};
	const VkAccessFlags read = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT;
	// States 0 and 1 mirror each other: the source stage and access of one are the destination of
	// the other. 7 is neither and gets the all-commands barrier.
	for (const Case& c : {
			 Case{0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, read,
				 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
			 Case{1, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, read, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
				 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
			 Case{7, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
				 VK_IMAGE_LAYOUT_UNDEFINED},
		 }) {
		const auto barrier = vk::rendermode::barrierFor(c.state);
		EXPECT_EQ(barrier.srcStage, c.srcStage) << int(c.state);
		EXPECT_EQ(barrier.dstStage, c.dstStage) << int(c.state);
		EXPECT_EQ(barrier.srcAccess, c.srcAccess) << int(c.state);
		EXPECT_EQ(barrier.dstAccess, c.dstAccess) << int(c.state);
		EXPECT_EQ(barrier.layout, c.layout) << int(c.state);
	}
}

TEST(RenderModeRules, TheLimiterRunsAModeOnceItsPeriodHasPassed) {
	float timer = 0;
	bool execute = true;
	std::vector<bool> runs;
	// With a period of 0.5 and steps of 0.2 the timer passes 0.2, 0.4 and 0.6 without a run; the
	// fourth call finds 0.6 past the period, runs and restarts from 0, and the fifth leaves 0.2.
	for (int tick = 0; tick < 5; ++tick) {
		vk::rendermode::advanceLimiter(0.5f, timer, execute, 0.2f);
		runs.push_back(execute);
	}
	EXPECT_EQ(runs, (std::vector<bool>{false, false, false, true, false}));
	EXPECT_FLOAT_EQ(timer, 0.2f);

	// No period: whatever a behavior set stays.
	execute = false;
	vk::rendermode::advanceLimiter(0, timer, execute, 0.2f);
	EXPECT_FALSE(execute);
}

TEST(RenderModeRules, DescriptorsNameTheModeOrItsTargetAndNothingIsSubmittedWhileLimited) {
	vk::RenderMode mode;
	mode.metadata.name = "Shadow";
	mode.setTarget("Lamp");
	mode.metadata.pipeline = "depth";
	struct Case {
		const char* renderMode;
		bool invalid;
		const char* relabelled;
	};
	// The bound copy carries the mode's own name even when the descriptor names the target, so
	// Lamp comes back as Shadow. An empty name matches neither and is marked invalid, yet subpass,
	// pipeline and width are still filled in.
	for (const Case& c : {Case{"Shadow", false, "Shadow"}, Case{"Lamp", false, "Shadow"}, Case{"", true, ""}}) {
		vk::GraphicDescriptor descriptor;
		descriptor.renderMode = c.renderMode;
		const auto bound = mode.bindGraphicDescriptor(descriptor, 2);
		EXPECT_EQ(bound.invalid, c.invalid) << c.renderMode;
		EXPECT_EQ(bound.renderMode, c.relabelled) << c.renderMode;
		EXPECT_EQ(bound.subpass, 2u);
		EXPECT_EQ(bound.pipeline, "depth");
		EXPECT_EQ(bound.width, vk::settings::width);
	}

	// The swapchain mode only blits: no depth test.
	vk::BaseRenderMode swapchain;
	const auto blit = swapchain.bindGraphicDescriptor(vk::GraphicDescriptor{}, 0);
	EXPECT_FALSE(blit.depth.test);
	EXPECT_FALSE(blit.depth.write);

	EXPECT_EQ(mode.getAttachmentIndex("color"), ~std::uint64_t{0});
	EXPECT_EQ(mode.getBufferIndex("camera"), ~std::uint64_t{0});
	EXPECT_TRUE(mode.screenshot(0).getPixels().empty());

	// The zero sType shows that queue() handed back an empty submit info, so a limited mode has
	// nothing to submit.
	mode.limiter.execute = false;
	EXPECT_EQ(mode.queue().sType, VkStructureType{});

	// A callback bound twice keeps the second.
	int calls = 0;
	mode.bindCallback(vk::RenderMode::EXECUTE_END, [&](VkCommandBuffer, std::size_t) { calls += 1; });
	mode.bindCallback(vk::RenderMode::EXECUTE_END, [&](VkCommandBuffer, std::size_t) { calls += 10; });
	// A total of 1 would mean the first callback was kept, and 11 that both ran. EXECUTE_BEGIN has
	// no callback, so running it changes nothing.
	mode.runCallback(vk::RenderMode::EXECUTE_END, VK_NULL_HANDLE, 0);
	mode.runCallback(vk::RenderMode::EXECUTE_BEGIN, VK_NULL_HANDLE, 0);
	EXPECT_EQ(calls, 10);
}

TEST(SwapchainRules, PresentModeImageCountExtentAndUsage) {
	using Modes = std::vector<VkPresentModeKHR>;
	struct ModeCase {
		bool vsync;
		Modes offered;
		VkPresentModeKHR expected;
	};
	for (const ModeCase& c : {
			 ModeCase{true, {VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
			 ModeCase{true, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, VK_PRESENT_MODE_MAILBOX_KHR},
			 ModeCase{false, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
			 ModeCase{false, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, VK_PRESENT_MODE_IMMEDIATE_KHR},
			 // Never a mode the surface does not offer.
			 ModeCase{false, {VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
		 })
		EXPECT_EQ(vk::swapchainRules::presentMode(c.vsync, c.offered), c.expected) << vk::swapchainRules::presentModeName(c.expected);

	// One image more than the minimum is wanted: 2 + 1 = 3. A maxImageCount of 0 means no upper
	// limit in Vulkan, while a maximum of 3 holds 3 + 1 down to 3.
	VkSurfaceCapabilitiesKHR capabilities{};
	capabilities.minImageCount = 2;
	EXPECT_EQ(vk::swapchainRules::imageCount(capabilities), 3u);
	capabilities.minImageCount = capabilities.maxImageCount = 3;
	EXPECT_EQ(vk::swapchainRules::imageCount(capabilities), 3u);

	capabilities.minImageExtent = {1, 1};
	capabilities.maxImageExtent = {4096, 4096};
	// With this value Vulkan leaves the size to the swapchain, so the requested size counts,
	// clamped per axis: 8000 becomes 4096 and 0 becomes 1. A real current extent overrides the
	// request.
	capabilities.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
	const auto free = vk::swapchainRules::extent(capabilities, 640, 360);
	EXPECT_EQ(free.width, 640u);
	EXPECT_EQ(free.height, 360u);
	const auto clamped = vk::swapchainRules::extent(capabilities, 8000, 0);
	EXPECT_EQ(clamped.width, 4096u);
	EXPECT_EQ(clamped.height, 1u);
	capabilities.currentExtent = {800, 600};
	EXPECT_EQ(vk::swapchainRules::extent(capabilities, 1, 1).width, 800u);

	EXPECT_EQ(vk::swapchainRules::compositeAlpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
		VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
	EXPECT_EQ(vk::swapchainRules::compositeAlpha(0), VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
	EXPECT_EQ(vk::swapchainRules::imageUsage(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT),
		VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
}

TEST(RenderModeRules, TheCallingThreadsLockIsItsOwnAcrossModesAndRemovals) {
	// Two modes asked in turn from one thread, each time the thread's own lock in that mode.
	vk::RenderMode first, second;
	const auto here = std::this_thread::get_id();
	// The second round comes back to the first mode after the second was used, so a lock
	// remembered per thread without regard to its mode would fail here.
	for (int round = 0; round < 2; ++round)
		for (vk::RenderMode* mode : {&first, &second}) {
			auto held = mode->tryGuardMutex();
			ASSERT_TRUE(held.owns_lock());
			// Another thread finds this thread's lock of that mode taken.
			bool taken = false;
			// Another thread has to try, because a second try by the owner is undefined for a
			// std::mutex and succeeds for a recursive one.
			std::thread([&] { taken = !mode->tryMutex(here); }).join();
			EXPECT_TRUE(taken);
		}

	// The thread's lock removed (another thread kept): the next try takes the new lock, never the
	// removed one.
	std::thread::id elsewhere;
	std::thread([&] {
		elsewhere = std::this_thread::get_id();
		first.lockMutex();
		first.unlockMutex();
	}).join();
	first.cleanupCommands(elsewhere);
	auto held = first.tryGuardMutex();
	ASSERT_TRUE(held.owns_lock());
	bool taken = false;
	// Had held locked the removed mutex, the lock now kept under this thread's id would be free
	// and taken would stay false.
	std::thread([&] { taken = !first.tryMutex(here); }).join();
	EXPECT_TRUE(taken);
}
