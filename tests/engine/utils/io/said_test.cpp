#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zy/utils/io/said.h>

// Each key is first once, whichever thread asks; a forgotten key is first again.
TEST(SaidOnce, EachKeyIsFirstOnceAcrossThreads) {
	zy::io::SaidOnce said;
	std::atomic<int> firsts{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 1000; ++i) firsts += said.first("key " + std::to_string(i % 10));
		});
	for (auto& thread : threads) thread.join();
	EXPECT_EQ(firsts.load(), 10);
	EXPECT_FALSE(said.first("key 3"));
	said.forget("key 3");
	EXPECT_TRUE(said.first("key 3"));
	EXPECT_TRUE(said.first(""));
	EXPECT_FALSE(said.first(""));
}

// The first event is said at once; later ones at most once an interval, counting every event
// since the line before.
TEST(SaidOnce, ARecurringLineCountsWhatItStandsFor) {
	pod::RecurringLine line;
	const struct {
		std::int64_t now;
		std::uint64_t events;
		bool first;
		std::int64_t elapsed;
	} steps[] = {
		{100, 1, true, 100}, {105, 0, false, 0}, {109, 0, false, 0}, {110, 3, false, 10}, {115, 0, false, 0}, {500, 2, false, 390},
	};
	for (const auto& step : steps) {
		SCOPED_TRACE(step.now);
		const auto due = zy::io::recurring(line, step.now, 10);
		EXPECT_EQ(due.events, step.events);
		if (!due.events) continue;
		EXPECT_EQ(due.first, step.first);
		if (!step.first) {
			EXPECT_EQ(due.elapsed, step.elapsed);
		}
	}
}
