// The way out of a run that cannot go on, from whichever thread meets the cause: one FATAL line,
// the other engine threads stopped and joined after the work in hand, then the status asked for.
// Each case runs in a child process of its own; a farewell reports what the way out left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/thread/thread.h>

namespace {
	using namespace std::chrono_literals;

	std::size_t historyCount(const std::string& part) {
		std::size_t count = 0;
		for (const auto& line : zy::IoStream::getHistory())
			if (line.find(part) != std::string::npos) ++count;
		return count;
	}

	// On standard error, for the death check: the FATAL lines logged, the threads other than the
	// caller's whose system thread was not joined, and whether some thread was given up on.
	void report(bool crash) {
		std::size_t running = 0;
		for (auto* thread : zy::thread::threads)
			if (thread->thread.joinable() && zy::thread::id(*thread) != std::this_thread::get_id()) ++running;
		std::fprintf(stderr, "FATAL lines: %zu, threads left running: %zu, given up: %zu, crash: %d\n", historyCount("[FATAL]"),
			running, historyCount("did not stop"), crash ? 1 : 0);
	}

	// Two workers and two loaders, each in the middle of a task that takes a while.
	void busyThreads() {
		zy::thread::workers = 2;
		zy::thread::loaders = 2;
		zy::thread::detail::forgetWorkerCount();
		const auto work = [] {
			for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(2ms);
		};
		for (int i = 0; i < 2; ++i) {
			zy::thread::queue(work);
			zy::thread::queueLoader(work);
		}
	}

	[[noreturn]] void waitForEver() {
		for (;;) ::pause();
	}
}

TEST(WayOutDeathTest, FromAnyThreadItStopsTheOthersAndEndsWithItsStatus) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const struct {
		const char* where;
		void (*cause)();
		int status;
		const char* line;
	} cases[] = {
		{"main thread", [] { zy::process::leave("the main thread's cause", 7); }, 7, "the main thread's cause"},
		{"worker", [] {
			zy::thread::queue(zy::thread::get("Worker 0"), [] { zy::process::leave("a worker's cause", 9, false); });
			waitForEver();
		}, 9, "a worker's cause"},
		// A renderer failure on a loader: before, anything but the main thread aborted.
		{"loader", [] {
			zy::thread::queue(zy::thread::get("Loader 1"), [] { ext::vulkan::stop("ERROR_DEVICE_LOST"); });
			waitForEver();
		}, 1, "The renderer cannot go on: ERROR_DEVICE_LOST"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.where);
		const std::string crash = c.status == 9 ? "0" : "1";
		EXPECT_EXIT(
			{
				::dup2(STDERR_FILENO, STDOUT_FILENO);
				zy::process::setFarewell(report);
				busyThreads();
				c.cause();
			},
			::testing::ExitedWithCode(c.status),
			std::string("\\[FATAL\\] [^\n]*: ") + c.line + "\n(.|\n)*FATAL lines: 1, threads left running: 0, given up: 0, crash: " + crash);
	}
}

// The second thread to fail waits for the first one's way out, which does not wait for it.
TEST(WayOutDeathTest, TwoThreadsFailingAtOnceLeaveOnce) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			::dup2(STDERR_FILENO, STDOUT_FILENO);
			zy::process::setFarewell(report);
			busyThreads();
			static std::atomic<int> arrived{0};
			const auto fail = [] {
				++arrived;
				while (arrived < 2) std::this_thread::yield();
				zy::process::leave("failed at once", 3);
			};
			zy::thread::queue(zy::thread::get("Worker 0"), fail);
			zy::thread::queue(zy::thread::get("Worker 1"), fail);
			waitForEver();
		},
		::testing::ExitedWithCode(3), "FATAL lines: 1, threads left running: 1, given up: 0, crash: 1");
}

// A thread stuck in its task is given up on once the patience runs out; the others are joined.
TEST(WayOutDeathTest, AThreadStuckInItsTaskIsLeftBehind) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			busyThreads();
			static std::mutex mutex;
			static std::condition_variable never;
			zy::thread::queue(zy::thread::get("Stuck"), [] {
				std::unique_lock<std::mutex> lock(mutex);
				never.wait(lock, [] { return false; });
			});
			std::size_t joined = 0;
			const std::size_t left = zy::thread::halt(5s);
			for (auto* thread : zy::thread::threads)
				if (!thread->thread.joinable()) ++joined;
			std::fprintf(stderr, "left %zu, joined %zu\n", left, joined);
			::_exit(0);
		},
		::testing::ExitedWithCode(0), "left 1, joined 4");
}
