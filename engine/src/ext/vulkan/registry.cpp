#include <zy/ext/vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/static/initialization.h>

namespace ext::vulkan {
	// The swapchain mode lives from load to exit; shutdown deletes it only once it was initialised.
	constinit zy::stl::vector<RenderMode*> renderModes;
	zy::stl::unordered_map<std::string, RenderMode*> renderModesMap;
	zy::ThreadUnique<RenderMode*> currentRenderMode;
}

namespace {
	// The swapchain mode the registry made itself. Shutdown deletes it once initialised; one that
	// was never initialised is still the registry's at exit and goes with it.
	ext::vulkan::RenderMode* builtInMode = nullptr;
	struct BuiltInRelease {
		~BuiltInRelease() {
			auto& modes = ext::vulkan::renderModes;
			if (builtInMode && !builtInMode->device && std::find(modes.begin(), modes.end(), builtInMode) != modes.end()) {
				std::erase(modes, builtInMode);
				delete builtInMode;
			}
			builtInMode = nullptr;
		}
	} builtInRelease;
}

void ext::vulkan::registry::restoreSwapchainMode() {
	if (std::any_of(renderModes.begin(), renderModes.end(), [](RenderMode* mode) { return mode->getType() == "Swapchain"; })) return;
	builtInMode = new BaseRenderMode;
	renderModes.insert(renderModes.begin(), builtInMode);
}

ZY_STATIC_INITIALIZATION([] { ext::vulkan::registry::restoreSwapchainMode(); });

namespace {
	template <typename Mode>
	void appendSceneMode(zy::Entity& entity, std::vector<ext::vulkan::RenderMode*>& modes) {
		if (!entity.hasComponent<Mode>()) return;
		ext::vulkan::RenderMode* mode = &entity.getComponent<Mode>();
		if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
	}

	bool named(const ext::vulkan::RenderMode* mode, const std::string& name) { return mode->getName() == name; }
	bool typed(const ext::vulkan::RenderMode* mode, const std::string& type) { return mode->getType() == type; }

	// Bumped after every change the frame order depends on but cannot see cheaply: modes made,
	// destroyed or renamed, the current scene's entity list marked stale, emptied or rebuilt.
	constinit std::atomic<std::uint64_t> registryEpoch{0};
	// Modes made or destroyed so far: a scene's entity may hold any of them as a component.
	constinit std::atomic<std::uint64_t> modeLifetimes{0};

	// The frame order as this thread last made it, with what it was made from. Walking the
	// scene's entities and grouping the modes costs far more than a frame can spend on every
	// lookup, so it is made again only when one of these changed: the registered list, a mode's
	// name, the set of modes alive, the current scene or its entity list. Per thread, because
	// each thread reads its own copy of the entity list.
	struct FrameOrder {
		bool made = false;
		// The epoch the order was last found current at: while it stays, only the registered list
		// and the current scene (both changed in place by hand at times) are compared.
		std::uint64_t epoch = 0;
		std::uint64_t lifetimes = 0;
		std::vector<ext::vulkan::RenderMode*> registered;
		const zy::Entity* scene = nullptr;
		zy::Entity::uid_t sceneUid = 0;
		std::uint64_t graphVersion = 0;
		std::vector<ext::vulkan::RenderMode*> ordered;
		// Of each ordered mode, at the time.
		std::vector<std::string> names;
	};
	// Made on a thread's first look-up and freed when it ends; a plain pointer, read on every
	// look-up without a call.
	[[gnu::tls_model("initial-exec")]] thread_local FrameOrder* frameOrderHere = nullptr;
	struct FrameOrderRelease {
		bool armed = false;
		~FrameOrderRelease() {
			delete frameOrderHere;
			frameOrderHere = nullptr;
		}
	};
	thread_local FrameOrderRelease frameOrderRelease;

	FrameOrder& frameOrder() {
		if (!frameOrderHere) [[unlikely]] {
			frameOrderHere = new FrameOrder;
			frameOrderRelease.armed = true; // constructs it, so that its destructor runs at thread exit
		}
		return *frameOrderHere;
	}

	// A loop of its own: the list is a handful of pointers, less than the call a memcmp costs.
	bool sameRegistered(const FrameOrder& order) {
		const auto& modes = ext::vulkan::renderModes;
		if (order.registered.size() != modes.size()) return false;
		for (std::size_t i = 0; i < modes.size(); ++i)
			if (order.registered[i] != modes[i]) return false;
		return true;
	}

