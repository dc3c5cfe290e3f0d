#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/json/value.h>

// The renderer's tunables and frame state: plain globals, read and written directly by every
// subsystem and the host. Written on the main thread between frames, read by any renderer thread.
namespace ext::vulkan::settings {
	// Render size in pixels; the host keeps it at the window size unless the configuration fixes it.
	extern std::uint32_t width;
	extern std::uint32_t height;
	// Requested API version; also selects which version lists of the configuration are read.
	extern float version;
	// Requested sample count, corrected to what the GPU allows at device creation.
	extern std::uint8_t msaa;
	// -1: the best-rated GPU, else an index or a device id.
	extern std::int64_t gpuID;
	// Filter of the final blit when the render size differs from the window.
	extern VkFilter swapchainUpscaleFilter;
	// Nanoseconds of every fence wait and image acquisition.
	extern std::uint64_t defaultTimeout;
	extern std::uint64_t scratchBufferInitialSize;
	extern std::uint64_t scratchBufferAlignment;
	// Uploads go through a staging buffer.
	extern bool defaultStageBuffers;
	// Released GPU objects wait for the end of the next frame.
	extern bool defaultDeferBufferDestroy;
	// One-off command buffers are waited for at once instead of being parked.
	extern bool defaultCommandBufferImmediate;

	namespace formats {
		extern VkFormat color;
		extern VkFormat depth;
		extern VkColorSpaceKHR colorSpace;
	}

	namespace pipelines {
		extern bool vsync;
		extern bool culling;
		extern bool deferred;
		extern bool hdr;
		extern bool vxgi;
		extern bool bloom;
		extern bool rt;
		extern bool postProcess;
		extern bool fsr;

		// Keys of a graphic's shader sets.
		namespace names {
			extern const std::string rt;
			extern const std::string vxgi;
			extern const std::string culling;
			extern const std::string deferred;
		}
	}

	namespace invariant {
		extern bool deviceAddressing;
		extern bool multithreadedRecording;
		extern bool individualPipelines;
		extern bool waitOnRenderEnd;
		// Name of the deferred mode variant to use; empty for the default.
		extern std::string deferredMode;
	}

	namespace experimental {
		extern bool memoryBudgetBit;
		// Behaviors add their render modes to the registry.
		extern bool registerRenderMode;
		extern bool rebuildOnTickBegin;
		extern bool batchQueueSubmissions;
		// The host draws on a dedicated "Render" thread while set.
		extern bool dedicatedThread;
		extern bool enableMultiGPU;
	}

	namespace validation {
		extern bool enabled;
		// Informational renderer lines at level "VULKAN".
		extern bool messages;
		extern bool checkpoints;
		// Message ids whose validation errors are not logged.
		extern std::vector<std::string> filters;
	}

	// Filled at start-up from the configuration's version lists.
	namespace requested {
		extern std::vector<std::string> instanceExtensions;
		extern std::vector<std::string> deviceExtensions;
		extern std::vector<std::string> deviceFeatures;
		// Feature structure name -> true.
		extern ext::json::Value featureChain;
	}
}

namespace ext::vulkan::states {
	// Initialise new render modes and re-record every command buffer at the next tick. Until that
	// tick no frame is drawn. Atomic, as the drawing may run on the render thread meanwhile.
	extern std::atomic<bool> rebuild;
	// The output size changed: the next tick rebuilds and skips one frame.
	extern std::atomic<bool> resized;
	// Swapchain image of the current frame.
	extern std::uint32_t currentBuffer;
	// Passes that accumulate over frames start over: the view or the scene's bindings changed.
	extern std::atomic<bool> frameAccumulateReset;
}
