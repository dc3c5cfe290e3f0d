/*
 * Loads faulty documents through the fixture and separates two outcomes. A value of the wrong kind
 * is dropped with a WARNING and the load still counts as done, while a file that can't be read or
 * parsed sets loadFailed and logs an ERROR. Each test writes its documents with put, opens a
 * LogCapture before the load so the messages land in it, then checks both the entity and the log.
 */
#include "fixture.h"

#include <nlohmann/json.hpp>

namespace {
	class MalformedDocumentTest : public zy::test::DocumentFixture {};
}

// Wrong kinds at every key: each document loads, nothing throws, and a WARNING names the key.
TEST_F(MalformedDocumentTest, WrongKindsAtEachKeyAreIgnoredWithAWarning) {
	// The key is a piece of text the warning must contain, so it can be a nested member: for
	// {"assets": {"image": "a.png"}} it is "image", not "assets".
	const struct {
		const char* document;
		const char* key;
	} cases[] = {
		{R"([1, 2, 3])", "not an object"},
		{R"("just text")", "not an object"},
		{R"({"system": "text"})", "\"system\""},
		{R"({"system": [1]})", "\"system\""},
		{R"({"transform": [1, 2, 3]})", "\"transform\""},
		{R"({"physics": 3})", "\"physics\""},
		{R"({"behaviors": "LuaBehavior"})", "\"behaviors\""},
		{R"({"metadata": 12})", "\"metadata\""},
		{R"({"metadata": [1]})", "\"metadata\""},
		{R"({"assets": "a.png"})", "\"assets\""},
		{R"({"assets": 5})", "\"assets\""},
		{R"({"assets": {"image": "a.png"}})", "\"image\""},
		{R"({"lua": {"a": 1}})", "\"lua\""},
		{R"({"assets": [3, null, {"mime": "x"}]})", "names no file"},
	};
	for (const auto& c : cases) {
		const auto file = put("bad.json", c.document);
		test::LogCapture log;
		zy::Entity& entity = child("bad.json", true);
		EXPECT_FALSE(metadata(entity).loadFailed) << c.document;
		EXPECT_TRUE(logged(log, "WARNING", c.key)) << c.document;
		// Holds even when the root is an array or a string, so code reading the stored document
		// can rely on an object.
		EXPECT_TRUE(stored(entity).is_object()) << c.document;
	}
}

TEST_F(MalformedDocumentTest, ImportedAndGraphSettingsOfTheWrongKind) {
	put("other.json", R"({"assets": "x.png", "behaviors": {"a": 1}, "metadata": "colors.json"})");
	put("importer.json", R"({"import": "other.json", "metadata": "not-there.json", "assets": ["m.gltf"]})");
	test::LogCapture log;
	zy::Entity& entity = child("importer.json");
	EXPECT_TRUE(logged(log, "WARNING", "\"assets\" is not an array"));
	EXPECT_TRUE(logged(log, "WARNING", "\"behaviors\" is not an array"));
	EXPECT_TRUE(metadata(entity).loadFailed) << "the metadata file is missing";
	// The local variable hides the fixture's method of the same name, so the call needs this->.
	const auto requests = this->requests(entity, "asset:QueueLoad.%UID%");
	// The one request is for m.gltf; x.png from the import is dropped because its "assets" is a
	// string.
	ASSERT_EQ(requests.size(), 1u) << "a path string as \"metadata\" has no graph settings";
	EXPECT_TRUE(requests[0].metadata["root"].is_string());

	// The soft reload reads "metadata" members only from an object.
	put("soft.json", R"({"metadata": "colors.json"})");
	zy::Entity& soft = child("soft.json");
	EXPECT_TRUE(soft.reload(false));
}

TEST_F(MalformedDocumentTest, BrokenFilesLoadNothingAndSayWhy) {
	// The encoding takes 93 bytes, so the cut at 46 falls inside the run of 64 x's and leaves a
	// string shorter than its declared length.
	const auto full = nlohmann::json::to_cbor(nlohmann::json{{"name", "Whole"}, {"metadata", {{"long", std::string(64, 'x')}}}});
	put("truncated.cbor", std::string(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2)));
	put("notgzip.json.gz", "plain text, not gzip");
	put("truncated.json", R"({"name": "Half", "metad)");

	for (const char* name : {"truncated.cbor", "notgzip.json.gz", "truncated.json", "absent.json"}) {
		test::LogCapture log;
		// Counted anew for each name, since a failed load still leaves its child in the scene.
		const auto before = scene().getChildren().size();
		zy::Entity& entity = child(name, true);
		EXPECT_EQ(scene().getChildren().size(), before + 1) << name;
		EXPECT_TRUE(metadata(entity).loadFailed) << name;
		EXPECT_TRUE(logged(log, "ERROR", "Failed to load file: ")) << name;
	}
}

TEST_F(MalformedDocumentTest, DocumentAssetsWithAWrongDigestAreSkipped) {
	put("part.json", R"({"name": "Part"})");
	// Both entries name the same file with different digests, so the two expected messages show
	// that each entry is checked by itself.
	put("holder.json", R"({"assets": [{"filename": "part.json", "hash": "0000", "delay": -1}, {"filename": "part.json", "hash": "1111"}]})");
	test::LogCapture log;
	zy::Entity& holder = child("holder.json");
	EXPECT_TRUE(holder.getChildren().empty());
	EXPECT_TRUE(requests(holder, "asset:Load.%UID%").empty());
	EXPECT_TRUE(logged(log, "ERROR", "Hash mismatch; expected 0000"));
	EXPECT_TRUE(logged(log, "ERROR", "Hash mismatch; expected 1111"));
}

// Binary documents can hold text that is not UTF-8; what is shown of it in log lines is replaced.
TEST_F(MalformedDocumentTest, TextThatIsNotUtf8IsShownReplaced) {
	// CBOR stores the raw byte, whereas dumping this value as JSON text would throw by default.
	const auto bytes = nlohmann::json::to_cbor(nlohmann::json{{"name", "\xff"}, {"assets", {{{"mime", "\xff"}}}}, {"metadata", "missing.json"}});
	put("odd.cbor", std::string(bytes.begin(), bytes.end()));
	test::LogCapture log;
	zy::Entity& entity = child("odd.cbor", true);
	EXPECT_TRUE(metadata(entity).loadFailed);
	// The three bytes are U+FFFD in UTF-8, standing in for the single byte 0xff.
	EXPECT_TRUE(logged(log, "WARNING", "{\"mime\":\"\xef\xbf\xbd\"} names no file"));
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load JSON: "));
}
