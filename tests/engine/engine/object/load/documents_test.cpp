/*
 * Checks how a JSON document becomes an entity: its name, components, stored metadata, imports,
 * asset requests and child entities, and what is logged when a part is refused. Most tests write
 * documents into the fixture's folder, load one as a child of the scene, then read back the
 * entity, the requests queued on it and the captured log. Queued work needs time and a tick, so
 * tests move zy::time::current forward and call tick() before they expect its results. The limits
 * on document children and decoded memory are global values, lowered by some tests to make a small
 * tree reach them.
 */
#include "fixture.h"
#include <zy/utils/io/file.h>

#include <zy/engine/object/behaviors/graph.h>
#include <zy/engine/object/behaviors/lua.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/memory/decoded.h>

#include "../../../../support/kept_value.h"

namespace {
	class EntityDocumentTest : public zy::test::DocumentFixture {
	protected:
		void ladder(const std::string& prefix, int levels, int copies, bool queued);

		// Returns a separate list of pointers, so a caller can tick the entities while those ticks
		// add children to the tree. process() visits the root too, which is why it is filtered
		// out.
		static std::vector<zy::Entity*> descendants(zy::Entity& root) {
			std::vector<zy::Entity*> all;
			root.process([&](zy::Entity* entity) { if (entity != &root) all.push_back(entity); });
			return all;
		}
		// Frames of the entity and of what it made meanwhile, one second apart.
		static void run(zy::Entity& root, int frames) {
			// Time moves before the ticks, so an entry with a delay of 1 is due in the first
			// frame. The list is taken afresh each frame and the root ticks last; children made
			// during a frame are therefore first ticked in the next one.
			for (int frame = 0; frame < frames; ++frame) {
				zy::time::current = zy::time::current + 1;
				for (zy::Entity* entity : descendants(root)) entity->tick();
				root.tick();
			}
		}
		static std::size_t errors(const test::LogCapture& log) {
			std::size_t count = 0;
			// The comparison adds 0 or 1, so a line counts once however often the tag occurs in
			// it.
			for (const auto& line : log.lines()) count += line.find("[ERROR]") != std::string::npos;
			return count;
		}
	};

	template <typename B>
	bool has(const zy::Entity& entity) {
		return entity.hasBehavior(zy::behavior::record<B>());
	}
}

TEST_F(EntityDocumentTest, NameComesFromNameThenTypeElseEmpty) {
	const struct {
		const char* document;
		const char* name;
	} cases[] = {
		{R"({})", ""},
		{R"({"type": "Player"})", "Player"},
		{R"({"type": "Player", "name": "Hero"})", "Hero"},
		{R"({"name": 5, "type": 6})", ""},
	};
	for (const auto& c : cases) {
		zy::Entity entity;
		// A value of the wrong type is treated as absent and is no failure: with the numbers 5 and
		// 6 for name and type, the load still returns true and the name stays empty.
		EXPECT_TRUE(entity.load(zy::Serializer(std::string(c.document))));
		EXPECT_EQ(entity.getName(), c.name) << c.document;
	}
}

TEST_F(EntityDocumentTest, SystemDefaultsTransformPhysicsAndTheStoredDocument) {
	put("thing.json", R"({
		"name": "Thing",
		"system": {"name": "Ignored", "hot reload": {"enabled": 1}, "behaviors": ["Nothing"], "extra": 7},
		"transform": {"position": [1, 2, 3], "reference": "parent"},
		"physics": {"linear": {"velocity": [4, 5, 6]}, "rotational": {"acceleration": [0, 0, 1, 0]}},
		"metadata": {"color": "red"}
	})");
	zy::Entity& thing = child("thing.json");
	EXPECT_EQ(thing.getName(), "Thing") << "the document's own value wins over its \"system\" default";
	// The document gives 1 rather than true, and that is enough to switch hot reload on.
	EXPECT_TRUE(metadata(thing).hotReload);
	EXPECT_EQ(metadata(thing).source, folder.file("thing.json"));
	EXPECT_EQ(metadata(thing).root, folder.path() + "/");
	const auto& transform = thing.getComponent<pod::Transform<float>>();
	EXPECT_EQ(transform.position, (pod::Vector3f{1, 2, 3}));
	// The word "parent" is resolved to a pointer during the load: it is the transform of the
	// entity this one was attached to, here the scene.
	EXPECT_EQ(transform.reference, &scene().getComponent<pod::Transform<float>>());
	const auto& physics = thing.getComponent<pod::Physics>();
	EXPECT_EQ(physics.linear.velocity, (pod::Vector3f{4, 5, 6}));
	EXPECT_EQ(physics.rotational.acceleration, (pod::Vector4f{0, 0, 1, 0}));

	// The stored document is the "metadata" object itself, with the rest of the applied document
	// kept under its "system" member. The loader adds the source path there, and "metadata" is not
	// repeated inside it.
	const auto& document = stored(thing);
	EXPECT_EQ(document["color"], "red");
	EXPECT_EQ(document["system"]["extra"], 7) << "\"system\" defaults are part of the applied document";
	EXPECT_EQ(document["system"]["source"], folder.file("thing.json"));
	EXPECT_TRUE(document["system"]["metadata"].is_null());

	// A transform set before loading, and an existing physics component, are kept.
	zy::Entity placed;
	placed.getComponent<pod::Transform<float>>().position = {9, 9, 9};
	placed.getComponent<pod::Physics>().linear.velocity = {1, 1, 1};
	placed.load(zy::Serializer(std::string(R"({"transform": {"position": [1, 2, 3], "reference": "parent"}, "physics": {"linear": {"velocity": [4, 5, 6]}}})")));
	EXPECT_EQ(placed.getComponent<pod::Transform<float>>().position, (pod::Vector3f{9, 9, 9}));
	EXPECT_EQ(placed.getComponent<pod::Physics>().linear.velocity, (pod::Vector3f{1, 1, 1}));

	zy::Entity orphan;
	orphan.load(zy::Serializer(std::string(R"({"transform": {"reference": "parent"}})")));
	// With no parent the reference is the null entity's transform, not a null pointer.
	EXPECT_EQ(orphan.getComponent<pod::Transform<float>>().reference, &zy::Entity::null.getComponent<pod::Transform<float>>());
}