	bool sameNames(const FrameOrder& order) {
		for (std::size_t i = 0; i < order.ordered.size(); ++i)
			if (order.ordered[i]->getName() != order.names[i]) return false;
		return true;
	}

	// The scene getCurrentScene names, read in place; null while none is loaded.
	zy::Entity* currentScene() {
		const auto& scenes = zy::scene::scenes;
		if (scenes.empty()) return nullptr;
		return scenes.back() ? scenes.back() : &zy::Entity::null;
	}

	// After the epoch moved: compares everything the order was made from, and walks the scene
	// only when something did change.
	[[gnu::noinline]] const std::vector<ext::vulkan::RenderMode*>& remakeOrder(FrameOrder& order, std::uint64_t epoch, zy::Entity* scene) {
		const std::uint64_t lifetimes = modeLifetimes.load(std::memory_order_acquire);
		const zy::Entity::uid_t sceneUid = scene ? scene->getUid() : 0;
		// A stale entity list is rebuilt here, before the order is made from it.
		const std::uint64_t graphVersion = scene ? zy::scene::graphVersion(*scene) : 0;
		order.epoch = epoch;
		if (order.made && order.lifetimes == lifetimes && order.scene == scene && order.sceneUid == sceneUid && order.graphVersion == graphVersion && sameRegistered(order) &&
			sameNames(order))
			return order.ordered;

		std::vector<ext::vulkan::RenderMode*> modes(ext::vulkan::renderModes.begin(), ext::vulkan::renderModes.end());
		if (scene) {
			for (zy::Entity* entity : zy::scene::getGraph(*scene)) {
				if (!entity) continue;
				appendSceneMode<ext::vulkan::RenderTargetRenderMode>(*entity, modes);
				appendSceneMode<ext::vulkan::DeferredRenderMode>(*entity, modes);
			}
		}
		order.ordered = ext::vulkan::registry::order(modes);
		order.names.clear();
		for (auto* mode : order.ordered) order.names.push_back(mode->getName());
		order.registered.assign(ext::vulkan::renderModes.begin(), ext::vulkan::renderModes.end());
		order.lifetimes = lifetimes;
		order.scene = scene;
		order.sceneUid = sceneUid;
		order.graphVersion = graphVersion;
		order.made = true;
		return order.ordered;
	}

	// The ordered list, made again when it may have changed.
	const std::vector<ext::vulkan::RenderMode*>& currentOrder() {
		auto& order = frameOrder();
		// Read before anything the order is made from: a change after this load bumps it again.
		const std::uint64_t epoch = registryEpoch.load(std::memory_order_acquire);
		zy::Entity* scene = currentScene();
		if (order.made && order.epoch == epoch && order.scene == scene && (!scene || order.sceneUid == scene->getUid()) && sameRegistered(order))
			[[likely]] return order.ordered;
		return remakeOrder(order, epoch, scene);
	}
}

void ext::vulkan::registry::changed() {
	registryEpoch.fetch_add(1, std::memory_order_release);
}

void ext::vulkan::registry::modesMadeOrGone() {
	modeLifetimes.fetch_add(1, std::memory_order_release);
	changed();
}

std::vector<ext::vulkan::RenderMode*> ext::vulkan::registry::order(const std::vector<RenderMode*>& modes) {
	// Groups by name, each keeping the order its members were met in: other names first, in the
	// order their names were first met, then "Gui", the unnamed modes and "Swapchain".
	std::vector<std::pair<std::string, std::vector<RenderMode*>>> groups;
	std::vector<RenderMode*> seen;
	for (RenderMode* mode : modes) {
		if (!mode || std::find(seen.begin(), seen.end(), mode) != seen.end()) continue;
		seen.push_back(mode);
		const std::string name = mode->getName();
		auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& entry) { return entry.first == name; });
		if (group == groups.end()) group = groups.insert(groups.end(), {name, {}});
		group->second.push_back(mode);
	}
	std::vector<RenderMode*> ordered;
	const auto take = [&](auto&& wanted) {
		for (const auto& [name, members] : groups)
			if (wanted(name)) ordered.insert(ordered.end(), members.begin(), members.end());
	};
	take([](const std::string& name) { return name != "Gui" && !name.empty() && name != "Swapchain"; });
	take([](const std::string& name) { return name == "Gui"; });
	take([](const std::string& name) { return name.empty(); });
	take([](const std::string& name) { return name == "Swapchain"; });
	return ordered;
}

