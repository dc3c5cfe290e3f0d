#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/checkpoint.h>
#include <zy/ext/vulkan/pipeline_share.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/upload_batch.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/thread/unique.h>

namespace spec::win32 {
	class Window;
}

namespace ext::vulkan {
	// The kinds of queue work goes to; several kinds may share one queue family (and one VkQueue).
	enum QueueEnum : std::uint32_t {
		GRAPHICS = 0,
		PRESENT = 1,  // has a queue but no command pool
		COMPUTE = 2,
		TRANSFER = 3,
	};

	// One fetched one-off command buffer. It owns nothing: the flush frees it or parks it until
	// the frame's flush. A null handle means there is nothing to flush.
	struct CommandBuffer {
		bool immediate = true;
		QueueEnum queue = GRAPHICS;
		VkCommandBuffer handle = VK_NULL_HANDLE;
		// The thread that fetched it: its pool and queue are used whichever thread flushes.
		std::thread::id threadId;
	};

	// What one frame asked of the queues. Frame waits are waits on the frame loop's own fences
	// (the render modes' per-image fences and the batched submission's); other waits are every
	// other way the host blocks on the GPU: one-off command buffers, read-backs, idle queues. A
	// look at a fence without a timeout is no wait.
	struct QueueTraffic {
		std::uint32_t submits = 0;
		std::uint32_t frameWaits = 0;
		std::uint32_t otherWaits = 0;
	};
	enum class FenceWait { frame, other };

	// Guards the device's transient record: every park, deferred release and staging buffer,
	// and the frame loop when it takes the record.
	extern std::mutex mutex;

	// The Vulkan context of the renderer: instance, chosen GPU, logical device, queues and the
	// command machinery of every engine thread. One global, `ext::vulkan::device`; the host stores
	// its window's address here before start-up and keeps owning the window.
	struct Device {
		VkInstance instance = VK_NULL_HANDLE;
		VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;  // only with validation
		VkSurfaceKHR surface = VK_NULL_HANDLE;
		VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
		VkDevice logicalDevice = VK_NULL_HANDLE;

		// One pool per kind and thread, made on first request, never shared between threads.
		struct {
			zy::ThreadUnique<VkCommandPool> graphics;
			zy::ThreadUnique<VkCommandPool> compute;
			zy::ThreadUnique<VkCommandPool> transfer;
		} commandPool;

		VkPhysicalDeviceProperties properties{};
		VkPhysicalDeviceFeatures features{};         // what the GPU supports
		VkPhysicalDeviceFeatures enabledFeatures{};  // what the device was made with
		VkPhysicalDeviceMemoryProperties memoryProperties{};
		VkPhysicalDeviceProperties2 properties2 = structure<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
		VkPhysicalDeviceFeatures2 features2 = structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
		VkPhysicalDeviceMemoryProperties2 memoryProperties2 = structure<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);

		// What the platform and the GPU report.
		struct {
			zy::stl::vector<VkExtensionProperties> instance;
			zy::stl::vector<VkExtensionProperties> device;
		} extensionProperties;
		// Requested names that were found, in request order, each once.
		struct {
			zy::stl::vector<std::string> instance;
			zy::stl::vector<std::string> device;
		} supportedExtensions;
		// Every supported requested name, mapped to true.
		struct {
			zy::stl::unordered_map<std::string, bool> instance;
			zy::stl::unordered_map<std::string, bool> device;
		} enabledExtensions;

		// Vertex bindings may be null buffers (robustness2's null descriptors are on).
		bool nullDescriptor = false;
		// Index buffers may hold 8-bit indices (the extension and its feature are on).
		bool indexTypeUint8 = false;
		// Shaders may query rays against acceleration structures (the extensions and the feature are on).
		bool rayQuery = false;

		VkPipelineCache pipelineCache = VK_NULL_HANDLE;
		zy::stl::vector<VkQueueFamilyProperties> queueFamilyProperties;

		// The queue of each kind, cached per thread; every thread gets the same VkQueue.
		struct {
			zy::ThreadUnique<VkQueue> graphics;
			zy::ThreadUnique<VkQueue> present;
			zy::ThreadUnique<VkQueue> compute;
			zy::ThreadUnique<VkQueue> transfer;
		} queues;