TEST_F(EntityDocumentTest, MetadataFromAFileAndItsFailure) {
	put("data/colors.json", R"({"color": "green"})");
	put("a.json", R"({"name": "A", "metadata": "data/colors.json"})");
	zy::Entity& a = child("a.json");
	EXPECT_EQ(stored(a)["color"], "green");
	// The layout is the same as with inline metadata: the file's members at the top, the document
	// that named it under "system".
	EXPECT_EQ(stored(a)["system"]["name"], "A");

	test::LogCapture log;
	put("b.json", R"({"name": "B", "metadata": "data/missing.json"})");
	zy::Entity& b = child("b.json");
	// A metadata file that cannot be read marks the whole entity as failed, unlike an unreadable
	// import, which only logs an error.
	EXPECT_TRUE(metadata(b).loadFailed);
	EXPECT_EQ(b.getName(), "B") << "what came before the metadata stays applied";
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load JSON: "));
}

TEST_F(EntityDocumentTest, ImportChainsLetTheIncluderWinAndJoinAssetsAndBehaviors) {
	put("base/common.json", R"({
		"import": "../deep/root.json",
		"name": "Common", "transform": {"position": [7, 7, 7]},
		"metadata": {"speed": 2, "color": "blue"},
		"assets": ["skin.png"], "behaviors": ["FromCommon"]
	})");
	put("deep/root.json", R"({"metadata": {"jump": 3, "color": "black"}, "assets": [{"filename": "voice.ogg"}], "behaviors": ["FromRoot"], "type": "Deep"})");
	put("player.json", R"({
		"include": "base/common.json",
		"name": "Player",
		"metadata": {"color": "red"},
		"assets": ["own.png"], "behaviors": ["Own"]
	})");
	// Three documents meet here: player includes common, which imports root. Single values go to
	// the nearest one that has them, so color is red over blue and black, speed 2 comes from
	// common and jump 3 from root. Lists are appended instead, the includer's entries first.
	zy::Entity& player = child("player.json");
	EXPECT_EQ(player.getName(), "Player");
	EXPECT_EQ(player.getComponent<pod::Transform<float>>().position, (pod::Vector3f{7, 7, 7}));
	EXPECT_EQ(stored(player)["color"], "red");
	EXPECT_EQ(stored(player)["speed"], 2);
	EXPECT_EQ(stored(player)["jump"], 3) << "a chain of two files";
	EXPECT_EQ(stored(player)["system"]["type"], "Deep");

	const auto& system = stored(player)["system"];
	EXPECT_EQ(system["behaviors"], (ext::json::Value{"Own", "FromCommon", "FromRoot"}));
	ASSERT_EQ(system["assets"].size(), 3u);
	EXPECT_EQ(system["assets"][0], "own.png");
	// A path reached through "../deep" can still contain the step up, so both parts are compared
	// by the location they name and not by spelling.
	const auto normal = [](const ext::json::Value& path) { return std::filesystem::path(path.get<std::string>()).lexically_normal().string(); };
	EXPECT_EQ(normal(system["assets"][1]), folder.file("base/skin.png")) << "resolved against the imported file's folder";
	EXPECT_EQ(normal(system["assets"][2]["filename"]), folder.file("deep/voice.ogg"));
	// The import is used up by the merge and does not remain in the stored document.
	EXPECT_TRUE(system["import"].is_null());
	EXPECT_EQ(filenames(requests(player, "asset:QueueLoad.%UID%")), (std::vector<std::string>{"own.png", "skin.png", "voice.ogg"}));
}

