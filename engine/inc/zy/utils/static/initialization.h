#pragma once

#include <functional>

namespace zy {
	// Runs a function while the library loads: source files fill the engine's registries with
	//     ZY_STATIC_INITIALIZATION([] { ... });
	// Within a file these run in declaration order; across files the order is unspecified, so
	// registries must be created on first use. Constructed at run time, it runs the function at once.
	struct StaticInitialization {
		StaticInitialization(const std::function<void()>& function);
	};
}

#define ZY_STATIC_INITIALIZATION_CONCAT_(a, b) a##b
#define ZY_STATIC_INITIALIZATION_CONCAT(a, b) ZY_STATIC_INITIALIZATION_CONCAT_(a, b)
// The object's name is unique within the translation unit, which stays true when several
// sources are compiled as one (unity builds).
#define ZY_STATIC_INITIALIZATION(...) \
	namespace { \
		const zy::StaticInitialization ZY_STATIC_INITIALIZATION_CONCAT(staticInitialization, __COUNTER__)(__VA_ARGS__); \
	}

// For a global std::string that code running while the library loads may read. GCC makes it
// a constant; clang cannot evaluate the standard library's string at compile time (its
// short-string buffer is a union), so there it is built at load time ahead of every other
// global of the library.
#if defined(__clang__)
#define ZY_CONSTINIT_STRING __attribute__((init_priority(101)))
#else
#define ZY_CONSTINIT_STRING constinit
#endif
