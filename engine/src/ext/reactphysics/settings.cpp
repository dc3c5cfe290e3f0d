/*
 * Start values of the simulation's global settings.
 */
#include <zy/ext/reactphysics/settings.h>
#include <zy/utils/static/initialization.h>

namespace ext::reactphysics {
	float timescale = 1.0f / 60.0f;
	bool interpolate = true;
	bool shared = true;
	bool globalStorage = true;
	// Zero lifts the cap; at 8, a frame with 20 steps due drops at least 12.
	std::uint32_t maxSteps = 8;

	namespace gravity {
		Mode mode = UNIVERSAL;
		float constant = 6.67408e-11f;
	}

	namespace debugDraw {
		bool enabled = false;
		float rate = 1.0f;
		ZY_CONSTINIT_STRING std::string layer;
		float lineWidth = 1.0f;
	}
}
