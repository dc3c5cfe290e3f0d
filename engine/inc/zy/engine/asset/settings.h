#pragma once

// Asset loader settings, written from the configuration's engine.debug.loader group.
namespace zy::asset {
	// An asset that fails to load ends its load as an error.
	extern bool assertionLoad;
}
