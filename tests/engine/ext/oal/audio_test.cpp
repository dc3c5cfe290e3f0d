#include <chrono>
#include <thread>

#include <AL/al.h>

#include "engine/ext/oal/audio_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/oal/emitter.h>
#include <zy/utils/thread/thread.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZY_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_TEST_LEAK_CHECK 1
#endif
#endif
#if ZY_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using AudioHandle = test::AudioTest;
using AudioEmitters = test::AudioTest;

TEST_F(AudioHandle, AnEmptyHandleIsHarmless) {
	zy::Audio empty;
	EXPECT_FALSE(empty.initialized());
	EXPECT_FALSE(empty.playing());
	EXPECT_FALSE(empty.loops());
	EXPECT_EQ(empty.getTime(), 0.0f);
	EXPECT_EQ(empty.getDuration(), 0.0f);
	EXPECT_EQ(empty.getGain(), 0.0f);
	EXPECT_TRUE(empty.getFilename().empty());
	test::LogCapture log;
	empty.play();
	empty.stop();
	empty.loop(true);
	empty.setGain(0.5f);
	empty.setPosition({1, 2, 3});
	empty.update();
	empty.destroy();
	EXPECT_FALSE(empty.loops());
	EXPECT_TRUE(log.messages().empty());
	EXPECT_FALSE(zy::audio::null.initialized());
}

TEST_F(AudioHandle, OpeningPropertiesAndMuting) {
	const std::string first = tone("first.ogg", 1, 0.5);
	const std::string second = tone("second.ogg", 2, 0.5);
	zy::Audio sound;
	sound.open(first);
	ASSERT_TRUE(sound.initialized());
	EXPECT_EQ(sound.getFilename(), resolved(first));
	EXPECT_NEAR(sound.getDuration(), 0.5f, 0.01f);
	EXPECT_FLOAT_EQ(sound.getPitch(), 1.0f);
	EXPECT_FLOAT_EQ(sound.getGain(), 1.0f);
	EXPECT_FALSE(sound.loops());

	sound.setGain(0.5f);
	sound.setVolume(1.0f);
	EXPECT_FLOAT_EQ(sound.getGain(), 1.0f) << "volume and gain are one property";
	EXPECT_FLOAT_EQ(sound.getVolume(), sound.getGain());
	sound.setRolloffFactor(2.0f);
	sound.setMaxDistance(30.0f);
	EXPECT_FLOAT_EQ(sound.getRolloffFactor(), 2.0f);
	EXPECT_FLOAT_EQ(sound.getMaxDistance(), 30.0f);
	sound.loop(true);
	EXPECT_TRUE(sound.loops());
	ALint looping = 0;
	alGetSourcei(sound.getMetadata()->al.source.getIndex(), AL_LOOPING, &looping);
	EXPECT_EQ(looping, 1);

	// Opening again closes the first sound; while muted nothing changes.
	sound.load(second);
	EXPECT_EQ(sound.getFilename(), resolved(second));
	zy::audio::muted = true;
	sound.open(first);
	EXPECT_EQ(sound.getFilename(), resolved(second));
	zy::Audio silent;
	silent.open(first);
	EXPECT_FALSE(silent.initialized());
	zy::audio::muted = false;

	// Without an audio device nothing opens either.
	sound.destroy();
	EXPECT_FALSE(sound.initialized());
	ext::al::destroy();
	silent.open(first);
	EXPECT_FALSE(silent.initialized());
}