TEST_F(EntityDocumentTest, ImportCyclesAndUnreadableImportsEndTheChainWithAnError) {
	const struct {
		const char* name;
		std::vector<std::pair<std::string, std::string>> files;
		const char* error;
	} cases[] = {
		{"itself", {{"self.json", R"({"import": "self.json", "name": "Self"})"}}, "already imported"},
		{"a cycle", {{"a.json", R"({"import": "b.json", "name": "A"})"}, {"b.json", R"({"import": "a.json", "metadata": {"b": 1}})"}}, "already imported"},
		{"a missing file", {{"lost.json", R"({"import": "nowhere.json", "name": "Lost"})"}}, "cannot be read"},
		{"a broken file", {{"bad.json", R"({"import": "broken.json", "name": "Bad"})"}, {"broken.json", "{\"name\": "}}, "cannot be read"},
		{"a file outside the data root", {{"out.json", R"({"import": "../../outside.json", "name": "Out"})"}}, "outside the data root"},
	};
	for (const auto& c : cases) {
		for (const auto& [name, text] : c.files) put(name, text);
		test::LogCapture log;
		// The first file of each case is the one loaded; the others are only there to be imported.
		zy::Entity& entity = child(c.files.front().first);
		EXPECT_TRUE(logged(log, "ERROR", c.error)) << c.name;
		// A failed import costs the document only what the import would have added, so the entity
		// keeps its own name and is not marked as failed.
		EXPECT_FALSE(metadata(entity).loadFailed) << c.name << ": the document itself still loads";
		EXPECT_NE(entity.getName(), "") << c.name;
	}
}

TEST_F(EntityDocumentTest, AssetListsInEveryForm) {
	put("mixed.json", R"({"assets": ["a.png", "b.gltf", "c.lua", "d.ogg", "e.txt"]})");
	zy::Entity& mixed = child("mixed.json");
	// The requests come out grouped by kind and not in list order, so the script listed third is
	// queued first.
	EXPECT_EQ(filenames(requests(mixed, "asset:QueueLoad.%UID%")), (std::vector<std::string>{"c.lua", "b.gltf", "a.png", "d.ogg"}))
		<< "scripts, graphs, images, sounds; unknown kinds skipped";
	EXPECT_TRUE(has<zy::LuaBehavior>(mixed));
	EXPECT_TRUE(has<zy::GraphBehavior>(mixed));
	for (const auto& payload : requests(mixed, "asset:QueueLoad.%UID%")) {
		EXPECT_TRUE(payload.component);
		// A plain path takes the defaults: bound as a component and free to load on several
		// threads.
		EXPECT_FALSE(payload.singleThreaded);
		EXPECT_EQ(payload.entity, &mixed);
		EXPECT_EQ(payload.filename, folder.file(zy::io::filename(payload.filename))) << "resolved against the document's folder";
	}

	put("sorted.json", R"({
		"assets": {"image": [{"filename": "x.png", "multithreaded": false, "component": false, "delay": 2.5, "hash": "ab", "mime": "image/png"}]},
		"lua": [{"filename": "y.lua", "bind": false}],
		"graph": ["ignored.gltf"],
		"metadata": {"graph": {"speed": 2}}
	})");
	zy::Entity& sorted = child("sorted.json");
	const auto payloads = requests(sorted, "asset:QueueLoad.%UID%");
	ASSERT_EQ(filenames(payloads), (std::vector<std::string>{"y.lua", "ignored.gltf", "x.png"})) << "per-kind lists at the top level fill in";
	// The script is still requested, as the file names above show; only the Lua behavior is left
	// off the entity.
	EXPECT_FALSE(has<zy::LuaBehavior>(sorted)) << "\"bind\": false";
	EXPECT_EQ(payloads[1].metadata["speed"], 2) << "graphs take the document's graph settings";
	EXPECT_EQ(payloads[1].metadata["root"], folder.path() + "/");
	// The document says "multithreaded": false, and the payload carries the opposite flag, so the
	// value arrives inverted.
	EXPECT_TRUE(payloads[2].singleThreaded);
	EXPECT_FALSE(payloads[2].component);
	EXPECT_EQ(payloads[2].hash, "ab");
	EXPECT_EQ(payloads[2].mime, "image/png");
	// The image is the last request queued, so its entry is at the back; its delay is stored as an
	// absolute time, the current time plus 2.5.
	EXPECT_DOUBLE_EQ(metadata(sorted).queue.back().due, zy::time::current + 2.5);

	put("system.json", R"({"system": {"assets": ["s.png"]}})");
	EXPECT_EQ(filenames(requests(child("system.json"), "asset:QueueLoad.%UID%")), (std::vector<std::string>{"s.png"}));
	// Here the document's own list replaces the "system" default and t.png stands alone, whereas
	// lists from an import are joined.
	put("both.json", R"({"system": {"assets": ["s.png"]}, "assets": ["t.png"]})");
	EXPECT_EQ(filenames(requests(child("both.json"), "asset:QueueLoad.%UID%")), (std::vector<std::string>{"t.png"}));
}

