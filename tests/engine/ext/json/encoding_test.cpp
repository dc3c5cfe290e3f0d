/*
 * Runs a sample document and small hand-made values through ext::json's text and binary encodings
 * and checks both directions. Encoding goes through the encoded() helper, whose bytes are then
 * decoded and compared, or damaged and decoded again. Failure tests start with a known value in
 * the target and expect it back unchanged, with stdoutOf catching the error text. The round-trip
 * test also hands its bytes to the fuzz seeds. One test changes the shared limit maxValues and has
 * to put it back.
 */
#include <gtest/gtest.h>

#include <zy/ext/json/json.h>

#include "support/fuzz_seeds.h"
#include "support/temporary_folder.h"

using ext::json::Value;

namespace {
	const char* const binaryEncodings[] = {"bson", "cbor", "msgpack", "ubjson", "bjdata"};
	// The position of a name here becomes the low three bits of a fuzz seed's selector byte, so
	// reordering changes which encoding a seed names, and an index above 7 would run into the
	// compression bit.
	const char* const allEncodings[] = {"json", "bson", "cbor", "msgpack", "ubjson", "bjdata"};

	// The top level has to be an object because BSON accepts nothing else. 4294967296 is 2^32, one
	// more than 32 unsigned bits hold, and 0.25 and 2.5 are exact in binary, so comparing after a
	// round trip needs no tolerance.
	Value sampleDocument() {
		return Value::parse(R"({
			"name": "Scène ☃", "count": 42, "negative": -7, "big": 4294967296, "ratio": 0.25,
			"flags": [true, false, null], "nested": {"list": [1, 2.5, "three", {"deep": []}], "empty": {}}
		})");
	}

	std::string encoded(const Value& value, const ext::json::EncodingSettings& settings) {
		std::string bytes;
		// ASSERT_TRUE cannot be used in a function that returns a value, so a failed encode is
		// recorded here and the caller carries on with whatever bytes holds.
		EXPECT_TRUE(ext::json::tryEncode(value, bytes, settings)) << settings.encoding;
		return bytes;
	}

	// The starting empty array already counts as one level, so the loop begins at 1: depth 3 gives
	// [[[]]]. The braces in the loop wrap the old value in a one-element array, where a plain move
	// assignment would add no level.
	Value nestedArrays(std::size_t depth) {
		Value value = nlohmann::json::array();
		for (std::size_t i = 1; i < depth; ++i) value = Value{std::move(value)};
		return value;
	}
}

TEST(JsonEncoding, PreferencesStartAsPlainJson) {
	EXPECT_EQ(ext::json::PREFERRED_ENCODING, "json");
	EXPECT_EQ(ext::json::PREFERRED_COMPRESSION, "");
	// An empty encoding name is valid and gives the same bytes as "json", which
	// ExactCompactAndPrettyText checks.
	const ext::json::EncodingSettings settings;
	EXPECT_TRUE(settings.encoding.empty() && settings.compression.empty());
	EXPECT_FALSE(settings.pretty || settings.quantize);
	EXPECT_EQ(settings.precision, 0);
}

TEST(JsonEncoding, OneDocumentRoundTripsThroughEveryEncoding) {
	const Value document = sampleDocument();
	// The loop keeps an index because the seeds need it: cbor is 2, so its selector bytes are 2
	// and 2 | 1 << 3 = 10.
	for (std::size_t index = 0; index < std::size(allEncodings); ++index) {
		const char* encoding = allEncodings[index];
		const std::string bytes = encoded(document, {.encoding = encoding});
		// The documents harness: a selector byte (encoding, plain or gzip-compressed), then the bytes.
		for (char compression : {0, 1}) zy::test::fuzzSeed("documents", char(index | compression << 3) + bytes);
		// Starting from a string shows whether decode really replaced the old value.
		Value decoded = "previous";
		EXPECT_TRUE(ext::json::tryDecode(decoded, bytes, {.encoding = encoding})) << encoding;
		EXPECT_EQ(decoded, document) << encoding;
		// The engine's forms hand their argument back.
		std::string output;
		EXPECT_EQ(&ext::json::encode(document, output, {.encoding = encoding}), &output);
		EXPECT_EQ(output, bytes);
		Value again;
		EXPECT_EQ(&ext::json::decode(again, output, {.encoding = encoding}), &again);
		EXPECT_EQ(again, document);
	}
	// Documents that once stopped or crashed the run, as the documents harness starts from them:
	// a graph tag key no backtracking matcher finishes, text padding of two billion pixels.
	for (const char* hostile : {R"({"name": "Model", "assets": ["/model.gltf"], "metadata": {"graph": {"tags": {"/(((.*)*)*)*x/": {"static": true}}}}})",
			 R"({"type": "Gui", "name": "Label", "metadata": {"font": "pipe.ttf", "padding": [2000000000, 2000000000], "string": "A"}})"})
		zy::test::fuzzSeed("documents", std::string(1, '\0') + hostile);
	// Any byte container works.
	zy::stl::vector<std::uint8_t> buffer;
	ASSERT_TRUE(ext::json::tryEncode(document, buffer, {.encoding = "cbor"}));
	Value fromBuffer;
	EXPECT_TRUE(ext::json::tryDecode(fromBuffer, buffer, {.encoding = "cbor"}));
	EXPECT_EQ(fromBuffer, document);
}

