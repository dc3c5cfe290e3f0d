#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/object/hooks.h>
#include <zy/engine/object/payloads.h>
#include <zy/ext/json/json.h>

#include "support/log_capture.h"
#include "support/watchdog.h"

namespace {
	// A value whose bytes are its value: raw (void-keyed) boxes of its size are readable as it.
	struct Pair {
		std::int32_t a = 0;
		std::int32_t b = 0;
	};

	// A value that counts its copies; moves are free.
	struct CopyCountedPayload {
		static inline int copies = 0;
		std::string text;
		CopyCountedPayload() = default;
		explicit CopyCountedPayload(std::string value) : text(std::move(value)) {}
		CopyCountedPayload(const CopyCountedPayload& other) : text(other.text) { ++copies; }
		CopyCountedPayload(CopyCountedPayload&&) noexcept = default;
		CopyCountedPayload& operator=(const CopyCountedPayload& other) {
			text = other.text;
			++copies;
			return *this;
		}
		CopyCountedPayload& operator=(CopyCountedPayload&&) noexcept = default;
	};

	zy::PointeredUserdata boxed(std::int32_t value) {
		return zy::PointeredUserdata(zy::pointeredUserdata::create<std::int32_t>(zy::userdata::memoryPool, value));
	}

	std::int32_t unboxed(const zy::PointeredUserdata& box) {
		return zy::pointeredUserdata::get<std::int32_t>(box.data());
	}

	// Watches one handler that calls on other threads run while it is being removed: counts its
	// runs that started, or were still going, after its removal had returned. Kept alive to the
	// end of the test, so such a run is counted in any build instead of touching freed memory.
	class RemovalWitness {
	public:
		// The handler's body: long enough (a yield) for a removal to overlap it.
		void run() {
			if (m_removed.load()) m_late.fetch_add(1);
			m_runs.fetch_add(1);
			std::this_thread::yield();
			if (m_removed.load()) m_late.fetch_add(1);
		}
		// A call on another thread has started the handler (the callers loop until the test ends).
		void waitUntilRun() const {
			while (m_runs.load() == 0) std::this_thread::yield();
		}
		void removalReturned() { m_removed.store(true); }

		static int lateRuns(const std::vector<std::unique_ptr<RemovalWitness>>& witnesses) {
			int late = 0;
			for (const auto& witness : witnesses) late += witness->m_late.load();
			return late;
		}

	private:
		std::atomic<int> m_runs{0};
		std::atomic<int> m_late{0};
		std::atomic<bool> m_removed{false};
	};

	// Every test gets an empty registry; test processes are separate, this only guards reuse.
	class HooksTest : public ::testing::Test {
	protected:
		void SetUp() override { zy::hooks.removeHooks(); }
		void TearDown() override { zy::hooks.removeHooks(); }
	};
}

TEST_F(HooksTest, UidsAreIssuedInOrderAndNeverZero) {
	auto first = zy::hooks.addHook("test:A", [] {});
	auto second = zy::hooks.addHook("test:B", [] {});
	EXPECT_GT(first, 0u);
	EXPECT_EQ(second, first + 1);
	EXPECT_EQ(zy::Hooks::uids.load(), second);
}

TEST_F(HooksTest, HandlersRunInRegistrationOrderAndReturnTheirResults) {
	std::vector<std::string> ran;
	std::vector<std::uint64_t> uids;
	for (std::int32_t i : {1, 2, 3}) {
		uids.push_back(zy::hooks.addHook("test:Order", [&ran, i](const zy::PointeredUserdata&) {
			ran.push_back(std::to_string(i));
			return boxed(i * 10);
		}));
	}
	auto results = zy::hooks.call("test:Order");
	EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
	ASSERT_EQ(results.size(), 3u);
	EXPECT_EQ(unboxed(results[0]), 10);
	EXPECT_EQ(unboxed(results[1]), 20);
	EXPECT_EQ(unboxed(results[2]), 30);

	ran.clear();
	zy::hooks.removeHook("test:Order", uids[1]);
	results = zy::hooks.call("test:Order");
	EXPECT_EQ(ran, (std::vector<std::string>{"1", "3"}));
	ASSERT_EQ(results.size(), 2u);
	EXPECT_EQ(unboxed(results[1]), 30);

	// An unknown uid changes nothing.
	zy::hooks.removeHook("test:Order", uids[1]);
	zy::hooks.removeHook("test:Other", uids[0]);
	EXPECT_EQ(zy::hooks.call("test:Order").size(), 2u);
}