		// What may only be released once the frame that used it has finished.
		struct Transient {
			// Parked command buffers of one kind and thread; the n-th fence is the n-th buffer's.
			struct CommandBuffers {
				zy::stl::vector<VkCommandBuffer> commandBuffers;
				zy::stl::vector<VkFence> fences;
			};
			using Parked = zy::stl::unordered_map<QueueEnum, zy::stl::unordered_map<std::thread::id, CommandBuffers>>;
			Parked commandBuffers;
			// Staging buffers and buffers released with deferral; owned here.
			zy::stl::vector<Buffer> buffers;
			// Acceleration structures replaced during the frame; owned here.
			zy::stl::vector<VkAccelerationStructureKHR> accelerationStructures;
		} transient;

		// Staged buffer copies waiting for the next graphics submission, and what submissions carried.
		UploadBatch uploads;
		// Pipelines of the same make, shared by the graphics that build them.
		PipelineShare pipelines;

		// Idle, unsignalled fences, most recently returned first.
		zy::stl::deque<VkFence> fences;
		// The newest checkpoint of each command buffer's trail.
		zy::stl::unordered_map<VkCommandBuffer, pod::Checkpoint*> checkpoints;

		spec::win32::Window* window = nullptr;

		// The family of each queue kind, in QueueEnum order.
		struct {
			std::uint32_t graphics = 0;
			std::uint32_t present = 0;
			std::uint32_t compute = 0;
			std::uint32_t transfer = 0;
		} queueFamilyIndices;

		// Builds everything in order on the calling ("Main") thread; any failure is logged and
		// stops the program, so a return means the device is complete.
		void initialize();
		// Releases everything (the caller has waited for the GPU) and leaves an empty record that
		// keeps only `window`. Safe on a partly built record.
		void destroy();

