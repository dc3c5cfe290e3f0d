// Calls into scripts through the engine's binding layer beside the same work done with the
// LuaJIT C API directly, in the same run: a tick function called for 10,000 entities per
// frame, and a JSON hook with a 1 KiB payload delivered to a script handler. The engine's
// calls go the way an entity's bound phase does (the state's lock and a traceback handler
// each, the entity's Object value kept from the first call).
//
// The tick's peer (rawTickKeptValues) keeps one userdata per entity as the engine keeps its
// Object values, takes the state's lock once for the whole frame and calls each function with
// lua_pcall and no traceback handler; it checks nothing about the entity between calls.
// pairedTick runs both frames in turns on the thread's own CPU clock, which weighs the load of
// a shared machine on both alike. The hook's peer turns the payload into text, decodes it with
// the same json module and calls the handler, without the hook registry, boxes or lock. Run
// with --benchmark_enable_random_interleaving=true: whichever runs first also pays for warming
// the JIT up.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/json/json.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/utils/io/path.h>

#include "support/thread_clock.h"

namespace {
	constexpr int entityCount = 10000;

	// The engine's state with the sample json module and a tick function, and engine entities
	// (initialised, so scripts see them by uid) with the tick bound to each, as Object:bind does.
	struct Session {
		std::vector<zy::Entity*> entities;
		std::vector<ext::lua::object::Phase> phases;
		ext::lua::Reference tick;
		ext::lua::Reference decode;
		ext::lua::Reference handler;

		Session() {
			zy::io::root = ZY_BENCH_SOURCE_DIR "/data/";
			ext::lua::modules = {{"json", "/json.lua"}};
			ext::lua::main = "";
			ext::lua::initialize();
			for (int i = 0; i < entityCount; ++i) {
				zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
				entity.initialize();
				entities.push_back(&entity);
			}
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_State* L = ext::lua::state.get();
			luaL_dostring(L, "ticks = 0 return function(entity) ticks = ticks + 1 end");
			tick = ext::lua::Reference(L, -1);
			phases.assign(entityCount, ext::lua::object::Phase(tick));
			luaL_dostring(L, "received = 0 return function(payload) received = received + #payload.items end");
			handler = ext::lua::Reference(L, -1);
			lua_getglobal(L, "json");
			lua_getfield(L, -1, "decode");
			decode = ext::lua::Reference(L, -1);
			lua_settop(L, 0);
			// The same handler, registered the way scripts do.
			handler.push(L);
			lua_setglobal(L, "handler");
			luaL_dostring(L, "hooks.add('bench:Json', handler)");
		}
	};

	Session& session() {
		static Session instance;
		return instance;
	}

	// About 1 KiB of JSON text.
	const ext::json::Value& payload() {
		static const ext::json::Value value = [] {
			ext::json::Value v;
			v["name"] = "payload";
			for (int i = 0; i < 16; ++i) v["items"].push_back(ext::json::Value{{"id", i}, {"position", {i * 0.5, 1.25, -i * 2.0}}, {"tag", "item"}});
			return v;
		}();
		return value;
	}

	// One frame of ticks the engine's way: the bound phase of each entity.
	void engineFrame(Session& s) {
		for (int i = 0; i < entityCount; ++i) s.phases[i].call(*s.entities[i]);
	}

	// The same calls straight through the C API: the function from the registry, each entity's
	// userdata (a pointer with a metatable) made once and kept in the registry, as the engine
	// keeps an entity's Object value for its bound phases, a plain protected call. The caller
	// holds the lock.
	bool rawKeptFrame(Session& s, lua_State* L, const std::vector<int>& values) {
		for (int value : values) {
			s.tick.push(L);
			lua_rawgeti(L, LUA_REGISTRYINDEX, value);
			if (lua_pcall(L, 1, 0, 0) != 0) return false;
		}
		return true;
	}

	// The raw peers' metatable and the kept userdata, one per entity.
	struct RawValues {
		lua_State* L = ext::lua::state.get();
		std::vector<int> values;

		explicit RawValues(Session& s) {
			ext::lua::Lock lock = ext::lua::state.lock();
			luaL_newmetatable(L, "RawEntity");
			lua_pop(L, 1);
			for (zy::Entity* entity : s.entities) {
				*static_cast<zy::Entity**>(lua_newuserdata(L, sizeof(zy::Entity*))) = entity;
				luaL_getmetatable(L, "RawEntity");
				lua_setmetatable(L, -2);
				values.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
			}
		}
		~RawValues() {
			ext::lua::Lock lock = ext::lua::state.lock();
			for (int value : values) luaL_unref(L, LUA_REGISTRYINDEX, value);
		}
	};

	void engineTick(benchmark::State& state) {
		Session& s = session();
		for (auto _ : state) engineFrame(s);
		state.SetItemsProcessed(state.iterations() * entityCount);
	}

	void rawTickKeptValues(benchmark::State& state) {
		Session& s = session();
		RawValues raw(s);
		ext::lua::Lock lock = ext::lua::state.lock();
		for (auto _ : state)
			if (!rawKeptFrame(s, raw.L, raw.values)) state.SkipWithError(lua_tostring(raw.L, -1));
		state.SetItemsProcessed(state.iterations() * entityCount);
	}

	// Both frames in turn, each timed on the thread's own CPU clock: on a shared, loaded machine
	// the load then weighs on both alike, and the ratio is the steadiest figure. The raw frame
	// holds the lock for its whole frame; the engine's calls each take it.
	void pairedTick(benchmark::State& state) {
		Session& s = session();
		RawValues raw(s);
		double engine = 0, kept = 0;
		auto timed = [](double& total, auto&& frame) {
			const double start = bench::threadSeconds();
			frame();
			total += bench::threadSeconds() - start;
		};
		for (auto _ : state) {
			timed(engine, [&] { engineFrame(s); });
			timed(kept, [&] {
				ext::lua::Lock lock = ext::lua::state.lock();
				if (!rawKeptFrame(s, raw.L, raw.values)) state.SkipWithError(lua_tostring(raw.L, -1));
			});
		}
		const double frames = double(state.iterations());
		state.counters["engine_ms"] = engine * 1e3 / frames;
		state.counters["raw_kept_ms"] = kept * 1e3 / frames;
		state.counters["ratio_kept"] = kept > 0 ? engine / kept : 0;
	}

	void engineJsonHook(benchmark::State& state) {
		session();
		const ext::json::Value& value = payload();
		for (auto _ : state) zy::hooks.call("bench:Json", value);
		state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(value.dump().size()));
	}

	// The same delivery by hand: the payload's text, json.decode, the handler.
	void rawJsonHook(benchmark::State& state) {
		Session& s = session();
		lua_State* L = ext::lua::state.get();
		ext::lua::Lock lock = ext::lua::state.lock();
		const ext::json::Value& value = payload();
		for (auto _ : state) {
			const std::string text = value.dump();
			s.handler.push(L);
			s.decode.push(L);
			lua_pushlstring(L, text.data(), text.size());
			if (lua_pcall(L, 1, 1, 0) != 0 || lua_pcall(L, 1, 0, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
		}
		state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(value.dump().size()));
	}
}

BENCHMARK(engineTick)->Unit(benchmark::kMillisecond);
BENCHMARK(rawTickKeptValues)->Unit(benchmark::kMillisecond);
BENCHMARK(pairedTick)->Unit(benchmark::kMillisecond);
BENCHMARK(engineJsonHook)->Unit(benchmark::kMicrosecond);
BENCHMARK(rawJsonHook)->Unit(benchmark::kMicrosecond);
