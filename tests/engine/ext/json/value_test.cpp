/*
 * Pins down how Value behaves on top of the nlohmann library: assignment, member access, lookup
 * with a default, appending and conversion. Access of the wrong kind does not throw; it prints an
 * error, leaves the value alone and yields null or the given default. Conversions through as()
 * likewise fall back instead of failing. Most tests build their own values, and several run a
 * table of cases through one loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <zy/ext/json/json.h>

#include "support/temporary_folder.h"

using ext::json::Value;

TEST(JsonValue, AssignmentGivesTheKindOfTheAssignedType) {
	Value v;
	v = 5;
	// The library's is_number_integer is true for unsigned numbers too, so the second check is
	// what shows that a plain 5 is held as signed.
	EXPECT_TRUE(v.is_number_integer() && !v.is_number_unsigned());
	v = 5u;
	EXPECT_TRUE(v.is_number_unsigned());
	v = 5ull;
	EXPECT_TRUE(v.is_number_unsigned());
	v = 0.5f;
	EXPECT_TRUE(v.is_number_float());
	EXPECT_EQ(v.get<double>(), 0.5);
	v = true;
	EXPECT_TRUE(v.is_boolean());
	v = std::string("text");
	EXPECT_EQ(v.get<std::string>(), "text");
	v = "literal";
	EXPECT_EQ(v.get<std::string>(), "literal");
	v = nlohmann::json{{"a", 1}};
	EXPECT_EQ(v["a"], 1);
	v = {1, 2};
	EXPECT_TRUE(v.is_array());
	EXPECT_EQ(v.size(), 2u);

	// Copies are deep, whichever way they are made.
	Value original = {{"x", {1, 2}}};
	Value copy;
	copy = original;
	nlohmann::json library = original;
	Value back = library;
	// Changed after all the copies exist, so one that shared storage with the original would show
	// the 9.
	original["x"][0] = 9;
	EXPECT_EQ(copy["x"][0], 1);
	EXPECT_EQ(library["x"][0], 1);
	EXPECT_EQ(back, copy);

	// Values and types derived from them (documents) turn into library values as themselves.
	struct Document : Value { using Value::Value; };
	const Document document = {{"d", {1, "two"}}};
	const nlohmann::json fromDocument = document;
	// Neither item is a two-element array starting with a string, so the braces build an array and
	// not an object.
	const nlohmann::json wrapped = {document, copy};
	Value assigned;
	assigned = document;
	EXPECT_EQ(fromDocument, nlohmann::json({{"d", {1, "two"}}}));
	EXPECT_EQ(wrapped[0], fromDocument);
	EXPECT_EQ(wrapped[1], copy);
	EXPECT_EQ(assigned, fromDocument);
	EXPECT_EQ(fromDocument.get<Value>(), document);
}

TEST(JsonValue, MemberAccessCreatesOnNullAndObjects) {
	Value v;
	// Asking for a missing key on a writable value adds it with null, and the returned reference
	// points into v, so the later assignment of 3 shows up there.
	Value& member = v[std::string("key")];
	EXPECT_TRUE(member.is_null());
	EXPECT_EQ(v, nlohmann::json({{"key", nullptr}}));
	member = 3;
	EXPECT_EQ(v["key"], 3);
	v["a"]["b"] = "deep";
	EXPECT_EQ(v["a"]["b"], "deep");

	Value list;
	// Null turns into an array, and the places before the index are filled with null.
	list[2] = 1;
	EXPECT_EQ(list, nlohmann::json({nullptr, nullptr, 1}));
}

TEST(JsonValue, ReadOnlyAccessNeverAddsMembers) {
	const Value v = {{"a", {{"b", 1}}}, {"list", {10, 20}}};
	EXPECT_EQ(v["a"]["b"], 1);
	EXPECT_TRUE(v["missing"].is_null());
	// A missing member reads as null, which can itself be looked into, so a chain needs no check
	// at each step.
	EXPECT_TRUE(v["missing"]["deeper"].is_null());
	EXPECT_EQ(v["list"][1], 20);
	EXPECT_TRUE(v["list"][5].is_null());
	EXPECT_EQ(v.size(), 2u);
}

TEST(JsonValue, WrongKindAccessLogsAndLeavesTheValueUnchanged) {
	struct Case { const char* name; Value value; std::function<void(Value&)> act; };
	// Writes go through operators that must still return a reference, so the 7 assigned after the
	// failed append, or the 1 under "deeper", must land somewhere outside v. std::as_const selects
	// the read-only operators. In the last case the key exists but holds text, so the integer
	// default is returned.
	const Case cases[] = {
		{"key on number", 5, [](Value& v) { v["key"] = 1; }},
		{"key on array", {1, 2}, [](Value& v) { v["key"]["deeper"] = 1; }},
		{"index on object", {{"a", 1}}, [](Value& v) { v[0] = 2; }},
		{"append to string", "text", [](Value& v) { v.emplace_back(Value(1)) = 7; }},
		{"push to object", {{"a", 1}}, [](Value& v) { v.push_back(Value(1)); }},
		{"const key on string", "text", [](Value& v) { EXPECT_TRUE(std::as_const(v)["k"].is_null()); }},
		{"const index on number", 1.5, [](Value& v) { EXPECT_TRUE(std::as_const(v)[0].is_null()); }},
		{"defaulted lookup on array", {1}, [](Value& v) { EXPECT_EQ(v.value("k", 4), 4); }},
		{"defaulted lookup of the wrong kind", {{"k", "text"}}, [](Value& v) { EXPECT_EQ(v.value("k", 4), 4); }},
	};
	for (const auto& c : cases) {
		Value v = c.value;
		const auto printed = zy::test::stdoutOf([&] { c.act(v); });
		EXPECT_EQ(v, c.value) << c.name;
		EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << c.name << ": " << printed;
	}
}

TEST(JsonValue, DefaultedLookup) {
	const Value v = {{"n", 2}, {"s", "x"}};
	EXPECT_EQ(v.value("n", 0), 2);
	EXPECT_EQ(v.value("missing", 7), 7);
	EXPECT_EQ(v.value("s", "fallback"), "x");
	EXPECT_EQ(v.value("missing", "fallback"), "fallback");
	// Null reads as "nothing there" without complaint.
	const auto printed = zy::test::stdoutOf([] { EXPECT_EQ(Value().value("k", 1.5), 1.5); });
	// The same lookup on an array does print an error, so null is the exception here.
	EXPECT_EQ(printed, "");
}

TEST(JsonValue, AppendAndReserve) {
	Value v;
	Value& added = v.emplace_back(Value("first"));
	EXPECT_EQ(v, nlohmann::json({"first"}));
	// Written before the next push_back, because growing the array may move its elements and leave
	// this reference dangling.
	added = "changed";
	EXPECT_EQ(v[0], "changed");
	v.push_back(2);
	EXPECT_EQ(v.size(), 2u);

	v.reserve(100);
	// get_ref reaches the vector inside the value, as its capacity shows the reservation while its
	// size does not.
	EXPECT_GE(v.get_ref<nlohmann::json::array_t&>().capacity(), 100u);
	Value object = {{"a", 1}};
	object.reserve(100);
	EXPECT_EQ(object, nlohmann::json({{"a", 1}}));
}

TEST(JsonValue, Truthiness) {
	const double inf = std::numeric_limits<double>::infinity();
	// Numbers act as if cut to an integer and reduced to their low 32 bits: 0.5 and -0.9 give 0,
	// and so does 2^32, while 2^32 + 1 in the next list leaves 1. Binary data is false even when
	// it has bytes.
	const Value falsy[] = {0, 0u, 0.5, -0.9, "", nlohmann::json::array(), nlohmann::json::object(), nullptr, 4294967296ull,
		-4294967296ll, false, nlohmann::json::binary({1, 2})};
	// Text and containers count by being non-empty, whatever they hold: "0", an array with a 0 and
	// an object with a null member are all true.
	const Value truthy[] = {1, -1, 2.5, 1e10, -1e10, inf, std::nan(""), "0", {0}, {{"k", nullptr}}, true, 4294967297ull};
	for (const auto& v : falsy) EXPECT_FALSE(v.as<bool>()) << v;
	for (const auto& v : truthy) EXPECT_TRUE(v.as<bool>()) << v;
}

TEST(JsonValue, ConversionsWithFallbacks) {
	// For unsigned long long a negative number wraps, so -1 gives 2^64 - 1, whereas narrower
	// unsigned types stop at 0. Fractions are cut first: -3.9 becomes -3 and then wraps.
	EXPECT_EQ(Value(-1).as<unsigned long long>(), 18446744073709551615ull);
	EXPECT_EQ(Value(3.9).as<unsigned long long>(), 3u);
	EXPECT_EQ(Value(-3.9).as<unsigned long long>(), static_cast<unsigned long long>(-3ll));
	EXPECT_EQ(Value(1e30).as<unsigned long long>(), std::numeric_limits<unsigned long long>::max());
	// Text is not parsed as a number, so it yields the fallback, which is zero when none is given.
	EXPECT_EQ(Value("7").as<unsigned long long>(), 0u);
	EXPECT_EQ(Value(18446744073709551615ull).as<unsigned long long>(), 18446744073709551615ull);

	EXPECT_EQ(Value("text").as<std::string>("fallback"), "text");
	EXPECT_EQ(Value(1).as<std::string>("fallback"), "fallback");
	EXPECT_EQ(Value().as<std::string>(), "");

	EXPECT_EQ(Value(2.75).as<int>(), 2);
	EXPECT_EQ(Value(1e300).as<int>(), std::numeric_limits<int>::max());
	EXPECT_EQ(Value(-1e300).as<short>(), std::numeric_limits<short>::min());
	// Infinite or huge values have a nearest limit, but NaN has none, so it takes the fallback.
	EXPECT_EQ(Value(std::nan("")).as<int>(9), 9);
	EXPECT_FLOAT_EQ(Value(3).as<float>(), 3.0f);
	EXPECT_EQ(Value(true).as<int>(), 1);
	EXPECT_EQ(Value("3").as<int>(5), 5);
	EXPECT_EQ(Value({1, 2}).as<std::vector<int>>(), (std::vector<int>{1, 2}));
	EXPECT_EQ(Value("no").as<std::vector<int>>({4}), (std::vector<int>{4}));
}

// Every number read into a narrower integer saturates at its limits, whatever kind the document
// holds it as: none wraps to a small or negative value.
TEST(JsonValue, IntegersPastTheTypeSaturate) {
	using I32 = std::numeric_limits<std::int32_t>;
	using U32 = std::numeric_limits<std::uint32_t>;
	// The first case is 2^32 + 320: wrapping would give 320 in 32 bits and 64 in a byte, where
	// saturating gives each type's maximum. The second is 2^53 + 1, which a double cannot hold, so
	// its exact 64-bit result shows that integers are not read through a double.
	const struct {
		const char* json;
		std::int32_t asSigned;
		std::uint32_t asUnsigned;
		std::uint8_t asByte;
		std::int64_t asSigned64;
	} cases[] = {
		{"4294967616", I32::max(), U32::max(), 255, 4294967616},
		{"9007199254740993", I32::max(), U32::max(), 255, 9007199254740993},
		{"2147483648", I32::max(), 2147483648u, 255, 2147483648},
		{"18446744073709551615", I32::max(), U32::max(), 255, std::numeric_limits<std::int64_t>::max()},
		{"-4294967296", I32::min(), 0, 0, -4294967296},
		{"-1", -1, 0, 0, -1},
		{"300", 300, 300, 255, 300},
		{"4294967296.5", I32::max(), U32::max(), 255, 4294967296},
		{"-2.5", -2, 0, 0, -2},
		{"1e300", I32::max(), U32::max(), 255, std::numeric_limits<std::int64_t>::max()},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		// Parsing lets the text choose how the number is held: 300 as unsigned, -1 as signed and
		// 4294967296.5 as a float.
		const Value value = Value::parse(c.json);
		EXPECT_EQ(value.as<std::int32_t>(), c.asSigned);
		EXPECT_EQ(value.as<std::uint32_t>(), c.asUnsigned);
		EXPECT_EQ(value.as<std::uint8_t>(), c.asByte);
		EXPECT_EQ(value.as<std::int64_t>(), c.asSigned64);
	}
}