TEST_F(HooksTest, HandlersRunOnlyForPayloadsOfTheirSize) {
	int plain = 0, json = 0;
	zy::hooks.addHook("test:Size", [&] { ++plain; });
	zy::hooks.addHook("test:Size", [&](ext::json::Value&) { ++json; });

	EXPECT_EQ(zy::hooks.call("test:Size").size(), 1u);
	EXPECT_EQ(plain, 1);
	EXPECT_EQ(json, 0);

	EXPECT_EQ(zy::hooks.call("test:Size", ext::json::Value{{"a", 1}}).size(), 1u);
	EXPECT_EQ(plain, 1);
	EXPECT_EQ(json, 1);
}

TEST_F(HooksTest, TypedHandlersWorkOnTheirOwnCopy) {
	std::vector<ext::json::Value> seen;
	auto change = [&](ext::json::Value& value) {
		seen.push_back(value);
		value["changed"] = true;
	};
	zy::hooks.addHook("test:Copy", change);
	zy::hooks.addHook("test:Copy", [&](const ext::json::Value& value) { seen.push_back(value); });

	ext::json::Value sent{{"x", 1}};
	zy::hooks.call("test:Copy", sent);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], sent);
	EXPECT_EQ(seen[1], sent);
	EXPECT_EQ(sent, (ext::json::Value{{"x", 1}}));
}

