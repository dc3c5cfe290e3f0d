#include <gmock/gmock.h>

#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

#include <zy/ext/zlib/zlib.h>

#include "fixture.h"
#include "../../../support/watchdog.h"

using ::testing::HasSubstr;

namespace {
	using LuaRuntime = zy::test::LuaFixture;
}

TEST_F(LuaRuntime, DisabledOpensNothingRunsNothingAndMakesEmptyRecords) {
	put("scripts/main.lua", "ran = true");
	ext::lua::main = "/main.lua";
	ext::lua::enabled = false;
	int calls = 0;
	ext::lua::onInitialization([&] { ++calls; });
	ext::lua::initialize();
	EXPECT_EQ(calls, 0);
	lua_getglobal(L(), "string");
	lua_getglobal(L(), "ran");
	EXPECT_TRUE(lua_isnil(L(), -2)) << "no library is open";
	EXPECT_TRUE(lua_isnil(L(), -1)) << "the main script did not run";
	lua_pop(L(), 2);

	const pod::LuaScript record = ext::lua::script("/scripts/some.lua");
	EXPECT_TRUE(record.file.empty());
	EXPECT_FALSE(record.env.valid());
	pod::LuaScript kept{"kept.lua", {}};
	ext::lua::script("/scripts/other.lua", kept);
	EXPECT_EQ(kept.file, "kept.lua") << "left unchanged";
}

TEST_F(LuaRuntime, ModulesLoadFromFilesOrTextAndNeverOverAnOpenLibrary) {
	put("scripts/greeting.lua", "return { text = 'hello' }");
	put("scripts/self.lua", "selfmade = { set = true }");
	put("scripts/broken.lua", "return {");
	put("scripts/main.lua", "mainRan = greeting.text");
	ext::lua::main = "/main.lua";
	ext::lua::modules = {
		{"json", "/json.lua"},
		{"greeting", "/greeting.lua"},           // a file, placed in the scripts folder
		{"inline", "return 1, 2, { n = 3 }"},      // source text: the last result is the module
		{"empty", ""},                             // a value that was not a string
		{"selfmade", "/self.lua"},                 // returns nothing but sets its global
		{"math", "return { replaced = true }"},    // taken by the library
		{"broken", "/broken.lua"},
		{"raising", "error('module failed')"},
		{"UPPER", "/greeting.LUA"},                // not a file name: the text itself is run
	};
	test::LogCapture log;
	ext::lua::initialize();

	const std::pair<const char*, const char*> cases[] = {
		{"return greeting.text", "hello"},
		{"return package.loaded.greeting == greeting", "true"},
		{"return inline.n", "3"},
		{"return package.loaded.empty", "true"},
		{"return empty", "nil"},
		{"return selfmade.set and package.loaded.selfmade == selfmade", "true"},
		{"return math.replaced == nil and math.floor(1.5)", "1"},
		{"return broken", "nil"},
		{"return mainRan", "hello"},
	};
	for (const auto& [code, expected] : cases) EXPECT_EQ(eval(code), expected) << code;
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load the script module broken:"));
	EXPECT_TRUE(logged(log, "ERROR", "module failed"));
	EXPECT_TRUE(logged(log, "ERROR", "Failed to load the script module UPPER:"));
	EXPECT_EQ(count(log, "ERROR"), 3) << "one line per failing module, and start-up went on";
}

TEST_F(LuaRuntime, WithoutTheJsonModuleStartUpGoesOnWithAWarning) {
	ext::lua::modules.clear();
	ext::lua::main = "started = true";
	test::LogCapture log;
	ext::lua::initialize();
	EXPECT_TRUE(logged(log, "WARNING", "Scripts have no json functions"));
	EXPECT_EQ(count(log, "ERROR"), 0);
	EXPECT_EQ(eval("return started and hooks ~= nil and inputs ~= nil"), "true");

	// A json global that is not a table cannot take the functions: reported, the rest still filled.
	ext::lua::state.reset();
	ext::lua::modules = {{"json", "return 'not a table'"}};
	test::LogCapture second;
	ext::lua::initialize();
	EXPECT_TRUE(logged(second, "ERROR", "Failed to fill the script table json: the global json is a string, not a table"));
	EXPECT_EQ(eval("return type(window.keyPressed)"), "function");
}

