/*
 * Exercises how a JSON document is read from files, written to files and converted to and from
 * text, and what becomes of it when any of these fails. The file tests work in a temporary folder
 * and check what lies on disk, the text captured from standard output and the document's value.
 * The preferred encoding and compression are global state, as is the size limit, so a test that
 * changes them must put them back before the next one runs. Failing reads start from a document
 * with known content, which shows that a failure leaves it untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include <zy/ext/lua/bind/state.h>

#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializable.h>
#include <zy/utils/serialize/serializer.h>

#include "support/temporary_folder.h"

namespace {
	using zy::test::TemporaryFolder;

	// Sets the engine's document preferences for one test and restores the initial ones.
	struct Preferences {
		Preferences(std::string encoding, std::string compression) {
			ext::json::PREFERRED_ENCODING = std::move(encoding);
			ext::json::PREFERRED_COMPRESSION = std::move(compression);
		}
		// Puts back fixed values, not those found at construction, so two objects alive at once
		// would not nest: the end of the inner one would also undo the outer one's choice. Tests
		// that need several preferences give each its own block.
		~Preferences() {
			ext::json::PREFERRED_ENCODING = "json";
			ext::json::PREFERRED_COMPRESSION = "";
		}
	};

	ext::json::EncodingSettings settings(std::string encoding, std::string compression = "") {
		ext::json::EncodingSettings s;
		s.encoding = std::move(encoding);
		s.compression = std::move(compression);
		return s;
	}

	// Sets a file's modification time to a given second and nanosecond.
	void touch(const std::string& path, std::int64_t second, long nanosecond) {
		// The first entry is the access time, the second the modification time; both get the same
		// value.
		struct timespec times[2] = {{second, nanosecond}, {second, nanosecond}};
		// A failed ASSERT returns from this helper only, so the calling test goes on with the
		// wrong time and fails later on.
		ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
	}

	// Walks subfolders too and counts folders as entries, so the expected numbers hold only for a
	// test that makes no folder.
	std::size_t filesIn(const std::string& folder) {
		std::size_t count = 0;
		for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(folder)) ++count;
		return count;
	}

	// The CBOR document inside a gzip file, read without the serializer.
	nlohmann::json cborOf(const std::string& gzPath) {
		// The last two arguments are strict and no exceptions: bytes left over after the document
		// make it invalid, and invalid input gives a discarded value that fails the comparison
		// instead of throwing.
		auto bytes = zy::io::readAsBuffer(gzPath, "");
		return nlohmann::json::from_cbor(bytes.begin(), bytes.end(), true, false);
	}

	// Text that does not parse gives a null document, not an exception.
	zy::Serializer parsed(const std::string& text) { return zy::Serializer(text); }
}

TEST(Serializer, PreferredVariantIsCreatedReusedAndRefreshed) {
	TemporaryFolder folder;
	Preferences preferences("cbor", "gz");
	auto source = folder.put("a.json", R"({"v": 1})");
	auto variant = folder.file("a.cbor.gz");
	// A time in the past makes the variant, written by the read below, newer than its source.
	touch(source, 1700000000, 0);

	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(source));
	EXPECT_EQ(document["v"], 1);
	ASSERT_TRUE(zy::io::exists(variant));
	EXPECT_EQ(cborOf(variant), nlohmann::json({{"v", 1}}));

	// The variant is read while it is not older than the source.
	zy::Serializer(nlohmann::json({{"v", 2}})).writeToFile(variant, settings("cbor", "gz"));
	// The source still says 1 and only the variant says 2, so the value tells which of the two
	// files was read.
	ASSERT_TRUE(document.readFromFile(source));
	EXPECT_EQ(document["v"], 2);

	// An edit of the source within the same second as the variant still wins.
	folder.put("a.json", R"({"v": 3})");
	// Both times share the second 1600000000, with the variant at 100 ns and the source at 900 ns.
	// A comparison in whole seconds would call them equal and go on serving the stale 2.
	touch(variant, 1600000000, 100);
	touch(source, 1600000000, 900);
	ASSERT_TRUE(document.readFromFile(source));
	EXPECT_EQ(document["v"], 3);
	EXPECT_EQ(cborOf(variant), nlohmann::json({{"v", 3}}));
	// The rewritten variant must not be older than the source, or each later read would convert it
	// again.
	EXPECT_GE(zy::io::mtimeNanoseconds(variant), zy::io::mtimeNanoseconds(source));
}

TEST(Serializer, InitialPreferencesWriteNoVariant) {
	TemporaryFolder folder;
	auto source = folder.put("a.json", R"({"v": 1})");
	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(source));
	EXPECT_EQ(document["v"], 1);
	// The source alone is left: without a Preferences object the test runs with the initial
	// encoding and no compression.
	EXPECT_EQ(filesIn(folder.path()), 1u);
}

TEST(Serializer, ExpectedDigestReadsTheNamedFile) {
	TemporaryFolder folder;
	Preferences preferences("cbor", "gz");
	auto source = folder.put("a.json", R"({"v": 1})");
	// The digest is taken over the bytes of a.json, so the compressed CBOR copy could never match
	// it.
	auto digest = zy::io::sha256(TemporaryFolder::get(source));
	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(source, digest));
	ASSERT_TRUE(zy::io::exists(folder.file("a.cbor.gz")));

	// The converted copy exists now and is newer; the digest still verifies the source.
	zy::Serializer again;
	EXPECT_TRUE(again.readFromFile(source, digest));
	EXPECT_EQ(again["v"], 1);

	zy::Serializer untouched(nlohmann::json({{"kept", true}}));
	auto printed = zy::test::stdoutOf([&] { EXPECT_FALSE(untouched.readFromFile(source, zy::io::sha256("other"))); });
	// The file layer names the file and both digests, in the one ERROR line.
	EXPECT_NE(printed.find("Error: Hash mismatch for file " + source), std::string::npos) << printed;
	// The second search starts one character past the first hit. With no hit at all, npos + 1
	// wraps to 0 and this check passes too, so it is the check above that demands the line.
	EXPECT_EQ(printed.find("[ERROR] ", printed.find("[ERROR] ") + 1), std::string::npos) << "one line\n" << printed;
	EXPECT_EQ(untouched, nlohmann::json({{"kept", true}}));
}

TEST(Serializer, BrokenVariantFallsBackToItsSource) {
	TemporaryFolder folder;
	Preferences preferences("cbor", "gz");
	auto source = folder.put("a.json", R"({"v": 1})");
	auto variant = folder.file("a.cbor.gz");
	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(source));
	// The good bytes are kept from here, as each round of the loop overwrites the variant.
	auto intact = TemporaryFolder::get(variant);

	// A variant cut short (a crash while writing), newer than its source.
	for (const auto& broken : {intact.substr(0, intact.size() / 2), std::string(), std::string("\x1f\x8b garbage")}) {
		folder.put("a.cbor.gz", broken);
		// The variant must look newer than its source in every round. Were it older, it would be
		// replaced as stale and its broken content never be read.
		touch(source, 1700000000, 0);
		touch(variant, 1900000000, 0);
		zy::Serializer read;
		auto printed = zy::test::stdoutOf([&] { EXPECT_TRUE(read.readFromFile(source)); });
		EXPECT_EQ(read["v"], 1);
		EXPECT_NE(printed.find("[WARNING]"), std::string::npos) << printed;
		EXPECT_EQ(cborOf(variant), nlohmann::json({{"v", 1}})) << "variant written anew";
	}
}

TEST(Serializer, EncodingIsChosenFromTheFileName) {
	TemporaryFolder folder;
	nlohmann::json value = {{"a", 1}};
	auto cbor = nlohmann::json::to_cbor(value);
	// CBOR bytes under a name that ends in .json: the read succeeds only if the encoding named
	// before the last extension wins.
	auto cborJson = folder.put("a.cbor.json", std::string(cbor.begin(), cbor.end()));
	auto dat = folder.put("a.dat", R"({"a": 1})");
	// The content is valid JSON, so the failure expected below can come only from the name.
	auto toml = folder.put("a.toml", R"({"a": 1})");
	ASSERT_TRUE(zy::io::mkdir(folder.file("x.cbor")));
	auto inCborFolder = folder.put("x.cbor/a.json", R"({"a": 1})");

	zy::Serializer document;
	EXPECT_TRUE(document.readFromFile(cborJson));
	EXPECT_EQ(document, value);

	// Emptied before each read, so that the value of the read before cannot satisfy the next
	// comparison.
	document = nlohmann::json();
	// An extension that names no known encoding, such as .dat, is read as JSON with a debug line,
	// whereas .toml below is refused.
	auto printed = zy::test::stdoutOf([&] { EXPECT_TRUE(document.readFromFile(dat)); });
	EXPECT_EQ(document, value);
	EXPECT_NE(printed.find("[DEBUG]"), std::string::npos);
	EXPECT_NE(printed.find("invalid encoding filetype requested: " + dat), std::string::npos);

	document = nlohmann::json();
	EXPECT_TRUE(document.readFromFile(inCborFolder)) << "a folder's name names no encoding";
	EXPECT_EQ(document, value);

	// No encoding is called toml: a failed read, with no variant written.
	Preferences preferences("json", "gz");
	zy::Serializer untouched(nlohmann::json({{"kept", true}}));
	printed = zy::test::stdoutOf([&] { EXPECT_FALSE(untouched.readFromFile(toml)); });
	EXPECT_NE(printed.find("invalid encoding requested: toml"), std::string::npos) << printed;
	EXPECT_EQ(untouched, nlohmann::json({{"kept", true}}));
	EXPECT_FALSE(zy::io::exists(folder.file("a.toml.gz")));
}

// Each failure is one ERROR line naming the file and the reason; the form that takes the reason
// back logs nothing.
TEST(Serializer, ReadFailuresLeaveTheDocument) {
	TemporaryFolder folder;
	Preferences preferences("cbor", "gz");
	ASSERT_TRUE(zy::io::mkdir(folder.file("folder.json")));
	struct Case { std::string name, content, message; };
	const Case cases[] = {
		{"missing.json", "", "does not exist"},
		{"folder.json", "", "a folder, not a file"},
		{"empty.json", "", "an empty file"},
		{"malformed.json", "{\"a\":\n\t", "not valid json: [json.exception.parse_error.101] parse error at line 2, column 2"},
		{"trailing.json", "1 2", "not valid json: [json.exception.parse_error.101] parse error at line 1, column 3"},
		{"bad.cbor", "\xff\xff", "not valid cbor"},
		{"large.json", "[" + std::string(255, ' ') + "1]", "its 258 bytes are more than the 257 a file read whole may take (engine.limits \"decompressed size\")"},
	};
	// Small enough for a document of the table to pass it, refused by its size before it is read.
	const auto savedSize = ext::zlib::maxSize.load();
	// The limit is shared by the whole process and holds for uncompressed files too. The loop uses
	// only EXPECT checks, which do not return, so a failed one cannot skip the line that restores
	// it.
	ext::zlib::maxSize = 257;
	for (const auto& c : cases) {
		// The missing file is never made and the folder exists already; the other cases are
		// written here.
		std::string path = c.name == "missing.json" || c.name == "folder.json" ? folder.file(c.name) : folder.put(c.name, c.content);
		zy::Serializer document(nlohmann::json({{"kept", true}}));
		auto printed = zy::test::stdoutOf([&] { EXPECT_FALSE(document.readFromFile(path)) << c.name; });
		EXPECT_NE(printed.find("[ERROR] "), std::string::npos) << c.name << ": " << printed;
		EXPECT_EQ(printed.find("[ERROR] ", printed.find("[ERROR] ") + 1), std::string::npos) << c.name << ": one line\n" << printed;
		EXPECT_NE(printed.find("Failed to read JSON file " + path + ": " + c.message), std::string::npos) << c.name << ": " << printed;
		EXPECT_EQ(document, nlohmann::json({{"kept", true}})) << c.name;

		std::string failure;
		// This overload hands the reason back in its last argument; the digest before it is empty,
		// so none is checked.
		printed = zy::test::stdoutOf([&] { EXPECT_FALSE(document.readFromFile(path, "", failure)) << c.name; });
		EXPECT_EQ(printed, "") << c.name;
		// Only the start is compared, since the parser adds its own details after the position.
		EXPECT_TRUE(failure.starts_with(c.message)) << c.name << ": " << failure;
	}
	ext::zlib::maxSize = savedSize;
	EXPECT_FALSE(zy::io::exists(folder.file("malformed.cbor.gz")));
}

// A file the system will not let the reader open is said to be so, not taken for an empty one.
TEST(Serializer, AFileThatMayNotBeReadIsSaidToBeSo) {
	TemporaryFolder folder;
	const auto path = folder.put("locked.json", R"({"a": 1})");
	// Takes away every permission, the owner's included. Root would read the file all the same,
	// which is why the child gives up root first.
	ASSERT_EQ(::chmod(path.c_str(), 0), 0);
	// The child may run as another user and must still be able to enter the folder, so that the
	// refusal comes from the file itself.
	ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
	// Dropping root cannot be undone, so it happens in a child process. The group goes first,
	// because once the user is changed the process may no longer change its group. Status 2 means
	// the drop failed, 1 a wrong outcome, 0 the expected one.
	EXPECT_EXIT(
		{
			if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
			zy::Serializer document;
			std::string failure;
			const bool read = document.readFromFile(path, "", failure);
			std::_Exit(!read && failure == "permission denied" ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

TEST(Serializer, WrittenNamesFollowTheSettings) {
	TemporaryFolder folder;
	ASSERT_TRUE(zy::io::mkdir(folder.file("dir.json")));
	struct Case { std::string name, encoding, compression, written; };
	// The encoding replaces the one in the file name and an empty one keeps it; the compression is
	// appended unless the name ends in it already. So c.json.gz with cbor and gz becomes
	// c.cbor.gz, while the gzip inside a.gzip.json and the folder dir.json stay as they are.
	const Case cases[] = {
		{"a.json", "msgpack", "", "a.msgpack"},
		{"a.json", "", "gz", "a.json.gz"},
		{"b.json.gz", "", "gz", "b.json.gz"},
		{"a.gzip.json", "", "gz", "a.gzip.json.gz"},
		{"dir.json/a.json", "cbor", "", "dir.json/a.cbor"},
		{"c.json.gz", "cbor", "gz", "c.cbor.gz"},
		{"d.json", "bson", "gz", "d.bson.gz"},
		{"e.json", "ubjson", "", "e.ubjson"},
		{"f.json", "bjdata", "", "f.bjdata"},
		{"g.json", "json", "", "g.json"},
	};
	// The root is an object because BSON takes no other kind; the text beyond ASCII, the fraction
	// and the nested null test each encoding on the way back.
	zy::Serializer document(nlohmann::json({{"name", "ü"}, {"list", {1, 2.5, "x"}}, {"nested", {{"null", nullptr}}}}));
	for (const auto& c : cases) {
		EXPECT_TRUE(document.writeToFile(folder.file(c.name), settings(c.encoding, c.compression))) << c.name;
		auto written = folder.file(c.written);
		ASSERT_TRUE(zy::io::exists(written)) << c.name << " -> " << c.written;
		zy::Serializer back;
		EXPECT_TRUE(back.readFromFile(written)) << c.written;
		EXPECT_EQ(back, document) << c.written;
	}
	// The same naming rules asked for directly, without a write.
	EXPECT_EQ(zy::Serializer::resolveFilename("dir.json/a.json", settings("cbor"), false), "dir.json/a.cbor");
	EXPECT_EQ(zy::Serializer::resolveFilename("a.json", settings("cbor", "gz"), false), "a.cbor.gz");
	EXPECT_EQ(zy::Serializer::resolveFilename("a.json", settings("", "gz"), false), "a.json.gz");
}

TEST(Serializer, PreferredCompressionWritesTheVariantToo) {
	zy::Serializer document(nlohmann::json({{"v", 1}}));
	{
		// Each block has its own folder and preferences, so files are counted afresh and one
		// preference ends before the next is set.
		TemporaryFolder folder;
		Preferences preferences("json", "gz");
		EXPECT_TRUE(document.writeToFile(folder.file("a.json")));
		EXPECT_TRUE(zy::io::exists(folder.file("a.json")));
		EXPECT_TRUE(zy::io::exists(folder.file("a.json.gz")));
	}
	{
		TemporaryFolder folder;
		Preferences preferences("cbor", "gz");
		EXPECT_TRUE(document.writeToFile(folder.file("a.json")));
		EXPECT_EQ(cborOf(folder.file("a.cbor.gz")), nlohmann::json({{"v", 1}}));
		// Exactly the named file and one variant: neither an uncompressed CBOR file nor a
		// compressed JSON one comes along.
		EXPECT_EQ(filesIn(folder.path()), 2u);
	}
	{
		TemporaryFolder folder;
		Preferences preferences("cbor", "");
		EXPECT_TRUE(document.writeToFile(folder.file("a.json")));
		// A preferred encoding without a compression adds no second file.
		EXPECT_EQ(filesIn(folder.path()), 1u);
	}
}

TEST(Serializer, FailedWritesAreReported) {
	TemporaryFolder folder;
	auto existing = folder.put("a.json", "old");
	zy::Serializer document(nlohmann::json({{"v", 1}}));

	auto printed = zy::test::stdoutOf([&] { EXPECT_FALSE(document.writeToFile(existing, settings("toml"))); });
	EXPECT_NE(printed.find("invalid encoding requested: toml"), std::string::npos) << printed;
	EXPECT_NE(printed.find("Failed to write JSON file: "), std::string::npos) << printed;
	EXPECT_EQ(TemporaryFolder::get(existing), "old");

	// BSON needs an object at the root, so an array cannot be encoded, and the failure must leave
	// no file behind.
	zy::Serializer array(nlohmann::json::array({1}));
	zy::test::stdoutOf([&] { EXPECT_FALSE(array.writeToFile(folder.file("b.json"), settings("bson"))); });
	EXPECT_FALSE(zy::io::exists(folder.file("b.bson")));

	// Writing does not create missing folders; the error names the path asked for.
	auto missing = folder.file("no/folder/a.json");
	printed = zy::test::stdoutOf([&] { EXPECT_FALSE(document.writeToFile(missing)); });
	EXPECT_NE(printed.find("Failed to write JSON file: " + missing), std::string::npos) << printed;

	auto readOnly = folder.file("ro");
	// Mode 0555 lets the folder be listed and entered, but no file be created in it.
	ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
	ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
	// Root ignores the folder's mode, so the write is tried in a child that has given root up,
	// with the same statuses as in the locked file test.
	EXPECT_EXIT(
		{
			if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
			std::_Exit(document.writeToFile(readOnly + "/a.json") ? 1 : 0);
		},
		testing::ExitedWithCode(0), "");
	// Seen from the parent: the failed write left nothing behind, not even a partial file.
	EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

TEST(Serializer, TextConversions) {
	zy::Serializer document(std::string(R"({"b": [1, 2], /* note */ "a": true} // end)"));
	// Comments in the input are accepted and dropped, and keys come out sorted, without spaces.
	EXPECT_EQ(static_cast<std::string>(document), R"({"a":true,"b":[1,2]})");
	std::string text;
	document >> text;
	EXPECT_EQ(text, R"({"a":true,"b":[1,2]})");
	EXPECT_EQ(document.serialize(settings("cbor")), [] { auto b = nlohmann::json::to_cbor(nlohmann::json::parse(R"({"a":true,"b":[1,2]})")); return std::string(b.begin(), b.end()); }());

	zy::test::stdoutOf([&] {
		// Spelled as a call: the test framework's global operator<< makes the JSON library
		// probe conversions to an incomplete type of its own.
		document.operator<<("{ broken");
		EXPECT_EQ(static_cast<std::string>(document), R"({"a":true,"b":[1,2]})");
		// The text starts with a valid value, but what follows makes the whole invalid, so the
		// document keeps its content.
		document = std::string("1 2");
		EXPECT_EQ(static_cast<std::string>(document), R"({"a":true,"b":[1,2]})");
		// A constructor has no earlier content to keep, so bad text gives null.
		EXPECT_TRUE(zy::Serializer(std::string("nope")).is_null());
	});
	document = std::string("[3]");
	EXPECT_EQ(document, nlohmann::json::array({3}));

	ext::json::Value value;
	value = document;
	EXPECT_EQ(value, nlohmann::json::array({3}));
	ext::json::Value list;
	// The document goes in as one element, giving [[3]] and not [3].
	list.emplace_back(document);
	EXPECT_EQ(list, nlohmann::json::array({nlohmann::json::array({3})}));
}