		// The queue family used for that kind of work: a dedicated compute or transfer family
		// when there is one, else the first family that can do it.
		std::uint32_t getQueueFamilyIndex(VkQueueFlagBits flags) const;
		// The first memory type allowed by typeBits with every property asked for. No match gives
		// 0 with *found 0, or stops the program when `found` is not given.
		std::uint32_t getMemoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties, VkBool32* found = nullptr) const;

		VkCommandPool getCommandPool(QueueEnum kind);
		VkCommandPool getCommandPool(QueueEnum kind, std::thread::id thread);
		VkQueue getQueue(QueueEnum kind);
		VkQueue getQueue(QueueEnum kind, std::thread::id thread);

		// From the calling thread's pool of the kind; begun when asked.
		VkCommandBuffer createCommandBuffer(VkCommandBufferLevel level, QueueEnum kind, bool begin);
		// A begun primary command buffer of the calling thread.
		CommandBuffer fetchCommandBuffer(QueueEnum kind, bool immediate = settings::defaultCommandBufferImmediate);
		// Ends and submits it; an immediate one is waited for and freed, any other is parked until
		// the frame's flush. Exactly once per fetched command buffer.
		void flushCommandBuffer(CommandBuffer& commandBuffer);
		// The same for a command buffer the calling thread allocated from its own pool of the kind.
		void flushCommandBuffer(VkCommandBuffer commandBuffer, QueueEnum kind, bool wait);
		// Adds a checkpoint to the command buffer's trail (and to its commands when the driver can
		// record them); null while checkpoints are off.
		pod::Checkpoint* markCommandBuffer(VkCommandBuffer commandBuffer, pod::Checkpoint::Type type, const std::string& name, const std::string& info);
		pod::Checkpoint* markCommandBuffer(CommandBuffer& commandBuffer, pod::Checkpoint::Type type, const std::string& name, const std::string& info);
		// Releases the trail of a command buffer that is being freed.
		void releaseCheckpoints(VkCommandBuffer commandBuffer);
		// Frees command buffers into the pool of the kind and thread they were allocated from.
		void freeCommandBuffers(QueueEnum kind, std::thread::id thread, const VkCommandBuffer* commandBuffers, std::uint32_t count);

		// An unsignalled fence from the pool, or a new one.
		VkFence getFence();
		// Resets the fence and returns it to the pool.
		void destroyFence(VkFence fence);

		// A buffer owned by the transient record (released after the frame), holding `data` when
		// given; the result is a non-owning alias.
		Buffer fetchTransientBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags memoryProperties);
		// A host-visible buffer holding `data` for copies recorded on one command buffer, owned by
		// the caller until it hands it to releaseStaging after the flush. Unlike a transient buffer,
		// a frame that ends while another thread is still recording or waiting on the copy cannot
		// free it under that copy.
		Buffer createStagingBuffer(const void* data, VkDeviceSize size);
		// After `flushed` was flushed: frees the staging buffer at once when the flush waited, else
		// hands it to the transient record behind the parked command buffer that reads it, so that
		// the frame releasing it has waited for that command buffer first.
		void releaseStaging(Buffer& staging, const CommandBuffer& flushed);

		// Creates a buffer of `length` bytes, copying `data` in through a mapping when given.
		VkResult createBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage, VkMemoryPropertyFlags memoryProperties, Buffer& out);
		Buffer createBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage, VkMemoryPropertyFlags memoryProperties);

		// vkWaitForFences (wait for all), counted by kind unless `timeout` is 0; what went with the
		// fences is known finished once it succeeds.
		VkResult waitForFences(std::uint32_t count, const VkFence* fences, std::uint64_t timeout, FenceWait kind);
		// A wait for a queue or the whole device to go idle.
		void countIdleWait() { traffic.otherWaits.fetch_add(1, std::memory_order_relaxed); }
		void countSubmit() { traffic.submits.fetch_add(1, std::memory_order_relaxed); }
		// The counts since the last call become the last frame's; the frame loop calls it once a frame.
		void endFrame();
		QueueTraffic lastFrame() const;

		// Counted as they happen, by any thread.
		struct {
			std::atomic<std::uint32_t> submits{0}, frameWaits{0}, otherWaits{0};
			std::atomic<std::uint32_t> lastSubmits{0}, lastFrameWaits{0}, lastOtherWaits{0};
		} traffic;

		// Submissions and presents to one VkQueue must not overlap, whichever kind and thread they
		// come from: hold this around vkQueueSubmit and vkQueuePresentKHR.
		std::unique_lock<std::mutex> lockQueue(VkQueue queue);
		// Every known queue locked, always in the same order (around vkDeviceWaitIdle).
		std::vector<std::unique_lock<std::mutex>> lockQueues();

		// Locks of the members that every thread shares.
		struct {
			std::mutex fences;
			std::mutex checkpoints;
			std::mutex queues;
			zy::stl::unordered_map<VkQueue, std::unique_ptr<std::mutex>> queue;
		} locks;
	};

	extern Device device;

	// Device-level commands fetched at device creation; null where the device does not offer them.
	extern PFN_vkGetBufferDeviceAddressKHR vkGetBufferDeviceAddressKHR;
	extern PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructuresKHR;
	extern PFN_vkBuildAccelerationStructuresKHR vkBuildAccelerationStructuresKHR;
	extern PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructureKHR;
	extern PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructureKHR;
	extern PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizesKHR;
	extern PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddressKHR;
	extern PFN_vkCmdTraceRaysKHR vkCmdTraceRaysKHR;
	extern PFN_vkGetRayTracingShaderGroupHandlesKHR vkGetRayTracingShaderGroupHandlesKHR;
	extern PFN_vkCreateRayTracingPipelinesKHR vkCreateRayTracingPipelinesKHR;
	extern PFN_vkCmdWriteAccelerationStructuresPropertiesKHR vkCmdWriteAccelerationStructuresPropertiesKHR;
	extern PFN_vkCmdCopyAccelerationStructureKHR vkCmdCopyAccelerationStructureKHR;
	// Only with "VK_NV_device_diagnostic_checkpoints" enabled.
	extern PFN_vkCmdSetCheckpointNV vkCmdSetCheckpointNV;
	extern PFN_vkGetQueueCheckpointDataNV vkGetQueueCheckpointDataNV;
}