TEST_F(LuaRuntime, EntityScriptsKeepTheirOwnGlobalsAndReadTheSharedOnes) {
	ext::lua::main = "shared = 'from main'; both = 'main'";
	ext::lua::initialize();
	put("scripts/a.lua", "mine = 'a'; seen = shared; both = 'a'; lib = string.upper('x')");
	const pod::LuaScript a = ext::lua::script(zy::io::root + "/scripts/a.lua");
	const pod::LuaScript b = ext::lua::script("mine = 'b'; seen = shared");
	EXPECT_EQ(a.file, zy::io::root + "/scripts/a.lua") << "the path is kept as given";
	ASSERT_TRUE(ext::lua::run(a, true));
	ASSERT_TRUE(ext::lua::run(b, true));

	auto field = [&](const pod::LuaScript& script, const char* name) {
		ext::lua::Lock lock = ext::lua::state.lock();
		script.env.push(L());
		lua_getfield(L(), -1, name);
		const char* text = lua_tostring(L(), -1);
		std::string value = text ? text : "nil";
		lua_pop(L(), 2);
		return value;
	};
	EXPECT_EQ(field(a, "mine"), "a");
	EXPECT_EQ(field(b, "mine"), "b");
	EXPECT_EQ(field(a, "seen"), "from main");
	EXPECT_EQ(field(b, "seen"), "from main");
	EXPECT_EQ(field(a, "lib"), "X");
	EXPECT_EQ(field(b, "both"), "main") << "read through to the globals";
	EXPECT_EQ(field(a, "both"), "a");
	EXPECT_EQ(eval("return tostring(mine) .. ' ' .. both"), "nil main") << "the globals are untouched";

	// A copy shares the environment; replacing a record's environment starts it afresh.
	pod::LuaScript copy = a;
	EXPECT_EQ(field(copy, "mine"), "a");
	ext::lua::script("mine = 'again'", copy);
	EXPECT_EQ(field(copy, "mine"), "nil");
	EXPECT_EQ(field(a, "mine"), "a");
}

namespace {
	// An error with its traceback, logged a line at a time from where scripts are run: the error,
	// the heading, then the calls, each indented by a tab as the script runtime writes it.
	void expectTracebackAsLines(const std::vector<std::string>& lines, const std::string& error) {
		ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
		for (const auto& line : lines) {
			EXPECT_TRUE(line.starts_with("[ERROR] [engine/src/ext/lua/lua:runLoadedChunk@")) << line;
			EXPECT_EQ(line.find("\\x0a"), std::string::npos) << line;
		}
		EXPECT_TRUE(lines[0].ends_with(error)) << lines[0];
		EXPECT_TRUE(lines[1].ends_with("]: stack traceback:")) << lines[1];
		EXPECT_NE(lines[2].find("]: \t"), std::string::npos) << lines[2];
	}
}

TEST_F(LuaRuntime, AFailingScriptKeepsWhatItSetAndLogsOneTraceback) {
	ext::lua::main = "error('top-level failure')";
	test::LogCapture failedMain;
	ext::lua::initialize();
	expectTracebackAsLines(failedMain.lines(), ": top-level failure");

	const pod::LuaScript script = ext::lua::script("before = 1\nerror('half-way')\nafter = 2");
	test::LogCapture log;
	EXPECT_FALSE(ext::lua::run(script, true));
	expectTracebackAsLines(log.lines(), ":2: half-way");

	ext::lua::Lock lock = ext::lua::state.lock();
	script.env.push(L());
	lua_getfield(L(), -1, "before");
	lua_getfield(L(), -2, "after");
	EXPECT_EQ(lua_tointeger(L(), -2), 1);
	EXPECT_TRUE(lua_isnil(L(), -1));
	lua_pop(L(), 3);
}

