#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <AL/al.h>

#include "engine/ext/oal/audio_fixture.h"
#include "support/fake_clock.h"
#include "support/kept_value.h"
#include "support/log_capture.h"
#include "support/ogg_tone.h"

#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/ext/oal/vorbis.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/memory/decoded.h>

using AudioDecoding = test::AudioTest;

namespace {
	ALint sourceInt(const zy::audio::Metadata& record, ALenum property) {
		ALint value = 0;
		alGetSourcei(record.al.source.getIndex(), property, &value);
		return value;
	}
	ALint bufferSize(ALuint buffer) {
		ALint value = 0;
		alGetBufferi(buffer, AL_SIZE, &value);
		return value;
	}

	// The length of the Ogg page at the start of the bytes.
	std::size_t firstPageLength(const std::string& bytes) {
		const std::size_t segments = static_cast<std::uint8_t>(bytes[26]);
		std::size_t length = 27 + segments;
		for (std::size_t i = 0; i < segments; ++i) length += static_cast<std::uint8_t>(bytes[27 + i]);
		return length;
	}

	// Makes the checksum of the first page of the bytes again.
	std::string rechecked(std::string bytes) {
		const std::size_t length = firstPageLength(bytes);
		for (int i = 22; i < 26; ++i) bytes[i] = 0;
		std::uint32_t crc = 0;
		for (std::size_t i = 0; i < length; ++i) {
			crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 24;
			for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
		}
		for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>(crc >> (8 * i));
		return bytes;
	}

	// An Ogg Vorbis file whose header claims another sample rate: the identification header's
	// rate is rewritten and its page's checksum made again.
	std::string withRate(std::string bytes, std::uint32_t rate) {
		const auto header = bytes.find("\x01vorbis");
		for (int i = 0; i < 4; ++i) bytes[header + 12 + i] = static_cast<char>(rate >> (8 * i));
		return rechecked(bytes);
	}

	// The first page of an Ogg file as a page of another logical stream.
	std::string foreignPage(const std::string& bytes) {
		std::string page = bytes.substr(0, firstPageLength(bytes));
		page[14] = static_cast<char>(page[14] ^ 0x5a);
		return rechecked(page);
	}
}

TEST_F(AudioDecoding, WholeAndStreamedSoundsOfOneAndTwoChannels) {
	struct Case {
		int channels;
		ALenum format;
	};
	for (const auto& [channels, format] : {Case{1, AL_FORMAT_MONO16}, Case{2, AL_FORMAT_STEREO16}}) {
		const std::string name = tone("tone" + std::to_string(channels) + ".ogg", channels, 2.0);

		zy::audio::Metadata* whole = ext::al::load(name);
		EXPECT_EQ(whole->filename, resolved(name));
		EXPECT_EQ(whole->info.channels, channels);
		EXPECT_EQ(whole->info.bitDepth, 16);
		EXPECT_EQ(whole->info.frequency, 22050);
		EXPECT_EQ(whole->info.format, format);
		EXPECT_NEAR(whole->info.duration, 2.0, 0.01);
		ASSERT_NE(sourceInt(*whole, AL_BUFFER), 0);
		EXPECT_EQ(bufferSize(static_cast<ALuint>(sourceInt(*whole, AL_BUFFER))), 2 * 22050 * channels * 2) << "every sample, 16-bit";
		EXPECT_NE(sourceInt(*whole, AL_SOURCE_STATE), AL_PLAYING) << "opening never starts a sound";

		zy::audio::Metadata* streamed = ext::al::stream(name);
		EXPECT_EQ(streamed->info.format, format);
		EXPECT_EQ(sourceInt(*streamed, AL_BUFFERS_QUEUED), 4);
		EXPECT_TRUE(streamed->settings.filled);
		EXPECT_EQ(sourceInt(*streamed, AL_LOOPING), 0);
		for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bufferSize(streamed->al.buffer.getIndex(i)), 16384);

		ext::al::close(whole);
		ext::al::close(streamed);
	}
}

