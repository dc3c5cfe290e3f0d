/*
 * Brings up and tears down the Vulkan instance, window surface, logical device, queues, allocator
 * and extension entry points behind one shared device record. Start-up depends on its order, since
 * later stages read what earlier ones left: extensions before instance, surface before the present
 * queue, core features before the feature chain, logical device before allocator and function
 * pointers. Choices made on the way are written back into the settings, so later readers see the
 * sample count, formats and addressing really in use. Teardown expects an idle GPU, frees children
 * before parents and resets the record so that initialize can run again.
 */
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/device.h>

#include <algorithm>

#include <zy/engine/object/hooks.h>
#include <zy/ext/vulkan/device/features.h>
#include <zy/ext/vulkan/device/pipeline_cache.h>
#include <zy/ext/vulkan/device/selection.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>

ext::vulkan::Device ext::vulkan::device;
// Guards the device's transient list when Buffer::destroy defers a buffer, so that several threads
// can do so at the same time.
std::mutex ext::vulkan::mutex;

namespace ext::vulkan {
	// Null until initialize looks them up, and null afterwards where the device does not offer the
	// function. Code that uses one has to test it first, as fetchBufferAddress does;
	// Device::destroy sets them back to null.
	PFN_vkGetBufferDeviceAddressKHR vkGetBufferDeviceAddressKHR = nullptr;
	PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructuresKHR = nullptr;
	PFN_vkBuildAccelerationStructuresKHR vkBuildAccelerationStructuresKHR = nullptr;
	PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructureKHR = nullptr;
	PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructureKHR = nullptr;
	PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizesKHR = nullptr;
	PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddressKHR = nullptr;
	PFN_vkCmdTraceRaysKHR vkCmdTraceRaysKHR = nullptr;
	PFN_vkGetRayTracingShaderGroupHandlesKHR vkGetRayTracingShaderGroupHandlesKHR = nullptr;
	PFN_vkCreateRayTracingPipelinesKHR vkCreateRayTracingPipelinesKHR = nullptr;
	PFN_vkCmdWriteAccelerationStructuresPropertiesKHR vkCmdWriteAccelerationStructuresPropertiesKHR = nullptr;
	PFN_vkCmdCopyAccelerationStructureKHR vkCmdCopyAccelerationStructureKHR = nullptr;
	PFN_vkCmdSetCheckpointNV vkCmdSetCheckpointNV = nullptr;
	PFN_vkGetQueueCheckpointDataNV vkGetQueueCheckpointDataNV = nullptr;
}

namespace ext::vulkan {
	namespace {
		bool reportsOn() { return settings::validation::messages; }

		// The API version asked for, compared in the setting's own single precision.
		std::uint32_t requestedApiVersion(float version, bool capAt12) {
			// Single precision matters: 1.2f is about 1.20000005, so against a double 1.2 it would
			// be the larger and slip through to 1.3. A setting of 1.3 gives API 1.3, or 1.2 when
			// capped.
			if (version <= 1.0f) return VK_API_VERSION_1_0;
			if (version <= 1.1f) return VK_API_VERSION_1_1;
			if (version <= 1.2f || capAt12) return VK_API_VERSION_1_2;
			return VK_API_VERSION_1_3;
		}

		// Whether the feature chain asks for a structure: only the JSON boolean true counts.
		bool chainRequested(const char* key) {
			const auto& chain = settings::requested::featureChain;
			// With no object there is nothing to search, so each structure counts as not
			// requested.
			if (!chain.is_object()) return false;
			const auto found = chain.find(key);
			return found != chain.end() && found->is_boolean() && found->get<bool>();
		}

		ext::json::Value extensionList(const zy::stl::vector<std::string>& names) {
			ext::json::Value list;
			for (const auto& name : names) list.push_back(name);
			return list;
		}

