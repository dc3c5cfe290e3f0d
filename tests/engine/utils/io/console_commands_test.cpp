#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ext/main/main.h>
#include <zy/engine/object/behaviors/object.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>

#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

namespace {
	// Lets a test give an entity any uid.
	struct Probe : zy::Entity {
		void forceUid(uid_t uid) { m_uid = uid; }
	};

	struct Case {
		std::string line;
		std::string reply;
		// Log lines expected between the echo and the reply.
		std::vector<Matcher<const std::string&>> logged = {};
		// Checks what the command changed.
		std::function<void()> after = {};
	};

	class ConsoleCommands : public ::testing::Test {
	protected:
		void SetUp() override {
			zy::hooks.removeHooks();
			if (!zy::console::commands.contains("clear")) zy::console::initialize();
			ext::config = zy::Serializer(nlohmann::json::parse(R"({"engine": {"debug": true, "fps": 60}, "n": 1})"));
			zy::scene::scenes.clear();
			zy::console::clear();
		}
		void TearDown() override {
			zy::scene::scenes.clear();
			zy::hooks.removeHooks();
			ext::config = zy::Serializer();
			zy::console::clear();
		}

		// Runs each line on an emptied output list and checks the reply, the echo, the logged
		// lines and the reply lines, in that order, the echo and the reply a line for each of
		// their lines; the terminal history (the output log) holds the same, the echo and the
		// reply as INFO lines.
		void run(const std::vector<Case>& cases) {
			for (const auto& c : cases) {
				SCOPED_TRACE(c.line.substr(0, 80));
				zy::test::fuzzSeed("console", c.line);
				zy::console::clear();
				configBefore = ext::config;
				test::LogCapture history;
				EXPECT_EQ(zy::console::execute(c.line), c.reply);
				// The log quotes each line as a value: a long one keeps its start and end.
				const auto marked = [](const std::string& mark, const std::string& text, const auto& matcher, bool logged) {
					std::vector<Matcher<const std::string&>> lines;
					for (const auto& line : zy::string::lines(text)) lines.push_back(matcher(mark + (logged ? zy::io::quoted(line) : line)));
					return lines;
				};
				const auto sequence = [&](const auto& matcher, bool logged) {
					auto expected = marked("> ", c.line, matcher, logged);
					expected.insert(expected.end(), c.logged.begin(), c.logged.end());
					for (const auto& line : marked("< ", c.reply, matcher, logged)) expected.push_back(line);
					return expected;
				};
				const auto equal = [](const std::string& text) -> Matcher<const std::string&> { return Eq(text); };
				const auto info = [](const std::string& text) -> Matcher<const std::string&> {
					return AllOf(StartsWith("[INFO] [engine/src/utils/io/console_commands:execute@"), EndsWith("]: " + zy::io::escapeText(text)));
				};
				EXPECT_THAT(zy::console::log, ElementsAreArray(sequence(equal, false)));
				EXPECT_THAT(history.lines(), ElementsAreArray(sequence(info, true)));
				if (c.after) c.after();
			}
		}

		// The configuration as it stood before the current line ran.
		zy::Serializer configBefore;

	};

	// Pretty JSON text as the console writes it: tab indentation.
	std::string pretty(const nlohmann::json& value) { return value.dump(1, '\t'); }

	std::string repeat(const std::string& piece, std::size_t times) {
		std::string text;
		for (std::size_t i = 0; i < times; ++i) text += piece;
		return text;
	}
}

