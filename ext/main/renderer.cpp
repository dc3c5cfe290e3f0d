#include <ext/main/configuration.h>

#include <algorithm>
#include <array>
#include <limits>

#include <zy/ext/json/encoding.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/ext/vulkan/format.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>

namespace {
	namespace settings = ext::vulkan::settings;
	using ext::configuration::at;
	using ext::configuration::readBoolean;

	void appendTexts(const ext::json::Value& list, std::vector<std::string>& target) {
		if (!list.is_array()) return;
		for (const auto& entry : list)
			if (entry.is_string()) target.push_back(entry.get<std::string>());
	}

	// The lists of every version from 1.0 up to the requested one, compared in single precision.
	void applyVersionLists(const ext::json::Value& versions) {
		constexpr std::array<std::pair<float, const char*>, 4> thresholds{{{1.0f, "1.0"}, {1.1f, "1.1"}, {1.2f, "1.2"}, {1.3f, "1.3"}}};
		for (const auto& [threshold, name] : thresholds) {
			if (!(settings::version >= threshold)) break;
			const auto& lists = at(versions, {name});
			appendTexts(at(lists, {"extensions", "device"}), settings::requested::deviceExtensions);
			appendTexts(at(lists, {"extensions", "instance"}), settings::requested::instanceExtensions);
			appendTexts(at(lists, {"features"}), settings::requested::deviceFeatures);
			const auto& chain = at(lists, {"featureChain"});
			if (!chain.is_array()) continue;
			for (const auto& entry : chain)
				if (entry.is_string()) settings::requested::featureChain[entry.get<std::string>()] = true;
		}
		const auto& chain = settings::requested::featureChain;
		const auto& vulkan12 = at(chain, {"physicalDeviceVulkan12"});
		const auto& addressing = at(chain, {"bufferDeviceAddress"});
		settings::invariant::deviceAddressing = (vulkan12.is_boolean() && vulkan12.get<bool>()) || (addressing.is_boolean() && addressing.get<bool>());
	}

	// [0, 0], with or without a filter after it.
	bool followsTheWindow(const ext::json::Value& size) {
		const auto zero = [](const ext::json::Value& side) { return side.is_number() && side.get<double>() == 0; };
		return size.size() >= 2 && zero(size[0]) && zero(size[1]);
	}

	// "r8g8b8a8 srgb" and "R8G8B8A8_SRGB" name the same format.
	void readFormat(const ext::json::Value& name, VkFormat& target) {
		if (!name.is_string()) return;
		auto text = zy::string::uppercase(name.get<std::string>());
		std::replace(text.begin(), text.end(), ' ', '_');
		target = ext::vulkan::formatFromString(text);
	}
}