TEST_F(LuaRuntime, RunReportsLoadFailuresOnlyWhenSafe) {
	ext::lua::initialize();
	put("scripts/ok.lua", "fromFile = true");
	put("scripts/empty.lua", "");
	put("scripts/interpreter.lua", "#!/usr/bin/env script\nerror('second line')");
	// Past the bound on a file read whole, set below.
	put("scripts/large.lua", "largeRan = true\n--" + std::string(300, '-'));
	// A script outside the data root reached through a link, and a FIFO that would block a read.
	const zy::test::TemporaryFolder outside;
	std::filesystem::create_symlink(outside.put("outside.lua", "linkedIn = true"), folder.file("scripts/linked.lua"));
	ASSERT_EQ(::mkfifo(folder.file("scripts/pipe.lua").c_str(), 0600), 0);
	struct Case {
		std::string source;
		bool safe;
		bool result;
		const char* logged; // nullptr: nothing at ERROR
	};
	const Case cases[] = {
		{"/ok.lua", true, true, nullptr},
		{"/missing.lua", true, false, "cannot open"},
		{"/missing.lua", false, true, nullptr},
		{"/ok.LUA", true, false, "unexpected symbol"}, // upper case is not a file name
		{"return +", true, false, "unexpected symbol"},
		{"error('dropped')", false, true, nullptr},
		{"/../outside.lua", true, false, "cannot open"}, // refused by the data root
		{"/linked.lua", true, false, "cannot open"},
		// The file layer says why it refused a file that is there, in the one ERROR line.
		{"/pipe.lua", true, false, "not a regular file"},
		{"/empty.lua", true, true, nullptr},
		{"/interpreter.lua", true, false, "interpreter.lua:2: second line"},
		{"/large.lua", true, false, "large.lua: its 318 bytes are more than the 256 a file read whole may take"},
	};
	const auto savedSize = ext::zlib::maxSize.load();
	ext::zlib::maxSize = 256;
	// The script harness starts from the sample scripts.
	for (const char* name : {"main.lua", "crate.lua", "json.lua"})
		zy::test::fuzzSeed("lua", zy::test::TemporaryFolder::get(std::string(ZY_TEST_SOURCE_DIR "/data/scripts/") + name));
	for (const auto& c : cases) {
		test::LogCapture log;
		EXPECT_EQ(ext::lua::run(c.source, c.safe), c.result) << c.source;
		if (c.logged) {
			EXPECT_TRUE(logged(log, "ERROR", c.logged)) << c.source;
		}
		EXPECT_EQ(count(log, "ERROR"), c.logged ? 1 : 0) << c.source << ": one ERROR line";
	}
	ext::zlib::maxSize = savedSize;
	EXPECT_EQ(eval("return fromFile"), "true");
	EXPECT_EQ(eval("return largeRan"), "nil");
	EXPECT_EQ(eval("return linkedIn"), "nil");

	// Records run unsafe go to the globals and lose their errors.
	const pod::LuaScript record = ext::lua::script("unsafeGlobal = 1; error('lost')");
	test::LogCapture log;
	EXPECT_TRUE(ext::lua::run(record, false));
	EXPECT_EQ(count(log, "ERROR"), 0);
	EXPECT_EQ(eval("return unsafeGlobal"), "1");

	// Precompiled bytecode is refused, as a module, a main script or a record.
	const std::string bytecode = eval("return string.dump(function() sneaked = true end)");
	EXPECT_FALSE(ext::lua::run(bytecode, true));
	EXPECT_FALSE(ext::lua::run(ext::lua::script(bytecode), true));
	EXPECT_EQ(eval("return sneaked"), "nil");
}