TEST_F(ConsoleCommands, LinesAndReplies) {
	int plainCalls = 0, quitPlain = 0;
	std::vector<ext::json::Value> jsonPayloads, quitPayloads;
	zy::hooks.addHook("test:Plain", [&] { ++plainCalls; });
	zy::hooks.addHook("test:Json", [&](ext::json::Value& payload) { jsonPayloads.push_back(payload); });
	zy::hooks.addHook("system:Quit", [&](ext::json::Value& payload) { quitPayloads.push_back(payload); });
	zy::hooks.addHook("system:Quit", [&] { ++quitPlain; });
	zy::hooks.addHook("test:%UID%", [] {});
	const zy::Serializer original = ext::config;
	const auto configUnchanged = [&] { EXPECT_EQ(ext::config, configBefore); };
	const auto decodeError = HasSubstr("Failed to decode json document");
	// A changed value re-applies the run-time settings, which log the frame limiter they set and
	// the render scale of the main render mode (before start-up, the unnamed swapchain mode).
	const auto reapplied = HasSubstr("Limiter set to 0 ms");
	const auto rescaled = HasSubstr("Geometry render scale: 1.000");
	const std::string huge(200000, 'x');
	const std::string commandList = zy::console::execute("help", "");

	run({
		{"", "Unknown command: "},
		{"nothing at all", "Unknown command: nothing"},
		{"Help", "Unknown command: Help"},
		{"help\nclear", "Unknown command: help\nclear"},
		{"help\r", "Unknown command: help\r"},
		// Blanks and tabs at either end go (completion leaves a blank after a name); those
		// between the name and the rest stay with the rest.
		{"help  clear", "Unknown command:  clear"},
		{"help ", commandList},
		{" help", commandList},
		{" \thelp clear\t ", "clear: Clears the console of messages"},
		{"help\tclear", "Unknown command: help\tclear"},
		{" \t ", "Unknown command:  \t "},
		{"help clear", "clear: Clears the console of messages"},
		{"help entity", "entity: Modifies the gamestate by setting a JSON value for an entity"},
		{"help nothing", "Unknown command: nothing"},

		{"callHook", "invalid invocation"},
		{"callHook test:Plain", "Hook executed: test:Plain", {}, [&] {
			EXPECT_EQ(plainCalls, 1);
			EXPECT_TRUE(jsonPayloads.empty());
		}},
		{R"(callHook test:Json {"a": [1, "two"], "b": {"c": null}})", "Hook executed: test:Json", {}, [&] {
			ASSERT_EQ(jsonPayloads.size(), 1u);
			EXPECT_EQ(jsonPayloads.back(), nlohmann::json::parse(R"({"a": [1, "two"], "b": {"c": null}})"));
			EXPECT_EQ(plainCalls, 1);
		}},
		{"callHook test:Json /* a note */ 5", "Hook executed: test:Json", {}, [&] { EXPECT_EQ(jsonPayloads.back(), 5); }},
		{"callHook test:Json {bad", "invalid JSON: {bad", {decodeError}, [&] { EXPECT_EQ(jsonPayloads.size(), 2u); }},
		{"callHook test:Plain \t", "Hook executed: test:Plain", {}, [&] { EXPECT_EQ(plainCalls, 2); }},
		{"callHook test:%UID%", "Hook executed: test:%UID%"},
		// No handler ran: none under that name, or none for a payload of that size.
		{"callHook nobody {}", "No handler ran for nobody"},
		{"callHook nosuch:Hook", "No handler ran for nosuch:Hook"},
		{"callHook test:Json", "No handler ran for test:Json", {}, [&] { EXPECT_EQ(jsonPayloads.size(), 2u); }},
		{"callHook test:Plain {}", "No handler ran for test:Plain", {}, [&] { EXPECT_EQ(plainCalls, 2); }},

		// The engine's own handler takes JSON: the console's quit reaches it.
		{"quit", "", {}, [&] {
			ASSERT_EQ(quitPayloads.size(), 1u);
			EXPECT_TRUE(quitPayloads[0]["message"].is_string());
			EXPECT_EQ(quitPlain, 0);
		}},

		{"json", pretty(original)},
		{"json engine.debug", "true"},
		{"json engine.nothing", "null", {}, configUnchanged},
		{"json n.x", "null", {HasSubstr("Cannot reach n.x")}, configUnchanged},
		{"json a=", "null", {}, configUnchanged},
		{"json a.b=  5", "Value `a.b` set to `5`", {reapplied, rescaled}, [] { EXPECT_EQ(ext::config["a"]["b"], 5); }},
		{R"(json a.b = {"c": [1, 2]} )", R"(Value `a.b` set to `{"c":[1,2]}`)", {reapplied, rescaled}, [] {
			EXPECT_EQ(ext::config["a"]["b"], nlohmann::json::parse(R"({"c": [1, 2]})"));
		}},
		{"json a x = \"text\"", "Value `a x` set to `\"text\"`", {reapplied, rescaled}, [] { EXPECT_EQ(ext::config["a x"], "text"); }},
		{"json engine.fps = sixty", "invalid JSON: sixty", {decodeError}, [] { EXPECT_EQ(ext::config["engine"]["fps"], 60); }},
		// Through a number: nothing is set, and the reply says so.
		{"json n.x = 2", "invalid key path: n.x", {}, [] { EXPECT_EQ(ext::config["n"], 1); }},

		{"scene", ""},
		{"entity", "invalid invocation"},
		{"entity abc", "invalid invocation"},
		{"entity 7", "entity not found: 7"},
		{"entity 99999999999999999999999 a = 1", "entity not found: 99999999999999999999999"},

		// Lines of 200,000 characters.
		{huge, "Unknown command: " + huge},
		{"help " + huge, "Unknown command: " + huge},
		{"callHook " + huge, "No handler ran for " + huge},
		{"callHook test:Json " + std::string(200000, '['), "invalid JSON: " + std::string(200000, '['), {decodeError}},
		{"json a.b = " + repeat("[", 100000) + repeat("]", 100000), "invalid JSON: " + repeat("[", 100000) + repeat("]", 100000), {decodeError}},
		{"json " + repeat("a.", 100000), "invalid key path: " + repeat("a.", 100000), {}, configUnchanged},
		{"json " + repeat("a.", 100000) + "=1", "invalid key path: " + repeat("a.", 100000), {}, configUnchanged},
		{"json engine.debug" + std::string(200000, ' '), "true"},
		{"entity " + std::string(200000, '9'), "entity not found: " + std::string(200000, '9')},
	});
}

