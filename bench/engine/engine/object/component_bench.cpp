// Component lookups that hit and that miss, beside an unordered_map from std::type_index to std::any.
#include <benchmark/benchmark.h>

#include <any>
#include <typeindex>
#include <unordered_map>

#include <zy/engine/object/component.h>
#include <zy/ext/json/json.h>

namespace {
	// Each N makes a distinct type, so every instantiation gets a key of its own in either store.
	template <int N> struct Filler {
		float values[4] = {float(N), 0, 0, 0};
	};
	struct Present {
		int value = 1;
	};
	// Must stay out of both fill lists, or the miss benchmarks would time hits.
	struct Absent {
		int value = 2;
	};

	// A store holding a dozen components, as a typical entity would.
	void fill(zy::Component& store) {
		// The returned references are dropped; these calls are made because asking for a component
		// adds it.
		store.getComponent<Filler<0>>();
		store.getComponent<Filler<1>>();
		store.getComponent<Filler<2>>();
		store.getComponent<Filler<3>>();
		store.getComponent<Filler<4>>();
		store.getComponent<Filler<5>>();
		store.getComponent<Filler<6>>();
		store.getComponent<Filler<7>>();
		store.getComponent<Filler<8>>();
		store.getComponent<Filler<9>>();
		store.getComponent<ext::json::Value>();
		store.getComponent<Present>();
	}

	// The comma fold runs one assignment per type, left to right; a type listed twice would
	// overwrite its entry and leave the map smaller.
	template <typename... T>
	void fillAny(std::unordered_map<std::type_index, std::any>& map) {
		((map[std::type_index(typeid(T))] = T{}), ...);
	}

	void BM_ComponentHit(benchmark::State& state) {
		zy::Component store;
		fill(store);
		for (auto _ : state) benchmark::DoNotOptimize(store.getComponent<Present>().value);
	}

	void BM_ComponentMiss(benchmark::State& state) {
		zy::Component store;
		fill(store);
		// Asks with hasComponent because getComponent would add Absent, and later iterations would
		// then hit.
		for (auto _ : state) benchmark::DoNotOptimize(store.hasComponent<Absent>());
	}

	void BM_AnyMapHit(benchmark::State& state) {
		std::unordered_map<std::type_index, std::any> map;
		// The same twelve types as in fill; change both lists together, or the stores compared
		// differ in size.
		fillAny<Filler<0>, Filler<1>, Filler<2>, Filler<3>, Filler<4>, Filler<5>, Filler<6>, Filler<7>, Filler<8>, Filler<9>, ext::json::Value, Present>(map);
		for (auto _ : state) {
			auto it = map.find(std::type_index(typeid(Present)));
			// Dereferenced without an end check, which holds because Present was filled in above;
			// the cast's type check is part of the timed cost.
			benchmark::DoNotOptimize(std::any_cast<Present&>(it->second).value);
		}
	}

	void BM_AnyMapMiss(benchmark::State& state) {
		std::unordered_map<std::type_index, std::any> map;
		fillAny<Filler<0>, Filler<1>, Filler<2>, Filler<3>, Filler<4>, Filler<5>, Filler<6>, Filler<7>, Filler<8>, Filler<9>, ext::json::Value, Present>(map);
		for (auto _ : state) benchmark::DoNotOptimize(map.find(std::type_index(typeid(Absent))) != map.end());
	}
}

BENCHMARK(BM_ComponentHit);
BENCHMARK(BM_AnyMapHit);
BENCHMARK(BM_ComponentMiss);
BENCHMARK(BM_AnyMapMiss);