TEST_F(HooksTest, TypedCallsHandTheirOwnBoxToTheLastHandlerOnly) {
	// A typed call copies its value into a box of its own; the handler that reads it last takes
	// that copy instead of making another, but only when nothing can read the box after it.
	// Every handler still sees the value sent, whatever the ones before it did to theirs.
	const CopyCountedPayload sent("sent");
	std::vector<std::string> seen;
	auto typed = [&](CopyCountedPayload& value) {
		seen.push_back(value.text);
		value.text = "changed";
	};
	// A raw handler reads the box itself: it may keep it for a later handler of the same call.
	const zy::PointeredUserdata* keptBox = nullptr;
	auto raw = [&](const zy::PointeredUserdata& payload) {
		keptBox = &payload;
		seen.push_back(zy::pointeredUserdata::get<CopyCountedPayload>(payload.data()).text);
		return zy::PointeredUserdata{};
	};
	auto readKept = [&](CopyCountedPayload&) { seen.push_back(zy::pointeredUserdata::get<CopyCountedPayload>(keptBox->data()).text); };
	const pod::Hook::Type countedType{zy::typeKey<CopyCountedPayload>(), sizeof(CopyCountedPayload)};

	struct Case {
		const char* what;
		std::function<void(const std::string& name)> add;
		std::size_t runs;
		// The box, then one per handler that does not take it.
		int copies;
	};
	const std::vector<Case> cases = {
		{"one typed handler takes the box", [&](const std::string& name) { zy::hooks.addHook(name, typed); }, 1, 1},
		{"three typed handlers: the last takes the box", [&](const std::string& name) {
			for (int i = 0; i < 3; ++i) zy::hooks.addHook(name, typed);
		}, 3, 3},
		{"a raw handler after the typed ones reads the box", [&](const std::string& name) {
			zy::hooks.addHook(name, typed);
			zy::hooks.addHook(name, raw, countedType);
		}, 2, 2},
		{"a raw handler before keeps the box for a later one", [&](const std::string& name) {
			zy::hooks.addHook(name, raw, countedType);
			zy::hooks.addHook(name, typed);
			zy::hooks.addHook(name, readKept);
		}, 3, 3},
		{"handlers of other sizes do not count", [&](const std::string& name) {
			zy::hooks.addHook(name, typed);
			zy::hooks.addHook(name, [&] { seen.push_back("none"); });
			zy::hooks.addHook(name, [&](Pair&) { seen.push_back("pair"); });
		}, 1, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string name = std::string("test:Last.") + c.what;
		c.add(name);
		seen.clear();
		CopyCountedPayload::copies = 0;
		EXPECT_EQ(zy::hooks.call(name, sent).size(), c.runs);
		EXPECT_EQ(CopyCountedPayload::copies, c.copies);
		EXPECT_EQ(seen, std::vector<std::string>(c.runs, "sent"));
		// The caller's value, and the next call's, are untouched.
		seen.clear();
		zy::hooks.call(name, sent);
		EXPECT_EQ(seen, std::vector<std::string>(c.runs, "sent"));
		EXPECT_EQ(sent.text, "sent");
	}

	// A box the caller keeps is never taken from: a queued copy, called again.
	zy::hooks.addHook("test:Last.Kept", typed);
	zy::PointeredUserdata kept(zy::pointeredUserdata::create<CopyCountedPayload>(zy::userdata::memoryPool, sent));
	seen.clear();
	zy::hooks.call("test:Last.Kept", kept);
	zy::hooks.call("test:Last.Kept", kept);
	EXPECT_EQ(seen, (std::vector<std::string>{"sent", "sent"}));
	EXPECT_EQ(zy::pointeredUserdata::get<CopyCountedPayload>(kept.data()).text, "sent");

	// The last handler removed by an earlier one: the one before it made its own copy.
	std::uint64_t last = 0;
	zy::hooks.addHook("test:Last.Removed", [&](CopyCountedPayload& value) {
		seen.push_back(value.text);
		zy::hooks.removeHook("test:Last.Removed", last);
	});
	last = zy::hooks.addHook("test:Last.Removed", typed);
	seen.clear();
	CopyCountedPayload::copies = 0;
	EXPECT_EQ(zy::hooks.call("test:Last.Removed", sent).size(), 1u);
	EXPECT_EQ(CopyCountedPayload::copies, 2);

	// The last handler calls hooks of its own: the outer value stays its own, the inner calls
	// deliver theirs, and a raw handler inner call forwarding its box still reads it whole.
	zy::hooks.addHook("test:Last.Inner", typed);
	zy::hooks.addHook("test:Last.Forward", [&](const zy::PointeredUserdata& payload) {
		zy::hooks.call("test:Last.Inner", payload);
		seen.push_back(zy::pointeredUserdata::get<CopyCountedPayload>(payload.data()).text);
		return zy::PointeredUserdata{};
	}, countedType);
	zy::hooks.addHook("test:Last.Outer", [&](CopyCountedPayload& value) {
		zy::hooks.call("test:Last.Inner", CopyCountedPayload("inner"));
		zy::hooks.call("test:Last.Forward", CopyCountedPayload("forwarded"));
		seen.push_back(value.text);
	});
	seen.clear();
	zy::hooks.call("test:Last.Outer", sent);
	EXPECT_EQ(seen, (std::vector<std::string>{"inner", "forwarded", "forwarded", "sent"}));
}

TEST_F(HooksTest, TypedHandlersGetDefaultsForForeignPayloads) {
	// An entity payload has the size of a JSON value: the JSON handler runs, on null, never on the bytes.
	static_assert(sizeof(pod::payloads::Entity) == sizeof(ext::json::Value));
	std::vector<ext::json::Value> json;
	std::vector<Pair> pairs;
	zy::hooks.addHook("test:Foreign", [&](ext::json::Value& value) { json.push_back(value); });
	zy::hooks.addHook("test:Pair", [&](Pair& value) { pairs.push_back(value); });

	pod::payloads::Entity entity{42, reinterpret_cast<zy::Entity*>(0x1234)};
	zy::hooks.call("test:Foreign", entity);
	// Raw bytes of a JSON value's size are not a JSON value either.
	std::uint8_t raw[sizeof(ext::json::Value)] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	zy::hooks.call("test:Foreign", zy::PointeredUserdata(sizeof raw, raw));
	ASSERT_EQ(json.size(), 2u);
	EXPECT_TRUE(json[0].is_null());
	EXPECT_TRUE(json[1].is_null());

	// Plain values: their own key or raw bytes reach them; another type of their size does not.
	zy::hooks.call("test:Pair", Pair{3, 4});
	Pair rawPair{5, 6};
	zy::hooks.call("test:Pair", zy::PointeredUserdata(sizeof rawPair, &rawPair));
	zy::hooks.call("test:Pair", std::uint64_t{0xFFFFFFFFFFFFFFFFull});
	ASSERT_EQ(pairs.size(), 3u);
	EXPECT_EQ(pairs[0].a, 3);
	EXPECT_EQ(pairs[0].b, 4);
	EXPECT_EQ(pairs[1].a, 5);
	EXPECT_EQ(pairs[1].b, 6);
	EXPECT_EQ(pairs[2].a, 0);
	EXPECT_EQ(pairs[2].b, 0);
}

TEST_F(HooksTest, CopiedPayloadsKeepReachingTheirHandlers) {
	ext::json::Value seen;
	zy::hooks.addHook("test:Queued", [&](ext::json::Value& value) { seen = value; });
	zy::PointeredUserdata original(zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, ext::json::Value{{"k", "v"}}));
	zy::PointeredUserdata copy(original);
	original.destroy();
	zy::hooks.call("test:Queued", copy);
	EXPECT_EQ(seen, (ext::json::Value{{"k", "v"}}));
}