TEST_F(ConsoleCommands, ClearEmptiesTheOutputListButNotTheHistory) {
	const auto historyStart = zy::console::history.size();
	zy::console::execute("help clear");
	zy::console::execute("");
	EXPECT_EQ(zy::console::execute("clear"), "");
	EXPECT_THAT(zy::console::log, ElementsAre("< "));
	zy::console::execute("help clear");
	EXPECT_EQ(zy::console::execute("clear now"), "");
	EXPECT_THAT(zy::console::log, ElementsAre("< "));
	EXPECT_EQ(std::vector<std::string>(zy::console::history.begin() + static_cast<std::ptrdiff_t>(historyStart), zy::console::history.end()),
		(std::vector<std::string>{"help clear", "", "clear", "help clear", "clear now"}));
}

// The terminal shows the echo and the reply as log lines, once each, as the output log holds them.
TEST_F(ConsoleCommands, EchoAndReplyReachTheTerminal) {
	testing::internal::CaptureStdout();
	EXPECT_EQ(zy::console::execute("help clear"), "clear: Clears the console of messages");
	const auto printed = zy::string::lines(testing::internal::GetCapturedStdout());
	ASSERT_EQ(printed.size(), 2u);
	EXPECT_THAT(printed[0], AllOf(StartsWith("[INFO] [engine/src/utils/io/console_commands:execute@"), EndsWith("]: > help clear")));
	EXPECT_THAT(printed[1], AllOf(StartsWith("[INFO] [engine/src/utils/io/console_commands:execute@"), EndsWith("]: < clear: Clears the console of messages")));
}

TEST_F(ConsoleCommands, HelpListsEveryCommand) {
	const std::string reply = zy::console::execute("help");
	std::vector<std::string> lines;
	for (std::size_t begin = 0, end; begin <= reply.size(); begin = end + 1) {
		end = std::min(reply.find('\n', begin), reply.size());
		lines.push_back(reply.substr(begin, end - begin));
	}
	ASSERT_EQ(lines.size(), zy::console::commands.size() + 1);
	EXPECT_EQ(lines[0], "List of commands:");
	EXPECT_THAT(lines, ::testing::IsSupersetOf({
		"clear: Clears the console of messages",
		"quit: Quits the game",
		"help: Prints a list of commands and a description of what they do",
		"callHook: Calls a hook, passing the arguments as a JSON object",
		"json: Modifies the gamestate by setting a JSON value",
		"scene: Prints the scene graph",
		"entity: Modifies the gamestate by setting a JSON value for an entity",
	}));
}

TEST_F(ConsoleCommands, RegistrationForms) {
	if (!zy::console::commands.contains("test:words")) {
		zy::console::registerCommand("test:words", "Counts words", std::function<std::string(const zy::stl::vector<std::string>&)>(
			[](const zy::stl::vector<std::string>& words) { return std::to_string(words.size()) + ":" + words.front(); }));
		zy::console::registerCommand("test:bare", "Answers", std::function<std::string()>([] { return std::string("bare"); }));
	}
	EXPECT_EQ(zy::console::execute("test:words a  b c"), "3:a");
	EXPECT_EQ(zy::console::execute("test:bare anything"), "bare");

	// A taken name keeps its first registration.
	test::LogCapture capture;
	zy::console::registerCommand("help", "Other", std::function<std::string(const std::string&)>([](const std::string&) { return std::string("other"); }));
	EXPECT_TRUE(capture.has("Command already registered: help"));
	EXPECT_EQ(zy::console::execute("help help"), "help: Prints a list of commands and a description of what they do");

	// Running by name records nothing.
	const auto historySize = zy::console::history.size();
	zy::console::clear();
	EXPECT_EQ(zy::console::execute("help", "clear"), "clear: Clears the console of messages");
	EXPECT_EQ(zy::console::execute("nothing", "x"), "Unknown command: nothing");
	EXPECT_TRUE(zy::console::log.empty());
	EXPECT_EQ(zy::console::history.size(), historySize);
}

