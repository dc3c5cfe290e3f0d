/*
 * Carries the GUI's finished draw data into the "Gui" layer's command buffers through the Vulkan
 * back end. After start, each tick calls follow before the GUI frame and keep after it. The draw
 * callback, run while the layer records, reads the copy that keep made, under the same mutex. stop
 * has to come before the descriptor pool and the GUI context are destroyed, as terminate does it.
 */
#include "renderer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>

namespace {
	namespace vk = ext::vulkan;

	// The draw data of the last finished frame, copied: the layer may be recorded on another thread
	// while the next frame rebuilds the GUI's own lists.
	struct FrameCopy {
		std::mutex mutex;
		// Owned here and reused: the vector only grows, and its lists are deleted with it.
		std::vector<ImDrawList*> lists;
		ImDrawData data;

		~FrameCopy() {
			for (ImDrawList* list : lists) IM_DELETE(list);
		}
	};
	FrameCopy& frameCopy() {
		static FrameCopy copy;
		return copy;
	}

	// The layer the draw callback is bound to, and the image count the back end follows.
	vk::RenderMode* boundLayer = nullptr;
	std::uint32_t imageCount = 0;
	bool running = false;

	void checkResult(VkResult result) {
		if (result != VK_SUCCESS) ZY_LOG_ERROR("Debug GUI: Vulkan call failed: {}", vk::errorString(result));
	}

	vk::RenderMode* registeredLayer() {
		if (!vk::hasRenderMode("Gui", true)) return nullptr;
		vk::RenderMode* mode = vk::getRenderMode("Gui", true);
		// A layer that comes back under another name counts as none.
		return mode && mode->getName() == "Gui" ? mode : nullptr;
	}

	// At least two: the back end's minimum.
	std::uint32_t swapchainImages() { return std::max<std::uint32_t>(vk::swapchain.buffers, 2); }

	void draw(VkCommandBuffer commandBuffer, std::size_t) {
		FrameCopy& copy = frameCopy();
		std::lock_guard lock(copy.mutex);
		// Valid is false before the first keep and again after stop, so a recording at those times
		// draws nothing.
		if (!running || !copy.data.Valid) return;
		ImGui_ImplVulkan_RenderDrawData(&copy.data, commandBuffer, VK_NULL_HANDLE);
	}

	void bind(vk::RenderMode& layer) {
		layer.bindCallback(0, draw);
		boundLayer = &layer;
	}

	void uploadFonts() {
		// Waited for: the upload objects go right after.
		auto commands = vk::device.fetchCommandBuffer(vk::GRAPHICS, true);
		ImGui_ImplVulkan_CreateFontsTexture(commands.handle);
		vk::device.flushCommandBuffer(commands);
		ImGui_ImplVulkan_DestroyFontUploadObjects();
	}
}

void ext::imgui::renderer::start(vk::RenderMode& layer, VkDescriptorPool pool) {
	imageCount = swapchainImages();
	ImGui_ImplVulkan_InitInfo info{};
	info.Instance = vk::device.instance;
	info.PhysicalDevice = vk::device.physicalDevice;
	info.Device = vk::device.logicalDevice;
	info.QueueFamily = vk::device.queueFamilyIndices.graphics;
	info.Queue = vk::device.getQueue(vk::GRAPHICS);
	info.PipelineCache = vk::device.pipelineCache;
	info.DescriptorPool = pool;
	info.Subpass = 0;
	info.MinImageCount = imageCount;
	info.ImageCount = imageCount;
	info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
	info.Allocator = nullptr;
	info.CheckVkResultFn = checkResult;
	ImGui_ImplVulkan_Init(&info, layer.getRenderTarget().renderPass);
	uploadFonts();
	// Set only once the back end and its font texture are ready, since draw does nothing until
	// then.
	running = true;
	bind(layer);
}

void ext::imgui::renderer::follow() {
	if (!running) return;
	if (vk::RenderMode* layer = registeredLayer(); layer && (layer != boundLayer || !layer->hasCallback(0))) bind(*layer);
	const std::uint32_t images = swapchainImages();
	// Going from 2 buffers to 3 is passed on once; going from 2 to 1 still gives 2 and ends here.
	if (images == imageCount) return;
	imageCount = images;
	ImGui_ImplVulkan_SetMinImageCount(images);
}

void ext::imgui::renderer::keep(const ImDrawData& data) {
	FrameCopy& copy = frameCopy();
	std::lock_guard lock(copy.mutex);
	while (copy.lists.size() < static_cast<std::size_t>(std::max(data.CmdListsCount, 0))) copy.lists.push_back(IM_NEW(ImDrawList)(nullptr));
	for (int i = 0; i < data.CmdListsCount; ++i) {
		const ImDrawList& from = *data.CmdLists[i];
		// If 3 lists were kept and now 2 come, the third stays with its old contents, but
		// CmdListsCount leaves it undrawn.
		ImDrawList& to = *copy.lists[static_cast<std::size_t>(i)];
		to.CmdBuffer = from.CmdBuffer;
		to.IdxBuffer = from.IdxBuffer;
		to.VtxBuffer = from.VtxBuffer;
		to.Flags = from.Flags;
	}
	copy.data = data;
	// The copied struct still points at the GUI's own lists, so it is turned to the copies, each
	// time because growing the vector may move its storage.
	copy.data.CmdLists = copy.lists.data();
}

void ext::imgui::renderer::stop() {
	if (!running) return;
	// The bound layer may be gone with its scene: only the one registered now is touched.
	if (vk::RenderMode* layer = registeredLayer()) {
		layer->synchronize(UINT64_MAX);
		if (layer == boundLayer) layer->bindCallback(0, nullptr);
	}
	{
		FrameCopy& copy = frameCopy();
		std::lock_guard lock(copy.mutex);
		// Changed under draw's mutex: a draw under way finishes first, and a later one returns
		// before it reaches the back end shut down below.
		running = false;
		copy.data = ImDrawData();
	}
	boundLayer = nullptr;
	ImGui_ImplVulkan_Shutdown();
}
