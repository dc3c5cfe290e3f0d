/*
 * Drives the engine's wrappers over OpenAL: error texts, source properties, buffer lists and the
 * listener. Values go in through a wrapper and are read back through it or by raw alGet calls,
 * while refusals show up as log messages. The log captures are therefore opened just before the
 * step under test, so that a message counts for that step and not for an earlier one.
 */
#include <AL/al.h>

#include "engine/ext/oal/audio_fixture.h"
#include "support/log_capture.h"

#include <zy/ext/oal/buffer.h>
#include <zy/ext/oal/source.h>

#include <limits>

using AudioDevice = test::AudioTest;

TEST_F(AudioDevice, ErrorTexts) {
	// The known codes are 0 and 0xA001 to 0xA005. Any other is printed in decimal, so 0xA006, one
	// past the last, reads 40966.
	const std::vector<std::pair<int, std::string>> cases = {
		{0, "AL_NO_ERROR"},
		{0xA001, "AL_INVALID_NAME"},
		{0xA002, "AL_INVALID_ENUM"},
		{0xA003, "AL_INVALID_VALUE"},
		{0xA004, "AL_INVALID_OPERATION"},
		{0xA005, "AL_OUT_OF_MEMORY"},
		{-5, "AL_UNKNOWN(-5)"},
		{0xA006, "AL_UNKNOWN(40966)"},
	};
	for (const auto& [code, text] : cases) EXPECT_EQ(ext::al::getError(code), text) << code;
}

TEST_F(AudioDevice, PropertyNamesAndChecks) {
	ext::al::Source source;
	source.initialize();
	ASSERT_NE(source.getIndex(), 0u);

	struct Case {
		std::string name;
		bool accepted;
	};
	// Exact names without the prefix; the cone angles are both float and int names.
	for (const auto& [name, accepted] : std::vector<Case>{{"GAIN", true}, {"gain", false}, {"AL_GAIN", false}, {"CONE_INNER_ANGLE", true}, {"POSITION", false}}) {
		test::LogCapture log;
		// The float argument picks the float names. POSITION is refused here because it takes
		// three values, and is accepted further down with them.
		source.set(name, 0.5f);
		EXPECT_EQ(log.has("AL error: Invalid enum requested: " + name), !accepted) << name;
	}
	float gain = 0;
	source.get("GAIN", gain);
	EXPECT_FLOAT_EQ(gain, 0.5f);
	for (const std::string name : {"CONE_INNER_ANGLE", "CONE_OUTER_ANGLE", "LOOPING"}) {
		test::LogCapture log;
		// An int argument picks the int names, which is how CONE_INNER_ANGLE is accepted a second
		// time.
		source.set(name, 1);
		EXPECT_TRUE(log.messages().empty()) << name;
	}
	{
		test::LogCapture log;
		source.set("POSITION", 1.0f, 2.0f, 3.0f);
		float x = 0, y = 0, z = 0;
		source.get("POSITION", x, y, z);
		EXPECT_EQ(x + y + z, 6.0f);
		// The 7 is a marker: a get with a refused name must leave its output argument as it was.
		int untouched = 7;
		source.get("GAINS", untouched);
		EXPECT_EQ(untouched, 7);
		EXPECT_TRUE(log.has("AL error: Invalid enum requested: GAINS"));
	}
	{
		// A state is not settable: OpenAL's complaint names the call, the source and the enum.
		test::LogCapture log;
		// The name itself is known, so the call reaches OpenAL and fails there; 4112 is
		// AL_SOURCE_STATE (0x1010) in decimal.
		source.set("SOURCE_STATE", 5);
		const auto messages = log.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_TRUE(messages[0].starts_with("AL error: AL_INVALID_")) << messages[0];
		EXPECT_TRUE(messages[0].ends_with(": alSourcei (" + std::to_string(source.getIndex()) + ", 4112)")) << messages[0];
	}

	// Initialising again replaces the source; destroying leaves 0 either way.
	source.initialize();
	EXPECT_TRUE(alIsSource(source.getIndex()));
	source.destroy();
	EXPECT_EQ(source.getIndex(), 0u);
	{
		test::LogCapture log;
		// The index is already 0, so a second destroy must not reach the log.
		source.destroy();
		EXPECT_TRUE(log.messages().empty());
		EXPECT_FALSE(source.playing()) << "a source OpenAL does not know";
	}
	ext::al::Source stranger;
	// getIndex() gives a reference, which lets the test plant a name OpenAL never generated.
	// Unlike index 0, asking after it is logged.
	stranger.getIndex() = 123456;
	test::LogCapture log;
	EXPECT_FALSE(stranger.playing());
	EXPECT_FALSE(log.messages().empty());
}