TEST(JsonEncoding, ExactCompactAndPrettyText) {
	// The keys are given as b, a and expected as a, b: objects are kept sorted by key, so the text
	// does not depend on insertion order.
	const Value value = {{"b", {1, 2}}, {"a", true}};
	EXPECT_EQ(encoded(value, {}), R"({"a":true,"b":[1,2]})");
	EXPECT_EQ(encoded(value, {.encoding = "json"}), encoded(value, {}));
	EXPECT_EQ(encoded(value, {.pretty = true}), "{\n\t\"a\": true,\n\t\"b\": [\n\t\t1,\n\t\t2\n\t]\n}");
	EXPECT_EQ(encoded(Value("é☃"), {}), "\"\xC3\xA9\xE2\x98\x83\"");
	EXPECT_EQ(encoded(Value(0.1), {}), "0.1");
	// Settings that belong to other layers do not change the bytes.
	for (const char* encoding : allEncodings) {
		EXPECT_EQ(encoded(value, {.encoding = encoding, .compression = "gz", .quantize = true, .precision = 2}),
			encoded(value, {.encoding = encoding}));
	}
}

TEST(JsonEncoding, TextSkipsCommentsAndHoldsExactlyOneValue) {
	Value value;
	EXPECT_TRUE(ext::json::tryDecode(value, std::string("// line\n{ /* block */ \"a\": 1 } // end"), {}));
	EXPECT_EQ(value, nlohmann::json({{"a", 1}}));

	// These cover a second value, empty and blank input, an unclosed object, a trailing comma, a
	// cut-off literal, a missing colon, broken UTF-8 and an unclosed comment. In the UTF-8 case C3
	// announces a continuation byte, but 28 is a plain "(".
	for (const std::string malformed : {"1 2", "", "   ", "{", "[1,]", "tru", "{\"a\" 1}", "\"\xC3\x28\"", "/* open"}) {
		Value kept = {{"kept", true}};
		const auto printed = zy::test::stdoutOf([&] { EXPECT_FALSE(ext::json::tryDecode(kept, malformed, {})) << malformed; });
		EXPECT_EQ(kept, nlohmann::json({{"kept", true}})) << malformed;
		EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << malformed;
		Value viaDecode = 5;
		// decode has no success flag to check here, so the untouched 5 is the sign that it refused
		// the input.
		zy::test::stdoutOf([&] { ext::json::decode(viaDecode, malformed); });
		EXPECT_EQ(viaDecode, 5);
	}
}

TEST(JsonEncoding, UnknownEncodingNamesChangeNothing) {
	// Names are matched exactly: a different case or a leading space makes them unknown.
	for (const std::string name : {"JSON", "toml", "Cbor", " json"}) {
		std::string output = "untouched";
		Value value = 1;
		const auto printed = zy::test::stdoutOf([&] {
			ext::json::encode(Value({1}), output, {.encoding = name});
			ext::json::decode(value, std::string("2"), {.encoding = name});
		});
		EXPECT_EQ(output, "untouched");
		EXPECT_EQ(value, 1);
		const std::string line = "invalid encoding requested: " + name + "\n";
		const auto first = printed.find(line);
		// This must stop the test on failure, because npos + 1 wraps to 0 and the second search
		// would start from the beginning again.
		ASSERT_NE(first, std::string::npos) << printed;
		EXPECT_NE(printed.find(line, first + 1), std::string::npos) << "decode logs it too";
	}
}

