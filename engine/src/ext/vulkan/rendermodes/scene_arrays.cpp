/*
 * Turns four configured counts (2-D textures, cube maps, 3-D textures, voxel cascades) into array
 * sizes that the scene shaders can index and the device can bind. sceneArrays() reads the
 * configuration, condenses the device's limits with stageLimits() and leaves the arithmetic to
 * boundSceneArrays(), which works on its arguments alone. It then warns about counts that differ
 * from the configured ones and may switch settings::pipelines::vxgi off, with a mutex held
 * throughout. sizeSceneArrays() writes such a result into a shader, as specialization constants
 * and as descriptor counts.
 */
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <ext/main/main.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/utils/io/log.h>

namespace {
	namespace rm = ext::vulkan::rendermode;

	// A count under a dotted path of the configuration, read without adding members to it; none
	// when it is no number. Negative numbers count as 0, numbers past 32 bits as the largest,
	// fractions are dropped; `exact` tells whether the number is the count itself.
	std::optional<std::uint32_t> configuredCount(std::initializer_list<const char*> path, std::string& given, bool& exact) {
		const ext::json::Value* value = &static_cast<const ext::json::Value&>(ext::config);
		for (const char* key : path) value = &std::as_const(*value)[key];
		// Neither `given` nor `exact` is written when there is no number here, so an empty `given`
		// later means the setting was not configured.
		if (!value->is_number()) return std::nullopt;
		given = value->dump();
		const auto count = value->as<std::uint32_t>();
		// Compared as doubles: 2.5 gives the count 2 and -3 gives 0, so both come out inexact,
		// while 4.0 is exact.
		exact = value->get<double>() == static_cast<double>(count);
		return count;
	}

	// The lighting pass's room for the arrays, and the device limit it comes from.
	struct Room {
		std::uint32_t samplers = 0;
		const char* limit = "";
	};
	Room roomOf(const VkPhysicalDeviceLimits& limits) {
		// Stops at 0, since the unsigned difference would otherwise wrap to a huge room on a
		// device with few resources.
		const std::uint32_t resources =
			limits.maxPerStageResources > rm::lightingOtherResources ? limits.maxPerStageResources - rm::lightingOtherResources : 0;
		const std::pair<std::uint32_t, const char*> candidates[] = {{limits.maxPerStageDescriptorSamplers, "maxPerStageDescriptorSamplers"},
			{limits.maxPerStageDescriptorSampledImages, "maxPerStageDescriptorSampledImages"}, {limits.maxDescriptorSetSamplers, "maxDescriptorSetSamplers"},
			{limits.maxDescriptorSetSampledImages, "maxDescriptorSetSampledImages"}, {resources, "maxPerStageResources"}};
		Room room{candidates[0].first, candidates[0].second};
		// The tightest limit sets the room; the strict comparison keeps the earlier name on a tie.
		for (const auto& [count, name] : candidates)
			if (count < room.samplers) room = {count, name};
		return room;
	}

	// Why the counts are what they are, for the WARNINGs.
	std::string layoutOf(const rm::SceneArrays& used, const std::optional<VkPhysicalDeviceLimits>& device) {
		std::string text = fmt::format("the scene shaders reach {} 2-D textures, {} cube maps and {} voxel cascades", rm::reachedSlots, rm::reachedSlots,
			rm::reachedCascades);
		if (!device) return text;
		const Room room = roomOf(*device);
		text += fmt::format("; this device takes {} samplers in one stage ({}), which the lighting pass shares as {} 2-D textures, {} cube maps, ", room.samplers,
			room.limit, used.textures, used.cubemaps);
		if (used.voxels) text += fmt::format("{} voxel images ({} cascade{}) ", rm::voxelLists * used.cascades, used.cascades, used.cascades == 1 ? "" : "s");
		text += "and its id, depth and noise";
		text += fmt::format(", and {} storage images in one stage (maxPerStageDescriptorStorageImages), ten a cascade in the voxel pass",
			rm::stageLimits(*device).storageImages);
		return text;
	}

	// What was said last: the same settings and counts are not said again.
	struct Said {
		std::array<std::string, 4> given;
		rm::SceneArrays used;
		bool operator==(const Said& other) const {
			return given == other.given && used.textures == other.used.textures && used.cubemaps == other.used.cubemaps &&
				used.volumes == other.used.volumes && used.cascades == other.used.cascades && used.voxels == other.used.voxels;
		}
	};
	// Guards `said`. sceneArrays() holds it through its logging, so two threads cannot both report
	// the same change.
	std::mutex saidMutex;
	std::optional<Said> said;
}

rm::StageLimits rm::stageLimits(const VkPhysicalDeviceLimits& limits) {
	// Storage images have to fit the stage and the descriptor set alike, so the smaller of the two
	// limits counts.
	return {roomOf(limits).samplers, std::min(limits.maxPerStageDescriptorStorageImages, limits.maxDescriptorSetStorageImages)};
}