TEST_F(LuaRuntime, RegistrationCallbacksRunOnceInOrderAndLateOnesNever) {
	std::string order;
	ext::lua::onInitialization([&] { order += "a"; });
	ext::lua::onInitialization([&] { order += "b"; });
	ext::lua::onInitialization([&] { throw std::runtime_error("cannot register"); });
	ext::lua::onInitialization(std::function<void()>());
	test::LogCapture log;
	ext::lua::initialize();
	EXPECT_EQ(order.substr(order.size() - 2), "ab");
	EXPECT_TRUE(logged(log, "ERROR", "Failed to register a script type: cannot register"));
	EXPECT_EQ(count(log, "ERROR"), 2) << "the empty callback is reported too, and start-up goes on";

	ext::lua::onInitialization([&] { order += "late"; });
	EXPECT_EQ(order.find("late"), std::string::npos);

	ext::lua::terminate();
	EXPECT_EQ(ext::lua::onInitializationFunctions, nullptr);
	EXPECT_EQ(eval("return 'still open'"), "still open") << "the state outlives the callbacks";
}

TEST_F(LuaRuntime, SanitizeTakesOnePartWithoutItsFirstAngleBrackets) {
	EXPECT_EQ(ext::lua::sanitize("pod::Transform<>", -1), "Transform");
	EXPECT_EQ(ext::lua::sanitize("pod::Transform<>", 0), "pod");
	EXPECT_EQ(ext::lua::sanitize("zy::Object"), "Object");
	EXPECT_EQ(ext::lua::sanitize("::Quaternion"), "Quaternion");
	EXPECT_EQ(ext::lua::sanitize("a::B<><>"), "B<>");
	EXPECT_EQ(ext::lua::sanitize("zy::Timer<>::start", -2), "Timer");
	EXPECT_THROW(ext::lua::sanitize("pod::Transform<>", 2), std::out_of_range);
	EXPECT_THROW(ext::lua::sanitize("pod::Transform<>", -3), std::out_of_range);
}

TEST_F(LuaRuntime, DecodeAndEncodeAlwaysGiveAValue) {
	ext::lua::initialize();
	test::LogCapture log;
	const auto decoded = ext::lua::decode(R"({"a": [1, 2], "b": "x"})");
	ASSERT_TRUE(decoded && decoded->valid());
	EXPECT_EQ(ext::lua::encode(*decoded), R"({"a":[1,2],"b":"x"})");
	EXPECT_EQ(count(log, "ERROR"), 0);

	const auto malformed = ext::lua::decode("{not json");
	ASSERT_TRUE(malformed && malformed->valid());
	EXPECT_EQ(ext::lua::encode(*malformed), "{}") << "an empty table";
	EXPECT_EQ(count(log, "ERROR"), 1);

	ext::lua::Table withFunction;
	{
		ext::lua::Lock lock = ext::lua::state.lock();
		ASSERT_EQ(luaL_dostring(L(), "return { f = print }"), 0);
		withFunction = ext::lua::Table(L(), -1);
		lua_pop(L(), 1);
	}
	EXPECT_EQ(ext::lua::encode(withFunction), "{}");
	EXPECT_EQ(count(log, "ERROR"), 2);
	EXPECT_TRUE(logged(log, "ERROR", "cannot be written"));
	EXPECT_EQ(ext::lua::encode(ext::lua::createTable()), "{}");
}

TEST_F(LuaRuntime, ScriptLoadsAndUnloadsLeaveNoRegistrySlotsBehind) {
	ext::lua::initialize();
	int before = 0;
	{
		ext::lua::Lock lock = ext::lua::state.lock();
		before = zy::test::registrySlotsInUse(L());
	}
	for (int i = 0; i < 1000; ++i) {
		pod::LuaScript record = ext::lua::script("local n = ... ; kept = (kept or 0) + 1");
		pod::LuaScript copy = record;
		ext::lua::run(copy, true);
		ext::lua::script("again = true", record);
	}
	ext::lua::Lock lock = ext::lua::state.lock();
	EXPECT_EQ(zy::test::registrySlotsInUse(L()), before);
}