TEST_F(ConsoleCommands, EntityReadsAndWritesMetadata) {
	// The uid counter goes back once the entities are gone, so that later tests in this process
	// still get uids that scripts can name by their low 32 bits.
	struct RestoreUids {
		std::uint64_t before = zy::Entity::uids.load();
		~RestoreUids() { zy::Entity::uids = before; }
	} restoreUids;
	Probe scene, entity;
	scene.initialize();
	entity.initialize();
	scene.addChild(entity);
	// Beyond 32 bits, and still issued (a uid above the last issued one names no valid entity).
	if (zy::Entity::uids.load() < 5000000000ull) zy::Entity::uids = 5000000000ull;
	entity.forceUid(5000000000ull);
	// Only entities with an object behavior's metadata are in a scene's graph.
	entity.getComponent<zy::ObjectBehavior::Metadata>();
	zy::scene::scenes.push_back(&scene);
	zy::scene::invalidateGraphs();

	// Stand-ins for the entity's behaviors: their state goes to the metadata and back.
	int hp = 10, serialized = 0, deserialized = 0;
	entity.addHook("object:Serialize.%UID%", [&] {
		++serialized;
		entity.getComponent<zy::Serializer>()["hp"] = hp;
		entity.getComponent<zy::Serializer>()["stats"]["speed"] = 2;
	});
	entity.addHook("object:Deserialize.%UID%", [&] {
		++deserialized;
		hp = entity.getComponent<zy::Serializer>()["hp"].get<int>();
	});
	const std::string uid = std::to_string(entity.getUid());
	const std::string whole = pretty(nlohmann::json::parse(R"({"hp": 10, "stats": {"speed": 2}})"));

	run({
		{"entity " + uid, whole},
		{"entity " + uid + "abc", whole},
		{"entity " + uid + " hp", "10"},
		{"entity " + uid + " stats.speed", "2"},
		{"entity " + uid + " missing.member", "null", {}, [&] {
			EXPECT_FALSE(entity.getComponent<zy::Serializer>().contains("missing"));
		}},
		{"entity " + uid + " hp = 25", "Value `hp` set to `25`", {}, [&] {
			EXPECT_EQ(hp, 25);
			EXPECT_EQ(deserialized, 1);
		}},
		{"entity " + uid + " hp = lots", "invalid JSON: lots", {HasSubstr("Failed to decode json document")}, [&] {
			EXPECT_EQ(hp, 25);
			EXPECT_EQ(deserialized, 1);
		}},
		{"entity " + uid + " hp.x = 1", "invalid key path: hp.x", {}, [&] { EXPECT_EQ(deserialized, 1); }},
		{"entity " + std::to_string(entity.getUid() % (1ull << 32)), "entity not found: " + std::to_string(entity.getUid() % (1ull << 32))},
	});
	// Each line reads the behaviors' state first; the set reads it once more, to see it was taken.
	EXPECT_EQ(serialized, 9);
}

// A value typed into the console is bounded by its line, not by engine.limits."document values":
// a limit set too low (no document at all) is set back through the console, and values are
// typed while it holds.
TEST_F(ConsoleCommands, TypedValuesAreNotHeldToTheDocumentValuesLimit) {
	const auto limit = ext::json::maxValues.load();
	ext::json::maxValues = 0;
	test::LogCapture log;
	EXPECT_EQ(zy::console::execute(R"(json a.b = {"c": [1, 2, 3]})"), R"(Value `a.b` set to `{"c":[1,2,3]}`)");
	EXPECT_EQ(zy::console::execute("callHook nobody [1, 2]"), "No handler ran for nobody");
	EXPECT_EQ(zy::console::execute("json engine.limits.document values = 16777216"), "Value `engine.limits.document values` set to `16777216`");
	EXPECT_EQ(ext::json::maxValues, 16777216u) << "applied";
	EXPECT_FALSE(log.mentions("[ERROR]"));
	ext::json::maxValues = limit;
}

