#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <zy/ext/json/value.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	class Serializer;
}

// How the configuration document becomes the settings of every subsystem. A setting changes
// only when its key holds the expected JSON type; otherwise it keeps what it had.
namespace ext::configuration {
	// A JSON number as T: floats truncated, anything out of T's range clamped to it (NaN gives 0).
	template <typename T>
	T clamped(const ext::json::Value& value) {
		static_assert(std::is_arithmetic_v<T>);
		return value.as<T>();
	}

	// The member reached through nested objects by these keys; null when one is missing or
	// something on the way is not an object (quietly: a key of the wrong kind is no error).
	const ext::json::Value& at(const ext::json::Value& value, std::initializer_list<std::string_view> keys);

	// Sets target from a JSON boolean; anything else leaves it.
	bool readBoolean(const ext::json::Value& value, bool& target);
	// Sets target from a JSON number, clamped to its type; anything else leaves it.
	template <typename T>
	bool readNumber(const ext::json::Value& value, T& target) {
		if (!value.is_number()) return false;
		target = clamped<T>(value);
		return true;
	}
	// Sets target from a JSON string; anything else leaves it.
	bool readString(const ext::json::Value& value, std::string& target);

	// A memory-pool size: a number of bytes (truncated), or a text such as "512 MiB", "64MB",
	// "4G" or "100" (upper-case units only). Anything else is 0; a negative number or a text
	// that is no size is said with one WARNING naming `key`.
	std::uint64_t poolSize(const ext::json::Value& value, std::string_view key);
	// Seconds per tick for a rate in ticks per second: 1/N for the whole part N of a number,
	// 0 (no limit) for 0, a negative number, or a value that is not a number.
	float period(const ext::json::Value& rate);
	// Worker threads for "auto": one thread kept for the main loop, half of the rest.
	std::int32_t automaticWorkers(std::uint32_t hardwareThreads);

	// Appends every argument to "arguments" and applies "--dotted.path=json" overrides; ext::load
	// does it as it reads the file, before the host makes its window from the document.
	void applyArguments(zy::Serializer& config, const zy::stl::vector<std::string>& arguments);
	// Start-up steps of ext::initialize, in their order.
	void applyJsonPreference(const ext::json::Value& config);
	void applyMemoryPools(const ext::json::Value& config);
	// The decoded assets' budget until engine.limits "decoded assets" sets one: half of what the
	// pools' budget leaves of the memory available (a quarter of it), written into the
	// configuration there, where the console shows it and can set it back; no bound when the
	// system cannot tell.
	void applyDecodedBudget(ext::json::Value& config);
	void applyLua(const ext::json::Value& config);
	// The renderer's start-up keys under engine.ext.vulkan.
	void applyRenderer(ext::json::Value& config);
	// The width and height an engine.ext.vulkan.framebuffer.size array fixes the render size at:
	// two numbers of at least 1 (clamped to 32 bits; the device brings them within what it holds).
	// False for anything else: the render size is then the window's and follows it.
	bool fixedRenderSize(const ext::json::Value& size, std::uint32_t& width, std::uint32_t& height);
	// The render scale of the main view that engine.ext.vulkan.framebuffer.size gives in `config`:
	// a number above 0 (finite in single precision) is the scale; anything else is 1. The
	// configuration decides it wherever it is handed to the view: at the start, on the console's
	// changes and whenever a scene (re)reads its settings. Said nowhere: the settings pass says a
	// number that is no scale.
	float renderScale(const ext::json::Value& config);
	// Whether `size` is a number that gives no scale (0 or below, or past single precision).
	bool refusedRenderScale(const ext::json::Value& size);
	// After the renderer started: the scene arrays bounded for its device, each configured count
	// taken otherwise said once, and the voxel pipeline turned off where not one cascade fits, before
	// any scene or render mode is made.
	void applySceneArrays();
	// After the renderer started, which keeps ray tracing on only where its device can trace:
	// scenes get no shadow maps while it is on.
	void applyRayTracing(ext::json::Value& config);
	// Hardware threads as the system reports them; tests replace it.
	extern std::uint32_t (*hardwareConcurrency)();
	// Bytes of memory the system has available now (none when it cannot tell); tests replace it.
	extern std::optional<std::uint64_t> (*availableMemory)();
	// The available memory of /proc/meminfo at `meminfo`, or what the process's control groups
	// have left under their limits when that is less: `membership` is the file listing them
	// (/proc/self/cgroup), `mount` where their hierarchies are (/sys/fs/cgroup).
	std::optional<std::uint64_t> availableMemoryUnder(const std::string& meminfo, const std::string& membership, const std::string& mount);
	// The least room left in the control groups listed in `membership` (the text of
	// /proc/self/cgroup) and in the groups above them, each group's limit less what it uses now:
	// memory.max less memory.current in the unified hierarchy, memory.limit_in_bytes less
	// memory.usage_in_bytes in a separate memory hierarchy (mounted as "memory" under `mount`).
	// What a group uses leaves out its inactive file cache (memory.stat's inactive_file, or
	// total_inactive_file), which the kernel reclaims before it ends anything. None when no
	// group sets a limit.
	std::optional<std::uint64_t> cgroupMemoryLeft(const std::string& membership, const std::string& mount);
}
