/*
 * Holds one mutable asset flag, already true before any dynamic initializer runs.
 */
#include <zy/engine/asset/settings.h>

namespace zy::asset {
	bool assertionLoad = true;
}
