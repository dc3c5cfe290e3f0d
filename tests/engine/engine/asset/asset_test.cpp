#include <gtest/gtest.h>

#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/path.h>

#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace {
	using Type = zy::asset::Type;

	struct RootAt {
		explicit RootAt(const std::string& path) { zy::io::root = path + "/"; }
		~RootAt() { zy::io::root = "./data/"; }
	};

	bool logged(const test::LogCapture& log, const std::string& part) {
		for (const auto& line : log.lines())
			if (line.find(part) != std::string::npos) return true;
		return false;
	}
}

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
		{"model.json.gz", Type::UNKNOWN},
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
	zy::asset::get<zy::Serializer>(name)["value"] = 3;
	EXPECT_TRUE(zy::asset::has(name));
	EXPECT_EQ(zy::asset::get<zy::Serializer>(name)["value"], 3) << "a second get finds the same entry";

	auto box = zy::asset::release(name);
	EXPECT_FALSE(zy::asset::has(name));
	EXPECT_EQ(zy::pointeredUserdata::get<zy::Serializer>(box)["value"], 3);
	zy::pointeredUserdata::destroy(box);

	zy::asset::get<zy::Serializer>(name);
	zy::asset::remove(name);
	zy::asset::remove(name); // a missing name is left alone
	EXPECT_FALSE(zy::asset::has(name));
	EXPECT_EQ(zy::asset::release(name).data, nullptr);

	zy::asset::Payload payload;
	payload.filename = name;
	payload.component = true;
	EXPECT_TRUE(zy::asset::has(payload)) << "assets stored into components never enter the map";
}

TEST(AssetLoad, FindsChecksAndStoresDocuments) {
	zy::test::TemporaryFolder folder;
	RootAt root(folder.path());
	const auto file = folder.put("thing.json", R"({"a": 1})");

	auto payload = zy::asset::resolveToPayload(file);
	payload.hash = zy::io::sha256(std::string(R"({"a": 1})"));
	EXPECT_EQ(zy::asset::load(payload), file);
	EXPECT_EQ(zy::asset::get<zy::Serializer>(file)["a"], 1);
	zy::asset::remove(file);

	const struct {
		const char* name;
		std::string filename;
		Type type;
		std::string hash;
		const char* line;
	} failures[] = {
		{"missing file", folder.file("gone.json"), Type::SERIALIZER, "", "does not exist"},
		{"wrong digest", file, Type::SERIALIZER, std::string(64, '0'), "Hash mismatch; expected"},
		{"upper-case digest", file, Type::SERIALIZER, "ABC", "Hash mismatch; expected"},
		{"remote script without digest", "https://example.com/evil.lua", Type::LUA, "", "needs its SHA-256 \"hash\""},
		{"remote file not downloaded", "https://example.com/a.json", Type::SERIALIZER, "", "HTTP error"},
		{"broken document", folder.put("broken.json", "{ not json"), Type::SERIALIZER, "", "Failed to read JSON file"},
	};
	for (const auto& failure : failures) {
		test::LogCapture log;
		zy::asset::Payload request;
		request.filename = failure.filename;
		request.type = failure.type;
		request.hash = failure.hash;
		EXPECT_EQ(zy::asset::load(request), "") << failure.name;
		EXPECT_TRUE(logged(log, failure.line)) << failure.name;
		EXPECT_FALSE(zy::asset::has(failure.filename)) << failure.name << ": nothing is stored";
	}

	test::LogCapture log;
	auto unknown = zy::asset::resolveToPayload(folder.put("notes.txt", "text"));
	EXPECT_EQ(zy::asset::load(unknown), folder.file("notes.txt")) << "an unknown kind is found but not decoded";
	EXPECT_TRUE(logged(log, "unimplemented extension: txt"));
}
