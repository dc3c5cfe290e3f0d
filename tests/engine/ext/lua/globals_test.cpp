/*
 * Drives the engine's script tables (text, math, time, inputs, entities, hooks and JSON files)
 * from Lua snippets and compares what comes back with the engine's own state. The fixture starts a
 * script state over a temporary data root, and most tests hand code to check() or eval(), which
 * turn results and errors alike into text. Engine globals such as the clock and the input states
 * are set directly and put back by the tests that change them. Log and standard output captures
 * cover what scripts cause besides their return values.
 */
#include <gmock/gmock.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/json.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/io/output_lock.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/time/frame_clock.h>

#include "fixture.h"
#include "../../../support/watchdog.h"

using ::testing::HasSubstr;

namespace {
	// Two 64-bit integers that are not JSON, used as a hook payload of the wrong type.
	struct Sixteen {
		std::uint64_t a = 1, b = 2;
	};

	// The engine's script tables over a started state and a small scene.
	class LuaGlobals : public zy::test::LuaFixture {
	protected:
		// Initializing comes last, because the base class first sets the data root and the module
		// list that the script state starts from.
		void SetUp() override {
			LuaFixture::SetUp();
			zy::scene::scenes.clear();
			ext::lua::initialize();
		}
		// Runs in the reverse order of SetUp: the scene and its entities go while the script state
		// still exists.
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			LuaFixture::TearDown();
		}

		// Loads the scene on first use, so tests that need none run without it; later calls return
		// the current one.
		zy::Entity& scene() {
			if (zy::scene::scenes.empty()) zy::scene::loadScene("Test", zy::Serializer(ext::json::Value{{"name", "Test"}}));
			return zy::scene::getCurrentScene();
		}
	};
}

TEST_F(LuaGlobals, TextMathClockAndPlatformFunctions) {
	// The clock is shared by the whole process, so its values are saved here and put back at the
	// end. check() records failures without leaving the test, so the restoring lines are still
	// reached. The values set are exact in binary, which keeps their printed form short.
	const double current = zy::time::current, previous = zy::time::previous;
	const float delta = zy::time::delta;
	zy::time::current = 12.5;
	zy::time::previous = 12.25;
	zy::time::delta = 0.25f;
	// Backslashes pass through C++ and then Lua, so four in the source reach the expression as
	// one. A match lists the whole text first and then the groups, which makes #m 3 for
	// 'key=value'. With reversed bounds the upper one wins in clamp: 0.5 is raised to 2 and then
	// lowered to 1.
	check({
		{"return string.extension('a/b.tar.gz')", "gz"},
		{"return string.resolveURI('/x.lua')", zy::io::root.c_str()},
		{"return string.resolveURI('/x.lua'):sub(-14)", "/scripts/x.lua"},
		{"return string.resolveURI('y.png', string.resolveURI('//') .. 'other'):sub(-12)", "/other/y.png"},
		{"return string.resolveURI('../../y.png')", ""},
		{"return string.si(1500, 'B')", "1.500kB"},
		{"return string.si(1500, 'B', 1)", "1.5kB"},
		{"return string.si(1500, 'B', 1.5)", "not a numeric type or numeric string"},
		{"return string.si('1500', 'B')", "not a numeric type"},
		{"local m = string.match('key=value', '/(\\\\w+)=(\\\\w+)/') return #m .. m[1] .. m[2] .. m[3]", "3key=valuekeyvalue"},
		{"return #string.match('abc', 'z')", "0"},
		{"return string.matched('abc', 'b')", "true"},
		{"return string.matched('abc', 'z')", "false"},
		{"return string.upper('kept')", "KEPT"},
		{"return math.clamp(5, 0, 1)", "1"},
		{"return math.clamp(-1, 0, 1)", "0"},
		{"return math.clamp(0.5, 2, 1)", "1"},
		{"return math.clamp('x', 0, 1)", "not a numeric type"},
		{"return math.floor(2.5)", "2"},
		{"return time.current() .. ' ' .. time.previous() .. ' ' .. time.delta()", "12.5 12.25 0.25"},
		{"return os.arch()", "Linux"},
	});
	zy::time::current = current;
	zy::time::previous = previous;
	zy::time::delta = delta;
}

