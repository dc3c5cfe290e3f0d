/*
 * Turns a frame count and a span in seconds into log text, for one period or the whole run.
 */
#include <ext/main/frame_statistics.h>

#include <fmt/format.h>

double ext::statistics::framesPerSecond(std::uint64_t frames, double seconds) {
	return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
}

std::string ext::statistics::frameLine(double seconds, std::uint64_t frames) {
	// Guarded by the frame count, not the time: 0.5 s over 30 frames gives 16.667 ms, and no
	// frames give 0.
	const double perFrame = frames ? 1000.0 * seconds / static_cast<double>(frames) : 0.0;
	return fmt::format("System: {:.3f} ms/frame | Time: {:.3f} | Frames: {} | FPS: {:.3f}", perFrame, seconds, frames, framesPerSecond(frames, seconds));
}

std::string ext::statistics::totalLine(float seconds, std::uint64_t frames) {
	const float average = seconds > 0 ? static_cast<float>(frames) / seconds : 0.0f;
	return fmt::format("System: Total Time: {} | Total Frames: {} | Average FPS: {}", seconds, frames, average);
}
