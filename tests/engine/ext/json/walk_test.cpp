#include <gtest/gtest.h>

#include <zy/ext/json/json.h>

#include "support/temporary_folder.h"

using ext::json::Value;

TEST(JsonWalk, KeysInByteOrder) {
	const Value object = {{"b", 1}, {"a", 2}, {"B", 3}};
	const auto keys = ext::json::keys(object);
	EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), (std::vector<std::string>{"B", "a", "b"}));
	for (const Value& other : {Value({1, 2}), Value("s"), Value()}) EXPECT_TRUE(ext::json::keys(other).empty());
}

TEST(JsonWalk, ValueFamilyVisitsMembersElementsOrTheScalar) {
	struct Case { Value value; std::vector<Value> visited; };
	const Case cases[] = {
		{5, {5}},
		{"s", {"s"}},
		{nullptr, {}},
		{nlohmann::json::object(), {}},
		{{{"b", 1}, {"a", 2}}, {2, 1}},
		{{3, 4}, {3, 4}},
	};
	for (const auto& c : cases) {
		std::vector<Value> seen;
		ext::json::forEach(c.value, [&](const Value& v) { seen.push_back(v); });
		EXPECT_EQ(seen, c.visited) << c.value;
	}
}

TEST(JsonWalk, StopFlagEndsTheWalk) {
	const Value object = {{"a", 1}, {"b", 2}, {"c", 3}};
	int visits = 0;
	ext::json::forEach(object, [&](const Value&, bool& stop) { stop = ++visits == 2; });
	EXPECT_EQ(visits, 2);

	// Stopping on the last member visits every member; the flag is cleared before each call.
	std::vector<std::string> keys;
	ext::json::forEach(object, [&](const std::string& key, const Value&, bool& stop) {
		EXPECT_FALSE(stop);
		keys.push_back(key);
		stop = key == "c";
	});
	EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

	Value array = {10, 20, 30};
	std::vector<std::uint64_t> indices;
	ext::json::forEach(array, [&](std::uint64_t index, Value&, bool& stop) { indices.push_back(index); stop = index == 1; });
	EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1}));
}

TEST(JsonWalk, KeyedAndIndexedWalksOnlyVisitTheirKind) {
	Value array = {1, 2};
	Value object = {{"a", 1}};
	int calls = 0;
	ext::json::forEach(array, [&](const std::string&, Value&) { ++calls; });
	ext::json::forEach(object, [&](std::uint64_t, Value&) { ++calls; });
	ext::json::forEach(Value(5), [&](const std::string&, const Value&) { ++calls; });
	EXPECT_EQ(calls, 0);

	// Mutable walks change members in place, and std::function callbacks are taken as they are.
	ext::json::forEach(object, [](const std::string&, Value& member) { member = 9; });
	const std::function<void(std::uint64_t, Value&)> doubling = [](std::uint64_t index, Value& element) { element = element.get<int>() * 2 + static_cast<int>(index); };
	ext::json::forEach(array, doubling);
	EXPECT_EQ(object["a"], 9);
	EXPECT_EQ(array, nlohmann::json({2, 5}));
}

TEST(JsonWalk, FindExactThenPatternKeys) {
	const Value object = {{"/^player/", 1}, {"player.mesh", 2}};
	EXPECT_EQ(ext::json::find("player.mesh", object), 2);
	EXPECT_EQ(ext::json::find("player.other", object), 1);
	EXPECT_TRUE(ext::json::find("enemy", object).is_null());

	// Both patterns match: the later key wins.
	EXPECT_EQ(ext::json::find("ab", Value{{"/a/", 1}, {"/b/", 2}}), 2);
	// An exact member holding null counts as absent; a pattern sorting before it answers.
	EXPECT_EQ(ext::json::find("x", Value{{"/x/", 1}, {"x", nullptr}}), 1);
	// Patterns after the exact key in key order are never tried.
	EXPECT_EQ(ext::json::find("a", Value{{"a", 5}, {"a/", 6}, {"/a/", 7}}), 5);
	EXPECT_TRUE(ext::json::find("a", Value({1, 2})).is_null());
	// A broken pattern key is logged and skipped.
	EXPECT_EQ(ext::json::find("a(", Value{{"/(/", 1}, {"/a/", 2}}), 2);
	// A name too long for the expression matcher only finds its exact key.
	const std::string huge(200'000, 'a');
	zy::test::stdoutOf([&] {
		EXPECT_TRUE(ext::json::find(huge, Value{{"/a/", 1}}).is_null());
		EXPECT_EQ(ext::json::find(huge, Value{{"/a/", 1}, {huge, 2}}), 2);
	});
}

TEST(JsonWalk, ReserveTurnsAnythingIntoAnArray) {
	Value null;
	ext::json::reserve(null, 10);
	EXPECT_TRUE(null.is_array() && null.empty());
	EXPECT_GE(null.get_ref<nlohmann::json::array_t&>().capacity(), 10u);
	Value three = {1, 2, 3};
	EXPECT_EQ(&ext::json::reserve(three, 10), &three);
	EXPECT_EQ(three.size(), 3u);
	Value object = {{"a", 1}};
	ext::json::reserve(object, 1);
	EXPECT_EQ(object, nlohmann::json::array());
}
