// Entities a script makes and attaches in one tick: one script call makes `count` entities and
// attaches each to one parent, beside its peer, the same call making the same entities and
// keeping them in a table without attaching them. The difference is what attaching costs, the
// bookkeeping that keeps an attached entity's script value alive included; the attaching call at
// 8,000 beside 1,000 shows how that cost grows with the entities already attached. Each
// iteration starts from no entity: the last one's are let go, untimed.
#include <benchmark/benchmark.h>

#include <string>

#include <lua.hpp>

#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/utils/io/path.h>

#include "support/lua_state.h"

namespace {
	lua_State* attachState() {
		static lua_State* L = [] {
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_State* state = bench::startedLuaState();
			luaL_dostring(state, R"(
				function benchAttach(n)
					benchParent = Object({}, false)
					benchKept = {}
					for i = 1, n do
						local made = Object({}, false)
						benchParent:addChild(made)
						benchKept[i] = made
					end
				end
				function benchMake(n)
					benchParent = Object({}, false)
					benchKept = {}
					for i = 1, n do benchKept[i] = Object({}, false) end
				end
				function benchLetGo()
					entities.destroy(benchParent)
					benchParent, benchKept = nil, nil
					collectgarbage()
					collectgarbage()
				end
			)");
			return state;
		}();
		return L;
	}

	void runAttachBench(benchmark::State& state, const char* function) {
		lua_State* L = attachState();
		ext::lua::Lock lock = ext::lua::state.lock();
		const auto count = static_cast<lua_Integer>(state.range(0));
		std::string error;
		for (auto _ : state) {
			lua_getglobal(L, function);
			lua_pushinteger(L, count);
			if (!ext::lua::call(L, 1, 0, error)) state.SkipWithError(error.c_str());
			state.PauseTiming();
			lua_getglobal(L, "benchLetGo");
			if (!ext::lua::call(L, 0, 0, error)) state.SkipWithError(error.c_str());
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * count);
	}

	void attachScriptMade(benchmark::State& state) { runAttachBench(state, "benchAttach"); }
	void makeScriptMade(benchmark::State& state) { runAttachBench(state, "benchMake"); }
}

BENCHMARK(attachScriptMade)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(makeScriptMade)->Arg(8000)->Unit(benchmark::kMillisecond);
