// Vector math from scripts: the engine's Vector3f beside the same math on plain Lua tables and
// on LuaJIT ffi structs, in the same state and run; and the cost of reading an entity's
// metadata as a table. Each benchmark runs one script call that loops `calls` times, so the
// figures are per call made inside the script.
#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include <zy/engine/object/entity.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/utils/io/path.h>

#include "support/lua_state.h"

namespace {
	constexpr int vectorCalls = 100000;
	constexpr int metadataCalls = 1000;

	// The engine's state with the script types and the three kinds of vector, once per run.
	lua_State* typesState() {
		static zy::Entity* entity = nullptr;
		static lua_State* L = [] {
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_State* state = bench::startedLuaState();
			entity = new zy::Entity();
			entity->setName("Bench");
			// Initialized, so that its behaviors write their metadata when asked.
			entity->initialize();
			ext::lua::object::push(state, *entity);
			lua_setglobal(state, "benchEntity");
			const char* setup = R"(
				local ffi = require('ffi')
				ffi.cdef[[typedef struct { float x, y, z; } bench_vec3;]]
				local vec3
				vec3 = ffi.metatype('bench_vec3', {
					__add = function(a, b) return vec3(a.x + b.x, a.y + b.y, a.z + b.z) end,
					__index = { dot = function(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end },
				})
				local Plain = {}
				Plain.__index = Plain
				local function plain(x, y, z) return setmetatable({x = x, y = y, z = z}, Plain) end
				function Plain.dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
				function Plain.__add(a, b) return plain(a.x + b.x, a.y + b.y, a.z + b.z) end
				benchVectors = {
					engine = function() return Vector3f(1, 2, 3), Vector3f(4, 5, 6) end,
					lua = function() return plain(1, 2, 3), plain(4, 5, 6) end,
					ffi = function() return vec3(1, 2, 3), vec3(4, 5, 6) end,
				}
				function benchDot(kind, n)
					local a, b = benchVectors[kind]()
					local s = 0
					for i = 1, n do s = s + a:dot(b) end
					return s
				end
				function benchAdd(kind, n)
					local a, b = benchVectors[kind]()
					local c = a
					for i = 1, n do c = a + b end
					return c
				end
				function benchMetadata(n)
					for i = 1, n do benchEntity:getComponent('Metadata') end
				end
			)";
			luaL_dostring(state, setup);
			return state;
		}();
		return L;
	}

	void runLoop(benchmark::State& state, const char* function, const char* kind, int calls) {
		lua_State* L = typesState();
		ext::lua::Lock lock = ext::lua::state.lock();
		std::string error;
		for (auto _ : state) {
			lua_getglobal(L, function);
			int arguments = 1;
			if (kind) {
				lua_pushstring(L, kind);
				++arguments;
			}
			lua_pushinteger(L, calls);
			if (!ext::lua::call(L, arguments, 0, error)) state.SkipWithError(error.c_str());
		}
		state.SetItemsProcessed(state.iterations() * calls);
	}

	void scriptDotEngine(benchmark::State& state) { runLoop(state, "benchDot", "engine", vectorCalls); }
	void scriptDotLua(benchmark::State& state) { runLoop(state, "benchDot", "lua", vectorCalls); }
	void scriptDotFfi(benchmark::State& state) { runLoop(state, "benchDot", "ffi", vectorCalls); }
	void scriptAddEngine(benchmark::State& state) { runLoop(state, "benchAdd", "engine", vectorCalls); }
	void scriptAddLua(benchmark::State& state) { runLoop(state, "benchAdd", "lua", vectorCalls); }
	void scriptAddFfi(benchmark::State& state) { runLoop(state, "benchAdd", "ffi", vectorCalls); }
	void scriptMetadata(benchmark::State& state) { runLoop(state, "benchMetadata", nullptr, metadataCalls); }
}

BENCHMARK(scriptDotEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptDotLua)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptDotFfi)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptAddEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptAddLua)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptAddFfi)->Unit(benchmark::kMillisecond);
BENCHMARK(scriptMetadata)->Unit(benchmark::kMillisecond);