TEST_F(AudioHandle, ThePlayClockCountsFromOpeningAndPausesWhileStopped) {
	const std::string name = tone("clock.ogg", 1, 2.0);
	test::FakeClock clock;
	constexpr std::int64_t second = 1'000'000;
	zy::Audio sound;
	sound.load(name);
	sound.loop(true);

	struct Step {
		std::int64_t at;
		const char* action;
		float expected;
	};
	// Opened at 0: play at 2, read at 3; stop at 3, play at 10, read at 11; a restart while
	// playing and a moved source leave the clock alone.
	const std::vector<Step> steps = {
		{2, "play", -1}, {3, "time", 3}, {3, "stop", -1}, {10, "play", -1}, {11, "time", 4},
		{11, "play", -1}, {12, "time", 5}, {12, "setTime", -1}, {12, "time", 5},
	};
	std::int64_t now = 0;
	for (const auto& step : steps) {
		clock.advance((step.at - now) * second);
		now = step.at;
		const std::string action = step.action;
		if (action == "play") sound.play();
		else if (action == "stop") sound.stop();
		else if (action == "setTime") sound.setTime(0.5f);
		else EXPECT_NEAR(sound.getTime(), step.expected, 1e-3) << "at " << step.at;
	}
	sound.destroy();
}

// A stream whose queue ran out before its update is still playing to its holders, so those
// that update only playing sounds refill and restart it; one its holder stopped is not, and a
// finished one is not either.
TEST_F(AudioHandle, AStreamThatRanDryPlaysOnUntilItsEnd) {
	zy::audio::bufferSize = 2048;
	const std::string name = tone("dry.ogg", 1, 0.6);
	auto sourceState = [](const zy::Audio& sound) {
		ALint state = 0;
		alGetSourcei(sound.getMetadata()->al.source.getIndex(), AL_SOURCE_STATE, &state);
		return state;
	};
	// 4 buffers of 1024 samples at 22.05 kHz: the queue lasts 0.19 s.
	const auto dry = std::chrono::milliseconds(300);
	zy::SoundEmitter emitter;
	zy::Audio& sound = emitter.stream(name);
	sound.play();
	// The mixer plays in real time on a thread of its own, slower on a loaded machine: generous bounds.
	const auto until = [](std::chrono::seconds bound) { return std::chrono::steady_clock::now() + bound; };
	for (const auto deadline = until(std::chrono::seconds(60)); sourceState(sound) == AL_PLAYING && std::chrono::steady_clock::now() < deadline;)
		std::this_thread::sleep_for(dry);
	ASSERT_EQ(sourceState(sound), AL_STOPPED);
	EXPECT_TRUE(sound.playing()) << "ran dry with more of the file to come";
	emitter.update();
	EXPECT_EQ(sourceState(sound), AL_PLAYING) << "refilled and started again";

	sound.stop();
	EXPECT_FALSE(sound.playing()) << "stopped by its holder";
	emitter.update();
	EXPECT_EQ(sourceState(sound), AL_STOPPED);

	sound.play();
	for (const auto deadline = until(std::chrono::seconds(60)); sound.playing() && std::chrono::steady_clock::now() < deadline;) {
		std::this_thread::sleep_for(dry);
		emitter.update();
	}
	EXPECT_FALSE(sound.playing()) << "finished";
	emitter.update();
	EXPECT_EQ(sourceState(sound), AL_STOPPED);
}

TEST_F(AudioEmitters, ListsFindByResolvedNameAndCleanUp) {
	const std::string name = tone("list.ogg", 1, 0.3);
	zy::SoundEmitter emitter;
	zy::Audio& first = emitter.add(name);
	const auto* firstRecord = first.getMetadata();
	emitter.add(name);
	ASSERT_EQ(emitter.get().size(), 2u);
	EXPECT_EQ(emitter.get(resolved(name)).getMetadata(), firstRecord) << "the first of that file";
	EXPECT_TRUE(emitter.has(resolved(name)));
	EXPECT_FALSE(emitter.has(name)) << "found by the resolved name only";
	const zy::SoundEmitter& readOnly = emitter;
	EXPECT_EQ(&readOnly.get("/absent.ogg"), &zy::audio::null);

	// [stopped, stopped, playing]: cleaning up finished sounds keeps only the playing one.
	zy::Audio& playing = emitter.load(name);
	playing.loop(true);
	playing.play();
	const auto* playingRecord = playing.getMetadata();
	emitter.cleanup(false);
	ASSERT_EQ(emitter.get().size(), 1u);
	EXPECT_EQ(emitter.get()[0].getMetadata(), playingRecord);
	emitter.cleanup(true);
	EXPECT_TRUE(emitter.get().empty());

	// A copy starts empty rather than sharing sounds both would destroy.
	emitter.add(name);
	zy::SoundEmitter copy = emitter;
	EXPECT_TRUE(copy.get().empty());
}

