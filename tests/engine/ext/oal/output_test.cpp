// What reaches a device: the wave writer's file, and a machine with no device at all. Both
// need OpenAL configured before it loads, so each case runs in a fresh process of this program
// (a disabled test that the parent starts with its own environment).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/ext/oal/audio_fixture.h"
#include "support/log_capture.h"

#include <zy/ext/oal/emitter.h>

namespace {
	// Runs one disabled test of this program with extra environment; its exit status.
	int runChild(const std::string& test, const std::vector<std::string>& environment) {
		const pid_t pid = fork();
		if (pid == 0) {
			unsetenv("ALSOFT_DRIVERS");
			unsetenv("ALSOFT_CONF");
			for (const auto& entry : environment) putenv(strdup(entry.c_str()));
			const std::string filter = "--gtest_filter=" + test;
			execl("/proc/self/exe", "zy_tests", filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
			_exit(127);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	struct Wave {
		int channels = 0, rate = 0, bits = 0, format = 0;
		std::vector<float> samples;
	};

	// The samples of a float or 16-bit PCM WAV file, walking its chunks.
	Wave readWave(const std::string& path) {
		std::ifstream in(path, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), {});
		Wave wave;
		auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
		auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
		if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return wave;
		for (std::size_t at = 12; at + 8 <= bytes.size();) {
			const std::string id = bytes.substr(at, 4);
			const std::size_t size = u32(at + 4);
			const std::size_t body = at + 8;
			if (id == "fmt ") {
				wave.format = u16(body);
				wave.channels = u16(body + 2);
				wave.rate = static_cast<int>(u32(body + 4));
				wave.bits = u16(body + 14);
				if (wave.format == 0xFFFE) wave.format = u16(body + 24);
			} else if (id == "data") {
				const std::size_t end = std::min(bytes.size(), body + size);
				for (std::size_t p = body; p + wave.bits / 8 <= end; p += static_cast<std::size_t>(wave.bits / 8)) {
					if (wave.bits == 32 && wave.format == 3) {
						float v;
						std::memcpy(&v, bytes.data() + p, 4);
						wave.samples.push_back(v);
					} else if (wave.bits == 16) {
						wave.samples.push_back(static_cast<std::int16_t>(u16(p)) / 32768.0f);
					}
				}
			}
			at = body + size + (size & 1);
		}
		return wave;
	}

	// The mixer plays in real time on a thread of its own, slower on a loaded machine: a generous bound.
	void playToTheEnd(zy::Audio& sound) {
		sound.play();
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (sound.playing() && std::chrono::steady_clock::now() < deadline) {
			sound.update();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
}

TEST(AudioOutput, ASecondOfToneWholeAndStreamedReachesTheWaveWriter) {
	zy::test::TemporaryFolder folder;
	std::filesystem::create_directories(folder.file("audio"));
	folder.put("audio/tone.ogg", test::oggTone(2, 44100, 1.0, 440.0));
	const std::string wave = folder.file("out.wav");
	folder.put("alsoft.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + wave + "\n");
	ASSERT_EQ(runChild("AudioOutput.DISABLED_PlayToneWholeThenStreamed",
		          {"ALSOFT_CONF=" + folder.file("alsoft.conf"), "ZY_AUDIO_TEST_ROOT=" + folder.path() + "/"}),
		0);

	const Wave written = readWave(wave);
	ASSERT_GT(written.channels, 0);
	ASSERT_GT(written.rate, 0);
	std::size_t loud = 0;
	double energy = 0;
	for (const float sample : written.samples) {
		if (std::abs(sample) > 0.05f) ++loud;
		energy += static_cast<double>(sample) * sample;
	}
	// Two plays of one second; a sine spends about 90 % of its time above a tenth of its peak.
	const double loudSeconds = static_cast<double>(loud) / written.channels / written.rate;
	EXPECT_GT(loudSeconds, 1.4) << "written " << written.samples.size() << " samples";
	EXPECT_LT(loudSeconds, 2.4);
	EXPECT_GT(energy, 0.0);
}

TEST(AudioOutput, DISABLED_PlayToneWholeThenStreamed) {
	const char* root = std::getenv("ZY_AUDIO_TEST_ROOT");
	ASSERT_NE(root, nullptr);
	zy::io::root = root;
	ext::al::initialize();
	ASSERT_TRUE(ext::al::initialized());
	zy::Audio whole;
	whole.load("/tone.ogg");
	ASSERT_NEAR(whole.getDuration(), 1.0f, 0.01f);
	playToTheEnd(whole);
	whole.destroy();
	zy::Audio streamed;
	streamed.stream("/tone.ogg");
	playToTheEnd(streamed);
	streamed.destroy();
	ext::al::destroy();
}

// Frames slower than the queue of a stream lasts (two seconds of 44.1 kHz stereo against
// about 0.37 s queued, updated every 0.4 s): the source runs dry between updates, and every
// update must refill all it played and start it again, through a bare handle and through an
// emitter alike. What reaches the device is the whole sound, once.
TEST(AudioOutput, AStreamUpdatedSlowerThanItsQueuePlaysItsWholeLength) {
	for (const std::string holder : {"handle", "emitter"}) {
		SCOPED_TRACE(holder);
		zy::test::TemporaryFolder folder;
		std::filesystem::create_directories(folder.file("audio"));
		folder.put("audio/long.ogg", test::oggTone(2, 44100, 2.0, 440.0));
		const std::string wave = folder.file("out.wav");
		folder.put("alsoft.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + wave + "\n");
		ASSERT_EQ(runChild("AudioOutput.DISABLED_StreamWithSlowUpdates",
			          {"ALSOFT_CONF=" + folder.file("alsoft.conf"), "ZY_AUDIO_TEST_ROOT=" + folder.path() + "/", "ZY_AUDIO_TEST_HOLDER=" + holder}),
			0);

		const Wave written = readWave(wave);
		ASSERT_GT(written.channels, 0);
		ASSERT_GT(written.rate, 0);
		// The gaps between a dry queue and its refill are silent; a sine at half scale stays
		// above this level all but about 1 % of the time.
		std::size_t sounding = 0;
		for (const float sample : written.samples)
			if (std::abs(sample) > 0.005f) ++sounding;
		const double seconds = static_cast<double>(sounding) / written.channels / written.rate;
		EXPECT_GT(seconds, 1.9) << "cut short";
		EXPECT_LT(seconds, 2.1) << "parts played twice";
	}
}

TEST(AudioOutput, DISABLED_StreamWithSlowUpdates) {
	const char* root = std::getenv("ZY_AUDIO_TEST_ROOT");
	const char* holder = std::getenv("ZY_AUDIO_TEST_HOLDER");
	ASSERT_NE(root, nullptr);
	ASSERT_NE(holder, nullptr);
	zy::io::root = root;
	ext::al::initialize();
	ASSERT_TRUE(ext::al::initialized());
	const bool inEmitter = std::string(holder) == "emitter";
	zy::SoundEmitter emitter;
	zy::Audio handle;
	zy::Audio& sound = inEmitter ? emitter.stream("/long.ogg") : handle;
	if (!inEmitter) sound.stream("/long.ogg");
	ASSERT_NEAR(sound.getDuration(), 2.0f, 0.01f);
	sound.play();
	// As the engine updates sounds once per frame, at about 2.5 frames per second.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (sound.playing() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(400));
		if (inEmitter) emitter.update();
		else sound.update();
	}
	EXPECT_FALSE(sound.playing()) << "still going after 60 s";
	if (inEmitter) emitter.cleanup(true);
	else handle.destroy();
	ext::al::destroy();
}

TEST(AudioOutput, AMachineWithoutASoundDeviceRunsMuted) {
	ASSERT_EQ(runChild("AudioOutput.DISABLED_StartWithoutADevice", {"ALSOFT_DRIVERS=nosuchoutput"}), 0);
}

// The suites pick OpenAL Soft's null output themselves when their caller names no output, so
// they run as they are on a machine without a sound card.
TEST(AudioOutput, TheTestsNeedNoOutputNamedByTheirCaller) {
	EXPECT_EQ(runChild("AudioDevice.*", {}), 0);
}

// A machine without sound is no fault: one WARNING however often sound is tried, no ERROR.
TEST(AudioOutput, DISABLED_StartWithoutADevice) {
	test::LogCapture log;
	ext::al::initialize();
	ext::al::initialize();
	EXPECT_FALSE(ext::al::initialized());
	EXPECT_TRUE(zy::audio::muted);
	std::size_t errors = 0, warnings = 0;
	for (const auto& line : log.lines()) {
		errors += line.starts_with("[ERROR]");
		warnings += line.starts_with("[WARNING]") && line.ends_with("; running without sound");
	}
	EXPECT_EQ(errors, 0u);
	EXPECT_EQ(warnings, 1u);
	zy::Audio sound;
	sound.open("/anything.ogg");
	EXPECT_FALSE(sound.initialized());
	ext::al::destroy();
}
