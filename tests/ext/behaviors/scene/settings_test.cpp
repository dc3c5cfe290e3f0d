// The scene's settings record against its documents: the configuration's light defaults merged
// one level deep, values of the wrong kind ignored, the switches, the time slot, the sound
// volumes and a round trip through serialize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ext/behaviors/scene/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/oal/settings.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	using Settings = ext::ExtSceneBehavior::Metadata;
	using Json = ext::json::Value;

	// The configuration and the sound volumes are globals that these tests overwrite. Googletest
	// builds a new fixture for each test, so the members save the values before the body runs and
	// TearDown puts them back.
	class ExtSceneSettings : public ::testing::Test {
	protected:
		zy::Serializer savedConfig = ext::config;
		// The order bgm, sfx, voice has to match the indices used in TearDown.
		float volumes[3] = {zy::audio::volumes::bgm, zy::audio::volumes::sfx, zy::audio::volumes::voice};
		// A bare entity with no scene loaded; it only serves as the argument that deserialize and
		// serialize ask for.
		zy::Entity scene;

		void TearDown() override {
			ext::config = savedConfig;
			zy::audio::volumes::bgm = volumes[0];
			zy::audio::volumes::sfx = volumes[1];
			zy::audio::volumes::voice = volumes[2];
		}

		// Replaces the whole configuration, not just the lights, so nothing from the saved one
		// leaks into a test. The argument must be a complete JSON value; the closing braces end
		// "scenes", "engine" and the root.
		void configure(const std::string& lights) {
			ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"lights": )" + lights + "}}}"));
		}

		// The settings come in by value as the state before the read, so a test can choose what a
		// missing member falls back to. The document is taken by reference because deserialize
		// writes the merged light settings into it.
		Settings read(zy::Serializer& document, Settings settings = {}) {
			settings.deserialize(scene, document);
			return settings;
		}
		// For tests that need only the record: the merged document is dropped on return.
		Settings read(const std::string& text, Settings settings = {}) {
			zy::Serializer document(Json::parse(text));
			return read(document, settings);
		}
	};
}

TEST_F(ExtSceneSettings, TheConfigurationFillsWhatTheSceneLacksOneLevelDeep) {
	configure(R"({"max": 32, "exposure": 2, "bloom": {"threshold": 0.5, "size": 3},
		"fog": {"step scale": 8, "density": {"offset": [1, 2, 3, 4], "timescale": 9, "threshold": 9, "multiplier": 9, "scale": 9}}})");

	// A scene without "light" gets the whole object, and the fields its values.
	zy::Serializer bare(Json::object());
	const auto fromConfig = read(bare);
	// The merge reaches the document itself, not only the record.
	EXPECT_EQ(static_cast<const Json&>(bare)["light"], static_cast<const Json&>(ext::config)["engine"]["scenes"]["lights"]);
	EXPECT_EQ(fromConfig.maxLights, 32u);
	EXPECT_EQ(fromConfig.exposure, 2.0f);
	EXPECT_EQ(fromConfig.bloomThreshold, 0.5f);
	EXPECT_EQ(fromConfig.bloomSize, 3u);
	EXPECT_EQ(fromConfig.fogDensityScale, 9.0f);

	// The scene's own values win; a group it has is completed member by member, but the fog's
	// density object it has is kept whole.
	zy::Serializer own(Json::parse(R"({"light": {"exposure": 4, "bloom": {"size": 5}, "fog": {"density": {"scale": 10}}}})"));
	// The bloom has only a size, so its threshold 0.5 comes from the configuration, and the fog
	// likewise gains the step scale 8. The density object lies one level deeper and is not
	// completed.
	const auto mixed = read(own);
	EXPECT_EQ(mixed.exposure, 4.0f);
	EXPECT_EQ(mixed.maxLights, 32u);
	EXPECT_EQ(mixed.bloomSize, 5u);
	EXPECT_EQ(mixed.bloomThreshold, 0.5f);
	EXPECT_EQ(mixed.fogStepScale, 8.0f);
	EXPECT_EQ(mixed.fogDensityScale, 10.0f);
	const Settings defaults;
	// Merging one level further would give 9 for these three and 1 for the offset's x, so the
	// defaults show where the merge stops.
	EXPECT_EQ(mixed.fogDensityTimescale, defaults.fogDensityTimescale);
	EXPECT_EQ(mixed.fogDensityThreshold, defaults.fogDensityThreshold);
	EXPECT_EQ(mixed.fogDensityMultiplier, defaults.fogDensityMultiplier);
	EXPECT_EQ(mixed.fogDensityOffset.x, 0.0f);
	EXPECT_FALSE(static_cast<const Json&>(own)["light"]["fog"]["density"].contains("timescale"));
}