TEST_F(HooksTest, EntriesExistOnlyWhileTheyHaveHandlers) {
	EXPECT_FALSE(zy::hooks.exists("test:Never"));
	EXPECT_TRUE(zy::hooks.call("test:Never").empty());
	EXPECT_FALSE(zy::hooks.exists("test:Never"));

	auto a = zy::hooks.addHook("test:Entry", [] {});
	auto b = zy::hooks.addHook("test:Entry", [] {});
	EXPECT_TRUE(zy::hooks.exists("test:Entry"));
	zy::hooks.removeHook("test:Entry", a);
	EXPECT_TRUE(zy::hooks.exists("test:Entry"));
	zy::hooks.removeHook("test:Entry", b);
	EXPECT_FALSE(zy::hooks.exists("test:Entry"));
	EXPECT_EQ(zy::hooks.size(), 0u);

	zy::hooks.addHook("test:One", [] {});
	zy::hooks.addHook("test:Two", [] {});
	zy::hooks.removeHooks();
	EXPECT_FALSE(zy::hooks.exists("test:One"));
	EXPECT_FALSE(zy::hooks.exists("test:Two"));
	EXPECT_TRUE(zy::hooks.call("test:One").empty());
}

// Names of many lengths, differing only in their first, a middle or their last character, each
// reach only their own handler: a registry of a few names is searched one by one, one of many
// by hash.
TEST_F(HooksTest, NamesReachOnlyTheHandlersOfTheSameName) {
	std::vector<std::vector<std::string>> groups;
	for (std::size_t length : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 63, 64, 65, 100}) {
		std::string name(length, 'n');
		for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
		std::vector<std::string> group{name};
		for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
			std::string other = name;
			other[at] = '#';
			if (std::find(group.begin(), group.end(), other) == group.end()) group.push_back(other);
		}
		groups.push_back(group);
	}
	std::vector<std::string> reached;
	const auto registerAll = [&](const std::vector<std::string>& names) {
		for (const std::string& name : names) zy::hooks.addHook(name, [&reached, name] { reached.push_back(name); });
	};
	const auto expectEachReachesItsOwn = [&](const std::vector<std::string>& names) {
		for (const std::string& name : names) {
			reached.clear();
			EXPECT_EQ(zy::hooks.call(std::string(name)).size(), 1u) << name;
			EXPECT_EQ(reached, std::vector<std::string>{name});
		}
		// A name one character longer or shorter is another name.
		EXPECT_TRUE(zy::hooks.call(names.front() + "x").empty());
		EXPECT_TRUE(zy::hooks.call(names.front().substr(0, names.front().size() - 1)).empty());
	};
	std::vector<std::string> all;
	for (const auto& group : groups) {
		zy::hooks.removeHooks();
		registerAll(group);
		expectEachReachesItsOwn(group);
		all.insert(all.end(), group.begin(), group.end());
	}
	zy::hooks.removeHooks();
	registerAll(all);
	expectEachReachesItsOwn(all);
}

