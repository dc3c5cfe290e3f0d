#pragma once

#include <functional>

namespace zy {
	// Runs a function while the library loads: source files fill the engine's registries with
	//     namespace { zy::StaticInitialization STATIC_INITIALIZATION_0([] { ... }); }
	// Within a file these run in declaration order; across files the order is unspecified, so
	// registries must be created on first use. Constructed at run time, it runs the function at once.
	struct StaticInitialization {
		StaticInitialization(const std::function<void()>& function);
	};
}