TEST_F(AudioDevice, BufferLists) {
	ext::al::Buffer buffers;
	buffers.initialize(0);
	EXPECT_FALSE(buffers.initialized());

	const std::int16_t samples[4] = {0, 1000, -1000, 0};
	// The list is empty here, so filling index 0 has to create the buffer first. Four 16-bit
	// samples make the 8 bytes read back below.
	buffers.buffer(AL_FORMAT_MONO16, samples, sizeof(samples), 22050);
	ASSERT_EQ(buffers.size(), 1u);
	ALint size = 0;
	alGetBufferi(buffers.getIndex(), AL_SIZE, &size);
	EXPECT_EQ(size, 8);

	// Replaces the one buffer instead of adding to it: 3, not 4.
	buffers.initialize(3);
	EXPECT_EQ(buffers.size(), 3u);
	{
		test::LogCapture log;
		// Three buffers have the indices 0 to 2, so 3 is the first one past the end.
		buffers.buffer(AL_FORMAT_MONO16, samples, sizeof(samples), 22050, 3);
		EXPECT_FALSE(log.messages().empty()) << "an index past the list is refused";
	}
	buffers.destroy();
	EXPECT_FALSE(buffers.initialized());

	// The listener takes the transform's own position and axes.
	pod::Transform<float> transform;
	transform.position = {1, 2, 3};
	ext::al::listener(transform);
	float x = 0, y = 0, z = 0;
	alGetListener3f(AL_POSITION, &x, &y, &z);
	EXPECT_EQ(x, 1.0f);
	EXPECT_EQ(y, 2.0f);
	EXPECT_EQ(z, 3.0f);
}

// A listener place that OpenAL would refuse (not finite: a body gone wrong) leaves the listener
// where it last was, says so once for as long as it lasts, and makes no AL error; a finite place
// moves it again.
TEST_F(AudioDevice, AListenerPlaceThatIsNotFiniteKeepsTheLastOne) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	pod::Transform<float> place;
	place.position = {1, 2, 3};
	ext::al::listener(place);
	pod::Transform<float> broken;
	broken.position = {nan, nan, nan};
	broken.forward = {nan, 0, 1};
	const auto listenerAt = [] {
		ALfloat x = 0, y = 0, z = 0;
		alGetListener3f(AL_POSITION, &x, &y, &z);
		return pod::Vector3f{x, y, z};
	};
	// Counts the warnings and, on the way, fails on any ERROR line. It reads lines() because the
	// level prefix is needed.
	const auto warnings = [](const test::LogCapture& log) {
		std::size_t found = 0;
		for (const auto& line : log.lines()) {
			EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
			found += line.starts_with("[WARNING]");
		}
		return found;
	};

	test::LogCapture log;
	for (int frame = 0; frame < 5; ++frame) ext::al::listener(broken);
	EXPECT_EQ(listenerAt(), (pod::Vector3f{1, 2, 3}));
	EXPECT_EQ(warnings(log), 1u);
	EXPECT_TRUE(log.has("The listener's place is not finite (Vector(nan, nan, nan)); it stays at Vector(1, 2, 3) until it is")) << log.messages().front();

	test::LogCapture again;
	// A finite place ends the first bad spell, so the next one warns again: two more broken calls,
	// one new warning, and the place kept is now (4, 5, 6).
	place.position = {4, 5, 6};
	ext::al::listener(place);
	EXPECT_EQ(listenerAt(), (pod::Vector3f{4, 5, 6}));
	ext::al::listener(broken);
	ext::al::listener(broken);
	EXPECT_EQ(listenerAt(), (pod::Vector3f{4, 5, 6}));
	EXPECT_EQ(warnings(again), 1u);
}
