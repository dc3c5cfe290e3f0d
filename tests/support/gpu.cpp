/*
 * Runs each GPU test between a snapshot and a restore of the global renderer settings. The
 * constructor takes the snapshot, SetUp() opens the window and by default calls start(), which
 * applies the configuration and then makes the device or the whole renderer on that window. A hook
 * on instance creation attaches the fixture's own debug messenger, whose callback gathers messages
 * under a mutex. TearDown() stops what is running, restores the settings and turns each distinct
 * message into a test failure.
 */
#include "support/gpu.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <ext/main/configuration.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/io/path.h>

namespace settings = ext::vulkan::settings;

const char* const test::GpuFixture::defaultConfiguration = R"({
	"validation": {"enabled": true, "messages": true, "checkpoints": false},
	"versions": {
		"1.0": {"extensions": {"device": ["VK_EXT_robustness2"]},
			"features": ["samplerAnisotropy", "geometryShader", "multiDrawIndirect", "drawIndirectFirstInstance", "fillModeNonSolid"],
			"featureChain": ["physicalDevice2", "robustness"]},
		"1.2": {"features": ["timelineSemaphore", "bufferDeviceAddress", "scalarBlockLayout"],
			"featureChain": ["physicalDeviceVulkan12"]}
	}
})";

// Every renderer setting a device start may read or correct, as it was before the test.
struct test::GpuFixture::Saved {
	// The member initialisers take the snapshot, so constructing a Saved is all it needs. A
	// setting added here must also be written back in restore(), or its change leaks into later
	// tests.
	std::uint32_t width = settings::width, height = settings::height;
	float version = settings::version;
	std::uint8_t msaa = settings::msaa;
	std::int64_t gpuID = settings::gpuID;
	std::uint64_t defaultTimeout = settings::defaultTimeout;
	bool stage = settings::defaultStageBuffers, defer = settings::defaultDeferBufferDestroy, immediate = settings::defaultCommandBufferImmediate;
	VkFormat color = settings::formats::color, depth = settings::formats::depth;
	VkColorSpaceKHR colorSpace = settings::formats::colorSpace;
	bool hdr = settings::pipelines::hdr, rt = settings::pipelines::rt;
	bool deviceAddressing = settings::invariant::deviceAddressing;
	bool memoryBudget = settings::experimental::memoryBudgetBit, multiGPU = settings::experimental::enableMultiGPU;
	bool validation = settings::validation::enabled, messages = settings::validation::messages, checkpoints = settings::validation::checkpoints;
	std::vector<std::string> filters = settings::validation::filters;
	std::vector<std::string> instanceExtensions = settings::requested::instanceExtensions;
	std::vector<std::string> deviceExtensions = settings::requested::deviceExtensions;
	std::vector<std::string> deviceFeatures = settings::requested::deviceFeatures;
	ext::json::Value featureChain = settings::requested::featureChain;
	std::string root = zy::io::root;

	void restore() const {
		settings::width = width;
		settings::height = height;
		settings::version = version;
		settings::msaa = msaa;
		settings::gpuID = gpuID;
		settings::defaultTimeout = defaultTimeout;
		settings::defaultStageBuffers = stage;
		settings::defaultDeferBufferDestroy = defer;
		settings::defaultCommandBufferImmediate = immediate;
		settings::formats::color = color;
		settings::formats::depth = depth;
		settings::formats::colorSpace = colorSpace;
		settings::pipelines::hdr = hdr;
		settings::pipelines::rt = rt;
		settings::invariant::deviceAddressing = deviceAddressing;
		settings::experimental::memoryBudgetBit = memoryBudget;
		settings::experimental::enableMultiGPU = multiGPU;
		settings::validation::enabled = validation;
		settings::validation::messages = messages;
		settings::validation::checkpoints = checkpoints;
		settings::validation::filters.assign(filters.begin(), filters.end());
		settings::requested::instanceExtensions.assign(instanceExtensions.begin(), instanceExtensions.end());
		settings::requested::deviceExtensions.assign(deviceExtensions.begin(), deviceExtensions.end());
		settings::requested::deviceFeatures.assign(deviceFeatures.begin(), deviceFeatures.end());
		settings::requested::featureChain = featureChain;
		zy::io::root = root;
	}
};

// The snapshot is taken before SetUp() and before a derived fixture's constructor body, so
// settings changed in either are put back.
test::GpuFixture::GpuFixture() : saved(std::make_unique<Saved>()) {}
test::GpuFixture::~GpuFixture() = default;

void test::GpuFixture::SetUp() {
	if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
	zy::io::root = root.path() + "/";
	std::filesystem::create_directories(root.file("cache/vulkan"));
	// The server may still be letting the previous test's connection go.
	for (int attempt = 0; attempt < 50 && (!window || !window->getHandle()); ++attempt) {
		// Up to 50 tries with 20 ms between them give the server about a second (49 × 20 = 980 ms)
		// before the assertion below fails.
		if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
		window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{64, 64}, zy::String("gpu test"));
	}
	ASSERT_NE(window->getHandle(), 0u) << "no window on the display";
	if (startInSetUp) start();
}