TEST_F(HooksTest, HandlersMayChangeTheRegistryWhileTheyRun) {
	int added = 0, removedRan = 0;
	std::uint64_t victim = 0;
	zy::hooks.addHook("test:Reentrant", [&] {
		zy::hooks.addHook("test:Reentrant", [&] { ++added; });
		zy::hooks.removeHook("test:Reentrant", victim);
		zy::hooks.call("test:Other");
	});
	victim = zy::hooks.addHook("test:Reentrant", [&] { ++removedRan; });

	// The call runs the list it began with, less what was removed meanwhile: a removed handler
	// never starts again.
	EXPECT_EQ(zy::hooks.call("test:Reentrant").size(), 1u);
	EXPECT_EQ(added, 0);
	EXPECT_EQ(removedRan, 0);
	// The next call sees the addition: the first handler, then the one it added.
	EXPECT_EQ(zy::hooks.call("test:Reentrant").size(), 2u);
	EXPECT_EQ(added, 1);
	EXPECT_EQ(removedRan, 0);
}

TEST_F(HooksTest, RemovalWaitsForCallsRunningOnOtherThreads) {
	test::Watchdog watchdog("a hook removal");
	// A call under way on another thread: its first handler holds it up while the second is
	// removed and what it refers to freed. The second must not start.
	std::latch inFirst(1), removed(1);
	auto owned = std::make_unique<int>(7);
	int* target = owned.get();
	std::atomic<int> seen{0};
	zy::hooks.addHook("test:Racing", [&] {
		inFirst.count_down();
		removed.wait();
	});
	const auto second = zy::hooks.addHook("test:Racing", [&seen, target] { seen = *target; });
	std::thread caller([] { zy::hooks.call("test:Racing"); });
	inFirst.wait();
	zy::hooks.removeHook("test:Racing", second);
	owned.reset();
	removed.count_down();
	caller.join();
	EXPECT_EQ(seen.load(), 0);

	// A handler running on another thread: its removal returns only once it has returned.
	std::latch entered(1);
	std::atomic<bool> finished{false};
	const auto slow = zy::hooks.addHook("test:Slow", [&] {
		entered.count_down();
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		finished = true;
	});
	std::thread slowCaller([] { zy::hooks.call("test:Slow"); });
	entered.wait();
	zy::hooks.removeHook("test:Slow", slow);
	EXPECT_TRUE(finished.load());
	slowCaller.join();

	// Removing a handler from inside itself does not wait for itself.
	std::uint64_t self = 0;
	self = zy::hooks.addHook("test:Self", [&] { zy::hooks.removeHook("test:Self", self); });
	EXPECT_EQ(zy::hooks.call("test:Self").size(), 1u);
	EXPECT_FALSE(zy::hooks.exists("test:Self"));
}

