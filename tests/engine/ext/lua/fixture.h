#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include <zy/engine/object/hooks.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/utils/io/path.h>

#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace zy::test {
	// Registry slots in use: what leaks when a reference is not released.
	inline int registrySlotsInUse(lua_State* L) {
		int n = 0;
		lua_pushnil(L);
		while (lua_next(L, LUA_REGISTRYINDEX)) {
			n += lua_type(L, -2) == LUA_TNUMBER && !lua_isnumber(L, -1);
			lua_pop(L, 1);
		}
		return n;
	}

	// A fresh script state whose only module is the sample json module, copied into the data
	// root's scripts folder, and no main script. The settings and the registration callbacks
	// are put back as they were afterwards.
	class ScriptState {
	public:
		explicit ScriptState(const std::string& root) {
			std::filesystem::create_directories(root + "/scripts");
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root + "/scripts/json.lua",
				std::filesystem::copy_options::overwrite_existing);
			if (ext::lua::onInitializationFunctions) registrations = *ext::lua::onInitializationFunctions;
			ext::lua::state.reset();
			ext::lua::modules = {{"json", "/json.lua"}};
			ext::lua::main = "";
		}
		~ScriptState() {
			ext::lua::terminate();
			for (const auto& callback : registrations) ext::lua::onInitialization(callback);
			ext::lua::state.reset();
			ext::lua::enabled = true;
			ext::lua::modules.clear();
			ext::lua::main = main;
		}
		ScriptState(const ScriptState&) = delete;
		ScriptState& operator=(const ScriptState&) = delete;

	private:
		std::string main = ext::lua::main;
		zy::stl::vector<std::function<void()>> registrations;
	};

	// A script state over a temporary data root.
	class LuaFixture : public ::testing::Test {
	protected:
		zy::test::TemporaryFolder folder;
		std::optional<ScriptState> scripts;

		void SetUp() override {
			zy::io::root = folder.path() + "/";
			scripts.emplace(folder.path());
		}
		void TearDown() override {
			zy::hooks.removeHooks();
			scripts.reset();
			zy::io::root = "./data/";
		}

		lua_State* L() const { return ext::lua::state.get(); }

		// Writes a file under the data root, making its folders; the full path.
		std::string put(const std::string& name, const std::string& text) {
			std::filesystem::create_directories(std::filesystem::path(folder.file(name)).parent_path());
			return folder.put(name, text);
		}

		// Runs a chunk in the global environment: its first result through tostring, or
		// "error: " and the first line of the message when it fails.
		std::string eval(const std::string& code) {
			zy::test::fuzzSeed("lua", code);
			ext::lua::Lock lock = ext::lua::state.lock();
			const int top = lua_gettop(L());
			std::string error;
			if (!ext::lua::loadText(L(), code, error) || !ext::lua::call(L(), 0, 1, error)) {
				lua_settop(L(), top);
				return "error: " + error.substr(0, error.find('\n'));
			}
			lua_getglobal(L(), "tostring");
			lua_insert(L(), -2);
			lua_call(L(), 1, 1);
			std::size_t length = 0;
			const char* text = lua_tolstring(L(), -1, &length);
			std::string result(text, length);
			lua_settop(L(), top);
			return result;
		}

		// A full collection, twice: values with finalizers go in the second.
		void collect() {
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_gc(L(), LUA_GCCOLLECT, 0);
			lua_gc(L(), LUA_GCCOLLECT, 0);
		}

		// A chunk and what it gives: its result through tostring, or a part of the error text.
		struct Snippet {
			std::string code;
			std::string expected;
		};
		void check(const std::vector<Snippet>& snippets) {
			for (const auto& snippet : snippets) EXPECT_THAT(eval(snippet.code), ::testing::HasSubstr(snippet.expected)) << snippet.code;
		}

		static bool logged(const ::test::LogCapture& log, const std::string& level, const std::string& part) {
			for (const auto& line : log.lines())
				if (line.find("[" + level + "]") != std::string::npos && line.find(part) != std::string::npos) return true;
			return false;
		}
		// Reports at that level: the lines of a traceback, logged a line at a time after its error,
		// belong to that error's report.
		static int count(const ::test::LogCapture& log, const std::string& level) {
			int n = 0;
			for (const auto& line : log.lines()) {
				const auto message = line.find("]: ");
				const bool traceback = message != std::string::npos && (line.compare(message + 3, std::string::npos, "stack traceback:") == 0 || line.compare(message + 3, 1, "\t") == 0);
				n += line.find("[" + level + "]") != std::string::npos && !traceback;
			}
			return n;
		}
	};
}
