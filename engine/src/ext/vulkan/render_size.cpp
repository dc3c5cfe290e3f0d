#include <zy/ext/vulkan/render_size.h>

#include <algorithm>
#include <cmath>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/device/memory.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>

std::uint64_t ext::vulkan::renderSize::bytesPerPixel(std::uint8_t samples) {
	// The deferred mode's attachments, the largest set made at the render size: three RGBA32F
	// targets (color, bright, scratch: 48 bytes), the motion vectors and the depth pyramid with
	// its mips (under 10 bytes), and the id (8 bytes) and depth (up to 8) of every sample.
	// Rounded up: other modes and the resolves take a little more.
	return 64 + 16 * std::uint64_t(std::max<std::uint8_t>(samples, 1));
}

pod::Vector<std::uint32_t, 2> ext::vulkan::renderSize::bounded(pod::Vector<std::uint32_t, 2> size, std::uint32_t largestSide, std::uint64_t heapBytes,
	std::uint8_t samples) {
	if (largestSide > 0) size = {std::min(size.x, largestSide), std::min(size.y, largestSide)};
	// Half of the memory for the render targets leaves the other half to textures, buffers and
	// the shadow maps and other modes' targets.
	const std::uint64_t most = heapBytes / 2 / bytesPerPixel(samples);
	const std::uint64_t pixels = std::uint64_t(size.x) * size.y;
	if (heapBytes == 0 || pixels <= most) return size;
	// Both sides by the same factor; rounding down may still leave a pixel row too many.
	const double factor = std::sqrt(static_cast<double>(most) / static_cast<double>(pixels));
	pod::Vector<std::uint32_t, 2> smaller{std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size.x * factor)),
		std::max<std::uint32_t>(1, static_cast<std::uint32_t>(size.y * factor))};
	while (std::uint64_t(smaller.x) * smaller.y > most && (smaller.x > 1 || smaller.y > 1)) {
		if (smaller.x >= smaller.y) --smaller.x;
		else --smaller.y;
	}
	return smaller;
}

namespace {
	namespace renderSize = ext::vulkan::renderSize;

	std::uint32_t scaledSide(std::uint32_t side, float scale) {
		const float product = static_cast<float>(side) * scale;
		// Not `product < 1`: NaN gives a pixel too.
		if (!(product >= 1)) return 1;
		if (product >= 4294967296.0f) return UINT32_MAX;
		return static_cast<std::uint32_t>(product);
	}

	// The render size before the scale, the size the scale asks for and the size the device holds.
	struct Scaled {
		pod::Vector<std::uint32_t, 2> unscaled, asked, used;
	};

	Scaled scaledOn(const ext::vulkan::Device& device, float scale) {
		namespace settings = ext::vulkan::settings;
		Scaled result;
		result.unscaled = {settings::width, settings::height};
		result.asked = {scaledSide(settings::width, scale), scaledSide(settings::height, scale)};
		result.used = renderSize::bounded(result.asked, device.properties.limits.maxImageDimension2D,
			ext::vulkan::deviceLocalBytes(device.memoryProperties), settings::msaa);
		return result;
	}
}

pod::Vector<std::uint32_t, 2> ext::vulkan::renderSize::scaled(const Device& device, float scale) { return scaledOn(device, scale).used; }

pod::Vector<std::uint32_t, 2> ext::vulkan::renderSize::scaledAndSaid(const Device& device, float scale) {
	const auto [unscaled, asked, used] = scaledOn(device, scale);
	// Once for each size asked: a target made again at the same size and scale (a rebuild, a
	// second mode) says nothing new.
	static pod::Vector<std::uint32_t, 2> said{0, 0};
	if (used == asked || asked == said) return used;
	said = asked;
	ZY_LOG_WARNING("The render size {}x{} at render scale {:.3f} (engine.ext.vulkan.framebuffer.size) is {}x{}, more than this device holds ({} "
		"pixels a side, {} bytes a pixel within half of its {} bytes of memory): {}x{} is used",
		unscaled.x, unscaled.y, scale, asked.x, asked.y, device.properties.limits.maxImageDimension2D, bytesPerPixel(settings::msaa),
		deviceLocalBytes(device.memoryProperties), used.x, used.y);
	return used;
}

void ext::vulkan::renderSize::bound(const Device& device) {
	const pod::Vector<std::uint32_t, 2> size{settings::width, settings::height};
	const auto largestSide = device.properties.limits.maxImageDimension2D;
	const auto heap = deviceLocalBytes(device.memoryProperties);
	const auto used = bounded(size, largestSide, heap, settings::msaa);
	if (used == size) return;
	ZY_LOG_WARNING("The render size {}x{} (engine.ext.vulkan.framebuffer.size, or the window's) is more than this device holds ({} pixels a side, "
		"{} bytes a pixel within half of its {} bytes of memory): {}x{} is used", size.x, size.y, largestSide, bytesPerPixel(settings::msaa), heap,
		used.x, used.y);
	settings::width = used.x;
	settings::height = used.y;
}