// The library functions that open files by name (require's file searcher, dofile, loadfile) read
// through the engine's file layer as the engine's own script loading does: a FIFO is refused at
// once instead of blocking the frame for a writer, a link out of the data root is never read, and
// standard input is not waited on. Plain files on the search path load as before.
TEST_F(LuaRuntime, LibraryFileLoadsGoThroughTheFileLayer) {
	const test::Watchdog watchdog("loading scripts by name", std::chrono::seconds(60));
	ext::lua::initialize();
	const std::string scripts = folder.file("scripts");
	put("scripts/mod.lua", "return { loaded = 'mod' }");
	put("scripts/nested/inner.lua", "return { loaded = ... }");
	put("scripts/done.lua", "return 'done', ...");
	const zy::test::TemporaryFolder outside;
	std::filesystem::create_symlink(outside.put("outside.lua", "leaked = true return true"), folder.file("scripts/linked.lua"));
	ASSERT_EQ(::mkfifo(folder.file("scripts/pipe.lua").c_str(), 0600), 0);
	eval("package.path = '" + scripts + "/?.lua'");
	check({
		{"return require('mod').loaded", "mod"},
		{"return require('nested.inner').loaded", "nested.inner"},
		{"local ok, message = pcall(require, 'missing') return message", "no file '" + scripts + "/missing.lua'"},
		{"local ok, message = pcall(require, 'pipe') return tostring(ok) .. ' ' .. message", "false"},
		{"local ok, message = pcall(require, 'linked') return tostring(ok) .. ' ' .. tostring(leaked)", "false nil"},
		{"return select(2, dofile('" + scripts + "/done.lua'))", "nil"},
		{"return dofile('" + scripts + "/done.lua')", "done"},
		{"return (loadfile('" + scripts + "/done.lua'))('x')", "done"},
		{"local ok, message = pcall(dofile, '" + scripts + "/pipe.lua') return tostring(ok)", "false"},
		{"local chunk, message = loadfile('" + scripts + "/linked.lua') return tostring(chunk) .. ' ' .. message", "nil"},
		{"local chunk, message = loadfile() return tostring(chunk) .. ' ' .. message", "nil"},
		{"local ok, message = pcall(dofile) return tostring(ok)", "false"},
		{"return tostring(leaked)", "nil"},
	});
}

// Chunks handed over as strings or by a reader are source text only, as files are: bytecode from
// string.dump is refused whatever mode a script asks for, and text loads as before.
TEST_F(LuaRuntime, LoadAndLoadstringTakeSourceTextOnly) {
	ext::lua::initialize();
	eval("bytecode = string.dump(function() sneaked = true end)");
	check({
		{"return select(2, load(bytecode))", "wrong mode"},
		{"return select(2, loadstring(bytecode))", "wrong mode"},
		{"return select(2, load(bytecode, 'dumped', 'b'))", "wrong mode"},
		{"return select(2, loadstring(bytecode, 'dumped', 'bt'))", "wrong mode"},
		{"local given return select(2, load(function() if not given then given = true return bytecode end end))", "wrong mode"},
		{"return tostring(sneaked)", "nil"},
		// Text keeps its name and environment; mode "b" alone still refuses it.
		{"return load('return 1 + 1')()", "2"},
		{"return loadstring('return ...', 'text')('x')", "x"},
		{"return load('return value', 'text', 't', {value = 'own'})()", "own"},
		{"return select(2, load('return 1', 'text', 'b'))", "wrong mode"},
		{"return select(2, load('return +', 'broken'))", "[string \"broken\"]"},
		{"return select(2, pcall(load))", "bad argument #1"},
	});
}