std::vector<ext::vulkan::RenderMode*> ext::vulkan::fetchRenderModes() {
	return currentOrder();
}

ext::vulkan::RenderMode* ext::vulkan::addRenderMode(RenderMode* mode, const std::string& name) {
	mode->metadata.name = name;
	renderModes.push_back(mode);
	renderModesMap[name] = mode;
	registry::changed();
	if (settings::validation::messages) ZY_LOG_VULKAN("Adding RenderMode: {} : {}", name, mode->getType());
	states::rebuild = true;
	return mode;
}

void ext::vulkan::removeRenderMode(RenderMode* mode, bool free) {
	if (!mode) return;
	const std::string name = mode->getName();
	std::erase(renderModes, mode);
	renderModesMap.erase(name);
	registry::changed();
	mode->destroy();
	if (free) delete mode;
	states::rebuild = true;
}

ext::vulkan::RenderMode* ext::vulkan::getRenderMode(const std::string& name, bool byName) {
	if (byName) {
		if (auto found = renderModesMap.find(name); found != renderModesMap.end()) return found->second;
	}
	const auto& modes = currentOrder();
	if (modes.empty()) return nullptr;
	if (!byName) {
		auto found = std::find_if(modes.begin(), modes.end(), [&](RenderMode* mode) { return typed(mode, name); });
		return found != modes.end() ? *found : modes.front();
	}
	auto found = std::find_if(modes.begin(), modes.end(), [&](RenderMode* mode) { return named(mode, name); });
	if (found != modes.end()) return *found;
	auto lastUnnamed = std::find_if(modes.rbegin(), modes.rend(), [](RenderMode* mode) { return mode->getName().empty(); });
	return lastUnnamed != modes.rend() ? *lastUnnamed : modes.front();
}

ext::vulkan::RenderMode* ext::vulkan::getRenderMode(const std::string& name, registry::ModeMemo& memo) {
	// Read before the table: a change after this load moves it again.
	const std::uint64_t epoch = registryEpoch.load(std::memory_order_acquire);
	if (memo.mode && memo.epoch == epoch && memo.name == name) return memo.mode;
	if (auto found = renderModesMap.find(name); found != renderModesMap.end()) {
		memo.epoch = epoch;
		memo.name = name;
		memo.mode = found->second;
		return found->second;
	}
	memo.mode = nullptr;
	return getRenderMode(name, true);
}

bool ext::vulkan::hasRenderMode(const std::string& name, bool byName) {
	if (byName && renderModesMap.count(name)) return true;
	const auto& modes = currentOrder();
	return std::any_of(modes.begin(), modes.end(), [&](RenderMode* mode) { return typed(mode, name) || (byName && named(mode, name)); });
}

std::vector<ext::vulkan::RenderMode*> ext::vulkan::getRenderModes(const std::vector<std::string>& names, bool byName) {
	const auto& modes = currentOrder();
	std::vector<RenderMode*> matching;
	for (const auto& name : names)
		for (RenderMode* mode : modes)
			if (byName ? named(mode, name) : typed(mode, name)) matching.push_back(mode);
	return matching;
}

std::vector<ext::vulkan::RenderMode*> ext::vulkan::getRenderModes(const std::string& name, bool byName) {
	if (byName) {
		if (auto found = renderModesMap.find(name); found != renderModesMap.end()) return {found->second};
	}
	return getRenderModes(std::vector<std::string>{name}, byName);
}

ext::vulkan::RenderMode* ext::vulkan::getCurrentRenderMode() { return getCurrentRenderMode(std::this_thread::get_id()); }
ext::vulkan::RenderMode* ext::vulkan::getCurrentRenderMode(std::thread::id thread) { return currentRenderMode.get(thread); }
void ext::vulkan::setCurrentRenderMode(RenderMode* mode) { setCurrentRenderMode(mode, std::this_thread::get_id()); }
void ext::vulkan::setCurrentRenderMode(RenderMode* mode, std::thread::id thread) { currentRenderMode.get(thread) = mode; }
