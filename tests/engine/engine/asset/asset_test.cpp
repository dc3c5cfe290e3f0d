/*
 * Follows an asset from its name to a stored object. A name is resolved to a payload with a kind,
 * a load finds the file, checks it and decodes it by that kind, and the result sits in a map
 * shared by all callers until it is taken or removed. That map outlives a single test, so the
 * tests remove what they store. A failed load returns an empty string and logs its reason, which
 * is why the failing cases read the captured log as well.
 */
#include <gtest/gtest.h>

#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include "../../../support/assets.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace {
	using Type = zy::asset::Type;
}

// The dot is looked for in the last part of the path, so the one in example.com does not count,
// while a.b.png yields "b.png", which names no kind. Letter case is ignored. A file named graph is
// a graph even where its extension alone would make it a document.
TEST(AssetRequest, KindComesFromTheTextAfterTheFirstDot) {
	const struct {
		const char* name;
		Type type;
	} cases[] = {
		{"textures/wall.png", Type::IMAGE},
		{"photo.JPEG", Type::IMAGE},
		{"sounds/step.OGG", Type::AUDIO},
		{"scripts/main.lua", Type::LUA},
		{"https://example.com/thing.json", Type::SERIALIZER},
		{"level.cbor", Type::SERIALIZER},
		{"settings.toml", Type::SERIALIZER},
		{"model.gltf", Type::GRAPH},
		{"model.glb", Type::GRAPH},
		{"/models/house/graph.json", Type::GRAPH},
		{"/models/house/graph.json.gz", Type::GRAPH},
		{"/models/house/Graph.cbor", Type::GRAPH},
		// A compressed document is a document; a compressed image is no kind.
		{"model.json.gz", Type::SERIALIZER},
		{"level.cbor.GZ", Type::SERIALIZER},
		{"picture.png.gz", Type::UNKNOWN},
		{"a.b.png", Type::UNKNOWN},
		{"notes.txt", Type::UNKNOWN},
		{"noextension", Type::UNKNOWN},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::asset::resolveToPayload(c.name).type, c.type) << c.name;

	const auto payload = zy::asset::resolveToPayload("https://example.com/thing.json", "application/json");
	EXPECT_EQ(payload.filename, "https://example.com/thing.json") << "remote names are never swapped for a local variant";
	EXPECT_EQ(payload.requested, payload.filename);
	EXPECT_EQ(payload.mime, "application/json");
	EXPECT_TRUE(zy::asset::isExpected(payload, Type::SERIALIZER));
	EXPECT_FALSE(zy::asset::isExpected(zy::asset::Payload{}, Type::UNKNOWN)) << "a request without a file expects nothing";
}

TEST(AssetMap, EntriesLiveUntilTakenOrRemoved) {
	const std::string name = "asset-map-test.json";
	EXPECT_FALSE(zy::asset::has(name));
	// get creates the entry when the name is absent, so has is the call for looking without
	// storing anything.
	zy::asset::get<zy::Serializer>(name)["value"] = 3;
	EXPECT_TRUE(zy::asset::has(name));
	EXPECT_EQ(zy::asset::get<zy::Serializer>(name)["value"], 3) << "a second get finds the same entry";

	// Releasing hands the object to the caller: it leaves the map but stays alive, and must be
	// destroyed by hand once read.
	auto box = zy::asset::release(name);
	EXPECT_FALSE(zy::asset::has(name));
	EXPECT_EQ(zy::pointeredUserdata::get<zy::Serializer>(box)["value"], 3);
	zy::pointeredUserdata::destroy(box);

	zy::asset::get<zy::Serializer>(name);
	zy::asset::remove(name);
	zy::asset::remove(name); // a missing name is left alone
	EXPECT_FALSE(zy::asset::has(name));
	// Releasing an absent name gives a box with null data, so callers have to test it before use.
	EXPECT_EQ(zy::asset::release(name).data, nullptr);

	zy::asset::Payload payload;
	payload.filename = name;
	// The name was removed above, so the true comes from this flag alone and does not prove that
	// anything was loaded.
	payload.component = true;
	EXPECT_TRUE(zy::asset::has(payload)) << "assets stored into components never enter the map";
}