// A compressed document is a document; an entry of no kind the engine loads is said, once; a
// missing document named ten times is said once.
TEST_F(EntityDocumentTest, EveryEntryIsLoadedOrSaidOnce) {
	const std::string packed = R"({"name": "Packed"})";
	std::filesystem::create_directories(folder.file("parts"));
	ASSERT_GT(zy::io::write(folder.file("parts/packed.json.gz"), packed.data(), packed.size()), 0u);
	std::string gone;
	// Each entry brings its own trailing comma, so the string can be put straight in front of the
	// next one. The list then has 13 entries: ten missing, one compressed, two of an unknown kind.
	for (int i = 0; i < 10; ++i) gone += R"("parts/gone.json", )";
	put("holder.json", R"({"assets": [)" + gone + R"("parts/packed.json.gz", "notes.txt", {"filename": "notes.txt"}]})");
	test::LogCapture log;
	zy::Entity& holder = child("holder.json");
	// A missing document listed as a plain path leaves no child behind, so only the compressed one
	// shows up.
	ASSERT_EQ(holder.getChildren().size(), 1u);
	EXPECT_EQ(holder.getChildren()[0]->getName(), "Packed");
	std::size_t errors = 0, warnings = 0;
	for (const auto& line : log.lines()) {
		// Both conditions must hold on the same line for it to count, so errors about other files
		// do not disturb the total.
		errors += line.find("[ERROR]") != std::string::npos && line.find("gone.json") != std::string::npos;
		warnings += line.find("[WARNING]") != std::string::npos && line.find("notes.txt") != std::string::npos;
	}
	EXPECT_EQ(errors, 1u) << testing::PrintToString(log.lines());
	EXPECT_EQ(warnings, 2u) << "one for each entry\n" << testing::PrintToString(log.lines());
	EXPECT_TRUE(logged(log, "WARNING", "is of no kind the engine loads"));
	// Once it is there, it loads.
	put("parts/gone.json", R"({"name": "Back"})");
	// The earlier failure must not be remembered beyond its own load: the same path, now present,
	// has to give a child.
	put("again.json", R"({"assets": ["parts/gone.json"]})");
	zy::Entity& again = child("again.json");
	ASSERT_EQ(again.getChildren().size(), 1u);
	EXPECT_EQ(again.getChildren()[0]->getName(), "Back");
}

