/*
 * Defines the renderer's global settings and state flags with the values they hold until something
 * overwrites them. They are plain variables read directly by other code: sceneArrays() uses
 * pipelines::vxgi, for instance, and addPass() uses validation::messages.
 */
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/static/initialization.h>

#include <limits>

namespace ext::vulkan::settings {
	std::uint32_t width = 1280;
	std::uint32_t height = 720;
	float version = 1.3f;
	std::uint8_t msaa = 1;
	std::int64_t gpuID = -1;
	VkFilter swapchainUpscaleFilter = VK_FILTER_LINEAR;
	std::uint64_t defaultTimeout = std::numeric_limits<std::uint64_t>::max();
	std::uint64_t scratchBufferInitialSize = 1024 * 1024;
	std::uint64_t scratchBufferAlignment = 256;
	bool defaultStageBuffers = true;
	bool defaultDeferBufferDestroy = true;
	bool defaultCommandBufferImmediate = true;

	namespace formats {
		VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
		// A format without stencil, in line with RenderTarget::attach(), which gives depth views
		// the depth aspect alone.
		VkFormat depth = VK_FORMAT_D32_SFLOAT;
		VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
	}

	namespace pipelines {
		bool vsync = true;
		bool culling = false;
		bool deferred = true;
		bool hdr = true;
		// A wish rather than a promise: sceneArrays() clears it when no voxel cascade fits the
		// device.
		bool vxgi = true;
		bool bloom = false;
		bool rt = false;
		bool postProcess = false;
		bool fsr = false;

		namespace names {
			ZY_CONSTINIT_STRING const std::string rt = "rt";
			ZY_CONSTINIT_STRING const std::string vxgi = "vxgi";
			ZY_CONSTINIT_STRING const std::string culling = "culling";
			ZY_CONSTINIT_STRING const std::string deferred = "deferred";
		}
	}

	namespace invariant {
		bool deviceAddressing = false;
		bool multithreadedRecording = true;
		bool individualPipelines = true;
		bool waitOnRenderEnd = false;
		ZY_CONSTINIT_STRING std::string deferredMode;
	}

	namespace experimental {
		bool memoryBudgetBit = true;
		bool registerRenderMode = true;
		bool rebuildOnTickBegin = false;
		bool batchQueueSubmissions = true;
		// Every settings pass clears it and keeps the configured value as a request.
		bool dedicatedThread = true;
		bool enableMultiGPU = false;
	}

	namespace validation {
		bool enabled = false;
		bool messages = false;
		bool checkpoints = false;
		constinit std::vector<std::string> filters;
	}

	namespace requested {
		// Constant initialisation makes these lists exist before load-time code runs, so entries
		// added that early are not wiped by a later constructor.
		constinit std::vector<std::string> instanceExtensions;
		constinit std::vector<std::string> deviceExtensions;
		constinit std::vector<std::string> deviceFeatures;
		// Starts as an empty object rather than null.
		ext::json::Value featureChain = ext::json::Value::object();
	}
}

namespace ext::vulkan::states {
	// Atomic, so another thread can raise these flags without a lock; `currentBuffer` is a plain
	// integer and has no such guarantee.
	std::atomic<bool> rebuild = false;
	std::atomic<bool> resized = false;
	std::uint32_t currentBuffer = 0;
	std::atomic<bool> frameAccumulateReset = false;
}
