/*
 * Feeds small JSON configurations to ext::configuration and checks what arrives in the global
 * ext::vulkan::settings. Most tests pass a fragment to apply(), which nests it under
 * engine.ext.vulkan and runs applyRenderer on it, and then read the globals. Those globals outlive
 * a call, so a test either calls reset() for a fresh start or relies on what its previous apply()
 * left behind. Ray tracing and the scene texture limits have their own steps, applyRayTracing and
 * applySceneArrays, and the latter takes its input from ext::config instead of an argument. Where
 * a warning is part of the behaviour, a LogCapture opened before the call collects it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/vulkan/settings.h>

#include "support/log_capture.h"

namespace settings = ext::vulkan::settings;
using Value = ext::json::Value;

namespace {
	// Puts every start-up renderer setting back to its built-in value, before and after each test.
	class RendererSettings : public testing::Test {
	protected:
		RendererSettings() { reset(); }
		~RendererSettings() override { reset(); }

		// Static and callable from a test body, because the table-driven tests need a fresh start
		// for each row as well as for each test. A setting that a test here changes has to be
		// listed, or its value leaks into the next test. The clear() calls matter most for lists
		// that grow, such as the validation filters, which applyRenderer adds to.
		static void reset() {
			settings::msaa = 1;
			settings::validation::enabled = false;
			settings::validation::filters.clear();
			settings::width = 1280;
			settings::height = 720;
			settings::swapchainUpscaleFilter = VK_FILTER_LINEAR;
			settings::version = 1.3f;
			settings::gpuID = -1;
			settings::requested::deviceExtensions.clear();
			settings::requested::instanceExtensions.clear();
			settings::requested::deviceFeatures.clear();
			settings::requested::featureChain = Value::object();
			settings::invariant::deviceAddressing = false;
			settings::invariant::deferredMode.clear();
			settings::experimental::memoryBudgetBit = true;
			settings::experimental::registerRenderMode = true;
			settings::experimental::rebuildOnTickBegin = false;
			settings::pipelines::vsync = true;
			settings::pipelines::culling = false;
			settings::pipelines::deferred = true;
			settings::pipelines::hdr = true;
			settings::pipelines::vxgi = true;
			settings::pipelines::bloom = false;
			settings::pipelines::rt = false;
			settings::pipelines::postProcess = false;
			settings::formats::color = VK_FORMAT_R8G8B8A8_UNORM;
			settings::formats::depth = VK_FORMAT_D32_SFLOAT;
		}

		// Applies the keys as engine.ext.vulkan of a configuration, which is returned.
		static Value apply(const char* vulkan) {
			// The configuration is handed back because the ray tracing step works on the document
			// itself: a test passes the returned Value on to applyRayTracing and looks at what was
			// written into it.
			Value config = Value::object();
			config["engine"]["ext"]["vulkan"] = Value::parse(vulkan);
			ext::configuration::applyRenderer(config);
			return config;
		}

		// Version lists that each name their own version once in every list.
		static constexpr const char* versionLists = R"("versions": {
			"1.0": {"extensions": {"device": ["d1.0"], "instance": ["i1.0"]}, "features": ["f1.0"], "featureChain": ["c1.0"]},
			"1.1": {"extensions": {"device": ["d1.1"], "instance": ["i1.1"]}, "features": ["f1.1"], "featureChain": ["c1.1"]},
			"1.2": {"extensions": {"device": ["d1.2"], "instance": ["i1.2"]}, "features": ["f1.2"], "featureChain": ["c1.2"]},
			"1.3": {"extensions": {"device": ["d1.3"], "instance": ["i1.3"]}, "features": ["f1.3", 7], "featureChain": ["c1.3", false]}
		})";
	};
}

TEST_F(RendererSettings, WithoutKeysEveryDefaultStays) {
	Value config = Value::object();
	ext::configuration::applyRenderer(config);
	EXPECT_FLOAT_EQ(settings::version, 1.3f);
	EXPECT_EQ(settings::gpuID, -1);
	EXPECT_EQ(settings::msaa, 1);
	EXPECT_EQ(settings::width, 1280u);
	EXPECT_EQ(settings::height, 720u);
	EXPECT_TRUE(settings::requested::deviceExtensions.empty());
	EXPECT_TRUE(settings::requested::featureChain.empty());
	EXPECT_FALSE(settings::invariant::deviceAddressing);
	EXPECT_EQ(settings::formats::color, VK_FORMAT_R8G8B8A8_UNORM);
	EXPECT_EQ(settings::formats::depth, VK_FORMAT_D32_SFLOAT);
	// Asks whether the entry is an object, not whether the key exists, since indexing a Value that
	// may be changed can itself bring missing keys into being, as apply() relies on.
	EXPECT_FALSE(config["engine"]["scenes"].is_object()) << "nothing is written without ray tracing";
}

TEST_F(RendererSettings, SampleCountIsTruncatedAndClampedToEightBits) {
	// The first half of each pair is raw JSON text, so "\"4\"" arrives as a string and is ignored,
	// while 8.9 arrives as a number and loses its fraction. 300 stops at 255 and -2 at 0, the ends
	// of an unsigned 8-bit range.
	const std::pair<const char*, int> cases[] = {{"4", 4}, {"8.9", 8}, {"300", 255}, {"-2", 0}, {"\"4\"", 1}};
	for (const auto& [msaa, expected] : cases) {
		// Needed for the text row, which expects the setting to be left alone: without this line
		// it would find the 0 stored by the -2 row instead of 1.
		settings::msaa = 1;
		apply(fmt::format(R"({{"framebuffer": {{"msaa": {}}}}})", msaa).c_str());
		EXPECT_EQ(settings::msaa, expected) << msaa;
	}
}

TEST_F(RendererSettings, FramebufferSizeArraySetsTheRenderSizeAndFilter) {
	// No reset() follows between the steps of this test. Each "keeps" expectation below is about
	// the value an earlier step stored, so the steps can't be reordered on their own.
	apply(R"({"framebuffer": {"size": [1920, 1080, "Nearest"]}})");
	EXPECT_EQ(settings::width, 1920u);
	EXPECT_EQ(settings::height, 1080u);
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_NEAREST);

	apply(R"({"framebuffer": {"size": [640, 480]}})");
	EXPECT_EQ(settings::width, 640u);
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_NEAREST) << "no third entry keeps the filter";

	apply(R"({"framebuffer": {"size": [800, 600.7, "cubic"]}})");
	EXPECT_EQ(settings::width, 800u);
	EXPECT_EQ(settings::height, 600u) << "a fraction is truncated";
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_NEAREST) << "an unknown filter keeps the filter";

	// The size is no array here, so the 800 from the step before must survive.
	apply(R"({"framebuffer": {"size": 0.5}})");
	EXPECT_EQ(settings::width, 800u) << "a number is the run-time render scale, not a size";

	// Both numbers are beyond 32 bits. Converting such a double straight to uint32_t is undefined
	// in C++, so the expected result is the largest value, 4294967295, for each side.
	apply(R"({"framebuffer": {"size": [1e308, 1e20, "linear"]}})");
	EXPECT_EQ(settings::width, UINT32_MAX) << "the device brings a size past it down, as its renderer starts";
	EXPECT_EQ(settings::height, UINT32_MAX);
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_LINEAR);
}

// The render size starts as the window's (1280x720 here): [0, 0] keeps it quietly, as a window
// size of 0 takes the screen's; anything else that is not two sides of at least 1 keeps it too,
// said once with the size used, rather than making images of no pixels (or 4294967291).
TEST_F(RendererSettings, AFramebufferSizeThatIsNoSizeKeepsTheWindowsSize) {
	const struct {
		Value size;
		bool said;
	} cases[] = {
		{Value::parse("[0, 0]"), false},
		{Value::parse(R"([0, 0, "nearest"])"), false},
		{Value::parse("[-5, -5]"), true},
		{Value::parse("[0, 720]"), true},
		{Value::parse("[0.5, 0.5]"), true},
		{Value::parse("[640]"), true},
		{Value::parse("[]"), true},
		{Value::parse(R"(["640", "360"])"), true},
		{Value::parse("[640, null]"), true},
		{Value::array({std::nan(""), std::nan("")}), true},
		{Value::array({-INFINITY, 360}), true},
	};
	for (const auto& c : cases) {
		// The expected 1280x720 is what reset() stores, standing for the window's size, so each
		// row has to start from it.
		reset();
		Value config = Value::object();
		// Set as a Value instead of going through apply(), because NaN and infinity have no JSON
		// spelling and could not be parsed from text.
		config["engine"]["ext"]["vulkan"]["framebuffer"]["size"] = c.size;
		test::LogCapture log;
		ext::configuration::applyRenderer(config);
		EXPECT_EQ(settings::width, 1280u) << c.size.dump();
		EXPECT_EQ(settings::height, 720u) << c.size.dump();
		const auto lines = log.lines();
		// An ASSERT, since lines[0] is read right after and must exist. The count also catches a
		// second warning: [0.5, 0.5] is wrong on both sides but is reported in one line.
		ASSERT_EQ(lines.size(), c.said ? 1u : 0u) << c.size.dump();
		if (!c.said) continue;
		EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
		EXPECT_TRUE(log.has("engine.ext.vulkan.framebuffer.size " + ext::json::printable(c.size) +
			" is not a width and a height of at least 1: the window's size 1280x720 is used")) << lines[0];
	}
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_LINEAR);
	reset();
	apply(R"({"framebuffer": {"size": [0, 0, "nearest"]}})");
	EXPECT_EQ(settings::swapchainUpscaleFilter, VK_FILTER_NEAREST) << "the filter is read all the same";
}

TEST_F(RendererSettings, VersionListsAccumulateUpToTheRequestedVersion) {
	struct Case {
		const char* version;
		float expected;
		std::vector<std::string> devices;
		bool warned = false;
	};
	// The lists expected for 1.2, in order from the oldest version. The rows asking for less share
	// it, because a version below 1.2 is raised first and the lists are gathered for the raised
	// version: asking for 1 still brings d1.1 and d1.2.
	const std::vector<std::string> upTo12{"d1.0", "d1.1", "d1.2"};
	const Case cases[] = {
		{"1.2", 1.2f, upTo12},
		// 1.3 reaches the 1.3 threshold because both sides are single precision.
		{"1.3", 1.3f, {"d1.0", "d1.1", "d1.2", "d1.3"}},
		{"1e308", 3.4028235e38f, {"d1.0", "d1.1", "d1.2", "d1.3"}},
		// Older than the shaders: 1.2, said.
		{"1.1", 1.2f, upTo12, true},
		{"1", 1.2f, upTo12, true},
		{"0", 1.2f, upTo12, true},
		{"-1", 1.2f, upTo12, true},
		// Anything but a number asks for 1.3.
		{"\"1.2\"", 1.3f, {"d1.0", "d1.1", "d1.2", "d1.3"}},
		{"null", 1.3f, {"d1.0", "d1.1", "d1.2", "d1.3"}},
	};
	for (const auto& c : cases) {
		// The requested lists are added up within a run, so names from the previous row have to go
		// before the sizes and contents are compared.
		reset();
		test::LogCapture log;
		apply(fmt::format(R"({{"version": {}, {}}})", c.version, versionLists).c_str());
		// For 1e308, which no float can hold, the expected version is the largest finite float and
		// not infinity.
		EXPECT_FLOAT_EQ(settings::version, c.expected) << c.version;
		// Compares order as well as content: names from older versions come first.
		EXPECT_EQ(settings::requested::deviceExtensions, c.devices) << c.version;
		EXPECT_EQ(settings::requested::instanceExtensions.size(), c.devices.size()) << c.version;
		// The device features also hold the names the engine asks for itself, so only those
		// starting with "f1." are counted. At 1.3 that gives four, as the 7 in the last list is
		// not text and is dropped.
		const auto& features = settings::requested::deviceFeatures;
		EXPECT_EQ(std::count_if(features.begin(), features.end(), [](const std::string& name) { return name.starts_with("f1."); }),
			static_cast<long>(c.devices.size())) << "only text entries are names: " << c.version;
		// The chain is an object keyed by name. The false in the 1.3 list adds no key, so four
		// versions give four entries.
		EXPECT_EQ(settings::requested::featureChain.size(), c.devices.size()) << c.version;
		// Compared with the flag instead of only expected to be true, so a row that should stay
		// quiet fails if the message appears. The version is quoted as it was asked for, not as
		// the 1.2 it became.
		EXPECT_EQ(log.has(fmt::format("engine.ext.vulkan.version {} is older than 1.2, which the engine's shaders are built for: 1.2 is used",
					  c.version)),
			c.warned) << c.version;
		const auto lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("[WARNING]"); }), c.warned ? 1 : 0)
			<< c.version;
	}
	// Reads what the last row left: null asks for 1.3, so its chain name is present, with true as
	// its value.
	EXPECT_EQ(settings::requested::featureChain["c1.3"], true);
}

// What the engine's own shaders and draws use is asked for whatever the version lists hold (taken
// where the device offers it), once each.
TEST_F(RendererSettings, TheFeaturesTheEnginesShadersUseAreAlwaysAskedFor) {
	const std::vector<std::string> engine{"geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"};
	// Covers versions that is no object, one that is empty, and one whose list already names an
	// engine feature, where multiDrawIndirect must still come out once.
	for (const char* versions : {R"("versions": 0)", R"("versions": {})", R"("versions": {"1.0": {"features": ["multiDrawIndirect", "wideLines"]}})"}) {
		reset();
		apply(fmt::format("{{{}}}", versions).c_str());
		auto features = settings::requested::deviceFeatures;
		std::erase(features, "wideLines");
		// Sorting takes order out of the comparison but leaves duplicates in, so a name asked for
		// twice still makes the vectors differ.
		std::sort(features.begin(), features.end());
		auto expected = engine;
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(features, expected) << versions;
	}
}

TEST_F(RendererSettings, DeviceAddressingFollowsTheFeatureChain) {
	// No version is given, so the 1.3 from reset() applies and the 1.0 and 1.2 lists are both
	// reached. Addressing can be named directly or come with the Vulkan 1.2 feature structure,
	// which contains it; the 1.1 structure does not.
	apply(R"({"versions": {"1.0": {"featureChain": ["bufferDeviceAddress"]}}})");
	EXPECT_TRUE(settings::invariant::deviceAddressing);
	reset();
	apply(R"({"versions": {"1.2": {"featureChain": ["physicalDeviceVulkan12"]}}})");
	EXPECT_TRUE(settings::invariant::deviceAddressing);
	reset();
	// The reset() before this is essential, as the flag was just true and the expectation is that
	// nothing sets it.
	apply(R"({"versions": {"1.2": {"featureChain": ["physicalDeviceVulkan11"]}}})");
	EXPECT_FALSE(settings::invariant::deviceAddressing);
}

TEST_F(RendererSettings, GpuChoice) {
	apply(R"({"gpu": 1})");
	EXPECT_EQ(settings::gpuID, 1);
	apply(R"({"gpu": true})");
	EXPECT_EQ(settings::gpuID, 1) << "a boolean keeps the previous choice";
	// Unlike a boolean, "auto" does change the setting: it replaces the 1 chosen above with -1.
	apply(R"({"gpu": "auto"})");
	EXPECT_EQ(settings::gpuID, -1);
	apply(R"({"gpu": "first"})");
	EXPECT_EQ(settings::gpuID, -1);
}

TEST_F(RendererSettings, SwitchesFiltersAndDeferredMode) {
	// The switches are given the opposite of their reset() values, so an unread key shows up. The
	// exception is hdr, whose text must leave it true, whereas text for postProcess counts as a
	// shader name and turns it on.
	apply(R"({
		"validation": {"enabled": true, "filters": ["id-1", 2, "id-3"]},
		"experimental": {"memory budget": false, "register render modes": false, "rebuild on tick begin": true},
		"invariant": {"deferred mode": "msaa"},
		"pipelines": {"vsync": false, "culling": true, "deferred": false, "hdr": "no", "bloom": true, "postProcess": "crt"}
	})");
	EXPECT_TRUE(settings::validation::enabled);
	EXPECT_EQ(settings::validation::filters, (std::vector<std::string>{"id-1", "id-3"}));
	EXPECT_FALSE(settings::experimental::memoryBudgetBit);
	EXPECT_FALSE(settings::experimental::registerRenderMode);
	EXPECT_TRUE(settings::experimental::rebuildOnTickBegin);
	EXPECT_EQ(settings::invariant::deferredMode, "msaa");
	EXPECT_FALSE(settings::pipelines::vsync);
	EXPECT_TRUE(settings::pipelines::culling);
	EXPECT_FALSE(settings::pipelines::deferred);
	EXPECT_TRUE(settings::pipelines::hdr) << "a text is no boolean";
	EXPECT_TRUE(settings::pipelines::bloom);
	EXPECT_TRUE(settings::pipelines::postProcess) << "naming a post-process shader turns it on";

	// Two names were kept from the first call, since the 2 among them is not text, and this one
	// makes three.
	apply(R"({"validation": {"filters": ["id-4"]}})");
	EXPECT_EQ(settings::validation::filters.size(), 3u) << "filters accumulate";
}

// Ray-traced scenes take their shadows from the ray tracer, not from shadow maps. Whether ray
// tracing stays on is known only once the renderer has its device: reading the settings leaves
// the shadow maps alone, the step after the renderer's start turns them off.
TEST_F(RendererSettings, RayTracingKeptByTheRendererTurnsShadowMapsOff) {
	Value config = Value::parse(R"({"engine": {"scenes": {"lights": {"shadows": {"enabled": true, "size": 1024}}},
		"ext": {"vulkan": {"pipelines": {"rt": true}}}}})");
	ext::configuration::applyRenderer(config);
	EXPECT_TRUE(settings::pipelines::rt);
	EXPECT_EQ(config["engine"]["scenes"]["lights"]["shadows"]["enabled"], true) << "the device may still turn ray tracing off";
	ext::configuration::applyRayTracing(config);
	EXPECT_EQ(config["engine"]["scenes"]["lights"]["shadows"]["enabled"], false);
	EXPECT_EQ(config["engine"]["scenes"]["lights"]["shadows"]["size"], 1024);

	// A device without ray tracing turned it off: the shadow maps stay.
	config["engine"]["scenes"]["lights"]["shadows"]["enabled"] = true;
	// Plays the renderer's part by clearing the setting, as happens when the device can't trace
	// rays. applyRayTracing goes by this setting, not by the "rt": true still in the
	// configuration.
	settings::pipelines::rt = false;
	ext::configuration::applyRayTracing(config);
	EXPECT_EQ(config["engine"]["scenes"]["lights"]["shadows"]["enabled"], true);

	reset();
	Value bare = apply(R"({"pipelines": {"rt": true}})");
	ext::configuration::applyRayTracing(bare);
	EXPECT_EQ(bare["engine"]["scenes"]["lights"]["shadows"]["enabled"], false) << "the objects on the way are created";
}

TEST_F(RendererSettings, FormatsByNameInAnyCaseWithBlanks) {
	// Blanks stand for underscores and case is ignored, so "b8g8r8a8 unorm" is matched as
	// B8G8R8A8_UNORM.
	apply(R"({"formats": {"color": "b8g8r8a8 unorm", "depth": "D24_UNORM_S8_UINT"}})");
	EXPECT_EQ(settings::formats::color, VK_FORMAT_B8G8R8A8_UNORM);
	EXPECT_EQ(settings::formats::depth, VK_FORMAT_D24_UNORM_S8_UINT);

	apply(R"({"formats": {"color": "r8g8b8a8 srgb", "depth": 126}})");
	EXPECT_EQ(settings::formats::color, VK_FORMAT_R8G8B8A8_SRGB);
	EXPECT_EQ(settings::formats::depth, VK_FORMAT_D24_UNORM_S8_UINT) << "a number is no format name";

	// An unknown name overwrites the sRGB format from the step before, unlike an unknown upscale
	// filter, which leaves the old choice in place.
	apply(R"({"formats": {"color": "astc 4x4 unorm block"}})");
	EXPECT_EQ(settings::formats::color, VK_FORMAT_UNDEFINED) << "an unknown name is stored as it comes back";
}

TEST_F(RendererSettings, ScenesArraysPastWhatTheShadersReachAreSaidOnceAtStartUp) {
	struct Case {
		const char* max;  // engine.scenes.textures.max, or null for none
		bool warned;
	};
	// applySceneArrays reads the global configuration, which the rows replace, so the original is
	// kept here and put back at the end. The checks in between are EXPECTs, which don't end the
	// test when they fail, so the last line is still reached.
	const zy::Serializer saved = ext::config;
	for (const auto& [max, warned] : std::vector<Case>{
			 {R"({"2D": 12, "cube": 4})", false},
			 {R"({"2D": 32, "cube": 32})", false},
			 {R"({"2D": 33, "cube": 4})", true},
			 {R"({"2D": 12, "cube": 40})", true},
			 // A text is no count, and a missing one none either: the defaults are bounded unsaid.
			 {R"({"2D": "12", "cube": 4})", false},
			 {nullptr, false},
		 }) {
		SCOPED_TRACE(max ? max : "no maxima");
		Value config = Value::object();
		if (max) config["engine"]["scenes"]["textures"]["max"] = Value::parse(max);
		ext::config = zy::Serializer(config);
		test::LogCapture log;
		// Called twice on purpose: a row over the limit of 32 must give one warning, not two. The
		// next such row must warn again, so the message is not limited to once per process.
		ext::configuration::applySceneArrays();
		ext::configuration::applySceneArrays();
		std::size_t warnings = 0;
		// rfind with position 0 can match only at the start of the line, and the comparison adds 1
		// or 0 to the count.
		for (const auto& line : log.lines()) warnings += line.rfind("[WARNING]", 0) == 0;
		EXPECT_EQ(warnings, warned ? 1u : 0u);
	}
	ext::config = zy::Serializer(Value::parse(R"({"engine": {"scenes": {"textures": {"max": {"2D": 64, "cube": 4}}}}})"));
	test::LogCapture log;
	ext::configuration::applySceneArrays();
	EXPECT_TRUE(log.has("engine.scenes.textures.max.\"2D\" is 64; 32 is used: the scene shaders reach 32 2-D textures, 32 cube maps and 16 voxel cascades"));
	ext::config = saved;
}