TEST(AssetLoad, DecodesByKindAfterFindingAndCheckingTheFile) {
	zy::test::TemporaryFolder folder;
	test::DataRootAt root(folder.path());
	const std::string json = R"({"a": 1})";
	const auto document = folder.put("thing.json", json);
	const auto picture = folder.put("picture.png", test::pngBytes(3, 2));
	const std::string digest = zy::io::sha256(json);

	// Stored under the request's name; the digest is compared whatever the case of its letters.
	for (const std::string& hash : {std::string(), digest, zy::string::uppercase(digest)}) {
		auto payload = zy::asset::resolveToPayload(document);
		// For a local file an empty hash means no check.
		payload.hash = hash;
		EXPECT_EQ(zy::asset::load(payload), document) << "hash '" << hash << "'";
		EXPECT_EQ(payload.path, document);
		EXPECT_EQ(zy::asset::get<zy::Serializer>(document)["a"], 1);
		// Removed each round, so the next one reads a value from its own load.
		zy::asset::remove(document);
	}
	auto image = zy::asset::resolveToPayload(picture);
	EXPECT_EQ(zy::asset::load(image), picture);
	EXPECT_EQ(zy::asset::get<zy::Image>(picture).getDimensions(), (zy::Image::vec2_t{3, 2}));
	zy::asset::remove(picture);

	const struct {
		const char* name;
		std::string filename;
		Type type;
		// 64 zeros have the length of a SHA-256 in hex, so that row fails on the value and not on
		// the form.
		std::string hash;
		// Left empty where the wording is the decoder's own; then any logged line will do.
		std::string line;
	} failures[] = {
		{"missing file", folder.file("gone.json"), Type::SERIALIZER, "", "Failed to load " + folder.file("gone.json") + ": does not exist"},
		{"wrong digest", document, Type::SERIALIZER, std::string(64, '0'),
			"Failed to load " + document + ": Hash mismatch; expected " + std::string(64, '0') + ", got " + digest},
		{"remote script without digest", "https://example.com/evil.lua", Type::LUA, "",
			"Refusing remote script https://example.com/evil.lua: a script from an https address needs its SHA-256 \"hash\""},
		{"remote document without digest", "https://example.com/level.json", Type::SERIALIZER, "",
			"Refusing remote document https://example.com/level.json: a document from an https address needs its SHA-256 \"hash\""},
		{"broken document", folder.put("broken.json", "{ not json"), Type::SERIALIZER, "", ""},
		{"broken image", folder.put("broken.png", "not a picture"), Type::IMAGE, "", ""},
	};
	for (const auto& failure : failures) {
		// A fresh capture for each row keeps an earlier row's line from satisfying this one.
		test::LogCapture log;
		zy::asset::Payload request;
		request.filename = failure.filename;
		request.type = failure.type;
		request.hash = failure.hash;
		EXPECT_EQ(zy::asset::load(request), "") << failure.name;
		if (!failure.line.empty()) {
			EXPECT_TRUE(log.has(failure.line)) << failure.name;
		}
		EXPECT_FALSE(log.lines().empty()) << failure.name << ": a failure always says why";
		EXPECT_FALSE(zy::asset::has(failure.filename)) << failure.name << ": nothing is stored";
	}

	test::LogCapture log;
	auto unknown = zy::asset::resolveToPayload(folder.put("notes.txt", "text"));
	// A returned path is therefore no proof of a stored asset; only has tells.
	EXPECT_EQ(zy::asset::load(unknown), folder.file("notes.txt")) << "an unknown kind is found but not decoded";
	EXPECT_TRUE(log.has("Failed to parse " + folder.file("notes.txt") + ": unimplemented extension: txt"));
	EXPECT_FALSE(zy::asset::has(folder.file("notes.txt")));
}