TEST_F(HooksTest, RemovedHandlersNeverRunOnceTheirRemovalReturns) {
	test::Watchdog watchdog("removals racing with calls");
	// Calls on other threads race with the removal of a handler they may be starting, or may be
	// running: none of its runs may start or still be going once its removal has returned.
	std::atomic<bool> stop{false};
	zy::hooks.addHook("test:Churn", [] {});
	std::vector<std::thread> callers;
	for (int t = 0; t < 2; ++t)
		callers.emplace_back([&] {
			while (!stop.load()) zy::hooks.call("test:Churn");
		});
	std::vector<std::unique_ptr<RemovalWitness>> witnesses;
	for (int i = 0; i < 2000; ++i) {
		RemovalWitness& witness = *witnesses.emplace_back(std::make_unique<RemovalWitness>());
		const auto uid = zy::hooks.addHook("test:Churn", [&witness] { witness.run(); });
		// Every eighth handler is removed only once a call has started it, the rest as calls may be
		// starting it.
		if (i % 8 == 7) witness.waitUntilRun();
		zy::hooks.removeHook("test:Churn", uid);
		witness.removalReturned();
	}
	stop = true;
	for (auto& thread : callers) thread.join();
	EXPECT_EQ(RemovalWitness::lateRuns(witnesses), 0);
}

TEST_F(HooksTest, ChangesFromOtherThreadsNeverMeetCallsOnTheFirstChangingThread) {
	test::Watchdog watchdog("changes on another thread racing with calls on this one");
	// This thread changed the registry first (SetUp), so its look-ups go without a fence of their
	// own. Another thread adds and removes names, which grows and rehashes the table under the
	// look-ups, and removes a handler these calls may be starting or running.
	std::atomic<bool> stop{false};
	zy::hooks.addHook("test:Home", [] {});
	std::vector<std::unique_ptr<RemovalWitness>> witnesses;
	std::thread changer([&] {
		std::vector<std::pair<std::string, std::uint64_t>> names;
		for (int i = 0; i < 1000; ++i) {
			RemovalWitness& witness = *witnesses.emplace_back(std::make_unique<RemovalWitness>());
			const auto uid = zy::hooks.addHook("test:Home", [&witness] { witness.run(); });
			const std::string name = "test:Elsewhere." + std::to_string(i);
			names.emplace_back(name, zy::hooks.addHook(name, [] {}));
			if (i % 8 == 7) witness.waitUntilRun();
			zy::hooks.removeHook("test:Home", uid);
			witness.removalReturned();
			if (i % 250 == 249) {
				for (const auto& [transient, transientUid] : names) zy::hooks.removeHook(transient, transientUid);
				names.clear();
			}
		}
		stop = true;
	});
	for (int i = 0; !stop.load(); ++i) {
		zy::hooks.call("test:Home");
		zy::hooks.call("test:Elsewhere." + std::to_string(i % 250));
	}
	changer.join();
	EXPECT_EQ(RemovalWitness::lateRuns(witnesses), 0);
	EXPECT_EQ(zy::hooks.size(), 1u);
}

TEST_F(HooksTest, DeeplyNestedCallsRemoveTheirOwnHandlerWithoutWaiting) {
	test::Watchdog watchdog("a removal deep inside nested calls");
	// Deeper than the calls a thread keeps track of one by one: the handler calls its own hook
	// again and again, and the innermost call removes it while every outer one still runs it.
	int depth = 0, deepest = 0;
	std::uint64_t uid = 0;
	uid = zy::hooks.addHook("test:Deep", [&] {
		deepest = std::max(deepest, ++depth);
		if (depth < 100) zy::hooks.call("test:Deep");
		else zy::hooks.removeHook("test:Deep", uid);
		--depth;
	});
	EXPECT_EQ(zy::hooks.call("test:Deep").size(), 1u);
	EXPECT_EQ(deepest, 100);
	EXPECT_FALSE(zy::hooks.exists("test:Deep"));
	EXPECT_TRUE(zy::hooks.call("test:Deep").empty());
}

