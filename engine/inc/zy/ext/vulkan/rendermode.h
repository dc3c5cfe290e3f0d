#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/json/value.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/pass_timer.h>
#include <zy/ext/vulkan/rendertarget.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/thread/unique.h>

namespace ext::vulkan {
	struct Device;

	// Base of the render modes: a render target, its own named buffers (always "camera"), a
	// blitter graphic that draws its output elsewhere, command buffers per recording thread with
	// one per swapchain image, a fence per image, a semaphore and callbacks around recording and
	// submission. Not copyable: a copy would share the GPU objects and both would destroy them.
	class RenderMode : public Buffers {
	public:
		using callback_t = std::function<void(VkCommandBuffer, std::size_t)>;
		// Callback keys around every recording (subpass indices are 0, 1, ...) and every submission.
		static constexpr int CALLBACK_BEGIN = -1;
		static constexpr int CALLBACK_END = -2;
		static constexpr int EXECUTE_BEGIN = -3;
		static constexpr int EXECUTE_END = -4;
		// The swapchain mode's frame is submitted and not yet presented: its image (the index) is
		// still the engine's to read.
		static constexpr int EXECUTE_PRESENT = -5;

		// Both tell the registry: the frame order it keeps may name modes that the scene's
		// entities hold as components.
		RenderMode();
		RenderMode(const RenderMode&) = delete;
		RenderMode& operator=(const RenderMode&) = delete;
		// Releases the GPU objects (the base's destroy) if the mode still holds any.
		virtual ~RenderMode();

		virtual std::string getName() const { return metadata.name; }
		// "" for the base, "Swapchain", "Deferred" or "RenderTarget".
		virtual std::string getType() const { return ""; }
		virtual GraphicDescriptor bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass = 0);
		virtual void initialize(Device& device);
		// Gathers the scene's graphics and records through createCommandBuffers(graphics).
		virtual void createCommandBuffers();
		virtual void createCommandBuffers(const std::vector<Graphic*>& graphics);
		virtual void bindPipelines();
		virtual void bindPipelines(const std::vector<Graphic*>& graphics);
		// Frees stale command buffers, waits for the mode's fences and advances the rate limiter.
		virtual void tick();
		virtual void render();
		virtual void destroy();
		// Waits for every fence of the mode and of the batches that took its work.
		virtual void synchronize(std::uint64_t timeout = UINT64_MAX);
		// Whether a submission of the mode may still read what it was recorded with (one of its
		// fences, or of the batch fences that took its work, is unsignalled). Answered from the mode's own submissions and waits while no
		// submission was made since a wait saw them all finish; otherwise one look at the fences
		// without waiting.
		bool hasWorkInFlight();
		// Around every submission that signals one of `fences` (after the fence is reset).
		void beginSubmission() { submissionsBegun.fetch_add(1); }
		void endSubmission() { submissionsMade.fetch_add(1); }
		// Instead of beginSubmission when the frame loop submits the command buffer of `image` with
		// other modes' work, signalling its own `fence` (after the fence was waited for, before it
		// is reset): from then on the mode's waits and its answer about work in flight cover that
		// fence as well. The frame loop batches only images the mode has fences for.
		void beginBatchedSubmission(std::size_t image, VkFence fence);
		// State 0: colour attachments written → sampled; 1: back; other: shader writes → reads.
		virtual void pipelineBarrier(VkCommandBuffer commandBuffer, std::uint8_t state);
		// After the swapchain was made again with another image count: waits, then makes one
		// fence per image again (command buffers are re-allocated at the next recording).
		void matchImageCount();
		// What the frame loop batches for this mode; a zeroed record (type 0) when it has nothing.
		virtual VkSubmitInfo queue();

		Graphic& getBlitter() { return blitter; }
		RenderTarget& getRenderTarget() { return renderTarget; }
		const RenderTarget& getRenderTarget() const { return renderTarget; }
		std::string getTarget() const { return metadata.target; }
		void setTarget(const std::string& target) { metadata.target = target; }

		bool hasAttachment(const std::string& name) const { return metadata.attachments.count(name) > 0; }
		bool hasBuffer(const std::string& name) const { return metadata.buffers.count(name) > 0; }
		// A name the mode lacks is a programming error: logged, the program stops.
		RenderTarget::Attachment& getAttachment(const std::string& name);
		Buffer& getBuffer(const std::string& name);
		// The stored index, or all bits set for a name the mode lacks.
		std::uint64_t getAttachmentIndex(const std::string& name) const;
		std::uint64_t getBufferIndex(const std::string& name) const;

		// One layer of one attachment as 8-bit RGBA; empty before initialisation or for an
		// attachment the target lacks.
		zy::Image screenshot(std::size_t attachment = 0, std::uint32_t layer = 0);

		// Replaces the callback under the key.
		void bindCallback(int key, const callback_t& callback) { callbacks[key] = callback; }
		bool hasCallback(int key) const { return callbacks.count(key) > 0; }
		void runCallback(int key, VkCommandBuffer commandBuffer, std::size_t index);