// Documents edited through hooks nest no deeper than the console's own edits may make them,
// so the next command can still copy and print the document.
TEST_F(ConsoleCommands, DocumentEditsByPathStayWithinTheDepthLimit) {
	zy::Entity scene, entity;
	scene.initialize();
	entity.initialize();
	scene.addChild(entity);
	zy::scene::scenes.push_back(&scene);
	zy::scene::invalidateGraphs();
	const std::string uid = std::to_string(entity.getUid());
	auto edit = [&](const std::string& path) {
		zy::console::execute("callHook object:Deserialize." + uid + R"( {"path": ")" + path + R"(", "value": 1})");
	};

	edit(repeat("a.", 100000) + "a");
	const std::string shown = zy::console::execute("entity " + uid);
	EXPECT_EQ(shown.find("\"a\""), std::string::npos) << "the edit went nowhere";

	edit(repeat("b.", ext::json::maxDepth - 1) + "b");
	const auto& document = entity.getComponent<zy::Serializer>();
	const nlohmann::json* member = &document;
	std::size_t depth = 0;
	while (member->is_object() && member->contains("b")) member = &(*member)["b"], ++depth;
	EXPECT_EQ(depth, ext::json::maxDepth) << "a path at the limit is still reached";
	EXPECT_NE(zy::console::execute("entity " + uid).find("1"), std::string::npos);
}

TEST_F(ConsoleCommands, SceneShowsEveryLoadedTree) {
	zy::Entity first, second, child, grandchild;
	first.setName("First");
	second.setName("Second");
	child.setName("Child");
	grandchild.setName("Grandchild");
	for (auto* entity : {&first, &second, &child, &grandchild}) entity->setUid();
	second.addChild(child);
	child.addChild(grandchild);

	auto& parent = child.getComponent<pod::Transform<float>>();
	parent.position = {1, 2, 3};
	auto& own = grandchild.getComponent<pod::Transform<float>>();
	own.position = {0.5f, 0, 0};
	own.reference = &parent;
	const auto flat = zy::transform::flatten(own);

	zy::scene::scenes = {&first, nullptr, &second};
	const auto line = [](const zy::Entity& entity, int depth, const std::string& transform) {
		return std::string(static_cast<std::size_t>(depth), '\t') + zy::string::toString(entity) + " " + transform + "\n";
	};
	const std::string expected = "Scene: First: " + std::to_string(first.getUid()) + "\n" + line(first, 1, "") +
		"Scene: Second: " + std::to_string(second.getUid()) + "\n" + line(second, 1, "") +
		line(child, 2, "Vector(1, 2, 3) Vector(0, 0, 0, 1)") +
		line(grandchild, 3, zy::vector::toString(flat.position) + " " + zy::vector::toString(flat.orientation));
	EXPECT_EQ(zy::console::execute("scene"), expected);
	EXPECT_EQ(zy::vector::toString(flat.position), "Vector(1.5, 2, 3)");
	// Looking never adds a transform.
	EXPECT_FALSE(first.hasComponent<pod::Transform<float>>());
}

// A line's indent follows the depth up to 32 tabs; deeper lines name their depth instead, so a
// tree as deep as a script makes prints in a size that follows its own.
TEST_F(ConsoleCommands, SceneIndentsDeepEntitiesByNameOfTheirDepth) {
	std::vector<std::unique_ptr<zy::Entity>> chain;
	for (int i = 0; i < 40; ++i) {
		chain.push_back(std::make_unique<zy::Entity>());
		if (i > 0) chain[static_cast<std::size_t>(i) - 1]->addChild(*chain.back());
	}
	zy::scene::scenes = {chain.front().get()};
	const std::string printed = zy::console::execute("scene");
	for (const auto& [depth, indent] : std::vector<std::pair<int, std::string>>{
			 {1, "\t"}, {32, std::string(32, '\t')}, {33, std::string(32, '\t') + "[33] "}, {40, std::string(32, '\t') + "[40] "}})
		EXPECT_NE(printed.find("\n" + indent + zy::string::toString(*chain[static_cast<std::size_t>(depth) - 1]) + " \n"), std::string::npos) << depth;
	EXPECT_EQ(printed.find(std::string(33, '\t')), std::string::npos);
}
