#pragma once

#include "kinds/kinds.h"

#include <string>

// One load shared by every request that names a file.
namespace zy::asset::detail {
	// Finds the request's file and decodes it by its kind (`fetch`, then `kinds::decode`): the
	// path read with the store of the decoded value, or empty after the ERROR line that says why.
	// Requests for one file as it stands (its size and its modification and change times), with
	// the same digest and settings, under the same bounds, are loaded one at a time until one of
	// them tells whether the file loads; while it does not, the others fail at once, without
	// reading it or saying so again, until the file or a bound changes. Requests that load share
	// the decoded value where its kind allows: an image's pixels are decoded once while any
	// holder keeps them. A request refused by the decoded assets' budget is no verdict on the
	// file. A request on the main thread never waits for another's load.
	std::string loadShared(const Payload& payload, kinds::Store& store);
}