		// The thread's command buffers, one per swapchain image, allocated on first request from
		// the calling thread's graphics pool.
		zy::stl::vector<VkCommandBuffer>& getCommands(std::thread::id thread = std::this_thread::get_id());
		void lockMutex(std::thread::id thread = std::this_thread::get_id()) { commands.lockMutex(thread); }
		bool tryMutex(std::thread::id thread = std::this_thread::get_id()) { return commands.tryMutex(thread); }
		std::unique_lock<std::mutex> guardMutex(std::thread::id thread = std::this_thread::get_id()) { return commands.guardMutex(thread); }
		// The calling thread's own lock is found through a note the thread keeps of the last mode
		// it asked, not through the mode's table of locks.
		std::unique_lock<std::mutex> tryGuardMutex();
		std::unique_lock<std::mutex> tryGuardMutex(std::thread::id thread);
		void unlockMutex(std::thread::id thread = std::this_thread::get_id()) { commands.unlockMutex(thread); }
		// Frees every thread's command buffers (after waiting for the mode's fences).
		void cleanupAllCommands();
		// The same for every thread but `keep`, whose buffers and lock stay usable.
		void cleanupCommands(std::thread::id keep);

		bool execute = false;
		bool executed = false;
		bool rebuild = false;
		bool rerecord = false;
		bool resized = false;
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		float scale = 0;

		// A mode's name. The registry keeps the frame order it made from the names between calls, so
		// every assignment tells it; reads are a plain string.
		class Name {
		public:
			Name() = default;
			Name(const Name&) = default;
			Name& operator=(const Name& other) { return *this = other.value; }
			Name& operator=(std::string name);
			Name& operator=(const char* name) { return *this = std::string(name); }
			operator const std::string&() const { return value; }
			const std::string& str() const { return value; }
			bool empty() const { return value.empty(); }
			friend bool operator==(const Name& name, std::string_view other) { return name.value == other; }

		private:
			std::string value;
		};

		struct Metadata {
			ext::json::Value json;
			Name name;
			std::string type;
			std::string target;
			std::string pipeline;
			zy::stl::vector<std::string> pipelines;
			zy::stl::unordered_map<std::string, std::uint8_t> attachments;
			zy::stl::unordered_map<std::string, std::uint8_t> buffers;
		} metadata;

		struct {
			float period = 0;
			float timer = 0;
			bool execute = true;
		} limiter;

		std::uint8_t subpasses = 1;
		std::uint8_t samples = 1;
		std::uint8_t views = 1;
		std::uint8_t layers = 1;
		bool computeSubmit = false;
		Device* device = nullptr;
		VkSemaphore semaphore = VK_NULL_HANDLE;
		zy::stl::vector<VkFence> fences;
		std::thread::id recordingThread;
		// The GPU time of the mode's command buffer, per submission.
		PassTimer timer;

	protected:
		// Gathers the current scene's drawable graphics after waiting for the mode's fences.
		std::vector<Graphic*> gatherGraphics();
		// Whether a subclass records anything (the base's createCommandBuffers(graphics) does not).
		virtual bool records() const { return false; }
		// Frees one thread's command buffers into that thread's graphics pool.
		void freeCommands(std::thread::id thread, zy::stl::vector<VkCommandBuffer>& buffers);
		void waitForFences(std::thread::id reportingThread);
		void createFences();
		// Waits for every fence; a full wait that succeeds marks the submissions before it finished.
		VkResult waitForAllFences(std::uint64_t timeout);

		Graphic blitter;
		RenderTarget renderTarget;
		zy::ThreadUnique<zy::stl::vector<VkCommandBuffer>> commands;
		zy::stl::unordered_map<int, callback_t> callbacks;

	private:
		// Tells every thread's note of its lock (tryGuardMutex) that locks were removed.
		void locksRemoved() { locksGeneration.fetch_add(1, std::memory_order_acq_rel); }

		// Names this mode to the threads' notes of their locks: never reused, unlike an address.
		const std::uint64_t serial;
		std::atomic<std::uint64_t> locksGeneration{0};
		// Submissions begun and made with `fences` or `batchFences`, and how many of them a wait saw
		// finish.
		std::atomic<std::uint64_t> submissionsBegun{0}, submissionsMade{0}, submissionsSettled{0};
		// Per image, the fence of the frame loop's batch that last took the mode's command buffer
		// (null before any). Set on the frame's thread and read by any thread that waits.
		zy::stl::vector<std::atomic<VkFence>> batchFences;
	};

	namespace rendermode {
		// The barrier pipelineBarrier records for a state: stages, accesses and the new layout
		// (UNDEFINED: the attachment keeps its layout).
		struct Barrier {
			VkPipelineStageFlags srcStage = 0;
			VkPipelineStageFlags dstStage = 0;
			VkAccessFlags srcAccess = 0;
			VkAccessFlags dstAccess = 0;
			VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
		};
		Barrier barrierFor(std::uint8_t state);
		// Begins the pass over the whole w x h area (inline contents) and sets the viewport and
		// scissor to that area.
		void beginRenderPass(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer, std::uint32_t w, std::uint32_t h,
			const VkClearValue* clearValues, std::uint32_t clearValueCount);
		// One step of the rate limiter: whether the mode runs this frame, and the timer after it.
		void advanceLimiter(float period, float& timer, bool& execute, float delta);
		// Hands the render scale the mode asks for (0 reads as 1; a scale that is no number above 0
		// is not taken) to its render target when it differs from the one the target holds, and
		// marks the mode resized: its images are made again at the new scale, as after a resize.
		// Whether it did.
		bool takeScale(RenderMode& mode);
	}
}
