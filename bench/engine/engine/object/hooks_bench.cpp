// A hook call with 0, 1 and 10 handlers, without payload and with a small JSON payload, beside
// plain maps of std::functions called by name.
//
// The peers, each what the engine's call does at least and no more:
// - PlainMapEmpty: the handlers found by name and called; no box, no result, no lock, no count
//   of running calls, nothing safe to use from several threads (beside a call without payload).
// - PlainMapBoxedEmpty: that map made to take the payload box and hand back a list of result
//   boxes, as hook handlers do; still single-threaded.
// - PlainMapJsonCopied: the payload copied once per call, as a hook call boxes its own copy,
//   and every handler reading that copy (beside the call with one handler, which reads the
//   call's copy itself).
// - PlainMapJsonCopiedPerHandler: the copies a typed call with several handlers makes: the
//   call's one, then one per handler but the last, which each handler may change without the
//   next one seeing it; the last handler takes the call's copy (beside the call with 10
//   handlers). Neither JSON peer makes boxes, results or locks.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <zy/engine/object/hooks.h>
#include <zy/ext/json/json.h>

namespace {
	const std::string name = "bench:Event.42";
	const ext::json::Value smallPayload{{"scene", "Intro"}, {"delay", 0.5}};

	void registerHandlers(std::int64_t count, bool json, std::int64_t& sink) {
		zy::hooks.removeHooks();
		for (std::int64_t i = 0; i < count; ++i) {
			if (json) zy::hooks.addHook(name, [&sink](const ext::json::Value& value) { sink += static_cast<std::int64_t>(value.size()); });
			else zy::hooks.addHook(name, [&sink] { ++sink; });
		}
	}

	void BM_HookCallEmpty(benchmark::State& state) {
		std::int64_t sink = 0;
		registerHandlers(state.range(0), false, sink);
		for (auto _ : state) benchmark::DoNotOptimize(zy::hooks.call(name));
		benchmark::DoNotOptimize(sink);
		zy::hooks.removeHooks();
	}

	void BM_HookCallJson(benchmark::State& state) {
		std::int64_t sink = 0;
		registerHandlers(state.range(0), true, sink);
		for (auto _ : state) benchmark::DoNotOptimize(zy::hooks.call(name, smallPayload));
		benchmark::DoNotOptimize(sink);
		zy::hooks.removeHooks();
	}

	// The baseline: handlers by name, called with a reference, nothing boxed or copied.
	template <typename Function>
	using PlainMap = std::unordered_map<std::string, std::vector<Function>>;

	void BM_PlainMapEmpty(benchmark::State& state) {
		std::int64_t sink = 0;
		PlainMap<std::function<void()>> map;
		for (std::int64_t i = 0; i < state.range(0); ++i) map[name].push_back([&sink] { ++sink; });
		for (auto _ : state) {
			auto it = map.find(name);
			if (it != map.end())
				for (auto& function : it->second) function();
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sink);
	}

	// The least any registry of this interface does beside the plain map, without being safe to
	// use from several threads: a call out of line, handlers that take the payload box and return
	// a result box, and the list of results handed back.
	struct BoxedMap {
		PlainMap<pod::Hook::function_t> handlers;
		[[gnu::noinline]] zy::HookResults call(const std::string& hook, const zy::PointeredUserdata& payload) {
			zy::HookResults results;
			auto it = handlers.find(hook);
			if (it == handlers.end()) return results;
			results.reserve(it->second.size());
			for (auto& function : it->second) results.emplace_back_from([&] { return function(payload); });
			return results;
		}
	};

	void BM_PlainMapBoxedEmpty(benchmark::State& state) {
		std::int64_t sink = 0;
		BoxedMap map;
		for (std::int64_t i = 0; i < state.range(0); ++i)
			map.handlers[name].push_back([&sink](const zy::PointeredUserdata&) -> zy::PointeredUserdata {
				++sink;
				return {};
			});
		for (auto _ : state) benchmark::DoNotOptimize(map.call(name, {}));
		benchmark::DoNotOptimize(sink);
	}

	PlainMap<std::function<void(const ext::json::Value&)>> jsonMap(std::int64_t count, std::int64_t& sink) {
		PlainMap<std::function<void(const ext::json::Value&)>> map;
		for (std::int64_t i = 0; i < count; ++i)
			map[name].push_back([&sink](const ext::json::Value& value) { sink += static_cast<std::int64_t>(value.size()); });
		return map;
	}

	void BM_PlainMapJson(benchmark::State& state) {
		std::int64_t sink = 0;
		auto map = jsonMap(state.range(0), sink);
		for (auto _ : state) {
			auto it = map.find(name);
			if (it != map.end())
				for (auto& function : it->second) function(smallPayload);
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sink);
	}

	// The map again, each call copying the payload first like the hook's box of it.
	void BM_PlainMapJsonCopied(benchmark::State& state) {
		std::int64_t sink = 0;
		auto map = jsonMap(state.range(0), sink);
		for (auto _ : state) {
			const ext::json::Value copy = smallPayload;
			auto it = map.find(name);
			if (it != map.end())
				for (auto& function : it->second) function(copy);
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sink);
	}

	// The map once more, making the copies a typed hook call makes: the call's one, then one per
	// handler but the last, which the handler may change without the next one seeing it; the last
	// handler takes the call's copy.
	void BM_PlainMapJsonCopiedPerHandler(benchmark::State& state) {
		std::int64_t sink = 0;
		auto map = jsonMap(state.range(0), sink);
		for (auto _ : state) {
			ext::json::Value copy = smallPayload;
			auto it = map.find(name);
			if (it != map.end())
				for (std::size_t i = 0; i < it->second.size(); ++i) {
					const ext::json::Value own = i + 1 < it->second.size() ? ext::json::Value(copy) : ext::json::Value(std::move(copy));
					it->second[i](own);
				}
			benchmark::ClobberMemory();
		}
		benchmark::DoNotOptimize(sink);
	}
}

BENCHMARK(BM_HookCallEmpty)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_PlainMapEmpty)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_PlainMapBoxedEmpty)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_HookCallJson)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_PlainMapJson)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_PlainMapJsonCopied)->Arg(0)->Arg(1)->Arg(10);
BENCHMARK(BM_PlainMapJsonCopiedPerHandler)->Arg(0)->Arg(1)->Arg(10);
