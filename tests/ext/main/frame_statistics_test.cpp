/*
 * Checks the text of the frame-rate lines, first by calling the formatters directly, then through
 * engine runs on a fake clock whose log is filtered for those lines. The runs read the log only
 * after stop(), because the closing total is logged there.
 */
#include <gtest/gtest.h>

#include <ext/main/frame_statistics.h>

#include "support/engine_run.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

TEST(FrameStatistics, LinesNeverDivideByAnEmptySpan) {
	struct Case {
		double seconds;
		std::uint64_t frames;
		const char* line;
	};
	// A zero divisor gives 0.000 for the quotient it would spoil: no seconds zeroes the FPS, no
	// frames zeroes the ms/frame.
	const Case cases[] = {
		{1.0, 60, "System: 16.667 ms/frame | Time: 1.000 | Frames: 60 | FPS: 60.000"},
		{0.5, 1, "System: 500.000 ms/frame | Time: 0.500 | Frames: 1 | FPS: 2.000"},
		{0.0, 3, "System: 0.000 ms/frame | Time: 0.000 | Frames: 3 | FPS: 0.000"},
		{2.0, 0, "System: 0.000 ms/frame | Time: 2.000 | Frames: 0 | FPS: 0.000"},
	};
	for (const auto& c : cases) EXPECT_EQ(ext::statistics::frameLine(c.seconds, c.frames), c.line);

	EXPECT_EQ(ext::statistics::totalLine(2.0f, 120), "System: Total Time: 2 | Total Frames: 120 | Average FPS: 60");
	EXPECT_EQ(ext::statistics::totalLine(0.0f, 7), "System: Total Time: 0 | Total Frames: 7 | Average FPS: 0");
}

namespace {
	using FrameStatisticsRun = test::EngineRun;
}

namespace {
	// Keeps log order and matches per-period and total lines alike, so after stop() the total is
	// the last element.
	std::vector<std::string> statisticsLines(const test::LogCapture& log) {
		std::vector<std::string> lines;
		for (const auto& message : log.messages())
			if (message.rfind("System: ", 0) == 0) lines.push_back(message);
		return lines;
	}
}

// The first ordinary frame only starts the first span; every later frame ends one.
TEST_F(FrameStatisticsRun, APeriodOfZeroPrintsEveryFrameWithoutDividingByZero) {
	test::FakeClock clock;
	start(R"({"engine": {"scenes": {"start": "Start"}, "debug": {"framerate": {"print": true, "every": 0}}}})");
	test::LogCapture log;
	for (int i = 0; i < 4; ++i) frame();  // one transition, then three ordinary frames
	stop();

	const auto lines = statisticsLines(log);
	const std::vector<std::string> expected(2, "System: 0.000 ms/frame | Time: 0.000 | Frames: 1 | FPS: 0.000");
	// Stops the test here on a wrong count, since the iterator range and back() below need these
	// elements.
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected);
	EXPECT_EQ(lines.back(), "System: Total Time: 0 | Total Frames: 3 | Average FPS: 0");
}

// The first line reports the time and frames measured since the first frame, never a made-up
// span of one frame over the whole period.
TEST_F(FrameStatisticsRun, TheFirstLineCoversTheSpanSinceTheFirstFrame) {
	test::FakeClock clock;
	start(R"({"engine": {"scenes": {"start": "Start"}, "debug": {"framerate": {"print": true, "every": 1}}}})");
	test::LogCapture log;
	frame(); // the transition
	frame(); // starts the span
	EXPECT_TRUE(statisticsLines(log).empty());
	// Microseconds: 0.6 s is still short of the one-second period, so the next frame prints
	// nothing.
	clock.advance(600'000);
	frame();
	EXPECT_TRUE(statisticsLines(log).empty());
	// The span reaches 1.2 s over two frames, which gives 600 ms/frame and 2 / 1.2 = 1.667 FPS.
	clock.advance(600'000);
	frame();
	// Too short for another periodic line, yet the total includes it: 1.3 s and 4 frames, counting
	// the one that started the span but not the transition.
	clock.advance(100'000);
	frame();
	stop();

	const auto lines = statisticsLines(log);
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "System: 600.000 ms/frame | Time: 1.200 | Frames: 2 | FPS: 1.667");
	EXPECT_EQ(lines[1], "System: Total Time: 1.3 | Total Frames: 4 | Average FPS: 3.0769231");
}
