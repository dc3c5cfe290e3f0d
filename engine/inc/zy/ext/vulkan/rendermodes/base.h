#pragma once

#include <zy/ext/vulkan/rendermode.h>

namespace ext::vulkan {
	// The last mode of every frame: acquires a swapchain image, draws the other modes' outputs
	// into it through their blitters and presents it. Made when the library loads as the
	// registry's first, unnamed entry; it names itself "Swapchain" when initialised.
	class BaseRenderMode : public RenderMode {
	public:
		std::string getType() const override { return "Swapchain"; }
		GraphicDescriptor bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass = 0) override;
		void initialize(Device& device) override;
		void createCommandBuffers(const std::vector<Graphic*>& graphics) override;
		void tick() override;
		void render() override;
		void destroy() override;

		// The swapchain images, in the swapchain's order.
		zy::stl::vector<VkImage> images;

	protected:
		bool records() const override { return true; }
	};
}