TEST_F(ExtSceneSettings, ValuesOfTheWrongKindLeaveTheFieldsAsTheyWere) {
	configure(R"({"max": 16})");
	const Settings defaults;
	struct Case {
		const char* document;
		std::uint32_t maxLights;
	};
	// The 16 arrives only in the third case, whose "light" is an object without "max". In the
	// first, 5 cannot take members; in the second, "many" occupies the place, so the configuration
	// does not fill it and the field keeps its default.
	const std::vector<Case> cases{
		{R"({"light": 5})", defaults.maxLights},
		{R"({"light": {"max": "many", "ambient": "dark", "exposure": true, "fog": {"range": "far"}}})", defaults.maxLights},
		{R"({"light": {"shadows": [], "fog": 3}, "sky": {"box": {"filename": 7}}, "system": {"renderer": {"shader": {"init 3D": "yes"}}}})", 16},
		{"[1, 2]", defaults.maxLights},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.document);
		zy::Serializer parsed(Json::parse(c.document));
		// A copy from before the read, since deserialize may add members to the document.
		const Json before = parsed;
		const auto settings = read(parsed);
		EXPECT_EQ(settings.maxLights, c.maxLights);
		EXPECT_EQ(settings.exposure, defaults.exposure);
		EXPECT_EQ(settings.ambient.x, defaults.ambient.x);
		EXPECT_EQ(settings.fogRange.x, 0.0f);
		EXPECT_EQ(settings.fogRange.y, 0.0f);
		EXPECT_EQ(settings.shadowSamples, defaults.shadowSamples);
		EXPECT_EQ(settings.skyBoxFilename, defaults.skyBoxFilename);
		EXPECT_TRUE(settings.init3D);
		// A "light" that cannot hold members, and a document that is no object, stay as they were.
		if (!before.is_object() || !before["light"].is_object()) {
			// Reached by the first and last cases only. In the others "light" is an object and may
			// gain members from the configuration.
			EXPECT_EQ(static_cast<const Json&>(parsed), before);
		}
	}
}

TEST_F(ExtSceneSettings, LightingIsOnOnlyWhileEnabledAndShouldAgree) {
	// With no light defaults configured, nothing is merged in that could supply a switch the case
	// leaves out.
	configure("{}");
	struct Case {
		const char* light;
		bool current;
		bool expected;
	};
	// Either switch being false turns lighting off, and both being true turns it on. Anything else
	// keeps the current state: "enabled" alone gives true from true and false from false, and a
	// text value does not count as a switch.
	const std::vector<Case> cases{
		{R"({"enabled": false, "should": true})", true, false},
		{R"({"enabled": true, "should": false})", true, false},
		{R"({"should": false})", true, false},
		{R"({"enabled": true, "should": true})", false, true},
		{R"({"enabled": true})", true, true},
		{R"({"enabled": true})", false, false},
		{R"({"enabled": "yes", "should": true})", true, true},
		{R"({"enabled": false})", true, false},
		{R"({})", true, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.light);
		Settings start;
		// The earlier state goes in through the record, because some results depend on it.
		start.lightEnabled = c.current;
		EXPECT_EQ(read(std::string(R"({"light": )") + c.light + "}", start).lightEnabled, c.expected);
	}
}

TEST_F(ExtSceneSettings, ShadowCountsAreSignedTruncatedAndSaturated) {
	configure("{}");
	struct Case {
		const char* shadows;
		std::int32_t samples;
		std::int32_t max;
		std::uint32_t updates;
	};
	// Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Counts are signed, which
	// lets -1 through as a maximum. The second case has no "update" and expects the default of 4.
	const std::vector<Case> cases{
		{R"({"samples": 2.9, "max": -1, "update": 2.5})", 2, -1, 2},
		// Past 32 bits: the most there may be, never a wrapped -1.
		{R"({"samples": -2.9, "max": 4294967295})", -2, 2147483647, 4},
		{R"({"samples": 0, "max": 0, "update": 0})", 0, 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.shadows);
		const auto settings = read(std::string(R"({"light": {"shadows": )") + c.shadows + "}}");
		EXPECT_EQ(settings.shadowSamples, c.samples);
		EXPECT_EQ(settings.maxShadows, c.max);
		EXPECT_EQ(settings.shadowUpdates, c.updates);
	}
}

