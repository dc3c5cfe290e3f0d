// Script sources: script text loaded into a fresh script state (the engine's libraries and
// globals, over a scene with entities to reach) and its top level run, as a main script or a
// module is. The run is bounded by an instruction count and a memory budget, so that a script
// that loops or grows without end ends in a script error instead of a hang; the library of C
// calls is taken away first, since through it a script calls any function of the process. What
// a script writes (its JSON files) must stay inside the data root.
//
// Input: the script's text.
// Seed tests: Lua
// Max length: 65536
#include "support/fuzz.h"

#include <cstdlib>

#include <lua.hpp>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/value.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>

namespace {
	constexpr int instructionStep = 1000;
	constexpr int instructionBudget = 2000; // steps: two million instructions
	constexpr std::int64_t memoryBudget = 64ll << 20;

	int instructionsSpent = 0;
	void countInstructions(lua_State* L, lua_Debug*) {
		if (++instructionsSpent > instructionBudget) luaL_error(L, "the script ran out of instructions");
	}

	// Hands every allocation to the state's own allocator, refusing growth past the budget.
	struct Budget {
		lua_Alloc allocate = nullptr;
		void* user = nullptr;
		std::int64_t used = 0;
	} budget;
	void* budgeted(void*, void* block, std::size_t before, std::size_t after) {
		const std::int64_t growth = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(block ? before : 0);
		if (after > 0 && growth > 0 && budget.used + growth > memoryBudget) return nullptr;
		void* result = budget.allocate(budget.user, block, before, after);
		if (result || after == 0) budget.used += growth;
		return result;
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	zy::console::initialize();
	// The sample modules are not there: start-up warns and goes on.
	ext::lua::modules.clear();
	ext::lua::main = "";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const std::string source(zy::fuzz::text(data, size));
	// Looked up as a file only when it names one.
	if (source.ends_with(".lua")) return 0;

	zy::Entity& scene = zy::scene::loadScene("Fuzz", zy::Serializer(ext::json::Value{{"name", "Fuzz"}}));
	scene.loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Crate", "transform": {"position": [1, 2, 3]}, "metadata": {"hp": 3}})")), true);

	ext::lua::state.reset();
	ext::lua::initialize();
	{
		ext::lua::Lock lock = ext::lua::state.lock();
		lua_State* L = ext::lua::state.get();
		if (!L) std::abort();
		// Count hooks fire in the interpreter only.
		luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
		luaL_dostring(L, "ffi = nil; package.loaded.ffi = nil; package.preload.ffi = nil");
		instructionsSpent = 0;
		lua_sethook(L, countInstructions, LUA_MASKCOUNT, instructionStep);
		budget.allocate = lua_getallocf(L, &budget.user);
		budget.used = 0;
		lua_setallocf(L, budgeted, nullptr);
	}

	zy::fuzz::watchOpens(true);
	ext::lua::run(source, true);
	zy::fuzz::watchOpens(false);

	zy::fuzz::reset();
	{
		// The state still frees through the budget: hand it back its own allocator.
		ext::lua::Lock lock = ext::lua::state.lock();
		lua_State* L = ext::lua::state.get();
		lua_sethook(L, nullptr, 0, 0);
		lua_setallocf(L, budget.allocate, budget.user);
	}
	return 0;
}
