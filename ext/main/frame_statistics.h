#pragma once

#include <cstdint>
#include <string>

// Frame rate lines. A span of no time reports 0 frames per second instead of dividing by it.
namespace ext::statistics {
	// Frames per second over `seconds`; 0 for a span of 0 or less.
	double framesPerSecond(std::uint64_t frames, double seconds);
	// "System: {:.3f} ms/frame | Time: {:.3f} | Frames: {} | FPS: {:.3f}" for one period.
	std::string frameLine(double seconds, std::uint64_t frames);
	// "System: Total Time: {} | Total Frames: {} | Average FPS: {}" for the whole run.
	std::string totalLine(float seconds, std::uint64_t frames);
}