		// The structures a device can be made with beyond the core features, linked in request order.
		struct FeatureChain {
			// Only the structures appended to links reach the driver; the others sit here unused.
			// Each gets its sType on construction, which Vulkan needs to tell the chained
			// structures apart.
			VkPhysicalDeviceFeatures2 physicalDevice2 = structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
			VkPhysicalDeviceVulkan12Features vulkan12 = structure<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
			VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexing = structure<VkPhysicalDeviceDescriptorIndexingFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
			VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddress = structure<VkPhysicalDeviceBufferDeviceAddressFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
			VkPhysicalDeviceShaderDrawParametersFeatures shaderDrawParameters = structure<VkPhysicalDeviceShaderDrawParametersFeatures>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES);
			VkPhysicalDeviceRobustness2FeaturesEXT robustness = structure<VkPhysicalDeviceRobustness2FeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
			VkPhysicalDeviceShaderClockFeaturesKHR shaderClock = structure<VkPhysicalDeviceShaderClockFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR);
			VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR fragmentShaderBarycentric = structure<VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR);
			VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingPipeline = structure<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
			VkPhysicalDeviceRayQueryFeaturesKHR rayQuery = structure<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
			VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure = structure<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
			VkPhysicalDeviceSubgroupSizeControlFeaturesEXT subgroupSizeControl = structure<VkPhysicalDeviceSubgroupSizeControlFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES_EXT);
			VkDeviceGroupDeviceCreateInfo deviceGroup = structure<VkDeviceGroupDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO);

			// Set once the Vulkan 1.2 structure is in the chain; later requests then write into
			// it.
			bool withVulkan12 = false;
			bool withBufferDeviceAddress = false;
			// Points into this object's own members, so a chain must not be copied or moved after
			// the first append, and must outlive vkCreateDevice.
			std::vector<void*> links;

			void append(void* structure, const char* label) {
				links.push_back(structure);
				if (reportsOn()) ZY_LOG_VULKAN("Enabled feature chain: {}", label);
			}

			// The chain's start, for the create record's pNext.
			void* link() {
				// Testing i + 1 rather than size() - 1 keeps an empty list from wrapping around.
				// With three links, 0 gets 1 and 1 gets 2; the last one's pNext is left as it was.
				for (std::size_t i = 0; i + 1 < links.size(); ++i) static_cast<VkBaseOutStructure*>(links[i])->pNext = static_cast<VkBaseOutStructure*>(links[i + 1]);
				return links.empty() ? nullptr : links.front();
			}

			// Whether buffer device addresses really reach the device.
			bool addressing() const {
				// A flag set in a structure that was not chained means nothing to the driver, so
				// each is counted only together with its own marker.
				return (withVulkan12 && vulkan12.bufferDeviceAddress) || (withBufferDeviceAddress && bufferDeviceAddress.bufferDeviceAddress);
			}
		};

		void buildFeatureChain(FeatureChain& chain, Device& device, VkPhysicalDeviceVulkan12Features& supported12) {
			if (chainRequested("physicalDevice2")) {
				// Copied by value, so enableRequested must have filled enabledFeatures before this
				// runs; later changes to it would not reach the device.
				chain.physicalDevice2.features = device.enabledFeatures;
				chain.append(&chain.physicalDevice2, "physicalDeviceFeatures2");
			}
			if (chainRequested("physicalDeviceVulkan12")) {
				// Has to come before the descriptor-indexing and buffer-address requests, which
				// look at this to decide where their flags go.
				chain.withVulkan12 = true;
				features::enableRequested12(supported12, chain.vulkan12);
				chain.append(&chain.vulkan12, "physicalDeviceVulkan12Features");
			}
			// The Vulkan 1.2 structure already holds the descriptor-indexing and buffer-address
			// members; chaining their own structures beside it is invalid, so they go there instead.
			if (chainRequested("descriptorIndexing")) {
				// One generic lambda serves both structures, as they name these members alike.
				auto set = [](auto& s) {
					s.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
					s.shaderStorageImageArrayNonUniformIndexing = VK_TRUE;
					s.descriptorBindingVariableDescriptorCount = VK_TRUE;
					s.runtimeDescriptorArray = VK_TRUE;
				};
				if (chain.withVulkan12) {
					set(chain.vulkan12);
					if (reportsOn()) ZY_LOG_VULKAN("Enabled feature chain: {}", "descriptorIndexingFeatures");
				} else {
					set(chain.descriptorIndexing);
					chain.append(&chain.descriptorIndexing, "descriptorIndexingFeatures");
				}
			}
			if (chainRequested("bufferDeviceAddress")) {
				if (chain.withVulkan12) {
					// Replaces whatever enableRequested12 left in this flag.
					chain.vulkan12.bufferDeviceAddress = VK_TRUE;
					if (reportsOn()) ZY_LOG_VULKAN("Enabled feature chain: {}", "bufferDeviceAddressFeatures");
				} else {
					chain.withBufferDeviceAddress = true;
					chain.bufferDeviceAddress.bufferDeviceAddress = VK_TRUE;
					chain.append(&chain.bufferDeviceAddress, "bufferDeviceAddressFeatures");
				}
			}
			// From here on the structures are independent of each other. Each sets its flags and
			// joins the chain without a look at what the device supports, so an unsupported
			// request shows up as a failed vkCreateDevice.
			if (chainRequested("shaderDrawParameters")) {
				chain.shaderDrawParameters.shaderDrawParameters = VK_TRUE;
				chain.append(&chain.shaderDrawParameters, "shaderDrawParametersFeatures");
			}
			if (chainRequested("robustness")) {
				chain.robustness.nullDescriptor = VK_TRUE;
				chain.append(&chain.robustness, "robustnessFeatures");
			}
			if (chainRequested("shaderClock")) {
				chain.shaderClock.shaderSubgroupClock = VK_TRUE;
				chain.shaderClock.shaderDeviceClock = VK_TRUE;
				chain.append(&chain.shaderClock, "shaderClockFeatures");
			}
			if (chainRequested("fragmentShaderBarycentric")) {
				chain.fragmentShaderBarycentric.fragmentShaderBarycentric = VK_TRUE;
				chain.append(&chain.fragmentShaderBarycentric, "fragmentShaderBarycentricFeatures");
			}
			if (chainRequested("rayTracingPipeline")) {
				chain.rayTracingPipeline.rayTracingPipeline = VK_TRUE;
				chain.append(&chain.rayTracingPipeline, "rayTracingPipelineFeatures");
			}
			if (chainRequested("rayQuery")) {
				chain.rayQuery.rayQuery = VK_TRUE;
				chain.append(&chain.rayQuery, "rayQueryFeatures");
			}
			if (chainRequested("accelerationStructure")) {
				chain.accelerationStructure.accelerationStructure = VK_TRUE;
				chain.append(&chain.accelerationStructure, "accelerationStructureFeatures");
			}
			if (chainRequested("subgroupSizeControl")) {
				chain.subgroupSizeControl.subgroupSizeControl = VK_TRUE;
				chain.append(&chain.subgroupSizeControl, "subgroupSizeControlFeatures");
			}
		}

		template <typename F>
		void fetchDeviceFunction(VkDevice device, F& function, const char* name) {
			// vkGetDeviceProcAddr gives null for a command whose extension is not enabled on this
			// device, so the logical device must exist first and a null result is a normal
			// outcome.
			function = reinterpret_cast<F>(vkGetDeviceProcAddr(device, name));
		}
	}
}