// A script that asks, frame after frame, whether 40 a's and a "b" end in (a+)+ gets its answer
// at once (a backtracking matcher doubles its time with each a); so does one whose pattern would
// need backreferences, refused with an ERROR each call.
TEST_F(LuaGlobals, NestedRepetitionsInAScriptAreAnsweredAtOnce) {
	const test::Watchdog watchdog("a script matching nested repetitions", std::chrono::seconds(60));
	// The "b" after the 40 a's keeps (a+)+ from reaching the end, and the second text has no x, so
	// found stays 0 through all 60 rounds. The last snippet drops the "b" and must match, which
	// shows that the pattern is really evaluated and not merely refused.
	check({
		{"local text = string.rep('a', 40) .. 'b'\n"
		 "local found = 0\n"
		 "for frame = 1, 60 do\n"
		 "  if string.matched(text, '/(a+)+$/') then found = found + 1 end\n"
		 "  found = found + #string.match(text .. string.rep('a', 4000), '/(((.*)*)*)*x/')\n"
		 "end\n"
		 "return found", "0"},
		{"return string.matched(string.rep('a', 40), '/^(a+)+$/')", "true"},
	});
	// The capture starts only now, so the count covers the backreference pattern alone.
	test::LogCapture log;
	check({{"return string.matched('aa', '/(a)\\\\1/')", "false"}});
	EXPECT_EQ(count(log, "ERROR"), 1);
}

// What a script prints is shown once, plain, and kept in the output log as INFO lines, so the
// transcript holds what the scripts said; the console window does not take it.
TEST_F(LuaGlobals, PrintWritesPlainLinesToStandardOutputAndTheOutputLog) {
	// Hides the fixture's folder of the same name, which keeps the transcript out of the data
	// root.
	zy::test::TemporaryFolder folder;
	ASSERT_EQ(zy::io::transcript::open(folder.file("output.txt"), ""), zy::io::transcript::Opened::yes);
	// Emptied first, so that the check at the end speaks only of what this test printed.
	zy::console::clear();
	test::LogCapture log;
	::testing::internal::CaptureStdout();
	EXPECT_EQ(eval("io.print('text', 1, nil) io.print() io.print(setmetatable({}, {__tostring = function() return 'custom' end}))"), "nil");
	// An error raised by __tostring reaches the script, and that print writes nothing: the
	// captured output below has no trace of it.
	EXPECT_THAT(eval("io.print(setmetatable({}, {__tostring = function() error('no text') end}))"), HasSubstr("no text"));
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "text\t1\tnil\n\ncustom\n");
	zy::io::transcript::close("");
	const std::vector<std::string> said{"text\t1\tnil", "", "custom"};
	EXPECT_EQ(log.messages(), said);
	std::string transcript;
	// Rebuilds from the captured log lines the text that the transcript file has to end with.
	for (const auto& line : log.lines()) {
		EXPECT_TRUE(line.starts_with("[INFO] [engine/src/ext/lua/globals/text:print@")) << line;
		transcript += line + "\n";
	}
	EXPECT_TRUE(zy::test::TemporaryFolder::get(folder.file("output.txt")).ends_with(transcript)) << "after the history it opened with";
	// The console's log is read under the output mutex.
	std::lock_guard lock(zy::io::outputMutex());
	EXPECT_TRUE(zy::console::log.empty());
}

// Text from data that a script prints neither drives the terminal nor forges a log line: its
// control characters are written out as the log writes them, and a line feed ends a line.
TEST_F(LuaGlobals, PrintWritesOutControlCharactersAsTheLogDoes) {
	test::LogCapture log;
	::testing::internal::CaptureStdout();
	// Lua's \27 and \127 are decimal, so they come out as \x1b and \x7f. The line feed splits the
	// text into two log messages, while the tab that joins the arguments stays a real tab.
	EXPECT_EQ(eval("io.print('X\\27[2J\\r\\nFAKE', 'tab\\127')"), "nil");
	EXPECT_EQ(::testing::internal::GetCapturedStdout(), "X\\x1b[2J\\x0d\nFAKE\ttab\\x7f\n");
	EXPECT_EQ(log.messages(), (std::vector<std::string>{"X\\x1b[2J\\x0d", "FAKE\ttab\\x7f"}));
}