TEST_F(ExtSceneSettings, TheTimeSlotCarriesTheRunningTime) {
	configure("{}");
	// Read once and compared exactly, so the frame clock must not move on before the reads below.
	const float now = static_cast<float>(zy::time::current.load());
	// The word "time" at index 1 both selects the slot and leaves its value to the clock; the
	// numbers around it keep their places.
	const auto named = read(R"({"system": {"renderer": {"shader": {"parameters": [0.5, "time", 2, 3]}}}})");
	EXPECT_EQ(named.timeParameter, 1);
	EXPECT_EQ(named.shaderParameters.x, 0.5f);
	EXPECT_EQ(named.shaderParameters.y, now);
	EXPECT_EQ(named.shaderParameters.z, 2.0f);
	EXPECT_EQ(named.shaderParameters.w, 3.0f);

	// Without a "time" entry the slot from before stays: component 3 becomes the time.
	const auto kept = read(R"({"system": {"renderer": {"shader": {"parameters": [1, 2, 3, 4]}}}})");
	EXPECT_EQ(kept.timeParameter, 3);
	EXPECT_EQ(kept.shaderParameters.x, 1.0f);
	EXPECT_EQ(kept.shaderParameters.z, 3.0f);
	EXPECT_EQ(kept.shaderParameters.w, now);

	// Two "time" entries: the last wins.
	EXPECT_EQ(read(R"({"system": {"renderer": {"shader": {"parameters": ["time", 1, "time"]}}}})").timeParameter, 2);
	// A slot outside 0..3 writes no time.
	Settings off;
	// With no slot to write to, the fourth parameter keeps the document's 4, unlike in the read
	// above that starts from slot 3.
	off.timeParameter = -1;
	EXPECT_EQ(read(R"({"system": {"renderer": {"shader": {"parameters": [1, 2, 3, 4]}}}})", off).shaderParameters.w, 4.0f);
}

TEST_F(ExtSceneSettings, VolumesChangeOnlyWhatTheyName) {
	configure("{}");
	// Starts all three from a known value, so that an unwanted change to any of them can be seen.
	zy::audio::volumes::bgm = zy::audio::volumes::sfx = zy::audio::volumes::voice = 1.0f;
	// The returned record is ignored: volumes are written straight to the audio globals.
	read(R"({"volumes": {"sfx": 0.25}})");
	EXPECT_EQ(zy::audio::volumes::sfx, 0.25f);
	EXPECT_EQ(zy::audio::volumes::bgm, 1.0f);
	EXPECT_EQ(zy::audio::volumes::voice, 1.0f);
	// An array names no volume, so it changes nothing; the 0.25 from the read before must still be
	// there at the end.
	read(R"({"volumes": [0.5, 0.5, 0.5]})");
	// A value of the wrong kind skips only its own member: "bgm" stays at 1 while "voice" is still
	// taken.
	read(R"({"volumes": {"bgm": "loud", "voice": 0.75}})");
	EXPECT_EQ(zy::audio::volumes::bgm, 1.0f);
	EXPECT_EQ(zy::audio::volumes::sfx, 0.25f);
	EXPECT_EQ(zy::audio::volumes::voice, 0.75f);
}

TEST_F(ExtSceneSettings, TextureLimitsComeFromTheConfigurationOnly) {
	// Set directly, because configure reaches only the "lights" object and the texture limits lie
	// beside it.
	ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"textures": {"max": {"2D": 12, "cube": 4, "3D": 2}}}}})"));
	// The scene's document repeats the same path with 99, which must have no effect.
	const auto settings = read(R"({"engine": {"scenes": {"textures": {"max": {"2D": 99}}}}})");
	EXPECT_EQ(settings.maxTextures2D, 12u);
	EXPECT_EQ(settings.maxTexturesCube, 4u);
	EXPECT_EQ(settings.maxTextures3D, 2u);
}