// Every file name a script gives is resolved as the engine's own names are: a leading "/" is the
// data root's (".lua" in its scripts folder), a name that leads out of the root is refused with
// one WARNING, and require looks in the scripts folder only, never in the system's folders, nor
// for C modules. A marker script outside the root counts the times it ran.
TEST_F(LuaRuntime, ScriptFileNamesStayInsideTheDataRoot) {
	const zy::test::TemporaryFolder outside;
	outside.put("marker.lua", "leaked = (leaked or 0) + 1 return 'outside'");
	const std::string marker = outside.file("marker.lua");
	const std::string up = "../../" + std::filesystem::path(outside.path()).filename().string();
	put("scripts/inside.lua", "return 'inside'");
	put("scripts/bundle/init.lua", "return 'bundle'");
	std::filesystem::create_symlink(marker, folder.file("scripts/linked.lua"));
	const std::string scripts = folder.file("scripts/");
	// A search path from the environment is not taken either (";;" there adds the library's own).
	::setenv("LUA_PATH", (outside.path() + "/?.lua;;").c_str(), 1);
	ext::lua::initialize();
	::unsetenv("LUA_PATH");

	struct Case {
		std::string code;
		std::string expected; // a part of the result
		int warnings;
	};
	const Case cases[] = {
		// An absolute name is the data root's: nothing there.
		{"return select(2, loadfile('" + marker + "'))", "cannot open " + scripts + outside.path().substr(1) + "/marker.lua", 0},
		{"return select(2, pcall(dofile, '" + marker + "'))", "cannot open " + scripts, 0},
		{"return select(2, pcall(dofile, '/etc/passwd'))", "cannot open /etc/passwd: the name is refused", 1},
		// Names that lead out of the root, by "../" or through a link.
		{"return select(2, loadfile('" + up + "/marker.lua'))", "the name is refused", 1},
		{"return select(2, pcall(dofile, '/" + up + "/marker.lua'))", "the name is refused", 1},
		{"return select(2, loadfile('linked.lua'))", "the name is refused", 1},
		// Names inside the root, relative or with a leading "/".
		{"return dofile('inside.lua')", "inside", 0},
		{"return dofile('/inside.lua')", "inside", 0},
		{"return (loadfile('" + scripts + "inside.lua'))()", "inside", 0},
		// require: the scripts folder and the configured modules; no system folder, no C module.
		{"return package.path .. '|' .. package.cpath .. '|' .. tostring(package.loadlib)",
			scripts + "?.lua;" + scripts + "?/init.lua||nil", 0},
		{"return require('inside')", "inside", 0},
		{"return require('bundle')", "bundle", 0},
		{"return require('json') == json", "true", 0},
		{"return select(2, pcall(require, 'jit.bcsave'))", "module 'jit.bcsave' not found", 0},
		{"return select(2, pcall(require, 'marker'))", "module 'marker' not found", 0},
		{"return select(2, pcall(package.loadlib, 'libc.so.6', '*'))", "attempt to call", 0},
		// A search path a script sets is resolved the same way.
		{"package.path = '" + outside.path() + "/?.lua' return select(2, pcall(require, 'marker'))", "no file '" + scripts, 0},
		{"package.path = '" + up + "/?.lua' return select(2, pcall(require, 'marker'))", "(the name is refused)", 1},
		{"package.path = '' package.cpath = '" + outside.path() + "/?.so;" + outside.path() + "/?.lua' return select(2, pcall(require, 'marker'))",
			"not found", 0},
		{"return select(2, package.searchpath('marker', '" + up + "/?.lua'))", "(the name is refused)", 1},
		{"return package.searchpath('inside', '" + scripts + "?.lua')", scripts + "inside.lua", 0},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		EXPECT_THAT(eval(c.code), HasSubstr(c.expected)) << c.code;
		EXPECT_EQ(count(log, "WARNING"), c.warnings) << c.code;
		EXPECT_EQ(count(log, "ERROR"), 0) << c.code;
	}
	EXPECT_EQ(eval("return tostring(leaked)"), "nil") << "the script outside the data root ran";
}