TEST_F(EntityDocumentTest, RemoteScriptsNeedTheirDigest) {
	// A plain path has nowhere to carry a digest, so a remote script must be written as an object
	// with a "hash".
	put("remote.json", R"({"assets": ["https://example.com/run.lua", {"filename": "https://example.com/ok.lua", "hash": "0123"}]})");
	test::LogCapture log;
	zy::Entity& entity = child("remote.json");
	EXPECT_EQ(filenames(requests(entity, "asset:QueueLoad.%UID%")), (std::vector<std::string>{"ok.lua"}));
	EXPECT_TRUE(logged(log, "ERROR", "Refusing remote script https://example.com/run.lua"));
}

TEST_F(EntityDocumentTest, DocumentAssetsBecomeChildrenNowOrLater) {
	put("parts/now.json", R"({"name": "Now"})");
	put("parts/later.json", R"({"name": "Later"})");
	put("parts/minus.json", R"({"name": "Minus"})");
	put("holder.json", R"({"assets": {"json": ["parts/now.json", {"filename": "parts/later.json"}, {"filename": "parts/later.json", "delay": 3}, {"filename": "parts/minus.json", "delay": -1}]}})");
	zy::Entity& holder = child("holder.json");

	// Of the four entries, the plain path and the one with a negative delay load at once. An
	// object entry without a delay is queued as due immediately, and the one with delay 3 waits
	// three seconds.
	ASSERT_EQ(holder.getChildren().size(), 2u);
	EXPECT_EQ(holder.getChildren()[0]->getName(), "Now");
	EXPECT_TRUE(holder.getChildren()[0]->isValid()) << "initialized during the parent's load";
	EXPECT_EQ(metadata(*holder.getChildren()[0]).source, folder.file("parts/now.json"));
	EXPECT_EQ(holder.getChildren()[1]->getName(), "Minus");

	const auto later = requests(holder, "asset:Load.%UID%");
	ASSERT_EQ(filenames(later), (std::vector<std::string>{"later.json", "later.json"}));
	EXPECT_EQ(later[0].requested, folder.file("parts/later.json"));
	std::vector<double> due;
	// Due times are absolute, so the current time is subtracted to get back the delays 0 and 3.
	for (const auto& entry : metadata(holder).queue)
		if (entry.name == "asset:Load.%UID%") due.push_back(entry.due - zy::time::current);
	EXPECT_EQ(due, (std::vector<double>{0, 3}));

	// Once the holder runs, the queued documents arrive as children.
	holder.initialize();
	// Five seconds take the clock past both due times, so a single tick brings both queued
	// documents: 2 children become 4.
	zy::time::current = zy::time::current + 5;
	holder.tick();
	ASSERT_EQ(holder.getChildren().size(), 4u);
	EXPECT_EQ(holder.getChildren()[3]->getName(), "Later");
}

// Documents "<prefix>0.json" to "<prefix><levels - 1>.json", each listing the next `copies`
// times (as plain paths, or as object entries queued for later): a long chain or a wide tree
// without a cycle.
void EntityDocumentTest::ladder(const std::string& prefix, int levels, int copies, bool queued) {
	// The last document lists nothing, which ends the chain. With 3 levels and 2 copies, document
	// 0 lists 1 twice and 1 lists 2 twice, giving 2 + 4 = 6 descendants if no limit applies.
	for (int level = 0; level < levels; ++level) {
		std::string assets;
		for (int copy = 0; copy < copies && level + 1 < levels; ++copy) {
			const std::string next = "\"" + prefix + std::to_string(level + 1) + ".json\"";
			assets += (copy ? ", " : "") + (queued ? "{\"filename\": " + next + "}" : next);
		}
		put(prefix + std::to_string(level) + ".json", "{\"assets\": [" + assets + "]}");
	}
}

TEST_F(EntityDocumentTest, LongDocumentChainsStopAtTheNestingLimit) {
	ladder("deep", 100, 1, false);
	test::LogCapture log;
	zy::Entity& deep = child("deep0.json");
	std::size_t depth = 0;
	// Each document lists one other, so following the first child measures the whole chain.
	// Without a limit 100 documents would give a depth of 99; the checks only ask for something
	// between 1 and 99, so the limit can change without breaking them.
	for (zy::Entity* node = &deep; !node->getChildren().empty(); node = node->getChildren().front()) ++depth;
	EXPECT_GT(depth, 1u);
	EXPECT_LT(depth, 99u);
	EXPECT_TRUE(logged(log, "ERROR", "nested more than"));

	// Each listing the next three times, every branch reaches the limit: still one line for the load.
	const auto saved = zy::Entity::maxDocumentChildren;
	// Three copies per level grow as 3 + 9 + 27 and so on, far too many to build over 100 levels.
	// The cap on children keeps the load small while branches still run into the nesting limit.
	zy::Entity::maxDocumentChildren = 1000;
	ladder("wide", 100, 3, false);
	test::LogCapture fanned;
	child("wide0.json");
	zy::Entity::maxDocumentChildren = saved;
	std::size_t lines = 0;
	for (const auto& line : fanned.lines()) lines += line.find("nested more than") != std::string::npos;
	EXPECT_EQ(lines, 1u);
}

// Documents that each list the next twice double their descendants at every level, now or one
// frame at a time when queued: one load makes at most so many document children, with one ERROR.
TEST_F(EntityDocumentTest, DocumentChildrenOfOneLoadAreBounded) {
	// The limit is global and put back by a plain assignment at the end, so the checks in between
	// are EXPECTs; a failing ASSERT would return before the value is restored.
	const auto saved = zy::Entity::maxDocumentChildren;
	zy::Entity::maxDocumentChildren = 40;
	auto capErrors = [&](const test::LogCapture& log) {
		std::size_t count = 0;
		for (const auto& line : log.lines()) count += line.find("the most allowed") != std::string::npos;
		return count;
	};

	ladder("twice", 12, 2, false);
	test::LogCapture now;
	zy::Entity& twice = child("twice0.json", true);
	// Without the cap, 12 levels of two copies would give 2 + 4 + ... + 2048 = 4094 descendants.
	EXPECT_EQ(descendants(twice).size(), 40u);
	EXPECT_EQ(capErrors(now), 1u);

	ladder("grow", 12, 2, true);
	test::LogCapture queued;
	zy::Entity& grow = child("grow0.json", true);
	// At one level a frame the tree has 2, 6, 14, then 30 descendants and meets the cap in the
	// fifth frame. The remaining frames show that the count carries over from frame to frame and
	// that the error is not repeated.
	run(grow, 30);
	EXPECT_EQ(descendants(grow).size(), 40u);
	EXPECT_EQ(capErrors(queued), 1u);
	zy::Entity::maxDocumentChildren = saved;
}

// A document already being loaded on its own chain of document assets (the entity itself, or
// one above it up to where the chain began) is not loaded again inside itself: one ERROR per
// document and load, whether listed once or many times, now or queued, however its name is
// written or whatever link leads to its file. The same document listed twice by another one
// still gives two children.
TEST_F(EntityDocumentTest, DocumentsOnTheirOwnLoadChainAreRefused) {
	struct Link {
		std::string name;
		// Relative to the folder the link is in. A symbolic link stores this text as it is, while
		// a hard link is made from the full path of the target.
		std::string target;
		bool hard = false;
	};
	const struct {
		const char* name;
		std::vector<std::pair<std::string, std::string>> files;
		// How many entities end up below the first one. In the cycle of two, a lists b twice and
		// both are made, but neither may load a again: 2 descendants.
		std::size_t descendants;
		// Counted by refused document, not by attempt. Both copies of b refuse a, which is 1
		// error; where c lists a, b and c, three different documents are refused, which is 3.
		std::size_t errors;
		std::vector<Link> links = {};
	} cases[] = {
		{"itself once", {{"self.json", R"({"name": "Self", "assets": ["self.json"]})"}}, 0, 1},
		{"itself twice", {{"self.json", R"({"name": "Self", "assets": ["self.json", "self.json"]})"}}, 0, 1},
		{"itself under other names", {{"self.json", R"({"assets": ["./self.json", "../entities/self.json", "/self.json", {"filename": "self.json", "delay": -1}]})"}}, 0, 1},
		{"itself queued twice", {{"self.json", R"({"assets": [{"filename": "self.json"}, {"filename": "self.json", "delay": 1}]})"}}, 0, 1},
		{"a cycle of two", {{"a.json", R"({"name": "A", "assets": ["b.json", "b.json"]})"}, {"b.json", R"({"name": "B", "assets": ["a.json"]})"}}, 2, 1},
		{"back to each one above", {{"a.json", R"({"assets": ["b.json"]})"}, {"b.json", R"({"assets": [{"filename": "c.json"}]})"}, {"c.json", R"({"assets": ["a.json", "b.json", "c.json"]})"}}, 2, 3},
		{"itself through a symbolic link", {{"self.json", R"({"assets": ["level.json"]})"}}, 0, 1, {{"level.json", "self.json"}}},
		{"itself through a hard link", {{"self.json", R"({"assets": [{"filename": "copy.json"}]})"}}, 0, 1, {{"copy.json", "self.json", true}}},
		{"itself through a folder link", {{"self.json", R"({"assets": ["again/self.json"]})"}}, 0, 1, {{"again", "."}}},
		{"itself through every link", {{"self.json", R"({"assets": ["level.json", "copy.json", "again/self.json", "again/again/level.json"]})"}}, 0, 1,
			{{"level.json", "self.json"}, {"copy.json", "self.json", true}, {"again", "."}}},
		{"back above through links", {{"a.json", R"({"assets": ["b.json"]})"}, {"b.json", R"({"assets": ["again/level.json", "copy.json"]})"}}, 1, 1,
			{{"level.json", "a.json"}, {"copy.json", "a.json", true}, {"again", "."}}},
	};
	for (const auto& c : cases) {
		for (const auto& [name, text] : c.files) put("entities/" + name, text);
		for (const auto& link : c.links) {
			const std::string at = folder.file("entities/" + link.name);
			// The files of earlier cases stay in the folder, and making a link over an existing
			// name fails. remove() takes away the link itself and leaves its target alone.
			std::filesystem::remove(at);
			if (link.hard) std::filesystem::create_hard_link(folder.file("entities/" + link.target), at);
			else std::filesystem::create_symlink(link.target, at);
		}
		test::LogCapture log;
		zy::Entity& first = child("entities/" + c.files.front().first, true);
		// Three frames of one second cover the queued entries, including the one with a delay of
		// 1, so a late refusal is counted too.
		run(first, 3);
		EXPECT_EQ(descendants(first).size(), c.descendants) << c.name;
		std::size_t cycles = 0;
		for (const auto& line : log.lines()) cycles += line.find("(a document cycle)") != std::string::npos;
		EXPECT_EQ(cycles, c.errors) << c.name;
		// The total equals the number of cycle errors, so no refusal may bring a second, different
		// error with it.
		EXPECT_EQ(errors(log), c.errors) << c.name;
		EXPECT_FALSE(metadata(first).loadFailed) << c.name;
	}

	// A start scene listing its own file twice: the scene loads, with no copies of itself.
	put("scenes/start/scene.json", R"({"name": "Start", "assets": ["scene.json", "scene.json"]})");
	test::LogCapture log;
	// The scene is asked for as "Start" although its folder is written in lower case.
	zy::Entity& start = zy::scene::loadScene("Start");
	EXPECT_EQ(start.getName(), "Start");
	EXPECT_TRUE(descendants(start).empty());
	EXPECT_EQ(errors(log), 1u);
	EXPECT_TRUE(logged(log, "ERROR", "scene.json skipped: it is already being loaded"));
	zy::scene::unloadScene();

	put("entities/part.json", R"({"name": "Part"})");
	put("entities/pair.json", R"({"assets": ["part.json", {"filename": "part.json"}, "part.json"]})");
	test::LogCapture pairLog;
	zy::Entity& pair = child("entities/pair.json", true);
	run(pair, 3);
	// Two parts arrive during the load and the object entry during the frames after it. Siblings
	// are not above one another, so the repeated document is no cycle.
	ASSERT_EQ(pair.getChildren().size(), 3u);
	for (const zy::Entity* part : pair.getChildren()) EXPECT_EQ(part->getName(), "Part");
	EXPECT_EQ(errors(pairLog), 0u);
}

TEST_F(EntityDocumentTest, LoadChildIgnoreUidsAndUnreadableFiles) {
	// An ignored document still gives an attached child, but nothing from it is applied: the name
	// stays at the default and no uid is given, even though initialization was asked for.
	zy::Entity& ignored = scene().loadChild(zy::Serializer(std::string(R"({"ignore": true, "name": "Skipped"})")), true);
	EXPECT_EQ(ignored.getName(), "Entity");
	EXPECT_EQ(ignored.getUid(), 0u);
	EXPECT_EQ(ignored.getParentPointer(), &scene());

	const zy::Serializer plain(std::string(R"({"name": "Plain", "ignore": 0.5})"));
	EXPECT_NE(scene().loadChildUid(plain, true), 0u) << "0.5 is not truthy";
	// Without initialization the child has no uid to return, so 0 here does not mean that the load
	// failed.
	EXPECT_EQ(scene().loadChildUid(plain, false), 0u);

	test::LogCapture log;
	const auto before = scene().getChildren().size();
	// An unreadable file still yields a child that is attached and initialized; the failure shows
	// only in its loadFailed flag and in the log.
	zy::Entity* missing = scene().loadChildPointer(folder.file("nothing.json"), true);
	EXPECT_EQ(scene().getChildren().size(), before + 1) << "one child, not two";
	EXPECT_TRUE(metadata(*missing).loadFailed);
	EXPECT_TRUE(missing->isValid());
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load file: "));
	EXPECT_TRUE(logged(log, "ERROR", "nothing.json"));
}

TEST_F(EntityDocumentTest, SoftAndHardReload) {
	const auto file = put("live.json", R"({"name": "Live", "transform": {"position": [1, 0, 0]}, "metadata": {"color": "red", "size": 1}})");
	zy::Entity& live = child("live.json", true);
	auto& transform = live.getComponent<pod::Transform<float>>();
	pod::Transform<float> anchor;
	// Points the reference away from the parent, so that a reload which resolved it again would be
	// noticed.
	transform.reference = &anchor;

	std::vector<std::string> colors;
	live.addHook("object:Reload.%UID%", [&](ext::json::Value& document) { colors.push_back(document["color"].get<std::string>()); });
	ASSERT_TRUE(live.reload(false));
	put("live.json", R"({"name": "Renamed", "transform": {"position": [5, 0, 0]}, "metadata": {"color": "blue"}})");
	ASSERT_TRUE(live.reload(false));
	zy::time::current = zy::time::current + 1;
	// Gives calls queued by the two reloads a frame to run before the colors are compared. Each
	// call must see the document as it stood at its own reload, red first and then blue.
	live.tick();
	EXPECT_EQ(colors, (std::vector<std::string>{"red", "blue"})) << "an unchanged file still reloads";
	EXPECT_EQ(stored(live)["size"], 1) << "soft reload replaces members, keeps the rest";
	EXPECT_EQ(transform.position, (pod::Vector3f{5, 0, 0}));
	EXPECT_EQ(transform.reference, &anchor);
	// A soft reload takes over the new position and metadata but leaves the name; the hard reload
	// below applies the name as well.
	EXPECT_EQ(live.getName(), "Live");

	ASSERT_TRUE(live.reload(true));
	EXPECT_EQ(live.getName(), "Renamed");
	std::filesystem::remove(file);
	// With its file gone, a reload has nothing to read and reports false.
	EXPECT_FALSE(live.reload(true));
	zy::Entity fresh;
	EXPECT_FALSE(fresh.reload(false)) << "no source file";
}

TEST_F(EntityDocumentTest, SceneNamesStayInsideTheDataRoot) {
	put("scenes/secret/scene.json", R"({"name": "Secret"})");
	// The second name first goes down into a folder and then climbs back out, so checking only how
	// a name begins would not catch it.
	for (const char* name : {"../secret", "a/../../secret", ".."}) {
		test::LogCapture log;
		zy::Entity& refused = zy::scene::loadScene(name);
		EXPECT_NE(refused.getName(), "Secret") << name;
		EXPECT_TRUE(logged(log, "ERROR", "Refusing scene name")) << name;
		// A refused name still gives back an entity, so each pass unloads before the next one.
		zy::scene::unloadScene();
	}
	EXPECT_EQ(zy::scene::loadScene("Secret").getName(), "Secret");
}

TEST_F(EntityDocumentTest, GraphSettingsHandTheirAssetsAndMusicToTheScene) {
	put("model.json", R"({"assets": ["m.gltf"], "metadata": {"graph": {"assets": ["sky.png"], "bgm": "theme.ogg"}}})");
	child("model.json");
	// The request is looked up on the scene and not on the child: assets named in graph settings
	// are queued there.
	EXPECT_EQ(filenames(requests(scene(), "asset:QueueLoad.%UID%")), (std::vector<std::string>{"sky.png"}));
	// A plain string for the music is stored as the "load" member of an object.
	EXPECT_EQ(stored(scene())["bgm"]["load"], "theme.ogg");

	put("other.json", R"({"assets": ["n.gltf"], "metadata": {"graph": {"bgm": {"volume": 0.5}}}})");
	child("other.json");
	// The whole object is compared, so the "load" entry left by the first model must be gone and
	// not merged with the volume.
	EXPECT_EQ(stored(scene())["bgm"], (ext::json::Value{{"volume", 0.5}})) << "an object replaces the scene's music settings";
}

// A document read from its file holds what it decodes to for as long as its entity lives, of the
// decoded assets' budget: named more often than the budget holds, the rest are refused, one
// ERROR each naming the file, as empty failed children; the children gone, the budget is whole.
TEST_F(EntityDocumentTest, DocumentsHeldByTheirEntitiesStayWithinTheDecodedBudget) {
	std::string values;
	// Builds 2000 distinct strings, each 40 letters and its index, so that one document holds well
	// over 80000 bytes and outweighs the small one that lists it.
	for (int i = 0; i < 2000; ++i) values += (i ? ", \"" : "\"") + std::string(40, 'v') + std::to_string(i) + "\"";
	put("large.json", R"({"name": "Large", "metadata": {"values": [)" + values + "]}}");
	put("lister.json", R"({"name": "Lister", "assets": ["large.json", "large.json", "large.json", "large.json", "large.json", "large.json"]})");
	const test::KeptValue budget(zy::decoded::bound);
	const std::uint64_t before = zy::decoded::held();
	{
		zy::Entity& probe = child("large.json");
		// The cost of one document is measured and not assumed, so the test does not depend on how
		// large a decoded value is.
		const std::uint64_t one = zy::decoded::held() - before;
		EXPECT_GT(one, 2000u * 40);
		probe.queueDeletion();
		// queueDeletion() only marks the entity; its share of the budget comes back when it is
		// collected.
		zy::instantiator::collect();
		EXPECT_EQ(zy::decoded::held(), before);
		// Room for two and a half documents: two fit, a third does not, and the spare half leaves
		// space for the lister's own text. Of six entries, 4 must therefore fail.
		zy::decoded::bound = before + one * 5 / 2;
	}
	test::LogCapture log;
	zy::Entity& lister = child("lister.json", true);
	const auto children = lister.getChildren();
	// Refused documents still count as children, so all six are present and the failures are told
	// apart by their flag.
	ASSERT_EQ(children.size(), 6u);
	std::size_t failed = 0;
	for (zy::Entity* made : children) failed += metadata(*made).loadFailed;
	EXPECT_EQ(failed, 4u);
	EXPECT_EQ(errors(log), 4u);
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load " + folder.file("large.json") + ": decoded it would hold"));
	lister.queueDeletion();
	zy::instantiator::collect();
	// Back at the starting value, which shows that the refused documents left no charge behind
	// either.
	EXPECT_EQ(zy::decoded::held(), before);
}
