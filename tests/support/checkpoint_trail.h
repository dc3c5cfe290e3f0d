#pragma once
// The names of a command buffer's checkpoints, in recording order (empty while checkpoints are off).

#include <sstream>
#include <string>
#include <vector>

#include <zy/ext/vulkan/device.h>

namespace test {
	inline std::vector<std::string> trailNames(VkCommandBuffer commandBuffer) {
		std::vector<std::string> names;
		auto found = ext::vulkan::device.checkpoints.find(commandBuffer);
		if (found == ext::vulkan::device.checkpoints.end()) return names;
		std::istringstream lines(zy::checkpoint::traverse(found->second));
		for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.find("]: ") + 3));
		return names;
	}
}