TEST(Serializer, MergeImportAndPath) {
	struct Case { const char* operation; std::string mine, theirs, expected; };
	// A plain merge replaces whole top-level values: a becomes {"x": 3} and loses y, and a null
	// from the other side is stored, not taken as a removal. With priority, and in an import, the
	// document's own values win and objects are filled in at depth. With priority an own null
	// counts as unset, so z becomes 7. A target that is no object stays as it was.
	const Case cases[] = {
		{"merge", R"({"a": {"x": 1, "y": 2}, "k": 0})", R"({"a": {"x": 3}, "n": 4})", R"({"a": {"x": 3}, "k": 0, "n": 4})"},
		{"merge", R"({"a": 1})", R"({"a": null})", R"({"a": null})"},
		{"merge", R"([1])", R"({"a": 1})", R"([1])"},
		{"merge priority", R"({"a": {"x": 1, "y": 2}, "k": 0, "z": null})", R"({"a": {"x": 3, "w": 5}, "k": 9, "n": 4, "z": 7})", R"({"a": {"w": 5, "x": 1, "y": 2}, "k": 0, "n": 4, "z": 7})"},
		{"merge priority", R"({"a": 1})", R"({"a": {"b": 1}})", R"({"a": 1})"},
		{"import", R"({"a": 5, "b": {}})", R"({"a": 1, "b": {"c": 2}, "d": null})", R"({"a": 5, "b": {"c": 2}, "d": null})"},
		{"import", R"(null)", R"({"a": 1})", R"(null)"},
		{"import", R"({"a": {"b": 1}})", R"({"a": {"b": 2, "c": {"d": 3}}})", R"({"a": {"b": 1, "c": {"d": 3}}})"},
	};
	for (const auto& c : cases) {
		auto mine = parsed(c.mine);
		std::string operation = c.operation;
		if (operation == "import") mine.import(parsed(c.theirs));
		else mine.merge(parsed(c.theirs), operation == "merge priority");
		EXPECT_EQ(mine, parsed(c.expected)) << c.operation << " " << c.mine << " with " << c.theirs;
	}

	zy::Serializer document;
	// Missing objects are created along the way, and the reference leads into the document itself,
	// so assigning to it changes the document.
	auto& c = document.path("a.b.c");
	c = 1;
	EXPECT_EQ(document, parsed(R"({"a": {"b": {"c": 1}}})"));
	// The empty part between two dots is skipped. Comparing addresses proves that the same element
	// is found, not an equal one.
	EXPECT_EQ(&document.path("a..b.c"), &c);
	document.path("") = 2;
	EXPECT_EQ(document[""], 2);

	auto before = document;
	// The number at a.b.c cannot hold a member d. The call logs an error and still returns
	// something to assign to, but the 5 does not reach the document.
	auto printed = zy::test::stdoutOf([&] { document.path("a.b.c.d") = 5; });
	EXPECT_NE(printed.find("[ERROR]"), std::string::npos);
	EXPECT_EQ(document, before);
}

