/*
 * Shares one set of Vulkan objects between pipelines with the same key, counting its users. A
 * caller tries acquire first; on a miss it builds the objects and hands them to offer, which keeps
 * the first set offered for a key and destroys a later duplicate. Each use taken is given back
 * through release, and the last one destroys the objects. One map leads from key to objects, the
 * other from pipeline handle to key; both change together under the one mutex.
 */
#include <zy/ext/vulkan/pipeline_share.h>

#include <zy/ext/vulkan/device.h>

namespace {
	void destroyObjects(ext::vulkan::Device& device, const ext::vulkan::SharedPipeline& objects) {
		const VkDevice logical = device.logicalDevice;
		if (!logical) return;
		if (objects.pipeline) vkDestroyPipeline(logical, objects.pipeline, nullptr);
		if (objects.layout) vkDestroyPipelineLayout(logical, objects.layout, nullptr);
		if (objects.setLayout) vkDestroyDescriptorSetLayout(logical, objects.setLayout, nullptr);
	}
}

void ext::vulkan::pipelineShare::Key::add(const void* data, std::size_t size) {
	// The length goes in ahead of the bytes, so "ab" then "c" makes a different key from "a" then
	// "bc".
	add(size);
	if (data && size) bytes.append(static_cast<const char*>(data), size);
}

void ext::vulkan::pipelineShare::Key::add(const std::string& text) { add(text.data(), text.size()); }

bool ext::vulkan::pipelineShare::acquire(PipelineShare& share, const std::string& make, SharedPipeline& out) {
	std::lock_guard lock(share.mutex);
	auto found = share.byMake.find(make);
	if (found == share.byMake.end()) return false;
	++found->second.users;
	out = found->second;
	return true;
}

ext::vulkan::SharedPipeline ext::vulkan::pipelineShare::offer(PipelineShare& share, Device& device, const std::string& make, const SharedPipeline& built) {
	std::unique_lock lock(share.mutex);
	auto [entry, added] = share.byMake.try_emplace(make, built);
	if (added) {
		entry->second.users = 1;
		share.makeOf[built.pipeline] = make;
		return entry->second;
	}
	++entry->second.users;
	const SharedPipeline taken = entry->second;
	lock.unlock();
	// Another set was there first: the handles in built are gone now, and the caller must use the
	// returned ones.
	destroyObjects(device, built);
	return taken;
}

bool ext::vulkan::pipelineShare::release(PipelineShare& share, Device& device, VkPipeline pipeline) {
	std::unique_lock lock(share.mutex);
	auto make = share.makeOf.find(pipeline);
	if (make == share.makeOf.end()) return false;
	auto entry = share.byMake.find(make->second);
	if (entry == share.byMake.end()) {
		share.makeOf.erase(make);
		return false;
	}
	if (--entry->second.users > 0) return true;
	// Copied out because the handles are still needed once the entry is erased.
	const SharedPipeline last = entry->second;
	share.byMake.erase(entry);
	share.makeOf.erase(make);
	lock.unlock();
	destroyObjects(device, last);
	return true;
}

std::size_t ext::vulkan::pipelineShare::size(PipelineShare& share) {
	std::lock_guard lock(share.mutex);
	return share.byMake.size();
}

void ext::vulkan::pipelineShare::destroy(PipelineShare& share, Device& device) {
	std::lock_guard lock(share.mutex);
	for (const auto& [make, objects] : share.byMake) destroyObjects(device, objects);
	share.byMake.clear();
	share.makeOf.clear();
}
