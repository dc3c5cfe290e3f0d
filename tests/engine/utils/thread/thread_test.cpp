/*
 * Tests the engine's threads: a global registry of named records, each with a work queue, per-pass
 * functions and, where asked for, a lock and a system thread. Looking up a name makes the record
 * when it is missing, queue hands it work and wait blocks until that work is done. Batches go from
 * schedule through execute or dispatch to the workers, picked in round robin, or run on the
 * caller. Registry, settings and round robin are shared by the whole process, so the fixture
 * resets them around each test. Tasks often refer to a test's locals, which is why tests wait for
 * them before reading results or returning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include <zy/utils/thread/thread.h>

#include "support/log_capture.h"
#include "support/watchdog.h"

namespace {
	// Every test starts and ends with an empty registry, three unpaced workers and a fresh round robin.
	class Threads : public ::testing::Test {
	protected:
		// Threads left over are joined before the settings change. The worker count is remembered
		// from the first pick, so setting it has no effect until it is forgotten.
		void SetUp() override {
			zy::thread::terminate();
			savedWorkers = zy::thread::workers;
			savedLimiter = zy::thread::limiter;
			savedLoaders = zy::thread::loaders;
			zy::thread::workers = 3;
			zy::thread::limiter = 0;
			zy::thread::detail::forgetWorkerCount();
		}
		// The test's locals are gone by now. A test whose tasks refer to them has to wait for
		// those tasks itself and cannot leave that to the join here.
		void TearDown() override {
			zy::thread::terminate();
			zy::thread::workers = savedWorkers;
			zy::thread::limiter = savedLimiter;
			zy::thread::loaders = savedLoaders;
			zy::thread::detail::forgetWorkerCount();
		}

		static std::vector<std::string> namesOf(const zy::thread::container_t& records) {
			std::vector<std::string> names;
			for (auto* record : records) names.push_back(zy::thread::name(*record));
			return names;
		}
		static void waitForAllWorkers() {
			// The names are checked first because get would create and start a worker that was
			// never picked.
			for (const char* name : {"Worker 0", "Worker 1", "Worker 2"})
				if (zy::thread::has(name)) zy::thread::wait(zy::thread::get(name));
		}

		std::int32_t savedWorkers = 1;
		std::int32_t savedLoaders = 2;
		float savedLimiter = 0;
	};

	// The round robin moves on before it picks, so the first pick is number 1 and number 0 comes
	// last in each turn.
	const std::vector<std::string> roundRobinOfThree = {"Worker 1", "Worker 2", "Worker 0", "Worker 1", "Worker 2", "Worker 0"};
}

TEST_F(Threads, MainIsRegisteredOnceWithALockAndNeverASystemThread) {
	auto& main = zy::thread::get("Main");
	EXPECT_EQ(zy::thread::name(main), "Main");
	EXPECT_NE(main.mutex, nullptr);
	EXPECT_FALSE(zy::thread::running(main));
	EXPECT_FALSE(main.thread.joinable());
	EXPECT_EQ(zy::thread::id(main), zy::thread::mainThreadId);
	EXPECT_EQ(&zy::thread::get("Main"), &main);
	EXPECT_EQ(zy::thread::threads.size(), 1u);
	EXPECT_EQ(&zy::thread::currentThread(), &main);
	EXPECT_EQ(&zy::thread::get(zy::thread::uid(main)), &main);
	EXPECT_EQ(&zy::thread::get(zy::thread::mainThreadId), &main);
	EXPECT_TRUE(zy::thread::isMain());

	// The second argument asks for a start and the third for a lock. A record named "Main" gets no
	// system thread even when a start is asked for, since it stands for the thread the program
	// already has.
	auto& second = zy::thread::create("Main", true, true);
	EXPECT_NE(&second, &main) << "create does not look for an existing record";
	EXPECT_EQ(zy::thread::uid(second), zy::thread::uid(main) + 1);
	EXPECT_FALSE(zy::thread::running(second));
	EXPECT_FALSE(second.thread.joinable());
	zy::thread::start(second);
	EXPECT_FALSE(second.thread.joinable());
	EXPECT_EQ(&zy::thread::get("Main"), &main) << "lookups return the first of a name";
}

TEST_F(Threads, NamedThreadIsCreatedStartedAndLockedOnFirstLookup) {
	EXPECT_FALSE(zy::thread::has("Render"));
	auto& render = zy::thread::get("Render");
	EXPECT_TRUE(zy::thread::has("Render"));
	EXPECT_TRUE(zy::thread::running(render));
	EXPECT_NE(render.mutex, nullptr);
	EXPECT_NE(zy::thread::id(render), std::thread::id());
	EXPECT_TRUE(zy::thread::has(zy::thread::id(render)));
	EXPECT_TRUE(zy::thread::has(zy::thread::uid(render)));
	// Asking with has creates nothing, whether by name, number or system id.
	EXPECT_FALSE(zy::thread::has(zy::thread::uid(render) + 1000));

	const pod::Thread* seen = nullptr;
	bool onMain = true;
	zy::thread::queue(render, [&] {
		seen = &zy::thread::currentThread();
		onMain = zy::thread::isMain();
	});
	// The two locals are plain variables, so they may be read only after this wait; before it the
	// other thread could still be writing them.
	zy::thread::wait(render);
	EXPECT_EQ(seen, &render);
	EXPECT_FALSE(onMain);
}

TEST_F(Threads, WorkersArePickedInRoundRobinAndCreatedOnFirstPick) {
	// The list has its full size before the first task starts. Each task writes only its own
	// element, so no lock is needed, but growing the list would move the elements away under the
	// tasks.
	std::vector<std::string> ranOn(6);
	for (std::size_t i = 0; i < ranOn.size(); ++i) {
		zy::thread::queue([&ranOn, i] { ranOn[i] = zy::thread::name(zy::thread::currentThread()); });
		// After one pick only that pick's worker may exist. The check is limited to the first
		// round because later picks add the others.
		if (i == 0) {
			EXPECT_TRUE(zy::thread::has("Worker 1"));
			EXPECT_FALSE(zy::thread::has("Worker 2"));
			EXPECT_FALSE(zy::thread::has("Worker 0"));
		}
	}
	waitForAllWorkers();
	EXPECT_EQ(ranOn, roundRobinOfThree);
}

TEST_F(Threads, WorkerCountIsFixedByTheFirstPick) {
	EXPECT_EQ(zy::thread::name(zy::thread::fetchWorker()), "Worker 1");
	// Without a call to forgetWorkerCount the new value is ignored. Were it used, the next pick
	// would be "Worker 0", the only worker of one.
	zy::thread::workers = 1;
	EXPECT_EQ(zy::thread::name(zy::thread::fetchWorker()), "Worker 2");
	EXPECT_EQ(zy::thread::name(zy::thread::fetchWorker()), "Worker 0");

	zy::stl::vector<zy::thread::function_t> functions(3, [] {});
	zy::thread::queue(functions);
	// Three picks were made above and three by the vector, two full turns of three workers, so the
	// seventh pick is the first of a new turn.
	EXPECT_EQ(zy::thread::name(zy::thread::fetchWorker()), "Worker 1") << "the vector took three picks";
}

TEST_F(Threads, ADestroyedWorkerIsMadeAgainOnItsNextPick) {
	zy::thread::destroy(zy::thread::fetchWorker()); // "Worker 1"
	EXPECT_FALSE(zy::thread::has("Worker 1"));
	// These two picks take "Worker 2" and "Worker 0", which brings the turn back to the destroyed
	// one.
	zy::thread::fetchWorker();
	zy::thread::fetchWorker();
	std::atomic<bool> ran{false};
	zy::thread::queue([&ran] { ran = true; });
	ASSERT_TRUE(zy::thread::has("Worker 1")) << "the pick made it again instead of using the freed record";
	zy::thread::wait(zy::thread::get("Worker 1"));
	EXPECT_TRUE(ran);

	// After a terminate the round robin goes on where it was, over new records.
	zy::thread::terminate();
	auto tasks = zy::thread::schedule(true, true);
	for (int i = 0; i < 3; ++i) tasks.queue.push_back([] {});
	zy::thread::execute(tasks);
	EXPECT_EQ(zy::thread::threads.size(), 3u);
	// The last pick before the terminate was "Worker 1", so the batch took 2, 0 and 1, and 2 is
	// next.
	EXPECT_EQ(zy::thread::name(zy::thread::fetchWorker()), "Worker 2");
}

TEST_F(Threads, LimiterIsFixedAtCreationAndThreadsGetProcessorsOfTheirOwn) {
	zy::thread::limiter = 0.25f;
	auto& early = zy::thread::create("Early", false, true);
	zy::thread::limiter = 0.5f;
	auto& late = zy::thread::create("Late", false, true);
	// Each record keeps the limiter that was set when it was created; the change between the two
	// calls does not reach the first.
	EXPECT_FLOAT_EQ(early.limiter, 0.25f);
	EXPECT_FLOAT_EQ(late.limiter, 0.5f);
	zy::thread::limiter = 0;

	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
	const int processors = CPU_COUNT(&allowed);
	// The first processor is left to "Main" when there are others. With 8 processors the threads
	// share 7 and four distinct ones are expected below; with 2 there is just one for them.
	const int spread = processors > 1 ? processors - 1 : 1;
	const auto expectedDistinct = static_cast<std::size_t>(std::min(spread, 4));
	// Whatever the worker count, threads made one after the other never share a processor
	// while there are enough, and none takes the first, which is "Main"'s.
	for (std::int32_t workers : {1, 3, 0}) {
		zy::thread::workers = workers;
		std::set<std::int32_t> taken;
		for (std::size_t i = 0; i < expectedDistinct; ++i) {
			// Neither started nor locked: only the processor noted in the record matters here.
			// Reusing the name is fine, as create does not search for it.
			auto& record = zy::thread::create("Affine", false, false);
			EXPECT_GE(record.affinity, processors > 1 ? 1 : 0);
			EXPECT_LE(record.affinity, spread);
			taken.insert(record.affinity);
		}
		EXPECT_EQ(taken.size(), expectedDistinct) << workers << " workers";
	}

	// Bound for real: with one worker, the loaders still run on processors of their own.
	if (processors < 4) GTEST_SKIP() << "too few processors to tell loaders apart";
	// The counts have to be forgotten after both are set, or the loaders would still follow the
	// earlier numbers. At least four processors are needed here: three for the loaders and the
	// first for "Main".
	zy::thread::workers = 1;
	zy::thread::loaders = 3;
	zy::thread::detail::forgetWorkerCount();
	std::mutex mutex;
	std::set<int> boundTo;
	for (int i = 0; i < 3; ++i) {
		zy::thread::queueLoader([&] {
			cpu_set_t own;
			CPU_ZERO(&own);
			// A thread bound to more than one processor adds nothing to the set, so the size check
			// at the end fails for it.
			if (sched_getaffinity(0, sizeof(own), &own) != 0 || CPU_COUNT(&own) != 1) return;
			for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
				if (CPU_ISSET(cpu, &own)) {
					std::lock_guard lock(mutex);
					boundTo.insert(cpu);
				}
		});
	}
	// The loads use the mutex and the set declared above, so they have to end before either is
	// read or destroyed.
	for (const char* name : {"Loader 0", "Loader 1", "Loader 2"}) zy::thread::wait(zy::thread::get(name));
	EXPECT_EQ(boundTo.size(), 3u) << "each loader bound to one processor, none shared";
}

TEST_F(Threads, MainBatchRunsInOrderOnTheCaller) {
	// A first argument of false and the name "Main" ask for the same batch. The second argument,
	// whether to wait, makes no difference, because the tasks have run by the time execute
	// returns.
	for (auto tasks : {zy::thread::schedule(false, true), zy::thread::schedule(false, false), zy::thread::schedule("Main", false)}) {
		EXPECT_EQ(tasks.name, "Main");
		std::vector<int> order;
		std::vector<std::thread::id> ranOn;
		// The number is captured by value, since the loop variable is gone when the task runs. The
		// lists need no lock, as the tasks run one after the other on this thread.
		for (int i = 0; i < 3; ++i) tasks.queue.push_back([&, i] {
			order.push_back(i);
			ranOn.push_back(std::this_thread::get_id());
		});
		EXPECT_TRUE(zy::thread::execute(tasks).empty());
		EXPECT_TRUE(tasks.queue.empty());
		EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
		EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
	}
	EXPECT_TRUE(zy::thread::threads.empty()) << "no thread was made";

	// Also from a thread the engine does not know.
	std::vector<int> order;
	std::thread([&] {
		auto tasks = zy::thread::schedule(false, true);
		tasks.queue.push_back([&] { order.push_back(1); });
		zy::thread::execute(tasks);
		// Comes second in the list only if execute ran the task before it returned.
		order.push_back(2);
	}).join();
	EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Threads, WorkerBatchListsItsWorkersOrWaitsForThem) {
	std::atomic<int> ran{0};
	auto tasks = zy::thread::schedule(true, false);
	EXPECT_EQ(tasks.name, "Worker");
	EXPECT_FALSE(tasks.waits);
	for (int i = 0; i < 5; ++i) tasks.queue.push_back([&] { ++ran; });
	auto chosen = zy::thread::execute(tasks);
	EXPECT_TRUE(tasks.queue.empty());
	// The list has one entry per task, not per worker, so five tasks on three workers name two of
	// them twice.
	EXPECT_EQ(namesOf(chosen), (std::vector<std::string>{"Worker 1", "Worker 2", "Worker 0", "Worker 1", "Worker 2"}));
	zy::thread::wait(chosen);
	// Waiting for a list empties it, so the same threads are not waited for again by mistake.
	EXPECT_TRUE(chosen.empty());
	EXPECT_EQ(ran.load(), 5);

	auto waited = zy::thread::schedule(true, true);
	EXPECT_TRUE(waited.waits);
	// The elements start as the id of no thread, so a task that had not run yet would show up in
	// the check below.
	std::vector<std::thread::id> ranOn(5);
	for (int i = 0; i < 5; ++i) waited.queue.push_back([&ranOn, i] { ranOn[i] = std::this_thread::get_id(); });
	EXPECT_TRUE(zy::thread::execute(waited).empty());
	for (const auto& id : ranOn) {
		EXPECT_NE(id, std::thread::id()) << "every task ran before execute returned";
		EXPECT_NE(id, std::this_thread::get_id());
	}
}

TEST_F(Threads, EmptyBatchCreatesNoWorker) {
	auto tasks = zy::thread::schedule(true, true);
	EXPECT_TRUE(zy::thread::execute(tasks).empty());
	EXPECT_TRUE(zy::thread::threads.empty());
}

TEST_F(Threads, WithoutWorkersWorkerBatchesRunOnTheCaller) {
	// A negative count has to behave like zero.
	for (std::int32_t count : {0, -2}) {
		zy::thread::workers = count;
		zy::thread::detail::forgetWorkerCount();
		for (bool waits : {true, false}) {
			auto tasks = zy::thread::schedule(true, waits);
			std::vector<std::thread::id> ranOn;
			for (int i = 0; i < 3; ++i) tasks.queue.push_back([&] { ranOn.push_back(std::this_thread::get_id()); });
			EXPECT_TRUE(zy::thread::execute(tasks).empty());
			EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
		}
		// A plain int is enough: with no workers, queue runs the function before it returns. One
		// call and a vector of two make three.
		int queued = 0;
		zy::thread::queue([&] { ++queued; });
		zy::thread::queue(zy::stl::vector<zy::thread::function_t>(2, [&] { ++queued; }));
		EXPECT_EQ(queued, 3);
		EXPECT_TRUE(zy::thread::threads.empty()) << count << " workers";
	}
}

// A batch handed out in runs: every task once, in runs of neighbours, each worker handed over
// to once, nothing taken out of what the caller keeps; without workers, in order on the caller.
TEST_F(Threads, RunsOfAKeptBatchReachEveryTaskOnceAndEachWorkerOnce) {
	struct Case {
		std::string prefix;
		std::int32_t workers;
		std::size_t tasks;
		bool onCaller;
	};
	// Covers far more tasks than workers, fewer tasks than workers and no task at all, then the
	// two ways to stay on the caller: the prefix "Main" and a worker count of zero or less.
	const Case cases[] = {
		{"Worker", 3, 10000, false}, {"Worker", 3, 2, false}, {"Worker", 3, 0, true},
		{"Main", 3, 50, true}, {"Worker", 0, 50, true}, {"Worker", -1, 50, true},
	};
	for (const auto& c : cases) {
		// The records of the previous case have to go, or the checks that no thread was made would
		// find them.
		zy::thread::terminate();
		zy::thread::workers = c.workers;
		zy::thread::detail::forgetWorkerCount();
		const std::vector<std::uint32_t> kept(c.tasks, 1);
		// The counters are atomic so that a task handed to two workers by mistake would be counted
		// as 2 instead of being lost in a race.
		std::vector<std::atomic<std::uint32_t>> runs(c.tasks);
		std::mutex mutex;
		std::vector<std::pair<std::size_t, std::size_t>> spans;
		std::set<std::string> names;
		std::set<std::thread::id> ranOn;
		// Each call gets the name of its thread and a span from first up to, but not including,
		// last. The tasks run without the lock, which guards only the notes taken afterwards.
		auto batch = zy::thread::dispatchRuns(c.prefix, c.tasks, [&](const std::string& thread, std::size_t first, std::size_t last) {
			for (std::size_t i = first; i < last; ++i) runs[i] += kept[i];
			std::lock_guard lock(mutex);
			spans.emplace_back(first, last);
			names.insert(thread);
			ranOn.insert(std::this_thread::get_id());
		});
		const std::string what = c.prefix + " " + std::to_string(c.workers) + " " + std::to_string(c.tasks);
		// These checks stand before the wait on purpose: on the caller the work has to be complete
		// already, and no other thread can touch the notes.
		if (c.onCaller) {
			EXPECT_TRUE(batch.threads.empty()) << what;
			EXPECT_EQ(spans.size(), c.tasks ? 1u : 0u) << what << ": one run, before the call returned";
			if (c.tasks) {
				EXPECT_EQ(ranOn, std::set<std::thread::id>{std::this_thread::get_id()}) << what;
			}
			EXPECT_TRUE(zy::thread::threads.empty()) << what << ": no thread was made";
		}
		std::set<std::string> handed;
		// The insertion fails when the name is already in the set, so a worker listed twice is
		// caught.
		for (auto* thread : batch.threads) EXPECT_TRUE(handed.insert(zy::thread::name(*thread)).second) << what << ": one hand-over per thread";
		EXPECT_LE(batch.threads.size(), std::min<std::size_t>(3, c.tasks)) << what;
		zy::thread::wait(batch);
		EXPECT_TRUE(batch.threads.empty());
		for (std::size_t i = 0; i < c.tasks; ++i) ASSERT_EQ(runs[i].load(), 1u) << what << ": task " << i;
		// Runs end in any order. Once sorted, each has to start where the one before it ended,
		// which rules out gaps and overlaps; the counts above show that the last task was reached.
		std::sort(spans.begin(), spans.end());
		std::size_t next = 0;
		for (const auto& [first, last] : spans) {
			EXPECT_EQ(first, next) << what << ": runs are whole spans of neighbours";
			next = last;
		}
		if (!c.onCaller) {
			EXPECT_EQ(ranOn.count(std::this_thread::get_id()), 0u) << what;
			for (const auto& name : names) EXPECT_TRUE(handed.count(name)) << what << ": " << name;
		}
	}
}

// A run that lets an exception escape is logged; the batch still ends.
TEST_F(Threads, ARunThatThrowsIsLoggedAndTheBatchEnds) {
	test::LogCapture log;
	auto batch = zy::thread::dispatchRuns("Worker", 3, [](const std::string&, std::size_t, std::size_t) { throw std::runtime_error("broken run"); });
	zy::thread::wait(batch);
	const auto messages = log.messages();
	// Which worker took which run is left open, so only the start and the end of the message are
	// compared.
	const auto failed = std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("Task on thread Worker ") && m.ends_with(" failed: broken run"); });
	EXPECT_EQ(failed, 3) << "one line for each run of a task";
	// An int is no std::exception and has no text to log, so the message differs.
	zy::thread::taskFailed("Somewhere", std::make_exception_ptr(42));
	EXPECT_TRUE(log.has("Task on thread Somewhere failed with an unknown exception"));
}

TEST_F(Threads, WaitOnARecordWithoutLockReturnsAtOnce) {
	auto& loose = zy::thread::create("Loose", false, false);
	EXPECT_EQ(loose.mutex, nullptr);
	bool ran = false;
	// Work can be queued to a record that has no thread running. It stays in the queue, and with
	// no lock there is nothing for the wait to block on.
	zy::thread::queue(loose, [&] { ran = true; });
	zy::thread::wait(loose);
	EXPECT_FALSE(ran);
	EXPECT_EQ(loose.queue.size(), 1u);
}

TEST_F(Threads, QuitFinishesQueuedWorkAndStartResumes) {
	auto& worker = zy::thread::get("Solo");
	std::atomic<int> ran{0};
	zy::thread::queue(worker, [&] { ++ran; });
	zy::thread::quit(worker);
	EXPECT_EQ(ran.load(), 1) << "the last pass ran what was queued";
	EXPECT_FALSE(zy::thread::running(worker));
	// Once joined, the record has the id of no thread again.
	EXPECT_EQ(zy::thread::id(worker), std::thread::id());
	EXPECT_TRUE(zy::thread::has("Solo")) << "still registered";
	// Stopping a stopped thread does nothing.
	zy::thread::quit(worker);

	zy::thread::queue(worker, [&] { ++ran; });
	EXPECT_EQ(worker.queue.size(), 1u) << "nothing runs while stopped";
	zy::thread::start(worker);
	// Starting again gives the same record a thread, which picks up what was queued in the
	// meantime.
	EXPECT_TRUE(zy::thread::running(worker));
	zy::thread::wait(worker);
	EXPECT_EQ(ran.load(), 2);
}

TEST_F(Threads, PerPassFunctionsRunOnEveryPassAndStay) {
	// Set before the thread is made, because a record takes its limiter at creation.
	zy::thread::limiter = 0.01f; // per-pass functions keep a thread busy: pace it
	auto& worker = zy::thread::get("Ticker");
	std::atomic<int> passes{0};
	zy::thread::add(worker, [&] { ++passes; });
	for (int round = 1; round <= 3; ++round) {
		// The empty call gives the wait a pass to wait for. Further passes may run on their own in
		// between, so the count is only a lower bound.
		zy::thread::queue(worker, [] {});
		zy::thread::wait(worker);
		EXPECT_GE(passes.load(), round);
	}
	EXPECT_EQ(worker.functions.size(), 1u);
}

TEST_F(Threads, PacingSpacesPerPassWorkButNeverHoldsBackQueuedWork) {
	// Should pacing ever hold back queued work, each wait would last ten minutes; the watchdog
	// ends the run instead.
	test::Watchdog watchdog("queueing to a paced thread");
	zy::thread::limiter = 600.0f; // a ten-minute period
	auto& worker = zy::thread::get("Paced");
	std::atomic<int> ran{0};
	for (int i = 0; i < 3; ++i) {
		// Neither the queueing nor the pass waits for the previous pass's period to run out.
		zy::thread::queue(worker, [&] { ++ran; });
		zy::thread::wait(worker);
	}
	EXPECT_EQ(ran.load(), 3);

	// Per-pass functions alone are paced: one pass for the queued call, then none for the period.
	std::atomic<int> passes{0};
	zy::thread::add(worker, [&] { ++passes; });
	// The queued call brings on a pass at once, and that pass runs the per-pass function too.
	zy::thread::queue(worker, [] {});
	zy::thread::wait(worker);
	const int after = passes.load();
	EXPECT_GE(after, 1);
	// Fifty milliseconds are a tiny part of the 600-second period, so another pass in this time
	// would mean that the function is not paced.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(passes.load(), after);
}

TEST_F(Threads, ThreadsQueueToEachOtherFromInsideTheirPasses) {
	test::Watchdog watchdog("two threads queueing to each other mid-pass");
	auto& left = zy::thread::get("Left");
	auto& right = zy::thread::get("Right");
	// Holds each thread inside its pass until the other is in one too, so both queue calls meet a
	// thread that is busy. If queueing had to wait for the other's pass to end, neither could go
	// on.
	std::latch bothInPass(2);
	std::atomic<int> ran{0};
	zy::thread::queue(left, [&] {
		bothInPass.arrive_and_wait();
		zy::thread::queue(right, [&] { ++ran; });
	});
	zy::thread::queue(right, [&] {
		bothInPass.arrive_and_wait();
		zy::thread::queue(left, [&] { ++ran; });
	});
	// A wait can return before the other thread has queued its task, so both are waited for again
	// until both tasks have run.
	while (ran.load() < 2) {
		zy::thread::wait(left);
		zy::thread::wait(right);
	}
	EXPECT_EQ(ran.load(), 2);
}

TEST_F(Threads, ATaskThatThrowsIsLoggedAndTheThreadGoesOn) {
	auto& worker = zy::thread::get("Thrower");
	auto& main = zy::thread::get("Main");
	test::LogCapture log;
	std::atomic<int> ran{0};
	// The third task shows that the queue goes on after an exception with a text and after a
	// thrown int without one.
	for (pod::Thread* thread : {&worker, &main}) {
		zy::thread::queue(*thread, [] { throw std::runtime_error("broken task"); });
		zy::thread::queue(*thread, [] { throw 42; });
		zy::thread::queue(*thread, [&] { ++ran; });
	}
	zy::thread::wait(worker);
	// "Main" has no thread working through its queue, so the pass is run here by hand.
	zy::thread::process(main);
	auto batch = zy::thread::schedule(true, true);
	batch.queue.push_back([] { throw std::runtime_error("broken batch task"); });
	batch.queue.push_back([&] { ++ran; });
	zy::thread::execute(batch);

	// One from each of the two threads and one from the batch.
	EXPECT_EQ(ran.load(), 3);
	for (const char* name : {"Thrower", "Main"}) {
		EXPECT_TRUE(log.has(fmt::format("Task on thread {} failed: broken task", name))) << name;
		EXPECT_TRUE(log.has(fmt::format("Task on thread {} failed with an unknown exception", name))) << name;
	}
	// The batch makes the first pick of this test, so its first task goes to "Worker 1".
	EXPECT_TRUE(log.has("Task on thread Worker 1 failed: broken batch task"));
	EXPECT_TRUE(zy::thread::running(worker));
}

TEST_F(Threads, LoadersAreThreadsOfTheirOwnThatNoBatchWaitsFor) {
	test::Watchdog watchdog("a batch behind a busy loader");
	zy::thread::loaders = 2;
	// The new loader count is read at the next pick only after this.
	zy::thread::detail::forgetWorkerCount();
	std::latch release(1);
	std::atomic<int> loads{0};
	std::atomic<int> ran{0};
	std::vector<std::string> loaderNames(3);
	// Lets the held tasks go and waits for every thread once, also when an assertion ends the
	// test early: they refer to the locals above, and a held loader would block the tear-down's join.
	struct Release {
		std::latch& latch;
		bool done = false;
		// Can be called by the test and again by the destructor. The latch may be counted down
		// just once, as going below zero is undefined.
		void now() {
			if (!std::exchange(done, true)) latch.count_down();
		}
		// The object is declared after the locals that the tasks use, so it is destroyed before
		// them and they are still alive during this wait.
		~Release() {
			now();
			// A copy, so that the wait goes through a list of its own and not through the registry
			// itself.
			const zy::thread::container_t all = zy::thread::threads;
			zy::thread::wait(all);
		}
	} releaser{release};
	for (int i = 0; i < 3; ++i) {
		zy::thread::queueLoader([&, i] {
			loaderNames[i] = zy::thread::name(zy::thread::currentThread());
			++loads;
			// Keeps the loader busy until the test lets go. With two loaders, the third load waits
			// in the queue behind the first.
			release.wait();
		});
	}
	EXPECT_EQ(zy::thread::fetchLoader().limiter, 0.0f) << "loaders are never paced";

	// Every worker takes part in the batch; none of them is held up by the loads.
	auto tasks = zy::thread::schedule(true, true);
	for (int i = 0; i < 6; ++i) tasks.queue.push_back([&] { ++ran; });
	// Returns while both loaders are still held, which it could not do if a batch used them or
	// waited for them.
	zy::thread::execute(tasks);
	EXPECT_EQ(ran.load(), 6);

	// A batch waits for its own tasks, not for work queued behind them.
	auto later = zy::thread::schedule(true, false);
	later.queue.push_back([&] { ++ran; });
	auto batch = zy::thread::dispatch(later);
	ASSERT_EQ(batch.threads.size(), 1u);
	// Queued behind the batch's task on the same worker, and blocked until the release. A wait for
	// the whole thread instead of the batch would not come back.
	zy::thread::queue(*batch.threads.front(), [&] { release.wait(); });
	zy::thread::wait(batch);
	EXPECT_EQ(ran.load(), 7);
	EXPECT_TRUE(batch.threads.empty());

	// Has to come before the waits, as the loaders cannot finish while the latch is closed.
	releaser.now();
	for (const char* name : {"Loader 0", "Loader 1"}) zy::thread::wait(zy::thread::get(name));
	EXPECT_EQ(loads.load(), 3);
	EXPECT_EQ(loaderNames, (std::vector<std::string>{"Loader 1", "Loader 0", "Loader 1"}));
}

TEST_F(Threads, DestroyDiscardsQueuedWorkAndForgetsTheRecord) {
	// Never started, so both functions stay in the record until it is destroyed.
	auto& idle = zy::thread::create("Idle", false, true);
	auto capture = std::make_shared<int>(0);
	std::weak_ptr<int> watch = capture;
	zy::thread::queue(idle, [capture] { ++*capture; });
	zy::thread::add(idle, [capture] { ++*capture; });
	// Drops the test's own share. From here on only the two stored functions keep the number
	// alive, so the weak pointer expires when both are freed.
	capture.reset();
	zy::thread::destroy(idle);
	EXPECT_TRUE(watch.expired()) << "queued and per-pass work freed";
	EXPECT_FALSE(zy::thread::has("Idle"));
	zy::thread::destroy(idle); // no longer registered: nothing happens

	// A record made by hand and unknown to the registry. It accepts work, but process does not run
	// it and destroy leaves its queue as it is.
	pod::Thread stray;
	stray.uid = 123456;
	bool ran = false;
	zy::thread::queue(stray, [&] { ran = true; });
	zy::thread::process(stray);
	EXPECT_FALSE(ran) << "a pass needs a registered record";
	zy::thread::destroy(stray);
	EXPECT_EQ(stray.queue.size(), 1u);

	auto& busy = zy::thread::get("Busy");
	zy::thread::queue(busy, [] {});
	zy::thread::destroy(busy);
	EXPECT_FALSE(zy::thread::has("Busy"));
}

TEST_F(Threads, TerminateJoinsEveryThreadAndEmptiesTheRegistry) {
	zy::thread::get("Main");
	for (int i = 0; i < 3; ++i) zy::thread::queue([] {});
	zy::thread::get("Render");
	// "Main", three workers from three picks, and "Render".
	EXPECT_EQ(zy::thread::threads.size(), 5u);
	zy::thread::terminate();
	EXPECT_TRUE(zy::thread::threads.empty());
	EXPECT_FALSE(zy::thread::has("Worker 0"));
}

TEST_F(Threads, CurrentThreadOutsideTheEngineLogsAndAnswersMain) {
	auto& main = zy::thread::get("Main");
	const pod::Thread* answer = nullptr;
	testing::internal::CaptureStdout();
	// A plain std::thread has no record. The join makes the answer complete before it is read.
	std::thread([&] { answer = &zy::thread::currentThread(); }).join();
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(answer, &main);
	EXPECT_NE(printed.find("[ERROR]"), std::string::npos);
	EXPECT_NE(printed.find("Invalid thread call"), std::string::npos);
}

TEST_F(Threads, WorkQueuedToMainDuringItsPassRunsInThatPass) {
	auto& main = zy::thread::get("Main");
	std::vector<std::string> order;
	// Work queued from inside the pass goes to the end of the queue. It does not interrupt the
	// running task, so "first done" comes before it.
	zy::thread::queue(main, [&] {
		order.push_back("first");
		// Built in place: GCC 12 at -O2 takes the copy of this long literal for an overrun.
		zy::thread::queue(zy::thread::get("Main"), [&] { order.emplace_back("queued from the pass"); });
		order.push_back("first done");
	});
	// A worker hands work to Main for the next frame.
	zy::thread::queue([&] {
		zy::thread::queue(zy::thread::get("Main"), [&] { order.push_back(zy::thread::isMain() ? "from a worker, on main" : "off main"); });
	});
	// The worker's hand-over has to be in the queue before the pass starts; that is why it comes
	// ahead of the task queued during the pass.
	waitForAllWorkers();
	{
		// The caller holds the lock of "Main" around the pass, so queueing to "Main" from inside
		// has to work while it is held.
		std::lock_guard<pod::Thread::mutex_t> lock(*main.mutex);
		zy::thread::process(main);
	}
	EXPECT_EQ(order, (std::vector<std::string>{"first", "first done", "from a worker, on main", "queued from the pass"}));
	EXPECT_TRUE(main.queue.empty());
	zy::thread::wait(main);
}

TEST_F(Threads, MissingRecordsAndTheOnlyWorkerStopTheProgram) {
	// In this style the child process starts the program anew and runs only this test, instead of
	// going on from a copy of a process that may have had other threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The log goes to standard output; the death check reads standard error.
	EXPECT_DEATH({
		dup2(STDERR_FILENO, STDOUT_FILENO);
		zy::thread::get(std::uint32_t(987654));
	}, "Thread error: invalid call");
	// A lookup by number or system id creates nothing, unlike one by name. No test step has
	// registered "Main" here, so even the calling thread's own id is unknown.
	EXPECT_DEATH({
		dup2(STDERR_FILENO, STDOUT_FILENO);
		zy::thread::get(std::this_thread::get_id());
	}, "Thread error: invalid call");
	// With a count of one the round robin has only "Worker 0", and the request comes from a task
	// running on that very worker, so no other is left to pick.
	EXPECT_DEATH({
		dup2(STDERR_FILENO, STDOUT_FILENO);
		zy::thread::workers = 1;
		zy::thread::detail::forgetWorkerCount();
		zy::thread::queue([] { zy::thread::fetchWorker(); });
		zy::thread::wait(zy::thread::get("Worker 0"));
	}, "cannot find free worker");
}