void ext::configuration::applyRenderer(ext::json::Value& config) {
	const ext::json::Value& vulkan = at(config, {"engine", "ext", "vulkan"});

	readNumber(at(vulkan, {"framebuffer", "msaa"}), settings::msaa);
	readBoolean(at(vulkan, {"validation", "enabled"}), settings::validation::enabled);

	// A number here is the run-time render scale instead. The window's size is already the render
	// size: [0, 0] keeps it quietly, as a window size of 0 takes the screen's.
	const auto& size = at(vulkan, {"framebuffer", "size"});
	if (size.is_array()) {
		if (!ext::configuration::fixedRenderSize(size, settings::width, settings::height) && !followsTheWindow(size))
			ZY_LOG_WARNING("engine.ext.vulkan.framebuffer.size {} is not a width and a height of at least 1: the window's size {}x{} is used",
				ext::json::printable(size), settings::width, settings::height);
		if (size[2].is_string()) {
			const auto filter = zy::string::lowercase(size[2].get<std::string>());
			if (filter == "nearest") settings::swapchainUpscaleFilter = VK_FILTER_NEAREST;
			else if (filter == "linear") settings::swapchainUpscaleFilter = VK_FILTER_LINEAR;
		}
	}

	const auto& version = at(vulkan, {"version"});
	settings::version = version.is_number() ? clamped<float>(version) : 1.3f;
	// The engine's shaders are built for Vulkan 1.2: an older interface cannot run them.
	if (constexpr float least = 1.2f; !(settings::version >= least)) {
		ZY_LOG_WARNING("engine.ext.vulkan.version {} is older than 1.2, which the engine's shaders are built for: 1.2 is used", ext::json::printable(version));
		settings::version = least;
	}

	const auto& gpu = at(vulkan, {"gpu"});
	if (gpu.is_string() && gpu.get<std::string>() == "auto") settings::gpuID = -1;
	else readNumber(gpu, settings::gpuID);

	appendTexts(at(vulkan, {"validation", "filters"}), settings::validation::filters);
	applyVersionLists(at(vulkan, {"versions"}));
	// The engine's own shaders and draws use these (voxelizing, indirect draws): taken wherever
	// the device offers them, whatever the version lists ask for.
	for (const char* feature : {"geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"})
		if (auto& features = settings::requested::deviceFeatures; std::find(features.begin(), features.end(), feature) == features.end())
			features.push_back(feature);
	// The physics debug lines draw line polygons, wider than a pixel when asked: both features are
	// taken where the device offers them.
	if (ext::reactphysics::debugDraw::enabled) {
		auto& features = settings::requested::deviceFeatures;
		for (const char* feature : {"fillModeNonSolid", "wideLines"})
			if (std::find(features.begin(), features.end(), feature) == features.end()) features.push_back(feature);
	}

	readBoolean(at(vulkan, {"experimental", "memory budget"}), settings::experimental::memoryBudgetBit);
	readBoolean(at(vulkan, {"experimental", "register render modes"}), settings::experimental::registerRenderMode);
	readBoolean(at(vulkan, {"experimental", "rebuild on tick begin"}), settings::experimental::rebuildOnTickBegin);
	readString(at(vulkan, {"invariant", "deferred mode"}), settings::invariant::deferredMode);

	const auto& pipelines = at(vulkan, {"pipelines"});
	readBoolean(at(pipelines, {"vsync"}), settings::pipelines::vsync);
	readBoolean(at(pipelines, {"culling"}), settings::pipelines::culling);
	readBoolean(at(pipelines, {"deferred"}), settings::pipelines::deferred);
	readBoolean(at(pipelines, {"hdr"}), settings::pipelines::hdr);
	readBoolean(at(pipelines, {"vxgi"}), settings::pipelines::vxgi);
	readBoolean(at(pipelines, {"bloom"}), settings::pipelines::bloom);
	readBoolean(at(pipelines, {"rt"}), settings::pipelines::rt);
	// Naming a post-process shader turns post-processing on as well.
	const auto& postProcess = at(pipelines, {"postProcess"});
	if (postProcess.is_string()) settings::pipelines::postProcess = true;
	else readBoolean(postProcess, settings::pipelines::postProcess);

	readFormat(at(vulkan, {"formats", "color"}), settings::formats::color);
	readFormat(at(vulkan, {"formats", "depth"}), settings::formats::depth);
}

bool ext::configuration::fixedRenderSize(const ext::json::Value& size, std::uint32_t& width, std::uint32_t& height) {
	if (!size.is_array() || size.size() < 2) return false;
	// Not `side >= 1` negated: NaN is no size either.
	const auto side = [](const ext::json::Value& value) { return value.is_number() && value.get<double>() >= 1; };
	if (!side(size[0]) || !side(size[1])) return false;
	width = clamped<std::uint32_t>(size[0]);
	height = clamped<std::uint32_t>(size[1]);
	return true;
}

bool ext::configuration::refusedRenderScale(const ext::json::Value& size) {
	if (!size.is_number()) return false;
	const double scale = size.get<double>();
	// Not `scale <= 0`: NaN is no scale either.
	return !(scale > 0) || !(scale <= std::numeric_limits<float>::max());
}

float ext::configuration::renderScale(const ext::json::Value& config) {
	const auto& size = at(config, {"engine", "ext", "vulkan", "framebuffer", "size"});
	if (!size.is_number() || refusedRenderScale(size)) return 1.0f;
	return static_cast<float>(size.get<double>());
}

void ext::configuration::applyRayTracing(ext::json::Value& config) {
	// Ray-traced scenes take their shadows from the ray tracer, not from shadow maps.
	if (settings::pipelines::rt) config["engine"]["scenes"]["lights"]["shadows"]["enabled"] = false;
}

void ext::configuration::applySceneArrays() { ext::vulkan::rendermode::sceneArrays(); }