TEST_F(AudioEmitters, MapsOpenEachKeyOnce) {
	const std::string name = tone("map.ogg", 1, 0.3);
	zy::MappedSoundEmitter emitter;
	const auto* record = emitter.add(name).getMetadata();
	EXPECT_EQ(emitter.add(name).getMetadata(), record);
	EXPECT_EQ(emitter.load(name).getMetadata(), record);
	EXPECT_EQ(emitter.stream(name).getMetadata(), record);
	EXPECT_TRUE(emitter.has(name));
	EXPECT_EQ(emitter.get().size(), 1u);

	emitter.get("/other.ogg");
	EXPECT_EQ(emitter.get().size(), 2u);
	emitter.get(name).loop(true);
	emitter.get(name).play();
	emitter.cleanup(false);
	EXPECT_EQ(emitter.get().size(), 1u);
	EXPECT_TRUE(emitter.has(name));
	emitter.cleanup(true);
	EXPECT_TRUE(emitter.get().empty());
}

TEST_F(AudioEmitters, AnEmitterUsedFromSeveralThreads) {
	const std::string name = tone("threads.ogg", 1, 0.2);
	zy::SoundEmitter emitter;
	std::atomic<bool> done = false;
	std::thread updater([&] {
		while (!done) {
			emitter.update();
			emitter.cleanup(false);
		}
	});
	for (int i = 0; i < 50; ++i) {
		const auto guard = emitter.lock();
		emitter.add(name).play();
	}
	done = true;
	updater.join();
	emitter.cleanup(true);
	EXPECT_TRUE(emitter.get().empty());
}

TEST_F(AudioHandle, SoundAssetsOpenStreamedIntoTheAssetMap) {
	tone("asset.ogg", 2, 1.0);
	const std::string path = folder.file("audio/asset.ogg");
	auto payload = zy::asset::resolveToPayload(path);
	ASSERT_EQ(payload.type, zy::asset::Type::AUDIO);
	EXPECT_EQ(zy::asset::load(payload), path);
	zy::Audio& stored = zy::asset::get<zy::Audio>(payload.filename);
	ASSERT_TRUE(stored.initialized());
	EXPECT_TRUE(stored.getMetadata()->settings.streamed);
	EXPECT_NEAR(stored.getDuration(), 1.0f, 0.01f);

	// Loading the name again replaces the sound and closes the one it held.
	const auto* first = stored.getMetadata();
	auto again = zy::asset::resolveToPayload(path);
	zy::asset::load(again);
	EXPECT_NE(zy::asset::get<zy::Audio>(payload.filename).getMetadata(), first);
	zy::asset::get<zy::Audio>(payload.filename).destroy();
	zy::asset::remove(payload.filename);

	// Muted: found, but nothing opens.
	zy::audio::muted = true;
	auto muted = zy::asset::resolveToPayload(path);
	zy::asset::load(muted);
	EXPECT_FALSE(zy::asset::has(path) && zy::asset::get<zy::Audio>(path).initialized());
}

// A load that finished on its loader thread after the last frame is never handed over: the
// shutdown drops it, and the sound it opened is closed with it instead of leaking its decoder.
TEST_F(AudioHandle, ASoundStillLoadingAtShutdownIsClosed) {
	tone("late.ogg", 2, 1.0);
	bool heard = false;
	const auto hook = zy::hooks.addHook("test:LateSound", [&](const zy::asset::Payload&) { heard = true; });
	zy::asset::load("test:LateSound", zy::asset::resolveToPayload(folder.file("audio/late.ogg")));
	zy::asset::processQueue();
	for (auto* thread : zy::thread::threads)
		if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);

	zy::asset::terminate();
	zy::hooks.removeHook("test:LateSound", hook);
	EXPECT_FALSE(heard);
#if ZY_TEST_LEAK_CHECK
	EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the dropped sound's decoder is still allocated";
#endif
}