void ext::vulkan::Device::initialize() {
	// Layers.
	zy::stl::vector<std::string> layers;
	if (settings::validation::enabled) layers.emplace_back("VK_LAYER_KHRONOS_validation");
	{
		std::uint32_t count = 0;
		// The first call only counts, the second fills. It may write fewer entries than the first
		// reported, hence the resize to the final count.
		vkEnumerateInstanceLayerProperties(&count, nullptr);
		std::vector<VkLayerProperties> available(count);
		vkEnumerateInstanceLayerProperties(&count, available.data());
		available.resize(count);
		for (const auto& layer : layers) {
			const bool found = std::any_of(available.begin(), available.end(), [&](const VkLayerProperties& p) { return layer == p.layerName; });
			if (!found) {
				ZY_LOG_ERROR("Vulkan error: layer requested, but not available: {}", layer);
				stop();
			}
			if (reportsOn()) ZY_LOG_VULKAN("Vulkan layer enabled: {}", layer);
		}
	}

	// Instance extensions: the window's, then the configured ones.
	zy::stl::vector<std::string> requestedInstance = spec::win32::Window::getExtensions(settings::validation::enabled);
	requestedInstance.insert(requestedInstance.end(), settings::requested::instanceExtensions.begin(), settings::requested::instanceExtensions.end());
	if (settings::validation::enabled)
		for (const auto& name : requestedInstance) ZY_LOG_INFO("Requested instance extension: {}", name);
	{
		std::uint32_t count = 0;
		ZY_VK_CHECK(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr));
		extensionProperties.instance.resize(count);
		ZY_VK_CHECK(vkEnumerateInstanceExtensionProperties(nullptr, &count, extensionProperties.instance.data()));
	}
	selection::validateRequestedExtensions(extensionProperties.instance, requestedInstance, supportedExtensions.instance);
	// From here on supportedExtensions holds the names actually passed to Vulkan;
	// enabledExtensions is the form of the same list made for lookups by name.
	for (const auto& name : supportedExtensions.instance) {
		enabledExtensions.instance[name] = true;
		if (reportsOn()) ZY_LOG_VULKAN("Enabled instance extension: {}", name);
	}

	// Instance.
	const std::uint32_t version = requestedApiVersion(settings::version, false);
	VkApplicationInfo application{};
	application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
	application.pApplicationName = "Program";
	application.applicationVersion = version;
	application.pEngineName = "Engine";
	application.engineVersion = version;
	application.apiVersion = version;
	const auto layerNames = zy::string::cStrings(layers);
	const auto instanceExtensionNames = zy::string::cStrings(supportedExtensions.instance);
	VkInstanceCreateInfo instanceInfo{};
	instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
	instanceInfo.pApplicationInfo = &application;
	// layerNames and instanceExtensionNames are named locals because Vulkan reads these arrays
	// only when vkCreateInstance runs.
	instanceInfo.enabledLayerCount = static_cast<std::uint32_t>(layerNames.size());
	instanceInfo.ppEnabledLayerNames = layerNames.data();
	instanceInfo.enabledExtensionCount = static_cast<std::uint32_t>(instanceExtensionNames.size());
	instanceInfo.ppEnabledExtensionNames = instanceExtensionNames.data();
	ZY_VK_CHECK(vkCreateInstance(&instanceInfo, nullptr, &instance));
	zy::hooks.call("vulkan:Instance.ExtensionsEnabled", extensionList(supportedExtensions.instance));

	if (settings::validation::enabled) {
		// Created right after the instance so that the rest of start-up is reported too. INFO
		// severity is left out; VERBOSE, WARNING and ERROR get through.
		VkDebugUtilsMessengerCreateInfoEXT info{};
		info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
		info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
			VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
		info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
			VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
		info.pfnUserCallback = debugCallback;
		ZY_VK_CHECK(CreateDebugUtilsMessengerEXT(instance, &info, nullptr, &debugMessenger));
	}

	// Without a surface nothing can be shown: a failure stops like any other.
	ZY_VK_CHECK(window->createSurface(instance, surface));

	// The GPU.
	std::vector<VkPhysicalDevice> gpus;
	{
		// A count of zero skips the second call and is turned into a stop below.
		std::uint32_t count = 0;
		vkEnumeratePhysicalDevices(instance, &count, nullptr);
		gpus.resize(count);
		if (count) vkEnumeratePhysicalDevices(instance, &count, gpus.data());
		gpus.resize(count);
	}
	if (gpus.empty()) {
		ZY_LOG_ERROR("Vulkan error: failed to find GPUs with Vulkan support!");
		stop();
	}
	// Sized in advance, so the callback can fill entry i in place, whichever order choose asks in.
	zy::stl::vector<RatedDevice> rated(gpus.size());
	const auto chosen = selection::choose(gpus.size(), settings::gpuID, [&](std::size_t i) {
		RatedDevice& entry = rated[i];
		entry.device = gpus[i];
		vkGetPhysicalDeviceProperties(gpus[i], &entry.properties);
		vkGetPhysicalDeviceFeatures(gpus[i], &entry.features);
		entry.score = selection::score(entry.properties);
		return entry;
	}, settings::experimental::enableMultiGPU);
	// chosen is an index into gpus, so the list must keep the order in which it was rated.
	physicalDevice = gpus[chosen];
	vkGetPhysicalDeviceProperties(physicalDevice, &properties);
	if (reportsOn())
		ZY_LOG_VULKAN("Usind device #{}: (score: {} | device ID: {} | vendor ID: {} | API version: {} | driver version: {})", chosen,
			selection::score(properties), properties.deviceID, properties.vendorID, properties.apiVersion, properties.driverVersion);

	vkGetPhysicalDeviceFeatures(physicalDevice, &features);
	vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
	// The second forms exist from API 1.1 on; an older instance gets the first forms' answers.
	const bool version11 = version >= VK_API_VERSION_1_1 && properties.apiVersion >= VK_API_VERSION_1_1;
	// Both the instance and the device must reach a version before its calls may be used. Asking
	// for 1.2 on a device that reports 1.1 makes version11 true and version12 false.
	const bool version12 = version >= VK_API_VERSION_1_2 && properties.apiVersion >= VK_API_VERSION_1_2;
	if (version11) {
		vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
		vkGetPhysicalDeviceFeatures2(physicalDevice, &features2);
		vkGetPhysicalDeviceMemoryProperties2(physicalDevice, &memoryProperties2);
	} else {
		// Filling the wrapped members lets later code read properties2, features2 and
		// memoryProperties2 without asking which API version is in use.
		properties2.properties = properties;
		features2.features = features;
		memoryProperties2.memoryProperties = memoryProperties;
	}
	{
		std::uint32_t count = 0;
		vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
		queueFamilyProperties.resize(count);
		vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, queueFamilyProperties.data());
	}

	// The setting is overwritten, so code that reads it later gets the count adjusted to this
	// device's limits.
	settings::msaa = selection::clampSampleCount(settings::msaa, properties.limits);
	// Images decoded from here on are no larger than this device can hold as a texture.
	if (const std::uint32_t largest = properties.limits.maxImageDimension2D; largest > 0 && largest < zy::Image::maxDimension) zy::Image::maxDimension = largest;

	// Device extensions: the swapchain's always first.
	const auto& requestedDevice = settings::requested::deviceExtensions;
	if (reportsOn())
		for (const auto& name : requestedDevice) ZY_LOG_VULKAN("Requested device extension: {}", name);
	{
		std::uint32_t count = 0;
		ZY_VK_CHECK(vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr));
		extensionProperties.device.resize(count);
		ZY_VK_CHECK(vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensionProperties.device.data()));
	}
	selection::validateRequestedExtensions(extensionProperties.device, requestedDevice, supportedExtensions.device);
	// Added without the support check, since the window cannot be presented to without it; a
	// device that lacks it fails in vkCreateDevice.
	zy::stl::vector<std::string> deviceExtensions{"VK_KHR_swapchain"};
	for (const auto& name : supportedExtensions.device) {
		deviceExtensions.push_back(name);
		enabledExtensions.device[name] = true;
		if (reportsOn()) ZY_LOG_VULKAN("Enabled device extension: {}", name);
	}

	// Queues: one per distinct family.
	queueFamilyIndices.graphics = getQueueFamilyIndex(VK_QUEUE_GRAPHICS_BIT);
	queueFamilyIndices.compute = getQueueFamilyIndex(VK_QUEUE_COMPUTE_BIT);
	queueFamilyIndices.transfer = getQueueFamilyIndex(VK_QUEUE_TRANSFER_BIT);
	// The queue records keep this variable's address, so it has to live until vkCreateDevice has
	// run.
	const float priority = 0.0f;
	std::vector<VkDeviceQueueCreateInfo> queueInfos;
	// Vulkan forbids two plain records for the same family. With graphics 0, compute 2 and
	// transfer 0, the third is skipped and two records remain.
	for (const auto family : {queueFamilyIndices.graphics, queueFamilyIndices.compute, queueFamilyIndices.transfer}) {
		if (std::any_of(queueInfos.begin(), queueInfos.end(), [&](const auto& info) { return info.queueFamilyIndex == family; })) continue;
		VkDeviceQueueCreateInfo info{};
		info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
		info.queueFamilyIndex = family;
		info.queueCount = 1;
		info.pQueuePriorities = &priority;
		queueInfos.push_back(info);
	}

	// Features.
	features::enableRequested(*this);
	VkPhysicalDeviceVulkan12Features supported12 = structure<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
	if (version12) {
		VkPhysicalDeviceFeatures2 query = structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
		// Linked in by hand so that the one query also fills supported12, which buildFeatureChain
		// hands to enableRequested12.
		query.pNext = &supported12;
		vkGetPhysicalDeviceFeatures2(physicalDevice, &query);
	}
	FeatureChain chain;
	buildFeatureChain(chain, *this, supported12);
	if (settings::experimental::enableMultiGPU) {
		ZY_LOG_DEBUG("Multiple devices supported, using {} devices...", gpus.size());
		chain.deviceGroup.physicalDeviceCount = static_cast<std::uint32_t>(gpus.size());
		// gpus must stay untouched until vkCreateDevice has run, as the chain keeps only its
		// address.
		chain.deviceGroup.pPhysicalDevices = gpus.data();
		chain.links.push_back(&chain.deviceGroup);
	}

	const auto deviceExtensionNames = zy::string::cStrings(deviceExtensions);
	VkDeviceCreateInfo deviceInfo{};
	deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
	// Linking comes last, after the device group was added, because a structure appended later
	// would not be connected.
	deviceInfo.pNext = chain.link();
	deviceInfo.queueCreateInfoCount = static_cast<std::uint32_t>(queueInfos.size());
	deviceInfo.pQueueCreateInfos = queueInfos.data();
	deviceInfo.enabledExtensionCount = static_cast<std::uint32_t>(deviceExtensionNames.size());
	deviceInfo.ppEnabledExtensionNames = deviceExtensionNames.data();
	// Core features go either in the chain's features structure or here, never both: without the
	// structure they would otherwise never reach the device.
	deviceInfo.pEnabledFeatures = chainRequested("physicalDevice2") ? nullptr : &enabledFeatures;
	if (vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &logicalDevice) != VK_SUCCESS) {
		ZY_LOG_ERROR("Vulkan error: failed to create logical device!");
		stop();
	}
	// Addresses are used only when the device really has them.
	settings::invariant::deviceAddressing = chain.addressing();
	// True only if the structure was requested and the extension was enabled too; either one alone
	// leaves it false.
	nullDescriptor = chainRequested("robustness") && enabledExtensions.device.count("VK_EXT_robustness2") > 0;
	// Ray queries need acceleration structures to trace against, so both features and both
	// extensions have to be there.
	rayQuery = chainRequested("rayQuery") && chainRequested("accelerationStructure") && enabledExtensions.device.count("VK_KHR_ray_query") > 0 &&
		enabledExtensions.device.count("VK_KHR_acceleration_structure") > 0;

	// This list, built above for device creation, starts with the swapchain extension.
	zy::hooks.call("vulkan:Device.ExtensionsEnabled", extensionList(deviceExtensions));
	const auto report = features::report(features, enabledFeatures);
	if (reportsOn()) ZY_LOG_VULKAN("{}", report.dump());
	zy::hooks.call("vulkan:Device.FeaturesEnabled", report);

	for (const auto kind : {GRAPHICS, COMPUTE, TRANSFER}) getCommandPool(kind);

	// The present family: the walk stops once graphics, compute and presentation have all been seen.
	{
		std::optional<std::uint32_t> present;
		bool graphics = false, compute = false;
		for (std::uint32_t i = 0; i < queueFamilyProperties.size(); ++i) {
			if (!queueFamilyProperties[i].queueCount) continue;
			graphics = graphics || (queueFamilyProperties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT);
			compute = compute || (queueFamilyProperties[i].queueFlags & VK_QUEUE_COMPUTE_BIT);
			VkBool32 supported = VK_FALSE;
			vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, i, surface, &supported);
			// Later families overwrite earlier ones until the walk stops. If family 0 has
			// graphics, family 1 has compute and both can present, present is first 0, then 1, and
			// the walk ends with 1; a family 0 that does it all ends the walk at once.
			if (supported) present = i;
			if (graphics && compute && present) break;
		}
		// With no presenting family the value matches none of the three indices, so the check
		// below stops the start.
		queueFamilyIndices.present = present.value_or(0xFFFFFFFF);
		// A queue exists only in the families asked for at device creation.
		const auto& f = queueFamilyIndices;
		if (f.present != f.graphics && f.present != f.compute && f.present != f.transfer) {
			ZY_LOG_ERROR("Vulkan error: no queue of this device can present to the window");
			stop();
		}
	}
	if (reportsOn()) {
		ZY_LOG_VULKAN("Graphics queue: {}", queueFamilyIndices.graphics);
		ZY_LOG_VULKAN("Compute queue: {}", queueFamilyIndices.compute);
		ZY_LOG_VULKAN("Transfer queue: {}", queueFamilyIndices.transfer);
		ZY_LOG_VULKAN("Present queue: {}", queueFamilyIndices.present);
	}
	for (const auto kind : {GRAPHICS, PRESENT, COMPUTE, TRANSFER}) {
		const VkQueue queue = getQueue(kind);
		std::lock_guard guard(locks.queues);
		// Several kinds may share one queue, and Vulkan wants submissions to a queue serialised.
		// Keying by handle gives them one mutex: with graphics and present on the same queue, the
		// second pass finds the mutex made and leaves it.
		if (!locks.queue[queue]) locks.queue[queue] = std::make_unique<std::mutex>();
	}

	// Swapchain colour format and colour space.
	{
		std::uint32_t count = 0;
		vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, nullptr);
		zy::stl::vector<VkSurfaceFormatKHR> formats(count);
		if (count) vkGetPhysicalDeviceSurfaceFormatsKHR(physicalDevice, surface, &count, formats.data());
		formats.resize(count);
		// Takes the configured colour format and the HDR switch as wishes; what comes back
		// replaces the settings, since a swapchain may only use a pair that the surface lists.
		const auto format = selection::surfaceFormat(formats, settings::formats::color, settings::pipelines::hdr);
		if (!format) {
			ZY_LOG_ERROR("Vulkan error: the window surface offers no image formats");
			stop();
		}
		settings::formats::color = format->format;
		settings::formats::colorSpace = format->colorSpace;
	}
	// The callback tells whether an optimally tiled image of the given format can serve as a
	// depth-stencil attachment on this GPU; the format picked with its help replaces the
	// configured one.
	settings::formats::depth = selection::depthFormat(settings::formats::depth, [&](VkFormat format) {
		VkFormatProperties formatProperties{};
		vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &formatProperties);
		return (formatProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
	});

	ZY_LOG_INFO("Vulkan device: {} (API {}.{}.{})", properties.deviceName, VK_API_VERSION_MAJOR(properties.apiVersion),
		VK_API_VERSION_MINOR(properties.apiVersion), VK_API_VERSION_PATCH(properties.apiVersion));

	// Loaded once the logical device exists; destroy saves the cache again before freeing it.
	pipelineCache = pipelineCache::load(*this);

	// The allocator is told at most API 1.2, even when the instance above was made for 1.3.
	AllocatorCreateInfo allocatorInfo{physicalDevice, logicalDevice, instance, requestedApiVersion(settings::version, true), 0};
	// Set only when addressing reached the device: memory allocated for buffers with addresses
	// needs the feature to be enabled.
	if (settings::invariant::deviceAddressing) allocatorInfo.flags |= allocatorFlags::bufferDeviceAddress;
	if (settings::experimental::memoryBudgetBit) {
		ZY_LOG_DEBUG("MEMORY BUDGET BIT SET");
		allocatorInfo.flags |= allocatorFlags::memoryBudget;
	}
	ZY_LOG_DEBUG("Allocator flags: {}", allocatorInfo.flags);
	ZY_VK_CHECK(memory::createAllocator(allocatorInfo, &allocator));

	fetchDeviceFunction(logicalDevice, vkGetBufferDeviceAddressKHR, "vkGetBufferDeviceAddressKHR");
	// Buffer device addresses enabled through the Vulkan 1.2 features come under the core name.
	if (!vkGetBufferDeviceAddressKHR) fetchDeviceFunction(logicalDevice, vkGetBufferDeviceAddressKHR, "vkGetBufferDeviceAddress");
	// The acceleration structure and ray tracing functions are fetched without a check; where
	// their extension is off they become null.
	fetchDeviceFunction(logicalDevice, vkCmdBuildAccelerationStructuresKHR, "vkCmdBuildAccelerationStructuresKHR");
	fetchDeviceFunction(logicalDevice, vkBuildAccelerationStructuresKHR, "vkBuildAccelerationStructuresKHR");
	fetchDeviceFunction(logicalDevice, vkCreateAccelerationStructureKHR, "vkCreateAccelerationStructureKHR");
	fetchDeviceFunction(logicalDevice, vkDestroyAccelerationStructureKHR, "vkDestroyAccelerationStructureKHR");
	fetchDeviceFunction(logicalDevice, vkGetAccelerationStructureBuildSizesKHR, "vkGetAccelerationStructureBuildSizesKHR");
	fetchDeviceFunction(logicalDevice, vkGetAccelerationStructureDeviceAddressKHR, "vkGetAccelerationStructureDeviceAddressKHR");
	fetchDeviceFunction(logicalDevice, vkCmdTraceRaysKHR, "vkCmdTraceRaysKHR");
	fetchDeviceFunction(logicalDevice, vkGetRayTracingShaderGroupHandlesKHR, "vkGetRayTracingShaderGroupHandlesKHR");
	fetchDeviceFunction(logicalDevice, vkCreateRayTracingPipelinesKHR, "vkCreateRayTracingPipelinesKHR");
	fetchDeviceFunction(logicalDevice, vkCmdWriteAccelerationStructuresPropertiesKHR, "vkCmdWriteAccelerationStructuresPropertiesKHR");
	fetchDeviceFunction(logicalDevice, vkCmdCopyAccelerationStructureKHR, "vkCmdCopyAccelerationStructureKHR");
	// Asked for only with the extension enabled; otherwise both pointers stay null, and the
	// warning below tests one of them to tell whether checkpoints can work.
	if (enabledExtensions.device.contains("VK_NV_device_diagnostic_checkpoints")) {
		fetchDeviceFunction(logicalDevice, vkCmdSetCheckpointNV, "vkCmdSetCheckpointNV");
		fetchDeviceFunction(logicalDevice, vkGetQueueCheckpointDataNV, "vkGetQueueCheckpointDataNV");
	}
	if (settings::validation::checkpoints && !vkCmdSetCheckpointNV)
		ZY_LOG_WARNING("GPU checkpoints need \"VK_NV_device_diagnostic_checkpoints\", which this device does not have: "
			"trails are kept, but a lost device cannot say where it stopped");
}

