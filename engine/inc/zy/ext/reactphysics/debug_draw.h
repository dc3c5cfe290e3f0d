#pragma once
// Physics debug lines: the outlines and bounding boxes of a world's colliders, refreshed at a set
// rate into a line mesh on the scene entity's graphic.

#include <cstdint>
#include <vector>

#include <zy/utils/math/vector.h>
#include <zy/utils/mesh/vertex.h>
#include <zy/utils/time/timer.h>

namespace zy {
	class Entity;
}

namespace pod {
	// One end of a debug line.
	struct VertexLine {
		pod::Vector<float, 3> position;
		pod::Vector<float, 3> color;
		static const VertexDescriptors descriptor;
	};
	static_assert(sizeof(VertexLine) == 24);
}

namespace ext::reactphysics::debugDraw {
	// The RGB of a colour code (0xRRGGBB) of the debug output: the six primaries and secondaries
	// and white; any other code is black.
	pod::Vector3f uintToVector(std::uint32_t code);
	// The code of a colour the library hands as floats, each channel rounded to 0 or 1 (its
	// default colours are codes of the table).
	std::uint32_t colorCode(float red, float green, float blue);

	// When the lines refresh: on the first tick at once, then each time `rate` seconds have passed
	// since the last refresh. Nothing refreshes while they are off; the clock runs on regardless.
	class Pacing {
	public:
		bool due(bool enabled, float rate);

	private:
		zy::Timer<long long> timer;
		bool started = false;
		bool first = true;
	};

	// The debug output of the scene's world as it stands: two vertices per line, then three per
	// triangle. Empty for a world made while the lines were off.
	void collect(zy::Entity& scene, std::vector<pod::VertexLine>& vertices);
	// Rebuilds the scene entity's line graphic from its world's output. False when the world gave
	// nothing: the graphic keeps what it showed.
	bool refresh(zy::Entity& scene);
}