TEST_F(AudioDecoding, RefusedFilesKeepARecordAndSayWhy) {
	const std::string six = tone("six.ogg", 6, 0.2);
	// Rates outside 8,000 to 192,000 Hz, and a sound longer whole than the decoded-sound cap.
	const std::string slow = sound("slow.ogg", withRate(test::oggTone(1, 22050, 0.2), 4000));
	const std::string fast = sound("fast.ogg", withRate(test::oggTone(1, 22050, 0.2), 4000000));
	const std::string fitting = sound("fitting.ogg", withRate(test::oggTone(1, 22050, 0.2), 8000));
	const std::string slowMessage = "Vorbis: " + resolved(slow) + " has a sample rate of 4000 Hz, outside 8000 to 192000 Hz; it is not played";
	const std::string fastMessage = "Vorbis: " + resolved(fast) + " has a sample rate of 4000000 Hz, outside 8000 to 192000 Hz; it is not played";
	const std::string long_ = tone("long.ogg", 1, 2.0);
	const auto decodedCap = zy::audio::maxDecodedBytes.load();
	zy::audio::maxDecodedBytes = 50000;
	const std::string text = sound("text.ogg", "this is not a sound at all, only text");
	tone("upper.OGG", 1, 0.2);
	const std::string upper = folder.file("audio/upper.OGG");
	// Opening a FIFO would wait for a writer that never comes.
	const std::string fifo = folder.file("audio/fifo.ogg");
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	// A real sound padded to 4 GiB (sparse): refused by its size before its decoder sees a byte.
	const std::string padded = tone("padded.ogg", 1, 0.2);
	std::filesystem::resize_file(folder.file("audio/padded.ogg"), std::uintmax_t{4} << 30);
	struct Case {
		std::string name;
		bool streamed;
		std::string message;
	};
	const std::vector<Case> cases = {
		{six, false, "Vorbis: unrecognized OGG format: 6 channels, 16 bps"},
		{six, true, "Vorbis: unrecognized OGG format: 6 channels, 16 bps"},
		{text, false, "Vorbis: failed to open " + resolved(text) + ". Not Ogg."},
		{text, true, "Vorbis: failed call to ov_open_callbacks: " + resolved(text)},
		// The file layer names a file it could not open and why, in the one ERROR line.
		{"/missing.ogg", false, "Error: Could not open file: " + resolved("/missing.ogg") + ": No such file or directory"},
		{"/missing.ogg", true, "Error: Could not open file: " + resolved("/missing.ogg") + ": No such file or directory"},
		{fifo, false, "Error: Could not open file: " + resolved(fifo) + ": a pipe, not a regular file"},
		{fifo, true, "Error: Could not open file: " + resolved(fifo) + ": a pipe, not a regular file"},
		{padded, false, "Error: Could not read file: " + resolved(padded) +
			": its 4294967296 bytes are more than the 50000 a sound decoded whole may take (engine.limits \"decoded sound\")"},
		{padded, true, "Error: Could not read file: " + resolved(padded) + ": its 4294967296 bytes are more than the " +
			std::to_string(ext::zlib::maxSize.load()) + " a streamed sound file may take (engine.limits \"decompressed size\")"},
		{upper, false, ""},
		{upper, true, ""},
		{slow, false, slowMessage},
		{slow, true, slowMessage},
		{fast, false, fastMessage},
		{fast, true, fastMessage},
		{long_, false, "Vorbis: " + resolved(long_) + " decodes to more than 50000 bytes, the engine.limits \"decoded sound\" cap; it is not played (a sound that long is streamed)"},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		zy::audio::Metadata* record = ext::al::open(c.name, c.streamed);
		ASSERT_NE(record, nullptr);
		EXPECT_NE(record->al.source.getIndex(), 0u) << c.name;
		if (c.message.empty()) EXPECT_TRUE(log.messages().empty()) << c.name;
		else EXPECT_TRUE(log.has(c.message)) << c.name << " streamed " << c.streamed;
		const auto lines = log.lines();
		EXPECT_LE(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[ERROR]") != std::string::npos; }), 1)
			<< c.name << " streamed " << c.streamed << ": one ERROR";
		EXPECT_EQ(sourceInt(*record, AL_BUFFERS_QUEUED), 0);
		// A missing or refused stream is never started by its updates.
		ext::al::update(*record);
		EXPECT_NE(sourceInt(*record, AL_SOURCE_STATE), AL_PLAYING) << c.name;
		ext::al::close(*record);
		ext::al::close(*record);
		ext::al::close(record);
	}
	ext::al::close(nullptr);
	zy::audio::maxDecodedBytes = decodedCap;
	// The lowest rate is played; streamed, the long sound is.
	zy::audio::Metadata* lowest = ext::al::load(fitting);
	EXPECT_EQ(lowest->info.frequency, 8000);
	EXPECT_NE(sourceInt(*lowest, AL_BUFFER), 0);
	ext::al::close(lowest);
	zy::audio::Metadata* streamed = ext::al::stream(long_);
	EXPECT_EQ(sourceInt(*streamed, AL_BUFFERS_QUEUED), 4);
	ext::al::close(streamed);
}

TEST_F(AudioDecoding, ShortStreamsAndTheStreamCallbacks) {
	// Shorter than four buffers: what there is gets queued, with a warning of how much.
	zy::audio::bufferSize = 4096;
	const std::string name = tone("short.ogg", 1, 0.05);
	{
		test::LogCapture log;
		zy::audio::Metadata* record = ext::al::stream(name);
		EXPECT_FALSE(record->settings.filled);
		const ALint queued = sourceInt(*record, AL_BUFFERS_QUEUED);
		EXPECT_GT(queued, 0);
		EXPECT_LT(queued, 4);
		EXPECT_TRUE(log.has("Vorbis: consumed file stream before buffers are filled: " + std::to_string(queued) + " " + resolved(name)));
		ext::al::close(record);
	}
	{
		// No room in the buffers: nothing to fill.
		zy::audio::bufferSize = 0;
		test::LogCapture log;
		zy::audio::Metadata* record = ext::al::stream(name);
		EXPECT_TRUE(log.has("Vorbis: consumed file stream before buffers are filled: 0 " + resolved(name)));
		EXPECT_EQ(sourceInt(*record, AL_BUFFERS_QUEUED), 0);
		ext::al::close(record);
		zy::audio::bufferSize = 16384;
	}

	zy::audio::Metadata* record = ext::al::create(name, true, 0);
	record->info.size = 100;
	namespace callbacks = ext::vorbis::callbacks;
	struct Seek {
		std::int64_t offset;
		int whence;
		int result;
		std::uint64_t position;
	};
	for (const auto& [offset, whence, result, position] : std::vector<Seek>{
		     {10, SEEK_SET, 0, 10}, {5, SEEK_CUR, 0, 15}, {0, SEEK_END, 0, 100}, {-30, SEEK_END, 0, 70},
		     {500, SEEK_SET, -1, 100}, {-500, SEEK_CUR, -1, 100}, {5, 7, -1, 100}}) {
		EXPECT_EQ(callbacks::seek(record, offset, whence), result) << offset << " " << whence;
		EXPECT_EQ(record->decoder.position, position) << offset << " " << whence;
		EXPECT_EQ(callbacks::tell(record), static_cast<long>(position));
	}
	char target[64];
	EXPECT_EQ(callbacks::read(target, 1, sizeof(target), record), 0u) << "at the end";
	// Reads are clamped to what is left of the file.
	record->info.size = std::filesystem::file_size(folder.file("audio/short.ogg"));
	callbacks::seek(record, -10, SEEK_END);
	EXPECT_EQ(callbacks::read(target, 4, 16, record), 10u);
	EXPECT_EQ(record->decoder.position, record->info.size);
	EXPECT_EQ(callbacks::close(record), 0);
	EXPECT_EQ(record->decoder.file, nullptr);
	ext::al::close(record);
}

// Bytes after a sound's last page (zeros, words holding the capture pattern, a page of another
// stream) are not shown to the decoder, which would scan them again for every step it takes back
// from the end: the sound opens as the file without them, whole and streamed alike.
TEST_F(AudioDecoding, BytesAfterTheLastPageAreNotScanned) {
	const std::string bytes = test::oggTone(1, 22050, 2.0);
	const std::string padded = sound("padded.ogg", bytes + std::string(1 << 20, '\0') + "OggS, but no page" + foreignPage(bytes) + std::string(4096, '\0'));
	for (const bool streamed : {false, true}) {
		test::LogCapture log;
		zy::audio::Metadata* record = ext::al::open(padded, streamed);
		EXPECT_TRUE(log.lines().empty()) << testing::PrintToString(log.lines());
		EXPECT_EQ(record->info.size, bytes.size()) << "streamed " << streamed;
		EXPECT_EQ(record->info.format, AL_FORMAT_MONO16);
		EXPECT_NEAR(record->info.duration, 2.0, 0.01);
		if (streamed) EXPECT_EQ(sourceInt(*record, AL_BUFFERS_QUEUED), 4);
		else EXPECT_EQ(bufferSize(static_cast<ALuint>(sourceInt(*record, AL_BUFFER))), 2 * 22050 * 2);
		ext::al::close(record);
	}
}

TEST_F(AudioDecoding, ALoopingStreamWithoutSamplesStopsFilling) {
	// Headers and no samples: rewinding at its end would yield nothing, for ever.
	const std::string name = tone("empty.ogg", 1, 0.0);
	zy::audio::Metadata* record = ext::al::create(name, true, 4);
	record->settings.loop = true;
	test::LogCapture log;
	ext::vorbis::stream(*record);
	EXPECT_TRUE(log.has("Vorbis: no samples to loop: " + resolved(name)));
	EXPECT_EQ(sourceInt(*record, AL_BUFFERS_QUEUED), 0);
	ext::al::close(record);
}

TEST_F(AudioDecoding, StreamsRefillWhilePlayingAndLoopWithoutEnd) {
	zy::audio::bufferSize = 2048;
	const std::string name = tone("refill.ogg", 1, 0.3);
	zy::audio::Metadata* record = ext::al::stream(name);
	record->settings.loop = true;
	ext::al::update(*record);
	EXPECT_EQ(sourceInt(*record, AL_SOURCE_STATE), AL_PLAYING) << "update starts a stream";
	// Play on past the end of the file: the queue keeps being refilled and never drains.
	for (int i = 0; i < 60; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ext::al::update(*record);
	}
	EXPECT_EQ(sourceInt(*record, AL_SOURCE_STATE), AL_PLAYING);
	EXPECT_EQ(sourceInt(*record, AL_BUFFERS_QUEUED), 4);

	// Without looping the stream drains, stops and stays stopped. The mixer plays in real time on a
	// thread of its own, slower on a loaded machine: the bound is generous.
	record->settings.loop = false;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (sourceInt(*record, AL_SOURCE_STATE) == AL_PLAYING && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ext::al::update(*record);
	}
	EXPECT_NE(sourceInt(*record, AL_SOURCE_STATE), AL_PLAYING);
	ext::al::update(*record);
	EXPECT_NE(sourceInt(*record, AL_SOURCE_STATE), AL_PLAYING);
	ext::al::close(record);
}

// A sound decoded whole, asked for many times, is decoded once: every record plays one buffer,
// whose samples are held once of the decoded assets' budget, and which goes with the last
// record. The file rewritten is decoded anew; samples past the budget are refused by the length
// the header gives, before any is decoded, with one ERROR naming the file.
TEST_F(AudioDecoding, WholeSoundsOfOneFileShareOneBufferWithinTheBudget) {
	const std::string name = tone("chime.ogg", 2, 0.5);
	const std::uint64_t before = zy::decoded::held();
	const std::int64_t samples = 2 * 2 * 11025;
	std::vector<zy::audio::Metadata*> records;
	for (int i = 0; i < 8; ++i) records.push_back(ext::al::load(name));
	const ALint shared = sourceInt(*records[0], AL_BUFFER);
	ASSERT_NE(shared, 0);
	for (auto* record : records) EXPECT_EQ(sourceInt(*record, AL_BUFFER), shared);
	EXPECT_EQ(bufferSize(static_cast<ALuint>(shared)), samples);
	EXPECT_EQ(zy::decoded::held() - before, static_cast<std::uint64_t>(samples)) << "held once";

	// Past the file clock's tick, so that the rewrite is another file as it stands.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	tone("chime.ogg", 2, 0.5);
	zy::audio::Metadata* rewritten = ext::al::load(name);
	EXPECT_NE(sourceInt(*rewritten, AL_BUFFER), shared);
	ext::al::close(rewritten);
	for (auto* record : records) ext::al::close(record);
	EXPECT_FALSE(alIsBuffer(static_cast<ALuint>(shared)));
	EXPECT_EQ(zy::decoded::held(), before);

	const test::KeptValue budget(zy::decoded::bound);
	zy::decoded::bound = before + samples - 1;
	test::LogCapture log;
	zy::audio::Metadata* refused = ext::al::load(name);
	EXPECT_EQ(sourceInt(*refused, AL_BUFFER), 0);
	ASSERT_EQ(log.lines().size(), 1u) << testing::PrintToString(log.lines());
	EXPECT_NE(log.lines()[0].find("[ERROR]"), std::string::npos);
	EXPECT_NE(log.lines()[0].find(resolved(name) + " is not played: decoded it would hold " + std::to_string(samples) + " bytes"), std::string::npos)
		<< log.lines()[0];
	ext::al::close(refused);
	EXPECT_EQ(zy::decoded::held(), before);
}

// Sounds past the device's sources stay silent and cost nothing more: the first is said at once,
// the rest counted and said at most once every 10 seconds; playing, updating and closing them
// says nothing.
TEST_F(AudioDecoding, SoundsPastTheDevicesSourcesAreSaidOnceInAWhile) {
	test::FakeClock clock;
	const std::string name = tone("step.ogg", 1, 2.0);
	std::vector<zy::audio::Metadata*> records;
	test::LogCapture log;
	// OpenAL Soft's null output has 256 sources; a few more than that find none.
	for (int i = 0; i < 300; ++i) records.push_back(ext::al::stream(name));
	std::size_t silent = 0;
	for (auto* record : records) silent += record->al.source.getIndex() == 0;
	ASSERT_GT(silent, 1u);
	for (int frame = 0; frame < 3; ++frame)
		for (auto* record : records) {
			ext::al::update(*record);
			EXPECT_FALSE(ext::al::starved(*record));
			record->al.source.play();
			EXPECT_EQ(record->al.source.playing(), record->al.source.getIndex() != 0);
		}
	const auto errors = [&] {
		std::vector<std::string> found;
		for (const auto& line : log.lines())
			if (line.starts_with("[ERROR]")) found.push_back(line);
		return found;
	};
	ASSERT_EQ(errors().size(), 1u) << testing::PrintToString(errors());
	EXPECT_NE(errors()[0].find("Sound " + resolved(name) + " is silent: every source of the audio device is in use"), std::string::npos);

	clock.advance(10'000'000);
	records.push_back(ext::al::stream(name));
	records.push_back(ext::al::stream(name));
	ASSERT_EQ(errors().size(), 2u) << testing::PrintToString(errors());
	EXPECT_NE(errors()[1].find(std::to_string(silent) + " sounds in the last 10 s are silent, the last " + resolved(name)), std::string::npos) << errors()[1];
	for (auto* record : records) ext::al::close(record);
	EXPECT_EQ(errors().size(), 2u);
}

namespace {
	// Where the file's pages start.
	std::vector<std::size_t> pageStarts(const std::string& bytes) {
		std::vector<std::size_t> starts;
		for (std::size_t at = 0; at + 27 <= bytes.size(); at += firstPageLength(bytes.substr(at))) starts.push_back(at);
		return starts;
	}

	// The file cut a few bytes into its middle page.
	std::string cutAtHalf(const std::string& bytes) {
		const auto starts = pageStarts(bytes);
		return bytes.substr(0, starts[starts.size() / 2] + 100);
	}

	// The file without its middle page: the pages around it no longer follow each other, a gap the
	// decoder steps over.
	std::string withoutMiddlePage(const std::string& bytes) {
		const auto starts = pageStarts(bytes);
		const std::size_t middle = starts.size() / 2;
		const std::size_t end = middle + 1 < starts.size() ? starts[middle + 1] : bytes.size();
		return bytes.substr(0, starts[middle]) + bytes.substr(end);
	}
}

// A file cut short, or missing a page, still plays as far as it decodes, past the gap; it is said
// in one WARNING naming it, however often it is opened.
TEST_F(AudioDecoding, ADamagedFileIsSaidOnceAndPlaysAsFarAsItDecodes) {
	// Long enough for several pages of sound after the two of headers.
	const std::string full = test::oggTone(1, 22050, 20.0);
	const int fullBytes = 20 * 22050 * 2;
	// A stream's first buffers hold all of it: its gap is met as it opens.
	zy::audio::bufferSize = fullBytes / 2;
	const struct {
		const char* what;
		std::string bytes;
		int leastBytes, mostBytes; // decoded whole
	} cases[] = {
		{"cut at half", cutAtHalf(full), fullBytes / 5, fullBytes * 4 / 5},
		{"a page missing", withoutMiddlePage(full), fullBytes * 3 / 4, fullBytes},
	};
	for (const auto& c : cases) {
		for (const bool streamed : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", whole"));
			const std::string name = sound(std::string(streamed ? "streamed " : "whole ") + c.what + ".ogg", c.bytes);
			for (int opened = 0; opened < 2; ++opened) {
				test::LogCapture log;
				zy::audio::Metadata* record = ext::al::open(name, streamed);
				if (!streamed) {
					const ALint decoded = bufferSize(record->al.buffer.getIndex());
					EXPECT_GE(decoded, c.leastBytes);
					EXPECT_LE(decoded, c.mostBytes);
				} else {
					EXPECT_GT(sourceInt(*record, AL_BUFFERS_QUEUED), 0);
				}
				ext::al::close(record);
				std::size_t warnings = 0, errors = 0;
				for (const auto& line : log.lines()) {
					warnings += line.find("[WARNING]") != std::string::npos && line.find(resolved(name) + " is damaged") != std::string::npos;
					errors += line.find("[ERROR]") != std::string::npos;
				}
				EXPECT_EQ(warnings, opened == 0 ? 1u : 0u) << testing::PrintToString(log.lines());
				EXPECT_EQ(errors, 0u) << testing::PrintToString(log.lines());
			}
		}
	}
}