TEST(JsonEncoding, UnwritableValuesLeaveTheOutputAlone) {
	struct Case { Value value; std::string encoding; };
	// BSON needs an object at the top, so the array and the plain string fail. JSON text must be
	// valid UTF-8: FF and FE never occur in it, and the C3 ending the key lacks its second byte,
	// so keys are checked as well as values.
	const Case cases[] = {
		{{1, 2}, "bson"},
		{"text", "bson"},
		{"\xFF\xFE", "json"},
		{{{"key \xC3", 1}}, "json"},
	};
	for (const auto& c : cases) {
		std::string output = "untouched";
		const auto printed = zy::test::stdoutOf([&] { EXPECT_FALSE(ext::json::tryEncode(c.value, output, {.encoding = c.encoding})); });
		// A writer that fails halfway must not leave partial bytes in the caller's string.
		EXPECT_EQ(output, "untouched") << c.encoding;
		EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
	}
}

TEST(JsonEncoding, CorruptBinaryInputFailsWithoutHarm) {
	const Value document = sampleDocument();
	for (const char* encoding : binaryEncodings) {
		const std::string bytes = encoded(document, {.encoding = encoding});
		zy::test::stdoutOf([&] {
			// Every truncation and trailing bytes are errors (the readers are strict).
			for (std::size_t length = 0; length < bytes.size(); ++length) {
				Value value = "kept";
				EXPECT_FALSE(ext::json::tryDecode(value, bytes.substr(0, length), {.encoding = encoding})) << encoding << " " << length;
				EXPECT_EQ(value, "kept");
			}
			Value value = "kept";
			EXPECT_FALSE(ext::json::tryDecode(value, bytes + '\0', {.encoding = encoding})) << encoding;
			EXPECT_EQ(value, "kept");
			// Damaged bytes decode to something or fail, but never bring the process down.
			for (std::size_t position = 0; position < bytes.size(); ++position) {
				for (char replacement : {'\x00', '\x7F', '\xFF', '\x9F', '[', 'H'}) {
					std::string damaged = bytes;
					damaged[position] = replacement;
					Value result;
					// The result is left unchecked since some damage still gives a valid document,
					// such as a changed letter inside a string.
					ext::json::tryDecode(result, damaged, {.encoding = encoding});
				}
			}
		});
	}
}

TEST(JsonEncoding, NestingIsBoundedOnDecode) {
	const Value deepest = nestedArrays(ext::json::maxDepth);
	// Encoding has no such bound: encoded() expects success for this value too, and the refusal
	// must come from the decoder.
	const Value tooDeep = nestedArrays(ext::json::maxDepth + 1);
	for (const char* encoding : allEncodings) {
		if (std::string(encoding) == "bson") continue; // BSON has no top-level arrays
		Value value;
		EXPECT_TRUE(ext::json::tryDecode(value, encoded(deepest, {.encoding = encoding}), {.encoding = encoding})) << encoding;
		EXPECT_EQ(value, deepest);
		const auto printed = zy::test::stdoutOf([&] {
			EXPECT_FALSE(ext::json::tryDecode(value, encoded(tooDeep, {.encoding = encoding}), {.encoding = encoding})) << encoding;
		});
		EXPECT_NE(printed.find("nested deeper than"), std::string::npos) << printed;
	}
	// Hostile input far deeper than that is refused before the readers' recursion runs out of stack.
	struct Case { std::string encoding; char opener; };
	// Each opener starts an array that expects another value inside. 0x81 in CBOR and 0x91 in
	// MessagePack are arrays of one element, so a million of them ask for a million levels.
	const Case hostile[] = {{"json", '['}, {"cbor", '\x81'}, {"msgpack", '\x91'}, {"ubjson", '['}, {"bjdata", '['}};
	for (const auto& c : hostile) {
		Value value = 1;
		// The input is also unfinished, so a false result alone proves little. The point is that
		// the call returns at all and does not overflow the stack.
		zy::test::stdoutOf([&] { EXPECT_FALSE(ext::json::tryDecode(value, std::string(1'000'000, c.opener), {.encoding = c.encoding})); });
		EXPECT_EQ(value, 1) << c.encoding;
	}
}