rm::SceneArrays rm::boundSceneArrays(const SceneArrays& asked, const std::optional<StageLimits>& device, bool voxels) {
	SceneArrays used = asked;
	// At least one texture and one cube map stay even when 0 is asked for; the shrinking loop
	// below starts from that.
	used.textures = std::clamp(asked.textures, 1u, reachedSlots);
	used.cubemaps = std::clamp(asked.cubemaps, 1u, reachedSlots);
	used.cascades = std::min(asked.cascades, reachedCascades);
	used.voxels = voxels && used.cascades > 0;
	if (device) {
		// Storage images cap the cascades first: 45 of them with a voxelLists of 10 leave 45 / 10
		// = 4 cascades.
		std::uint32_t cascades = used.voxels ? std::min(used.cascades, device->storageImages / voxelLists) : 0;
		// One texture of each kind and one cascade beside the pass's own; else no voxel light.
		if (device->samplers < lightingOwnSamplers + 2 + voxelLists) cascades = 0;
		// `used.cascades` keeps its clamped count when voxel light goes off here, and `volumes` is
		// still bounded by it below.
		used.voxels = used.voxels && cascades > 0;
		const std::uint32_t own = lightingOwnSamplers + (used.voxels ? voxelLists : 0);
		// Room for textures and cube maps together, with one cascade's images set aside. The loop
		// takes from the larger count, on a tie from the cube maps: 5 and 3 in a room of 4 go 4+3,
		// 3+3, 3+2, 2+2. As the room is at least 2, neither count falls below 1.
		const std::uint32_t room = device->samplers > own + 2 ? device->samplers - own : 2;
		while (used.textures + used.cubemaps > room) --(used.textures > used.cubemaps ? used.textures : used.cubemaps);
		// The shared counts fit `room`, which left voxelLists samplers free, so the subtraction
		// cannot wrap and the quotient is at least 1.
		if (used.voxels) used.cascades = std::min(cascades, (device->samplers - lightingOwnSamplers - used.textures - used.cubemaps) / voxelLists);
	}
	// Computed in 64 bits so that the product cannot overflow. This is an upper bound alone: 0
	// asked for stays 0.
	used.volumes = std::min<std::uint64_t>(asked.volumes, 1 + std::uint64_t{voxelLists} * used.cascades);
	return used;
}

rm::SceneArrays rm::sceneArrays() {
	SceneArrays asked;
	std::array<std::string, 4> given;
	std::array<bool, 4> exact{};
	// `names`, `fields`, `paths` and the later `counts` share one index order; the tests for 2
	// (3-D textures) and 3 (cascades) below depend on it.
	const char* names[] = {"engine.scenes.textures.max.\"2D\"", "engine.scenes.textures.max.cube", "engine.scenes.textures.max.\"3D\"",
		"engine.scenes.vxgi.cascades"};
	std::uint32_t* fields[] = {&asked.textures, &asked.cubemaps, &asked.volumes, &asked.cascades};
	const std::initializer_list<const char*> paths[] = {{"engine", "scenes", "textures", "max", "2D"}, {"engine", "scenes", "textures", "max", "cube"},
		{"engine", "scenes", "textures", "max", "3D"}, {"engine", "scenes", "vxgi", "cascades"}};
	for (std::size_t i = 0; i < 4; ++i)
		if (const auto count = configuredCount(paths[i], given[i], exact[i])) *fields[i] = *count;

	std::optional<VkPhysicalDeviceLimits> limits;
	// Before a logical device exists there are no limits to apply, and the counts are bounded by
	// what the shaders reach.
	if (device.logicalDevice) limits = device.properties.limits;
	const bool voxels = settings::pipelines::vxgi;
	const SceneArrays used = boundSceneArrays(asked, limits ? std::optional(stageLimits(*limits)) : std::nullopt, voxels);

	std::lock_guard guard(saidMutex);
	const Said now{given, used};
	// `now` includes the configured text, so an edited setting is looked at again even if the
	// resulting counts are the same.
	if (said == now) return used;
	said = now;
	const std::uint32_t counts[] = {used.textures, used.cubemaps, used.volumes, used.cascades};
	for (std::size_t i = 0; i < 4; ++i) {
		// A setting of 2.5 that ends as 2 is still reported: the count matches but `exact` is
		// false.
		if (given[i].empty() || (exact[i] && *fields[i] == counts[i])) continue;
		// The cascades of a run without voxel light size nothing that is drawn.
		if (i == 3 && !voxels) continue;
		// The block after this loop reports voxel light that had to go off.
		if (i == 3 && !used.voxels) continue;
		if (i == 2)
			ZY_LOG_WARNING("{} is {}; {} is used: the scene shaders bind the noise and {} voxel images a cascade ({} cascades)", names[i], given[i], counts[i],
				voxelLists, used.cascades);
		else
			ZY_LOG_WARNING("{} is {}; {} is used: {}", names[i], given[i], counts[i], layoutOf(used, limits));
	}
	// Only a device's lighting pass would fail: the voxel pipeline gives way, the lighting pass stays.
	if (voxels && !used.voxels && limits) {
		if (asked.cascades == 0) ZY_LOG_WARNING("{} is {}: no voxel cascade, so voxel global illumination is off", names[3], given[3]);
		else
			ZY_LOG_WARNING("{} is {}; not one voxel cascade fits, so voxel global illumination is off: {}", names[3],
				given[3].empty() ? "not given" : given[3], layoutOf(used, limits));
		// The next call then passes `voxels` as false and, with the same configuration and device,
		// gets an equal `used`, so it says nothing again.
		settings::pipelines::vxgi = false;
	}
	return used;
}

void ext::vulkan::rendermode::sizeSceneArrays(Shader& shader, const SceneArrays& arrays) {
	// The constants size the arrays inside the shader and the descriptor counts size the bindings,
	// so both have to come from the same `arrays`.
	shader.setSpecializationConstants({{"TEXTURES", arrays.textures}, {"CUBEMAPS", arrays.cubemaps}, {"CASCADES", arrays.cascades}});
	std::unordered_map<std::string, std::uint32_t> counts{{"samplerTextures", arrays.textures}, {"samplerCubemaps", arrays.cubemaps}};
	for (const char* name : {"voxelDrawId", "voxelInstanceId", "voxelNormalX", "voxelNormalY", "voxelRadianceR", "voxelRadianceG", "voxelRadianceB",
			 "voxelRadianceA", "voxelCount", "voxelOutput"})
		counts[name] = arrays.cascades;
	shader.setDescriptorCounts(counts);
}