TEST_F(HooksTest, CallsNestedTooDeepAreRefusedWithOneErrorNamingTheHook) {
	constexpr int bound = 4 * static_cast<int>(zy::Hooks::maxDepth); // keeps a missing cap from overflowing the stack
	// A handler calling its own hook, and a ring of two calling each other: each runs until the
	// calls under way on the thread reach the cap, whichever hook the refused call names.
	int runs = 0, refusedAt = 0;
	const auto again = [&](const std::string& next) {
		++runs;
		if (runs >= bound) return;
		const zy::Hooks::RefusalWatch watch;
		zy::hooks.call(next);
		if (watch.refused()) refusedAt = runs;
	};
	zy::hooks.addHook("test:Itself", [&] { again("test:Itself"); });
	zy::hooks.addHook("test:Ping", [&] { again("test:Pong"); });
	zy::hooks.addHook("test:Pong", [&] { again("test:Ping"); });
	const struct {
		const char* first;
		const char* refused;
	} cases[] = {{"test:Itself", "test:Itself"}, {"test:Ping", "test:Ping"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		runs = refusedAt = 0;
		test::LogCapture log;
		EXPECT_EQ(zy::hooks.call(c.first).size(), 1u);
		EXPECT_EQ(runs, static_cast<int>(zy::Hooks::maxDepth));
		EXPECT_EQ(refusedAt, runs) << "only the innermost call learns that its own call was refused";
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0].rfind("[ERROR]", 0), 0u) << lines[0];
		EXPECT_NE(lines[0].find("Hook " + std::string(c.refused) + " was not called"), std::string::npos) << lines[0];
	}

	// The thread's depth is back at zero: calls run again, and a call of a name without
	// handlers is never refused.
	runs = 0;
	zy::hooks.call("test:Itself");
	EXPECT_EQ(runs, static_cast<int>(zy::Hooks::maxDepth));
	const zy::Hooks::RefusalWatch watch;
	zy::hooks.call("test:Nothing");
	EXPECT_FALSE(watch.refused());
}

TEST_F(HooksTest, CallsFromSeveralThreadsWhileHandlersAreAdded) {
	constexpr int threads = 4, handlers = 200;
	std::atomic<bool> stop{false};
	std::atomic<std::uint64_t> ran{0};
	std::vector<std::thread> callers;
	std::atomic<bool> monotonic{true};
	for (int t = 0; t < threads; ++t) {
		callers.emplace_back([&] {
			std::size_t last = 0;
			while (!stop.load()) {
				auto results = zy::hooks.call("test:Threads", ext::json::Value{{"n", 1}});
				if (results.size() < last) monotonic = false;
				last = results.size();
				zy::hooks.call("test:Missing");
			}
		});
	}
	std::vector<std::uint64_t> uids;
	for (int i = 0; i < handlers; ++i) {
		uids.push_back(zy::hooks.addHook("test:Threads", [&](const ext::json::Value& value) { ran += value["n"].get<int>(); }));
		// Short-lived names come and go beside the ones being called.
		auto uid = zy::hooks.addHook("test:Transient." + std::to_string(i), [] {});
		zy::hooks.removeHook("test:Transient." + std::to_string(i), uid);
	}
	stop = true;
	for (auto& thread : callers) thread.join();

	EXPECT_TRUE(monotonic.load());
	EXPECT_EQ(zy::hooks.call("test:Threads", ext::json::Value{{"n", 1}}).size(), std::size_t(handlers));
	EXPECT_EQ(zy::hooks.size(), 1u);
	for (auto uid : uids) zy::hooks.removeHook("test:Threads", uid);
	EXPECT_EQ(zy::hooks.size(), 0u);
}