// Binary encodings can declare runs of values that take no bytes at all: the number of values
// is bounded, so thirteen bytes cannot ask for 2^28 nulls, and declared runs that each fit
// cannot add up past the bound either.
TEST(JsonEncoding, ValueCountsAreBoundedOnDecode) {
	// Taking ints allows values such as 200, which a list of signed chars would reject as
	// narrowing. Appending byte by byte keeps the zeros, where a C string would end at the first.
	auto bytes = [](std::initializer_list<int> list) {
		std::string text;
		for (int byte : list) text += static_cast<char>(byte);
		return text;
	};
	for (char type : {'Z', 'T', 'F'}) {
		Value value = "kept";
		const auto printed = zy::test::stdoutOf([&] {
			// L introduces an eight-byte big-endian count, here 0x10 << 24 = 268,435,456. The
			// declared type already is the whole value for null, true and false, so no further
			// bytes follow.
			EXPECT_FALSE(ext::json::tryDecode(value, bytes({'[', '$', type, '#', 'L', 0, 0, 0, 0, 0x10, 0, 0, 0}), {.encoding = "ubjson"}));
		});
		EXPECT_EQ(value, "kept") << type;
		EXPECT_NE(printed.find("more than"), std::string::npos) << printed;
	}

	// Ten arrays of 200 declared nulls: 2,011 values with the outer array and the ten inner ones.
	std::string runs = bytes({'[', '$', '[', '#', 'i', 10});
	for (int i = 0; i < 10; ++i) runs += bytes({'$', 'Z', '#', 'I', 0, 200});
	// The limit is shared by all decoding, so it is restored at the end. The checks in between are
	// EXPECTs, which let the test reach that line even when one fails.
	const auto saved = ext::json::maxValues.load();
	Value value;
	ext::json::maxValues = 2010;
	zy::test::stdoutOf([&] { EXPECT_FALSE(ext::json::tryDecode(value, runs, {.encoding = "ubjson"})); });
	// The bound is inclusive: 2,011 values pass a limit of 2,011 and fail one of 2,010.
	ext::json::maxValues = 2011;
	EXPECT_TRUE(ext::json::tryDecode(value, runs, {.encoding = "ubjson"}));
	EXPECT_EQ(value.size(), 10u);
	ext::json::maxValues = saved;
}

TEST(JsonEncoding, ReencodeShortensFloats) {
	const Value original = {{"pi", 3.14159}, {"small", 0.000012345}, {"whole", 3}, {"text", "3.14159"},
		{"list", {0.123456789, 1e300}}, {"nan", std::nan("")}};
	// Precision counts significant digits, not decimals: with 3, 3.14159 becomes 3.14 and
	// 0.000012345 becomes 1.23e-05. A const argument yields a new value and leaves the original
	// alone.
	const Value shortened = ext::json::reencode(original, {.precision = 3});
	EXPECT_EQ(shortened["pi"].get<double>(), 3.14);
	EXPECT_EQ(shortened["small"].get<double>(), 1.23e-05);
	EXPECT_EQ(shortened["list"][0].get<double>(), 0.123);
	EXPECT_EQ(shortened["whole"], 3);
	EXPECT_EQ(shortened["text"], "3.14159");
	// Numbers without a float text are left as they are.
	EXPECT_EQ(shortened["list"][1].get<double>(), 1e300);
	EXPECT_TRUE(std::isnan(shortened["nan"].get<double>()));
	EXPECT_EQ(original["pi"].get<double>(), 3.14159);

	Value inPlace = original;
	EXPECT_EQ(&ext::json::reencode(inPlace, {.precision = 0}), &inPlace);
	// Precision 0 leaves floats as they are. The texts are compared because NaN never equals
	// itself, so comparing the values would fail.
	EXPECT_EQ(inPlace.dump(), original.dump());
	ext::json::reencode(inPlace, {.precision = 2});
	EXPECT_EQ(inPlace["pi"].get<double>(), 3.1);
}
