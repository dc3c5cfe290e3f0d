/*
 * Applies configuration documents and then compares the engine's settings, the captured log and
 * sometimes the document itself, since automatic values are written back into it. Most tests go
 * through ext::load, while the memory pool tests and part of the decoded budget test call one
 * apply function directly. The processor count and the available memory come from replaceable
 * functions, which tests swap for fixed answers so that derived values can be written as numbers.
 * The settings belong to the whole process: the fixture puts back a few, and tests put back others
 * by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <ext/main/runtime.h>
#include <zy/engine/graph/settings.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/thread/thread.h>

#include "support/fuzz_seeds.h"
#include "support/kept_value.h"
#include "support/log_capture.h"

namespace {
	using Value = ext::json::Value;

	// Applies the document and returns what was logged meanwhile.
	test::LogCapture applied(Value& document) {
		// The text is taken before the load, which may replace "auto" values in the document with
		// the numbers it worked out.
		zy::test::fuzzSeed("configuration", document.dump());
		test::LogCapture log;
		ext::load(document);
		return log;
	}

	// Keeps the settings that several tests change. The member initializers read them when the
	// fixture is constructed, before the test body, and TearDown puts them back even after a
	// failed assertion. A setting not listed here has to be restored by the test that changes it.
	class RunTimeSettings : public ::testing::Test {
	protected:
		void TearDown() override {
			ext::configuration::hardwareConcurrency = saved;
			zy::thread::workers = workers;
			zy::thread::limiter = limiter;
			// The limiter period goes back to a fixed 1/144 s rather than to a saved value.
			ext::runtime::times.limiter = 1.0f / 144.0f;
		}
		decltype(ext::configuration::hardwareConcurrency) saved = ext::configuration::hardwareConcurrency;
		std::int32_t workers = zy::thread::workers;
		float limiter = zy::thread::limiter;
	};
}

TEST_F(RunTimeSettings, FramerateLimiterPeriods) {
	struct Case {
		const char* document;
		float period;
	};
	// The rate is cut to a whole number before it is inverted, so 59.94 gives 1/59 s and not 1/60.
	// A period of 0 means no limit, and that is what zero, negative, missing and unknown rates all
	// end in.
	const Case cases[] = {
		{R"({"engine": {"limiters": {"framerate": 60}}})", 1.0f / 60},
		{R"({"engine": {"limiters": {"framerate": 59.94}}})", 1.0f / 59},
		{R"({"engine": {"limiters": {"framerate": 0}}})", 0},
		{R"({"engine": {"limiters": {"framerate": -30}}})", 0},
		{R"({"engine": {"limiters": {"framerate": "fast"}}})", 0},
		{R"({"engine": {"limiters": {"framerate": "auto"}}})", 0},  // no refresh rate to go by
		{R"({})", 0},                                              // the load-time 1/144 s does not survive
	};
	for (const auto& c : cases) {
		Value document = Value::parse(c.document);
		// Each case starts from a period that none of them expects, so a load that left the
		// limiter alone could not pass, least of all where 0 is expected.
		ext::runtime::times.limiter = 1.0f / 144.0f;
		ext::load(document);
		EXPECT_FLOAT_EQ(ext::runtime::times.limiter, c.period) << c.document;
	}
}

TEST_F(RunTimeSettings, AutomaticRatesFollowTheRefreshRateAndStayWritten) {
	// With a refresh rate of 60 the frame cap becomes 60 and the thread limiter twice that, 120.
	// Both numbers take the place of "auto" in the document, while the settings hold the periods,
	// 1/60 s and 1/120 s.
	Value document = Value::parse(R"({"window": {"refresh rate": 60},
		"engine": {"limiters": {"framerate": "auto"}, "threads": {"frame limiter": "auto"}}})");
	auto log = applied(document);
	EXPECT_EQ(document["engine"]["limiters"]["framerate"], 60.0);
	EXPECT_EQ(document["engine"]["threads"]["frame limiter"], 120.0);
	EXPECT_FLOAT_EQ(ext::runtime::times.limiter, 1.0f / 60);
	EXPECT_FLOAT_EQ(zy::thread::limiter, 1.0f / 120);
	EXPECT_TRUE(log.has("Setting framerate cap to 60"));
	EXPECT_TRUE(log.has("Setting thread frame limiter to 120"));

	// The second pass reads the numbers the first one wrote, not "auto". The period must come out
	// the same, and the message about the automatic cap must not return.
	auto again = applied(document);
	EXPECT_FLOAT_EQ(ext::runtime::times.limiter, 1.0f / 60);
	EXPECT_FALSE(again.has("Setting framerate cap to 60"));
}

TEST_F(RunTimeSettings, AutomaticWorkersAreWrittenBack) {
	// Sixteen processors are pretended, so that the 7 workers expected below do not depend on the
	// machine running the test.
	ext::configuration::hardwareConcurrency = [] { return 16u; };
	Value document = Value::parse(R"({"engine": {"threads": {"workers": "auto"}}})");
	auto log = applied(document);
	EXPECT_EQ(zy::thread::workers, 7);
	EXPECT_EQ(document["engine"]["threads"]["workers"], 7);
	EXPECT_TRUE(log.has("Using 7 worker threads"));

	// A text other than "auto" is no count: the 7 workers from the first document stay, and no
	// message mentions worker threads.
	Value wrong = Value::parse(R"({"engine": {"threads": {"workers": "many"}}})");
	const auto quiet = applied(wrong).messages();
	EXPECT_EQ(zy::thread::workers, 7);
	EXPECT_EQ(std::count_if(quiet.begin(), quiet.end(), [](const auto& m) { return m.find("worker threads") != std::string::npos; }), 0);
}

TEST_F(RunTimeSettings, KeysOfTheWrongKindLeaveTheirSettings) {
	namespace rp = ext::reactphysics;
	// The three volumes get different values, so that the second document, whose array holds only
	// zeros, would show if it overwrote one of them or mixed them up.
	Value document = Value::parse(R"({"engine": {"audio": {"volumes": {"bgm": 0.25, "sfx": 0.5, "voice": 0.75}, "buffers": {"count": 300}},
		"ext": {"reactphysics": {"gravity": {"mode": "Universal"}}}}})");
	ext::load(document);
	EXPECT_FLOAT_EQ(zy::audio::volumes::bgm, 0.25f);
	EXPECT_EQ(zy::audio::buffers, 255) << "clamped into its 8 bits";
	EXPECT_EQ(rp::gravity::mode, rp::gravity::UNIVERSAL);

	// The mode is moved away from Universal first. An unknown name that fell back to Universal,
	// instead of leaving the setting, would then be noticed.
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	Value other = Value::parse(R"({"engine": {"audio": {"volumes": [0, 0, 0]}, "ext": {"reactphysics": {"gravity": {"mode": "sideways"}}}}})");
	auto log = applied(other);
	EXPECT_FLOAT_EQ(zy::audio::volumes::bgm, 0.25f) << "volumes given as an array are ignored";
	EXPECT_FLOAT_EQ(zy::audio::volumes::voice, 0.75f);
	EXPECT_EQ(rp::gravity::mode, rp::gravity::PER_OBJECT);
	EXPECT_TRUE(log.has("Invalid Gravity::Mode enum string specified: sideways"));
	// The fixture does not cover the gravity mode or the audio settings, so they are set by hand
	// for the tests that follow in the same process.
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	zy::audio::volumes::bgm = zy::audio::volumes::sfx = zy::audio::volumes::voice = 1.0f;
	zy::audio::buffers = 4;
}

TEST_F(RunTimeSettings, EveryApplicationReturnsToImmediateSubmissionOnTheMainThread) {
	namespace settings = ext::vulkan::settings;
	// Both settings start as the opposite of what is expected, so the load has to write them. What
	// the document asks for does not reach these settings: it is kept in the two request flags of
	// ext::runtime. The second flag is inverted, as "immediate": false in the document becomes a
	// request for deferred submission.
	settings::experimental::dedicatedThread = true;
	settings::defaultCommandBufferImmediate = false;
	Value document = Value::parse(R"({"engine": {"ext": {"vulkan": {"experimental": {"dedicated thread": true},
		"invariant": {"default command buffer immediate": false}}}}})");
	ext::load(document);
	EXPECT_FALSE(settings::experimental::dedicatedThread);
	EXPECT_TRUE(settings::defaultCommandBufferImmediate);
	EXPECT_TRUE(ext::runtime::requestDedicatedRenderThread);
	EXPECT_TRUE(ext::runtime::requestDeferredCommandBufferSubmit);

	// An empty document must clear the requests, or those of the previous document would live on.
	Value none = Value::object();
	ext::load(none);
	EXPECT_FALSE(ext::runtime::requestDedicatedRenderThread);
	EXPECT_FALSE(ext::runtime::requestDeferredCommandBufferSubmit);
}

TEST(MemoryPools, SwitchedOffPoolsAreAllGivenNoBytes) {
	test::LogCapture log;
	// "enabled": false outweighs every size given here, those of the sub-pools included, whether
	// written as a text or as a number.
	ext::configuration::applyMemoryPools(Value::parse(R"({"engine": {"memory pool": {"enabled": false, "size": "512 MiB",
		"pools": {"component": "64 MiB", "userdata": 1024, "entity": "1G"}}}})"));
	std::vector<std::string> requests;
	// rfind with position 0 tests for the prefix. Each message is then cut at its last colon, so
	// that what follows it plays no part in the comparison.
	for (const auto& message : log.messages())
		if (message.rfind("Requesting ", 0) == 0) requests.push_back(message.substr(0, message.rfind(':')));
	// Comparing whole vectors also fixes the number of requests and their order: the global pool
	// first, then component, userdata and entity.
	EXPECT_EQ(requests, (std::vector<std::string>{"Requesting 0 bytes for global memory pool", "Requesting 0 bytes for component memory pool",
		"Requesting 0 bytes for userdata memory pool", "Requesting 0 bytes for entity memory pool"}));
	EXPECT_EQ(zy::memoryPool::size(zy::memoryPool::global), 0u);
}

// Values far past what the machine has are brought down to it, with one WARNING each naming the
// value as given (not as a narrower integer holds it): loader
// and worker threads to four per processor (a count below 0 keeps the one there was), stream
// buffers to 1 MiB, the log histories to 65536 lines, a frame's physics steps to 1024 (memory
// pools: MemoryPools).
TEST_F(RunTimeSettings, ValuesPastTheMachineAreClamped) {
	// Two processors at four threads each give the limit of 8 that the cases below expect for
	// loaders and workers.
	ext::configuration::hardwareConcurrency = [] { return 2u; };
	// These settings lie outside the fixture and are put back at the end of the test. The
	// decompression bound is also the value expected by the case with a negative size.
	const auto loaders = zy::thread::loaders;
	const auto bufferSize = zy::audio::bufferSize;
	const auto decoded = zy::audio::maxDecodedBytes.load();
	const auto decompressed = ext::zlib::maxSize.load();
	const auto maxSteps = ext::reactphysics::maxSteps;
	struct Case {
		const char* document;
		std::function<bool()> applied;
		const char* warning;
	};
	// The cases run in order and build on each other, as nothing is reset between them. The loader
	// count of -4294967296 expects the 8 left by the case before it, while -5 expects the 3 set by
	// the case that gives 3 loaders and 8 workers. Moving a case can therefore change what another
	// one has to expect. The low 32 bits of 4294967296 are all zero, so a count narrowed before
	// the check would look like 0 and give no warning.
	const Case cases[] = {
		{R"({"engine": {"threads": {"loaders": 4294967296}}})", [] { return zy::thread::loaders == 8; },
			"engine.threads.loaders 4294967296 is more than 8 (four per processor); 8 are used"},
		{R"({"engine": {"threads": {"loaders": -4294967296}}})", [] { return zy::thread::loaders == 8; },
			"engine.threads.loaders -4294967296 is below 0; 8 are used"},
		{R"({"engine": {"audio": {"buffers": {"size": 1e18}}}})", [] { return zy::audio::bufferSize == 1u << 20; },
			"engine.audio.buffers.size 1e+18 is more than 1048576 bytes; 1048576 are used"},
		{R"({"engine": {"threads": {"workers": 1e12}}})", [] { return zy::thread::workers == 8; },
			"engine.threads.workers 1000000000000.0 is more than 8 (four per processor); 8 are used"},
		{R"({"engine": {"threads": {"loaders": 3, "workers": 8}, "audio": {"buffers": {"size": 4096}}}})",
			[] { return zy::thread::loaders == 3 && zy::thread::workers == 8 && zy::audio::bufferSize == 4096; }, nullptr},
		{R"({"engine": {"limits": {"decoded sound": "2 MiB"}}})", [] { return zy::audio::maxDecodedBytes == 2u << 20; }, nullptr},
		// A negative size keeps the bound, rather than refusing everything.
		{R"({"engine": {"limits": {"decompressed size": -1}}})", [&] { return ext::zlib::maxSize == decompressed; },
			"engine.limits.decompressed size is -1, which is not a size: a count of bytes cannot be below 0; it is not used"},
		{R"({"engine": {"threads": {"loaders": -5}}})", [] { return zy::thread::loaders == 3; }, "engine.threads.loaders -5 is below 0; 3 are used"},
		{R"({"engine": {"threads": {"workers": -1}}})", [] { return zy::thread::workers == 8; }, "engine.threads.workers -1 is below 0; 8 are used"},
		{R"({"engine": {"limits": {"log lines": 1e12}}})", [] { return zy::io::logLines == 65536; },
			"engine.limits.log lines 1000000000000.0 is more than 65536; 65536 are used"},
		{R"({"engine": {"ext": {"reactphysics": {"max steps": 1e9}}}})", [] { return ext::reactphysics::maxSteps == 1024; },
			"engine.ext.reactphysics.max steps 1000000000.0 is more than 1024; 1024 are used"},
		{R"({"engine": {"ext": {"reactphysics": {"max steps": 1024}}, "limits": {"log lines": 65536}}})",
			[] { return ext::reactphysics::maxSteps == 1024 && zy::io::logLines == 65536; }, nullptr},
	};
	for (const auto& c : cases) {
		Value document = Value::parse(c.document);
		const auto log = applied(document);
		// The setting is checked before the next case is applied, since that one may change it
		// again.
		EXPECT_TRUE(c.applied()) << c.document;
		std::size_t warnings = 0;
		// The comparison adds 1 for each line that holds the warning mark, so a second warning
		// fails the case just as a missing one does.
		for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos;
		EXPECT_EQ(warnings, c.warning ? 1u : 0u) << c.document;
		if (c.warning) {
			EXPECT_TRUE(log.has(c.warning)) << c.document;
		}
	}
	zy::thread::loaders = loaders;
	zy::audio::bufferSize = bufferSize;
	zy::audio::maxDecodedBytes = decoded;
	ext::zlib::maxSize = decompressed;
	zy::io::logLines = zy::io::defaultLogLines;
	ext::reactphysics::maxSteps = maxSteps;
}

// All the pools share one budget, half of the memory available: what one takes is gone for the
// next, and each pool past what is left gets the rest (no block once nothing is left), with one
// WARNING. A sub-pool carved out of the global pool's block costs the budget nothing more.
TEST(MemoryPools, AllPoolsShareOneBudgetOfHalfTheMemoryAvailable) {
	const auto memory = ext::configuration::availableMemory;
	// 1 << 17 is 131072 bytes of memory, which makes the shared budget 65536 bytes.
	ext::configuration::availableMemory = [] { return std::optional<std::uint64_t>(std::uint64_t{1} << 17); };
	struct Case {
		const char* pools;
		std::vector<std::string> requests;
		std::vector<std::string> warnings;
	};
	// The part common to all the budget warnings. Each case puts the pool, its size and what was
	// left in front of it, and what the pool gets behind it.
	const std::string pastBudget = " bytes left of the pools' budget (half of the 131072 bytes of memory available, for all the pools together); ";
	// In the second case 65536 - 40000 - 20000 leaves 5536 bytes for the entity pool, which asked
	// for 8000. In the third the global block uses up the budget by itself: two sub-pools take
	// 60000 of its 65536 bytes, the 5536 left inside are too few for 8000, and outside the block
	// the budget is at 0.
	const Case cases[] = {
		{R"({"size": 0, "pools": {"component": "1000 GiB", "userdata": 18446744073709551615, "entity": 1024}})",
			{"Requesting 0 bytes for global memory pool", "Requesting 65536 bytes for component memory pool",
				"Requesting 0 bytes for userdata memory pool", "Requesting 0 bytes for entity memory pool"},
			{"The component memory pool of 1073741824000 bytes is more than the 65536" + pastBudget + "it gets 65536",
				"The userdata memory pool of 18446744073709551615 bytes is more than the 0" + pastBudget + "it gets no block",
				"The entity memory pool of 1024 bytes is more than the 0" + pastBudget + "it gets no block"}},
		{R"({"size": 0, "pools": {"component": 40000, "userdata": 20000, "entity": 8000}})",
			{"Requesting 0 bytes for global memory pool", "Requesting 40000 bytes for component memory pool",
				"Requesting 20000 bytes for userdata memory pool", "Requesting 5536 bytes for entity memory pool"},
			{"The entity memory pool of 8000 bytes is more than the 5536" + pastBudget + "it gets 5536"}},
		// Sub-pools inside the global block, which takes the whole budget; the last does not fit
		// there and would come from the heap, which nothing is left for.
		{R"({"size": 65536, "pools": {"component": 30000, "userdata": 30000, "entity": 8000}})",
			{"Requesting 65536 bytes for global memory pool", "Requesting 30000 bytes for component memory pool",
				"Requesting 30000 bytes for userdata memory pool", "Requesting 0 bytes for entity memory pool"},
			{"The entity memory pool of 8000 bytes is more than the 0" + pastBudget + "it gets no block"}},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		ext::configuration::applyMemoryPools(Value::parse(std::string(R"({"engine": {"memory pool": )") + c.pools + "}}"));
		std::vector<std::string> requests, warnings;
		for (const auto& message : log.messages())
			if (message.rfind("Requesting ", 0) == 0) requests.push_back(message.substr(0, message.rfind(':')));
		// Each warning is cut from its first "The " on, which drops the level and whatever else
		// precedes the message.
		for (const auto& line : log.lines())
			if (line.starts_with("[WARNING]")) warnings.push_back(line.substr(line.find("The ")));
		EXPECT_EQ(requests, c.requests) << c.pools;
		EXPECT_EQ(warnings, c.warnings) << c.pools;
		// The pools are emptied for the next case only after the requests and warnings have been
		// gathered, so messages from this call are not counted. The sub-pools are destroyed before
		// the global pool, because their memory may lie inside its block.
		ext::configuration::applyMemoryPools(Value::parse(R"({"engine": {"memory pool": {"enabled": false}}})"));
		zy::memoryPool::destroy(zy::component::memoryPool);
		zy::memoryPool::destroy(zy::userdata::memoryPool);
		zy::memoryPool::destroy(zy::Entity::memoryPool);
		zy::memoryPool::destroy(zy::memoryPool::global);
	}
	ext::configuration::availableMemory = memory;
}

// Decoded assets share a budget of half of what the pools' budget leaves, a quarter of the memory
// available, until engine.limits "decoded assets" sets one, a size like a pool's: 0 holds nothing,
// written as a text too, and what is no size keeps the bound with one WARNING.
TEST_F(RunTimeSettings, TheDecodedAssetsBudgetIsAQuarterOfTheMemoryAvailableUntilSet) {
	const test::KeptValue budget(zy::decoded::bound);
	const test::KeptValue decompressed(ext::zlib::maxSize);
	const auto memory = ext::configuration::availableMemory;
	// Of 8 GiB the pools' budget is 4, and half of the 4 GiB left gives the 2 GiB expected below.
	ext::configuration::availableMemory = [] { return std::optional<std::uint64_t>(std::uint64_t{8} << 30); };
	Value configuration = Value::parse(R"({"engine": {"scenes": {"start": "Start"}}})");
	ext::configuration::applyDecodedBudget(configuration);
	EXPECT_EQ(zy::decoded::bound, std::uint64_t{2} << 30);
	EXPECT_EQ(configuration["engine"]["limits"]["decoded assets"], std::uint64_t{2} << 30) << "shown where the console can set it back";
	// A size that is already given stays in the document as it was written; the derived number
	// must not replace it.
	Value given = Value::parse(R"({"engine": {"limits": {"decoded assets": "1 GiB"}}})");
	ext::configuration::applyDecodedBudget(given);
	EXPECT_EQ(given["engine"]["limits"]["decoded assets"], "1 GiB");
	// An empty optional stands for a system that cannot tell its memory. The bound is then the
	// largest 64-bit value, and no "limits" object is added to the document to show it.
	ext::configuration::availableMemory = [] { return std::optional<std::uint64_t>(); };
	Value unknown = Value::parse(R"({"engine": {}})");
	ext::configuration::applyDecodedBudget(unknown);
	EXPECT_EQ(zy::decoded::bound, ~std::uint64_t(0)) << "no bound where the system cannot tell";
	EXPECT_FALSE(unknown["engine"].contains("limits"));
	ext::configuration::availableMemory = memory;

	// The order matters here too. The refused values, -1 and "lots", keep the bound they find,
	// which is the 0 set by the "0 MiB" case just before them.
	const struct {
		const char* limits;
		std::uint64_t bound;
		const char* warning;
	} cases[] = {
		{R"({"decoded assets": "512 MiB"})", 512u << 20, nullptr},
		{R"({"decoded assets": 0})", 0, nullptr},
		{R"({"decoded assets": 1000})", 1000, nullptr},
		{R"({"decoded assets": "0 MiB"})", 0, nullptr},
		{R"({"decoded assets": -1})", 0, "engine.limits.decoded assets is -1, which is not a size: a count of bytes cannot be below 0; it is not used"},
		{R"({"decoded assets": "lots"})", 0,
			"engine.limits.decoded assets is \"lots\", which is not a size: a count of bytes, alone or with K, M or G as in \"64 MiB\"; it is not used"},
	};
	for (const auto& c : cases) {
		Value document = Value::parse(std::string(R"({"engine": {"limits": )") + c.limits + "}}");
		const auto log = applied(document);
		EXPECT_EQ(zy::decoded::bound, c.bound) << c.limits;
		EXPECT_EQ(c.warning != nullptr, log.has(c.warning ? c.warning : "")) << c.limits;
	}
	Value zero = Value::parse(R"({"engine": {"limits": {"decompressed size": "0 B"}}})");
	applied(zero);
	EXPECT_EQ(ext::zlib::maxSize, 0u) << "a size of 0 written as a text is the bound of nothing";
}

TEST_F(RunTimeSettings, BadDebugDrawValuesAreSaidAndLeaveTheirSettings) {
	namespace dd = ext::reactphysics::debugDraw;
	struct Case {
		const char* debugDraw;
		const char* said;  // part of the one warning, "" for none
	};
	// Each text is only a part of its warning, long enough to name the key and what is wrong with
	// it. Besides wrong kinds of value there are numbers out of range, and a "debug draw" that is
	// no object at all.
	const std::vector<Case> cases = {
		{R"({"enabled": "yes"})", "debug draw.enabled holds a string where true or false is expected"},
		{R"({"enabled": 1})", "debug draw.enabled holds a number"},
		{R"({"rate": "fast"})", "debug draw.rate holds a string where a number is expected"},
		{R"({"rate": 0})", "debug draw.rate is 0, but the seconds between refreshes must be above 0; it stays 1"},
		{R"({"rate": -2.5})", "debug draw.rate is -2.5"},
		{R"({"line width": 0})", "debug draw.line width is 0, but a width must be above 0; it stays 1"},
		{R"({"line width": [2]})", "debug draw.line width holds an array"},
		{R"({"layer": 3})", "debug draw.layer holds a number where a render mode's name is expected"},
		{R"(["enabled"])", "debug draw holds an array where an object is expected"},
		{R"(true)", "debug draw holds a boolean where an object is expected"},
	};
	for (const auto& c : cases) {
		// The settings are reset before each case, so these cases do not depend on their order.
		// The 1 set here is also the number that the warnings quote as "it stays 1".
		dd::enabled = false;
		dd::rate = dd::lineWidth = 1.0f;
		dd::layer = "";
		Value document = Value::parse(std::string(R"({"engine": {"ext": {"reactphysics": {"debug draw": )") + c.debugDraw + "}}}}");
		const auto log = applied(document);
		EXPECT_FALSE(dd::enabled) << c.debugDraw;
		EXPECT_EQ(dd::rate, 1.0f) << c.debugDraw;
		EXPECT_EQ(dd::lineWidth, 1.0f) << c.debugDraw;
		EXPECT_EQ(dd::layer, "") << c.debugDraw;
		const auto lines = log.lines();
		// Only warnings that contain the expected text are counted. The same complaint made twice
		// would fail the case.
		const auto warned = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
			return line.starts_with("[WARNING]") && line.find(c.said) != std::string::npos;
		});
		EXPECT_EQ(warned, 1) << c.debugDraw;
	}

	// Good values, a width far past any device's range included: that one is checked against the
	// device when the lines' graphic is made.
	Value good = Value::parse(R"({"engine": {"ext": {"reactphysics": {"debug draw": {"enabled": true, "rate": 0.25, "line width": 100, "layer": "Lines"}}}}})");
	// These values all differ from the ones set at the start of each case, so each of the four
	// checks shows that its key was read.
	ext::load(good);
	EXPECT_TRUE(dd::enabled);
	EXPECT_EQ(dd::rate, 0.25f);
	EXPECT_EQ(dd::lineWidth, 100.0f);
	EXPECT_EQ(dd::layer, "Lines");
	dd::enabled = false;
	dd::rate = dd::lineWidth = 1.0f;
	dd::layer = "";
}

// Values that would stop the frame or refuse everything are said and leave their settings: a
// step too short to make progress, a frame allowed no step, and a limit below 0.
TEST_F(RunTimeSettings, StepsThatCannotEndAndNegativeLimitsAreRefused) {
	namespace rp = ext::reactphysics;
	// The values in force before the test serve twice: as what a refused document must leave in
	// place, and as what the loop returns to after each case.
	const float timescale = rp::timescale;
	const auto maxSteps = rp::maxSteps;
	const auto children = zy::Entity::maxDocumentChildren;
	const auto values = ext::json::maxValues.load();
	const auto elements = zy::graph::initialBufferElements;
	struct Case {
		const char* document;
		const char* said;  // part of the one warning, nullptr for none
		std::function<bool()> kept;
	};
	// A step count of 0 is refused, but a limit of 0 is valid, as the last case shows with
	// "document children". An element count of 0.5 is refused like 0, being less than one whole
	// element, and 1 is the smallest count taken.
	const std::vector<Case> cases = {
		{R"({"ext": {"reactphysics": {"timescale": 1e-30}}})", "timescale is 1e-30, but a step must last at least", [&] { return rp::timescale == timescale; }},
		{R"({"ext": {"reactphysics": {"timescale": 0}}})", "timescale is 0", [&] { return rp::timescale == timescale; }},
		{R"({"ext": {"reactphysics": {"timescale": -0.5}}})", "timescale is -0.5", [&] { return rp::timescale == timescale; }},
		{R"({"ext": {"reactphysics": {"max steps": 0}}})", "max steps is 0, but a frame must be allowed at least one step", [&] { return rp::maxSteps == maxSteps; }},
		{R"({"ext": {"reactphysics": {"max steps": -3}}})", "max steps is -3", [&] { return rp::maxSteps == maxSteps; }},
		{R"({"limits": {"document children": -1}})", "engine.limits.document children is -1, but a limit cannot be below 0",
			[&] { return zy::Entity::maxDocumentChildren == children; }},
		{R"({"limits": {"document values": -5}})", "engine.limits.document values is -5", [&] { return ext::json::maxValues == values; }},
		{R"({"limits": {"log lines": -1}})", "engine.limits.log lines is -1", [&] { return zy::io::logLines == zy::io::defaultLogLines; }},
		{R"({"graph": {"initial buffer elements": 0}})", "engine.graph.initial buffer elements is 0, but a buffer holds at least one element; it stays ",
			[&] { return zy::graph::initialBufferElements == elements; }},
		{R"({"graph": {"initial buffer elements": -5}})", "initial buffer elements is -5", [&] { return zy::graph::initialBufferElements == elements; }},
		{R"({"graph": {"initial buffer elements": 0.5}})", "initial buffer elements is 0.5", [&] { return zy::graph::initialBufferElements == elements; }},
		{R"({"graph": {"initial buffer elements": 1}})", nullptr, [&] { return zy::graph::initialBufferElements == 1; }},
		{R"({"ext": {"reactphysics": {"timescale": 0.008, "max steps": 4}}, "limits": {"document children": 0}})", nullptr,
			[&] { return rp::timescale == 0.008f && rp::maxSteps == 4 && zy::Entity::maxDocumentChildren == 0; }},
	};
	for (const auto& c : cases) {
		Value document = Value::parse(std::string(R"({"engine": )") + c.document + "}");
		const auto log = applied(document);
		EXPECT_TRUE(c.kept()) << c.document;
		const auto lines = log.lines();
		// Here every warning counts, whatever its text, so the accepted values must pass without
		// any and the refused ones with exactly one.
		const auto warned = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with("[WARNING]"); });
		EXPECT_EQ(warned, c.said ? 1 : 0) << c.document;
		if (c.said) {
			EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.said) != std::string::npos; }))
				<< c.document;
		}
		// Restoring inside the loop keeps the cases independent. Without it, the 1 taken for the
		// buffer elements and the values of the last case would also outlive the test.
		rp::timescale = timescale;
		rp::maxSteps = maxSteps;
		zy::Entity::maxDocumentChildren = children;
		ext::json::maxValues = values;
		zy::graph::initialBufferElements = elements;
	}
}

// engine.limits.log lines bounds the terminal history and the console list, from the next line on.
TEST_F(RunTimeSettings, LogLinesBoundTheHistories) {
	Value document = Value::parse(R"({"engine": {"limits": {"log lines": 5}}})");
	ext::load(document);
	EXPECT_EQ(zy::io::logLines, 5u);
	for (int i = 0; i < 8; ++i) ZY_LOG_INFO("line {}", i);
	const auto history = zy::IoStream::getHistory();
	// The default bound comes back before the ASSERT, which leaves the test at once when it fails.
	// The history was copied above, so this cannot shorten it.
	zy::io::logLines = zy::io::defaultLogLines;
	ASSERT_EQ(history.size(), 5u);
	EXPECT_TRUE(history.front().ends_with("]: line 3")) << history.front();
	EXPECT_TRUE(history.back().ends_with("]: line 7")) << history.back();
}