// Vulkan requires that children are destroyed before the object they were made from. So what was
// deferred goes first, then pipelines, cache and pools, then the allocator, the logical device,
// the surface and messenger, and the instance last.
void ext::vulkan::Device::destroy() {
	// Parked command buffers: the caller has waited for the GPU, so they are freed without a wait.
	for (auto& [kind, threads] : transient.commandBuffers) {
		for (auto& [thread, entry] : threads) {
			// These have to be freed before their pools are destroyed further down; kind and
			// thread are passed along because pools are kept per kind and thread.
			freeCommandBuffers(kind, thread, entry.commandBuffers.data(), static_cast<std::uint32_t>(entry.commandBuffers.size()));
			for (auto fence : entry.fences) vkDestroyFence(logicalDevice, fence, nullptr);
		}
	}
	transient.commandBuffers.clear();
	// The staging ring, the batch's command buffers and what waited for them; copies never
	// submitted are dropped.
	if (logicalDevice) uploads::destroy(*this);
	// Each entry holds only the newest checkpoint of its command buffer; deallocate follows the
	// links and frees the whole trail.
	for (auto& [commandBuffer, newest] : checkpoints) zy::checkpoint::deallocate(newest);
	checkpoints.clear();

	// Deferring here would push onto the very list being walked, so these are freed at once.
	for (auto& buffer : transient.buffers) buffer.destroy(false);
	transient.buffers.clear();
	for (auto structure : transient.accelerationStructures)
		if (vkDestroyAccelerationStructureKHR) vkDestroyAccelerationStructureKHR(logicalDevice, structure, nullptr);
	transient.accelerationStructures.clear();
	// The builds' shared scratch memory goes with the device it was made on.
	if (scratchBuffer.device == this) {
		scratchBuffer.destroy(false);
		// This also clears the buffer's device pointer, so a later start does not take the old
		// scratch buffer for one of its own.
		scratchBuffer = {};
	}

	for (auto fence : fences) vkDestroyFence(logicalDevice, fence, nullptr);
	fences.clear();

	// Pipelines whose graphics were never destroyed go with the device.
	if (logicalDevice) pipelineShare::destroy(pipelines, *this);
	if (pipelineCache) {
		// Saved first, while the cache handle and the logical device are still valid.
		pipelineCache::save(*this);
		vkDestroyPipelineCache(logicalDevice, pipelineCache, nullptr);
		pipelineCache = VK_NULL_HANDLE;
	}

	for (auto* store : {&commandPool.graphics, &commandPool.compute, &commandPool.transfer}) {
		// Pools are kept per thread, so each store is walked entry by entry; the entries
		// themselves are removed further down.
		store->forEach([&](const std::thread::id&, VkCommandPool& pool) {
			if (pool) vkDestroyCommandPool(logicalDevice, pool, nullptr);
			pool = VK_NULL_HANDLE;
		});
	}

	// Memory must go before its device; what is still allocated is reported and freed.
	memory::destroyAllocator(allocator);
	allocator = nullptr;

	if (logicalDevice) vkDestroyDevice(logicalDevice, nullptr);
	logicalDevice = VK_NULL_HANDLE;
	// The surface and the messenger were made from the instance, so they have to go before it.
	if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
	surface = VK_NULL_HANDLE;
	if (debugMessenger) DestroyDebugUtilsMessengerEXT(instance, debugMessenger, nullptr);
	debugMessenger = VK_NULL_HANDLE;
	if (instance) vkDestroyInstance(instance, nullptr);
	instance = VK_NULL_HANDLE;

	// A fresh record for a later start, still pointing at the host's window. No thread has the
	// default id, so cleaning up around it empties a per-thread store.
	physicalDevice = VK_NULL_HANDLE;
	for (auto* store : {&commandPool.graphics, &commandPool.compute, &commandPool.transfer}) store->cleanup({});
	for (auto* store : {&queues.graphics, &queues.present, &queues.compute, &queues.transfer}) store->cleanup({});
	properties = {};
	features = {};
	enabledFeatures = {};
	nullDescriptor = false;
	indexTypeUint8 = false;
	rayQuery = false;
	memoryProperties = {};
	// A plain {} would leave sType at zero, and the next start may pass these structures straight
	// to Vulkan.
	properties2 = structure<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
	features2 = structure<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
	memoryProperties2 = structure<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
	extensionProperties.instance.clear();
	extensionProperties.device.clear();
	supportedExtensions.instance.clear();
	supportedExtensions.device.clear();
	enabledExtensions.instance.clear();
	enabledExtensions.device.clear();
	queueFamilyProperties.clear();
	queueFamilyIndices = {};
	{
		std::lock_guard guard(locks.queues);
		// Destroys the mutexes, so no thread may hold or wait for a queue lock by now.
		locks.queue.clear();
	}
	// The addresses came from the device just destroyed. The checkpoint pair is fetched only with
	// its extension, so without this reset a second start could keep stale ones.
	vkGetBufferDeviceAddressKHR = nullptr;
	vkCmdBuildAccelerationStructuresKHR = nullptr;
	vkBuildAccelerationStructuresKHR = nullptr;
	vkCreateAccelerationStructureKHR = nullptr;
	vkDestroyAccelerationStructureKHR = nullptr;
	vkGetAccelerationStructureBuildSizesKHR = nullptr;
	vkGetAccelerationStructureDeviceAddressKHR = nullptr;
	vkCmdTraceRaysKHR = nullptr;
	vkGetRayTracingShaderGroupHandlesKHR = nullptr;
	vkCreateRayTracingPipelinesKHR = nullptr;
	vkCmdWriteAccelerationStructuresPropertiesKHR = nullptr;
	vkCmdCopyAccelerationStructureKHR = nullptr;
	vkCmdSetCheckpointNV = nullptr;
	vkGetQueueCheckpointDataNV = nullptr;
}

