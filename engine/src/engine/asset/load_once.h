#pragma once

#include "kinds/kinds.h"

#include <string>

// Loading one file for every request that names it.
namespace zy::asset::detail {
	// Finds the request's file and decodes it by its kind (`fetch`, then `kinds::decode`): the
	// path read with the store of the decoded value, or empty after the ERROR line that says why.
	// Requests for one file as it stands (its size and modification time), with the same digest
	// and settings, are loaded one at a time until one of them tells whether the file loads; while
	// it does not, the others fail at once, without reading it or saying so again, until the file
	// changes. Two requests that both load decode each its own value. A request on the main thread
	// never waits for another's load.
	std::string loadOnce(const Payload& payload, kinds::Store& store);
}