void test::GpuFixture::TearDown() {
	// Not set when SetUp() skipped or failed, or when the test called stop() itself. The device
	// goes before the window because it holds a plain pointer to it.
	if (running) stop();
	window.reset();
	saved->restore();

	// Each text once, whether the engine logged it or the fixture's own messenger saw it.
	std::set<std::string> seen;
	for (const auto& message : validationMessages()) seen.insert(message);
	// The engine's log lines carry this prefix and the messenger's texts do not; cutting it off
	// lets the set hold "[Validation Layer] X" and "X" as one message.
	const std::string prefix = "[Validation Layer] ";
	for (const auto& message : log.messages())
		if (message.rfind(prefix, 0) == 0) seen.insert(message.substr(prefix.size()));
	for (const auto& message : seen) ADD_FAILURE() << "validation: " << message;
}

void test::GpuFixture::start(const std::string& configuration) {
	// Emptied so that requests left from an earlier start() or from the process's defaults do not
	// mix with what this configuration asks for.
	settings::requested::instanceExtensions.clear();
	settings::requested::deviceExtensions.clear();
	settings::requested::deviceFeatures.clear();
	settings::requested::featureChain = ext::json::Value::object();
	settings::validation::filters.clear();

	ext::json::Value config = ext::json::Value::object();
	config["engine"]["ext"]["vulkan"] = ext::json::Value::parse(configuration);
	ext::configuration::applyRenderer(config);
	const auto& validation = config["engine"]["ext"]["vulkan"]["validation"];
	// Forced on whatever the configuration says, since the fixture exists to report validation
	// messages; the two switches below are off when their keys are absent.
	settings::validation::enabled = true;
	settings::validation::messages = validation.value("messages", false);
	settings::validation::checkpoints = validation.value("checkpoints", false);

	ext::vulkan::device.window = window.get();
	// Watches from the moment the instance exists, before anything is made on it.
	hook = zy::hooks.addHook("vulkan:Instance.ExtensionsEnabled", [this](ext::json::Value&) { watch(ext::vulkan::device.instance); });
	// stop() chooses its teardown by the same flag, so wholeRenderer must not change while the
	// device is up.
	if (wholeRenderer) ext::vulkan::initialize();
	else ext::vulkan::device.initialize();
	running = true;
}

void test::GpuFixture::stop() {
	running = false;
	// The device's own messenger keeps reporting errors of the teardown into the log.
	unwatch();
	if (wholeRenderer) {
		ext::vulkan::destroy();
	} else {
		// Work is flushed and waited for first: Vulkan objects must not be destroyed while the GPU
		// still uses them.
		ext::vulkan::flushCommandBuffers();
		ext::vulkan::synchronize(2);
		ext::vulkan::device.destroy();
	}
	// The hook's lambda captures this fixture, so left in place it would run on a destroyed object
	// at a later instance creation. A second start() adds its own.
	zy::hooks.removeHook("vulkan:Instance.ExtensionsEnabled", hook);
	ext::vulkan::device.window = nullptr;
}

std::vector<std::string> test::GpuFixture::validationMessages() const {
	// The copy is made under the lock, so the caller can walk it while the callback goes on
	// adding.
	std::lock_guard guard(messagesMutex);
	return messages;
}

VKAPI_ATTR VkBool32 VKAPI_CALL test::GpuFixture::collect(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
	const VkDebugUtilsMessengerCallbackDataEXT* data, void* self) {
	auto& fixture = *static_cast<GpuFixture*>(self);
	// The layer calls back on the thread that made the Vulkan call, which need not be the test's.
	std::lock_guard guard(fixture.messagesMutex);
	fixture.messages.emplace_back(data && data->pMessage ? data->pMessage : "");
	// VK_FALSE lets the Vulkan call that raised the message go ahead; VK_TRUE would ask the layer
	// to abort it.
	return VK_FALSE;
}

void test::GpuFixture::watch(VkInstance instance) {
	VkDebugUtilsMessengerCreateInfoEXT info{};
	info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
	info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
	// The layer's findings; the loader's general chatter is not the engine's doing.
	info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
	info.pfnUserCallback = collect;
	info.pUserData = this;
	if (ext::vulkan::CreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger) == VK_SUCCESS) messengerInstance = instance;
	else ADD_FAILURE() << "cannot watch the validation layer";
}

void test::GpuFixture::unwatch() {
	// Has to run while the instance still exists. Clearing both handles makes a repeated call do
	// nothing.
	if (messenger) ext::vulkan::DestroyDebugUtilsMessengerEXT(messengerInstance, messenger, nullptr);
	messenger = VK_NULL_HANDLE;
	messengerInstance = VK_NULL_HANDLE;
}