TEST_F(LuaGlobals, InputsAndKeysByName) {
	zy::inputs::kbm::states::A = true;
	zy::inputs::kbm::states::MouseWheel = 2.0f;
	zy::inputs::kbm::states::Mouse = pod::Vector<float, 2>{0.5f, -1.0f};
	// Unknown names give false, 0 or a zero vector instead of an error, but a name that is not a
	// string raises one. Vectors compare by value: two reads of Mouse are equal, and neither
	// equals the zero vector given for 'nothing'.
	check({
		{"return inputs.key('A')", "true"},
		{"return inputs.key('B') or inputs.key('nothing')", "false"},
		{"return inputs.analog('MouseWheel')", "2"},
		{"return inputs.analog('nothing')", "0"},
		{"local m = inputs.analog2('Mouse') return m.x .. ' ' .. m.y", "0.5 -1"},
		{"return inputs.analog2('Mouse') == inputs.analog2('Mouse')", "true"},
		{"return inputs.analog2('Mouse') == inputs.analog2('nothing')", "false"},
		{"return inputs.analog2('nothing').x", "0"},
		{"return window.keyPressed('A')", "false"}, // no focused window
		{"return inputs.key(nil)", "not a string"},
	});
	// The input states are process-wide, so they are cleared for the tests that follow.
	zy::inputs::kbm::states::A = false;
	zy::inputs::kbm::states::MouseWheel = 0.0f;
	zy::inputs::kbm::states::Mouse = pod::Vector<float, 2>{};
}

TEST_F(LuaGlobals, EntitiesAreFoundByUidWithOnePlaceholderForMisses) {
	zy::Entity& child = scene().loadChild(zy::Serializer(std::string(R"({"name": "Player"})")), true);
	const auto uid = std::to_string(child.getUid());
	// A miss gives a placeholder entity with uid 0 rather than nil, so two different misses
	// compare equal.
	check({
		{("return entities.get(" + uid + "):name()").c_str(), "Player"},
		{("return entities.get(" + uid + " + 2^32):name()").c_str(), "Player"}, // the low 32 bits
		{"return tostring(entities.get(999999))", "Entity: 0"},
		{"return entities.get(999999) == entities.get(888888)", "true"},
		{("return entities.get(" + uid + ") == entities.get(" + uid + ")").c_str(), "true"},
		{"return entities.currentScene():name()", "Test"},
		{"return entities.controller():name()", "Player"},
		{"return entities.get('x')", "not a numeric type"},
		{"entities.destroy(5)", "value is not a valid userdata"},
	});
	// A global keeps the handle between chunks, so that it can be tried again once the entity is
	// gone.
	EXPECT_EQ(eval(("kept = entities.get(" + uid + ")").c_str()), "nil");
	EXPECT_EQ(eval(("entities.destroy(entities.get(" + uid + "))").c_str()), "nil");
	// Destroying only marks the entity and detaches it. Its storage goes in collect() below, so
	// child may still be read here but not after that call.
	EXPECT_TRUE(child.isMarked());
	EXPECT_FALSE(child.hasParent());
	// An Object kept across frames outlives its entity without reaching the freed storage.
	zy::instantiator::collect();
	EXPECT_THAT(eval("return kept:name()"), HasSubstr("value no longer exists"));
	EXPECT_THAT(eval("return tostring(kept)"), HasSubstr("value no longer exists"));
}