TEST(Serializer, SerializableDefaults) {
	// Overriding one deserialize hides the base's other overloads; the using declaration brings
	// back the one that takes a document.
	struct Counter final : zy::Serializable {
		int value = 0;
		std::string serialize() const override { return std::to_string(value); }
		zy::Serializer serializeDocument() const override { return zy::Serializer(nlohmann::json(value)); }
		void deserialize(const std::string& text) override { value = std::stoi(text); }
		using zy::Serializable::deserialize;
	} counter;
	counter << "41";
	EXPECT_EQ(counter.value, 41);
	// Only the text override sets the value, so the base must pass the document on as the text
	// "7".
	counter.deserialize(zy::Serializer(nlohmann::json(7)));
	EXPECT_EQ(counter.value, 7);
	std::string text;
	counter >> text;
	EXPECT_EQ(text, "7");
}

TEST(Serializer, ScriptTablesComeThroughTheirJsonText) {
	// Declared first and so destroyed last: the table handles made below must not outlive the
	// state.
	ext::lua::State owner;
	lua_State* state = owner.get();
	// The script encoder hands back whatever text the table carries.
	ASSERT_EQ(luaL_dostring(state, "json = { encode = function(t) return t.text end }"), 0);
	auto table = [&](const char* text) {
		lua_createtable(state, 0, 1);
		lua_pushstring(state, text);
		// Takes the string off the stack, which leaves the table on top, at index -1, for the
		// handle.
		lua_setfield(state, -2, "text");
		ext::lua::Table handle(state, -1);
		// Keeps the stack level across calls. The handle is used after this, so it cannot depend
		// on the stack slot.
		lua_pop(state, 1);
		return handle;
	};
	{
		zy::Serializer document(table(R"({"b": [1], "a": true})"));
		EXPECT_EQ(static_cast<std::string>(document), R"({"a":true,"b":[1]})");
		// Text from the encoder that is not JSON leaves the document as it was, like any other
		// failed assignment.
		zy::test::stdoutOf([&] { document = table("not json"); });
		EXPECT_EQ(static_cast<std::string>(document), R"({"a":true,"b":[1]})");
	}
}