// A count of a billion once padded the scene's texture list to a billion entries: the record
// holds what the scene shaders reach (no device here: the shaders' reach alone).
TEST_F(ExtSceneSettings, TextureLimitsPastWhatTheShadersReachAreBoundedAsTheyAreRead) {
	// The limits in the test before, 12, 4 and 2, lie below the bounds and pass unchanged; a
	// billion exceeds all three and is cut to 32, 32 and 11.
	ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"textures": {"max": {"2D": 1e9, "cube": 1e9, "3D": 1e9}}, "vxgi": {"cascades": 1}}}})"));
	const auto settings = read(R"({})");
	EXPECT_EQ(settings.maxTextures2D, 32u);
	EXPECT_EQ(settings.maxTexturesCube, 32u);
	EXPECT_EQ(settings.maxTextures3D, 11u);
}

TEST_F(ExtSceneSettings, WrittenFieldsSurviveARoundTrip) {
	// These values differ from the ones written below. A field that serialize left out would be
	// filled from here on reading back, and the comparison would fail.
	configure(R"({"max": 7, "bloom": {"threshold": 0.25}, "shadows": {"samples": 9}})");
	Settings written;
	written.lightEnabled = false;
	written.ambient = {0.1f, 0.2f, 0.3f, 1.0f};
	written.exposure = 1.5f;
	written.gamma = 2.2f;
	written.useLightmaps = false;
	written.fogColor = {0.5f, 0.6f, 0.7f};
	written.fogStepScale = 4;
	written.fogAbsorbtion = 0.5f;
	written.fogRange = {1, 20};
	written.fogDensityOffset = {1, 2, 3, 0};
	written.fogDensityTimescale = 0.25f;
	written.fogDensityThreshold = 0.125f;
	written.fogDensityMultiplier = 3;
	written.fogDensityScale = 7;
	written.skyBoxFilename = "/sky/%d.png";
	written.shaderMode = 3;
	written.shaderScalar = 4;
	written.shaderParameters = {1, 2, 3, 4};
	// No slot is set for the time, so all four shader parameters are written as plain numbers.
	written.timeParameter = -1;
	written.init3D = false;
	// The counts and the bloom are written too, as every setting read is.
	written.maxLights = 99;
	written.bloomThreshold = 9;
	written.shadowSamples = 1;

	// Starts empty, so whatever it holds afterwards was put there by serialize.
	zy::Serializer document(Json::object());
	written.serialize(scene, document);
	// The off state has to come back without an "enabled" member in the document.
	EXPECT_FALSE(static_cast<const Json&>(document)["light"].contains("enabled"));
	Settings start;
	// Numeric parameters leave the slot as it was. With the default slot 3, the read would put the
	// time into the fourth parameter and its 4 would be lost.
	start.timeParameter = -1;
	const auto back = read(document, start);
	EXPECT_EQ(back.lightEnabled, written.lightEnabled);
	// Floats are compared exactly throughout, so values such as 0.3f and 2.2f must return
	// unchanged, not merely close.
	EXPECT_EQ(back.ambient.z, written.ambient.z);
	EXPECT_EQ(back.exposure, written.exposure);
	EXPECT_EQ(back.gamma, written.gamma);
	EXPECT_EQ(back.useLightmaps, written.useLightmaps);
	EXPECT_EQ(back.fogColor.y, written.fogColor.y);
	EXPECT_EQ(back.fogStepScale, written.fogStepScale);
	EXPECT_EQ(back.fogAbsorbtion, written.fogAbsorbtion);
	EXPECT_EQ(back.fogRange.y, written.fogRange.y);
	EXPECT_EQ(back.fogDensityOffset.z, written.fogDensityOffset.z);
	EXPECT_EQ(back.fogDensityTimescale, written.fogDensityTimescale);
	EXPECT_EQ(back.fogDensityThreshold, written.fogDensityThreshold);
	EXPECT_EQ(back.fogDensityMultiplier, written.fogDensityMultiplier);
	EXPECT_EQ(back.fogDensityScale, written.fogDensityScale);
	EXPECT_EQ(back.skyBoxFilename, written.skyBoxFilename);
	EXPECT_EQ(back.shaderMode, written.shaderMode);
	EXPECT_EQ(back.shaderScalar, written.shaderScalar);
	EXPECT_EQ(back.shaderParameters.w, written.shaderParameters.w);
	EXPECT_EQ(back.init3D, written.init3D);
	// The written 99, 9 and 1 win over the configuration's 7, 0.25 and 9, which shows that these
	// fields reached the document.
	EXPECT_EQ(back.maxLights, 99u);
	EXPECT_EQ(back.bloomThreshold, 9.0f);
	EXPECT_EQ(back.shadowSamples, 1);
}