TEST_F(LuaGlobals, HooksCarryJsonBothWaysAndFailuresStayInTheHandler) {
	ext::json::Value received;
	// The callback runs inside the script's hooks.call, so received is filled by the time eval()
	// returns.
	zy::hooks.addHook("test:FromScript", [&](ext::json::Value& payload) { received = payload; });
	ASSERT_EQ(eval(R"(
		got = {}
		hooks.add("test:ToScript", function(payload) got[#got + 1] = payload and payload.n or 'none' end)
		hooks.add("test:ToScript", function(payload) error("handler failed") end)
		hooks.add("test:%UID%", function(payload) got[#got + 1] = 'literal' end)
		hooks.call("test:FromScript", { list = {1, 2}, name = "x" })
		return true
	)"), "true");
	EXPECT_EQ(received, nlohmann::json::parse(R"({"list": [1, 2], "name": "x"})"));

	test::LogCapture log;
	zy::hooks.call("test:ToScript", ext::json::Value{{"n", 7}});
	zy::hooks.call("test:ToScript");                    // no payload: never reaches a script
	zy::hooks.call("test:ToScript", Sixteen{});              // 16 bytes of another type: null
	zy::hooks.call("test:%UID%", ext::json::Value::object()); // the name as written, not expanded
	// The first call adds 7, the one with the wrong type adds 'none' and the %UID% one adds
	// 'literal'; the call without a payload adds nothing.
	EXPECT_EQ(eval("return table.concat(got, ',')"), "7,none,literal");
	EXPECT_EQ(count(log, "ERROR"), 2) << "the failing handler, once per call that reached it";
	EXPECT_TRUE(logged(log, "ERROR", "handler failed"));

	// A payload the module cannot decode: the handler is skipped with an ERROR line, and the
	// engine code that called the hook goes on.
	ASSERT_EQ(eval("local decode = json.decode json.decode = function(t) if t:find('malformed') then error('cannot decode') end return decode(t) end"), "nil");
	test::LogCapture second;
	// json.decode is now a wrapper that raises for text containing 'malformed', so this payload
	// fails before a handler can receive it.
	zy::hooks.call("test:ToScript", ext::json::Value{{"n", "malformed"}});
	EXPECT_TRUE(logged(second, "ERROR", "Hook test:ToScript: the script handler was skipped"));
	// One line for each of the two handlers on this hook.
	EXPECT_EQ(count(second, "ERROR"), 2);
	EXPECT_EQ(eval("return #got"), "3") << "no handler ran with that payload";

	// Misuse raises an error in the calling script, unlike a failing handler, which is only
	// logged. A function has no JSON form, so the last payload is refused.
	check({
		{"hooks.call('x', 5)", "not a table"},
		{"hooks.add('x', 5)", "function expected"},
		{"hooks.call('test:FromScript', { f = print })", "cannot be written"},
	});
}

TEST_F(LuaGlobals, AHandlerCallingItsOwnHookEndsWithACatchableError) {
	// Each handler calls its own hook again until its run count reaches bound, which is twice the
	// cap. With a cap of N, the Nth run makes the call that is refused, so the count stops at N,
	// well short of 2N.
	const int cap = static_cast<int>(zy::Hooks::maxDepth);
	// The script below asks for the current scene, so one has to be loaded first.
	scene();
	// Bounded, so that a missing cap fails the test rather than overflowing the stack.
	ASSERT_EQ(eval(fmt::format(R"(
		bound = {}
		runs = {{}}
		caught = {{}}
		local function again(name, call)
			runs[name] = (runs[name] or 0) + 1
			if runs[name] < bound then call() end
		end
		hooks.add("test:Again", function(p) again("test:Again", function() hooks.call("test:Again", {{}}) end) end)
		hooks.add("test:Caught", function(p)
			again("test:Caught", function()
				local ok, message = pcall(hooks.call, "test:Caught", {{}})
				if not ok then caught[#caught + 1] = message end
			end)
		end)
		local scene = entities.currentScene()
		scene:addHook("test:Entity.%UID%", function(p)
			again("test:Entity", function()
				local ok, message = pcall(function() scene:callHook("test:Entity.%UID%", {{}}) end)
				if not ok then caught[#caught + 1] = message end
			end)
		end)
		return true
	)", 2 * cap)), "true");

	// addHook and callHook on an entity expand %UID%, while zy::hooks takes names as written, so
	// the engine side needs the expanded name.
	const std::string entityHook = scene().formatHookName("test:Entity.%UID%");
	const struct {
		const char* label;
		std::string hook;
		int errors;  // the refusal, and the handler's own error when it does not catch it
	} cases[] = {{"test:Again", "test:Again", 2}, {"test:Caught", "test:Caught", 1}, {"test:Entity", entityHook, 1}};
	// In test:Again the refusal ends only the innermost handler. Its error is logged there and
	// does not travel up through the outer calls, so the count is 2 however deep the nesting went.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		test::LogCapture log;
		zy::hooks.call(c.hook, ext::json::Value::object());
		EXPECT_EQ(eval(fmt::format("return runs['{}']", c.label)), std::to_string(cap));
		EXPECT_EQ(count(log, "ERROR"), c.errors);
		EXPECT_TRUE(logged(log, "ERROR", "Hook " + c.hook + " was not called"));
	}
	// One message from test:Caught and one from the entity hook: only the innermost pcall fails,
	// and the outer ones succeed.
	EXPECT_EQ(eval("return #caught"), "2");
	EXPECT_THAT(eval("return caught[1]"), HasSubstr("hook test:Caught was not called"));
	EXPECT_THAT(eval("return caught[2]"), HasSubstr("hook " + entityHook + " was not called"));
}

TEST_F(LuaGlobals, JsonFilesStayInTheDataRootAndReportTheirWrites) {
	// A path with one leading slash is taken from the entities folder. The unsorted keys and extra
	// spaces show that reading and encoding again gives sorted, compact text.
	put("entities/saved.json", R"({"b": 1,  "a": [true, null]})");
	// Failed reads give nil and refused writes give false, so a script can test for either without
	// pcall. Writing accepts only names that end in a lowercase .json: both .json.gz and .JSON are
	// turned down.
	check({
		{"return json.pretty('{ \"b\": 1,\\n  \"a\": { \"d\": 2, \"c\": 3 } }')", R"({"a":{"c":3,"d":2},"b":1})"},
		{"return json.pretty('not json')", "null"},
		{"return json.encode(json.readFromFile('/saved.json'))", R"({"a":[true,null],"b":1})"},
		{"return json.readFromFile('/missing.json')", "nil"},
		{"return json.readFromFile('../../etc/passwd.json')", "nil"},
		{"return json.writeToFile({ v = 1 }, '/written.json')", "true"},
		{"return json.writeToFile({ v = 1 }, '/written.json.gz')", "false"},
		{"return json.writeToFile({ v = 1 }, '/written.JSON')", "false"},
		{"return json.writeToFile({ v = 1 }, '../../outside.json')", "false"},
		{"return json.writeToFile({ f = print }, '/encoded.json')", "true"},
	});
	EXPECT_EQ(zy::test::TemporaryFolder::get(folder.file("entities/written.json")), R"({"v":1})");
	EXPECT_EQ(zy::test::TemporaryFolder::get(folder.file("entities/encoded.json")), "{}") << "what cannot be encoded is written as {}";
	// Taken from entities, '../../' leads one level above the data root, so that is where a stray
	// file would appear.
	EXPECT_FALSE(std::filesystem::exists(folder.path() + "/../outside.json"));
}

TEST_F(LuaGlobals, JsonSavesMakeTheFoldersTheyNameInsideTheDataRoot) {
	// The fixture's data root, like the sample's, has no entities folder yet.
	ASSERT_FALSE(std::filesystem::exists(folder.file("entities")));
	// The link lies inside the data root but points to a folder outside it, so a path through it
	// looks local by its text alone.
	zy::test::TemporaryFolder outside;
	std::filesystem::create_directory_symlink(outside.path(), folder.file("linked"));
	// Two leading slashes start at the data root instead of entities, which is how the last path
	// reaches the link. The second path names three folders that do not exist yet, and the save
	// makes them.
	check({
		{"return json.writeToFile({ v = 1 }, '/save.json')", "true"},
		{"return json.writeToFile({ v = 2 }, '/no/such/folder/x.json')", "true"},
		{"return json.writeToFile({ v = 3 }, '//linked/deep/x.json')", "false"},
	});
	EXPECT_EQ(zy::test::TemporaryFolder::get(folder.file("entities/save.json")), R"({"v":1})");
	EXPECT_EQ(zy::test::TemporaryFolder::get(folder.file("entities/no/such/folder/x.json")), R"({"v":2})");
	// The refusal has to come before any folder is made, or deep would be left behind in the
	// outside folder.
	EXPECT_FALSE(std::filesystem::exists(outside.file("deep")));
}
