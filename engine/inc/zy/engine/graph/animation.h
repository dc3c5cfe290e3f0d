#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

namespace pod {
	// The joints of a skinned mesh: node indices, each with the matrix that takes the mesh
	// into that joint's space.
	struct Skin {
		std::string name;
		zy::stl::vector<std::int32_t> joints;
		zy::stl::vector<pod::Matrix<float, 4, 4>> inverseBindMatrices;
	};

	struct Animation {
		// Key times and the values at those times.
		struct Sampler {
			std::string interpolator; // "LINEAR", "STEP", ...
			zy::stl::vector<float> inputs;
			zy::stl::vector<pod::Vector<float, 4>> outputs;
		};
		// Which property of which node a sampler drives.
		struct Channel {
			std::string path;
			std::int32_t node = 0;
			std::int32_t sampler = 0;
		};

		std::string name;
		zy::stl::vector<Sampler> samplers;
		zy::stl::vector<Channel> channels;
		// Inverted, so that the first key time read lowers the start and raises the end.
		float start = std::numeric_limits<float>::max();
		float end = std::numeric_limits<float>::min();
		float time = 0; // playback position
	};
}