// Reads queueFamilyProperties, so initialize must have filled that list first. Having no match
// ends in stop, so callers need not test the result.
std::uint32_t ext::vulkan::Device::getQueueFamilyIndex(VkQueueFlagBits flags) const {
	const auto family = selection::queueFamily(queueFamilyProperties, flags);
	if (!family) {
		ZY_LOG_ERROR("Vulkan error: could not find a matching queue family index");
		stop();
	}
	return *family;
}

// Returns the first type that typeBits allows and that has all wanted flags. With typeBits 6,
// types 1 and 2 are candidates; if type 1 lacks a wanted flag and type 2 has them all, the result
// is 2.
std::uint32_t ext::vulkan::Device::getMemoryType(std::uint32_t typeBits, VkMemoryPropertyFlags wanted, VkBool32* found) const {
	// The bound of 32 keeps the shift within typeBits, which holds one bit per memory type.
	for (std::uint32_t i = 0; i < memoryProperties.memoryTypeCount && i < 32; ++i) {
		if ((typeBits & (1u << i)) && (memoryProperties.memoryTypes[i].propertyFlags & wanted) == wanted) {
			if (found) *found = VK_TRUE;
			return i;
		}
	}
	// Passing found turns a miss into an answer for the caller to handle; the 0 returned with it
	// is no usable match. Without found, a miss is logged and stops.
	if (found) {
		*found = VK_FALSE;
		return 0;
	}
	ZY_LOG_ERROR("Vulkan error: could not find a matching memory type");
	stop();
}
