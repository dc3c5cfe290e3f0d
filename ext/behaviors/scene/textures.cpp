/*
 * Builds the scene's two generated textures, a 3-D noise volume and a six-layer sky box, and
 * releases them together with the voxel textures. For the noise, settings are read and checked
 * against the device and image limits, turned into one byte per texel on the CPU, then uploaded.
 * The sky box gathers six image files into one buffer and uploads only if all of them can be read
 * and agree in size. Both uploads need a logical device and are skipped without one.
 */
#include "textures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/vector/json.h>

#include "behavior.h"

namespace {
	namespace vk = ext::vulkan;
	namespace sb = ext::scenebehavior;

	// Noise that is not an object reads as null for each key, which leaves the defaults in place.
	const ext::json::Value& noiseMember(const ext::json::Value& noise, const char* key) {
		return noise.is_object() ? noise[key] : ext::json::detail::null();
	}

	bool deviceUp() { return vk::device.logicalDevice != VK_NULL_HANDLE; }
}

// buildSkyBox appends the pixels in this order, so a name's position is its layer in the cube. The
// names also go into the file names, so changing one changes which file is looked for.
const char* const ext::scenebehavior::skyBoxFaces[6] = {"front", "back", "up", "down", "right", "left"};

sb::NoiseSettings ext::scenebehavior::noiseSettings(const ext::json::Value& noise, std::uint32_t largest, std::uint64_t texels) {
	NoiseSettings settings;
	const auto& amplitude = noiseMember(noise, "amplitude");
	if (amplitude.is_number()) settings.amplitude = amplitude.get<double>();
	// Decoded into a copy, so that a refused size leaves the default in settings. Amplitude and
	// coefficients are kept even then.
	auto size = settings.size;
	zy::vector::decode(noiseMember(noise, "size"), size);
	zy::vector::decode(noiseMember(noise, "coefficients"), settings.coefficients);

	// The product of three 32-bit sides can wrap in 64 bits: sides of 4194304 give 2^66, which
	// wraps to 0. Dividing back by z and y then no longer yields x, and the size is refused. Zero
	// sides must be ruled out first, since the check divides by them. With a limit of 4096
	// squared, 256 x 256 x 256 just fits.
	const std::uint64_t count = std::uint64_t{size.x} * size.y * size.z;
	const char* refusal = nullptr;
	if (size.x == 0 || size.y == 0 || size.z == 0) refusal = "a side below 1 makes no image";
	else if (std::max({size.x, size.y, size.z}) > largest) refusal = "a side is past the device's largest 3-D image";
	else if (count / size.z / size.y != size.x || count > texels) refusal = "more texels than engine.limits.\"image size\" squared";
	if (refusal) {
		// The size is named as written: a negative side reads as 0 once decoded.
		ZY_LOG_ERROR("Scene noise of size {} refused: {} ({} a side, {} texels at most); using 64 x 64 x 64", noiseMember(noise, "size").dump(), refusal,
			largest, texels);
		return settings;
	}
	settings.size = size;
	return settings;
}

zy::stl::vector<std::uint8_t> ext::scenebehavior::noiseBytes(const zy::PerlinNoise& perlin, const NoiseSettings& settings) {
	const auto [X, Y, Z] = settings.size;
	const std::size_t count = std::size_t{X} * Y * Z;
	zy::stl::vector<float> values(count);
	// The largest starts at the smallest positive float, the smallest at the largest one.
	float largest = std::numeric_limits<float>::min();
	float smallest = std::numeric_limits<float>::max();
	for (std::uint32_t z = 0; z < Z; ++z)
		for (std::uint32_t y = 0; y < Y; ++y)
			for (std::uint32_t x = 0; x < X; ++x) {
				// The position is a fraction of the side, from 0 to just below 1, scaled by the
				// coefficient. With 64 texels and coefficient 3, x = 32 samples at 1.5, so a
				// larger size adds detail and not more area.
				const double px = static_cast<double>(static_cast<float>(x) / static_cast<float>(X)) * settings.coefficients.x;
				const double py = static_cast<double>(static_cast<float>(y) / static_cast<float>(Y)) * settings.coefficients.y;
				const double pz = static_cast<double>(static_cast<float>(z) / static_cast<float>(Z)) * settings.coefficients.z;
				const float v = static_cast<float>(perlin.noise(px, py, pz) * settings.amplitude);
				// Widened before multiplying so that large volumes do not overflow 32 bits. In a
				// 64-sided volume the texel (1, 2, 3) lands at 3 x 4096 + 2 x 64 + 1 = 12417.
				values[std::size_t{z} * X * Y + std::size_t{y} * X + x] = v;
				largest = std::max(largest, v);
				smallest = std::min(smallest, v);
			}

	zy::stl::vector<std::uint8_t> bytes(count);
	// A range of 0 would divide by zero below; such noise becomes all zero bytes instead.
	const double range = static_cast<double>(largest) - static_cast<double>(smallest);
	for (std::size_t i = 0; i < count; ++i) {
		const double v = values[i];
		const double n = range > 0 ? (v - std::floor(v) - smallest) / range : 0.0;
		// Without this cut a value just past 1 would wrap to a dark texel: 1.01 x 255 floors to
		// 257, whose low 8 bits are 1.
		if (n >= 1) {
			bytes[i] = 255;
			continue;
		}
		// Kept within the integers before the conversion: the low 8 bits of floor(n x 255).
		const double scaled = std::clamp(std::floor(n * 255.0), -2147483648.0, 2147483647.0);
		// Negative values wrap: -0.1 gives floor(-25.5) = -26, stored as 230.
		bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) & 0xFF);
	}
	return bytes;
}

std::string ext::scenebehavior::skyBoxFace(const std::string& pattern, const std::string& face) {
	std::string path = pattern;
	// The search resumes behind the inserted name, so the loop ends even if the name itself held
	// "%d". "sky/%d.png" with "up" gives "sky/up.png".
	for (auto at = path.find("%d"); at != std::string::npos; at = path.find("%d", at + face.size())) path.replace(at, 2, face);
	return path;
}

void ext::scenebehavior::buildNoise(zy::Entity& scene) {
	auto& textures = scene.getComponent<pod::SceneTextures>();
	auto& sampler = textures.noise.sampler.descriptor;
	// Mirroring makes the volume meet itself at its borders, so sampling past 0 to 1 shows no jump
	// there.
	sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
	sampler.unnormalizedCoordinates = false;

	auto& perlin = scene.getComponent<zy::PerlinNoise>();
	perlin.seed(static_cast<std::uint64_t>(std::rand()));

	const std::uint64_t side = zy::Image::maxDimension.load();
	// Without a device only the texel limit holds. The settings are still read, so a bad size is
	// reported even when no texture follows.
	const std::uint32_t largest = deviceUp() ? vk::device.properties.limits.maxImageDimension3D : std::numeric_limits<std::uint32_t>::max();
	const auto& document = std::as_const(scene.getComponent<zy::Serializer>());
	const auto settings = noiseSettings(document.is_object() ? document["noise"] : ext::json::detail::null(), largest, side * side);
	if (!deviceUp()) return;
	const auto bytes = noiseBytes(perlin, settings);
	textures.noise.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8_UNORM, settings.size.x, settings.size.y, settings.size.z, 1,
		VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void ext::scenebehavior::buildSkyBox(zy::Entity& scene) {
	if (!deviceUp()) return;
	const auto& settings = scene.getComponent<ext::ExtSceneBehavior::Metadata>();
	zy::stl::vector<std::uint8_t> bytes;
	zy::Image::vec2_t reference{0, 0};
	for (const char* face : skyBoxFaces) {
		const std::string named = skyBoxFace(settings.skyBoxFilename, face);
		const std::string path = scene.resolveURI(named, "");
		zy::Image image;
		// The reader, or the refusal of the name, said in its error which file and why; this says
		// what comes of it.
		if (path.empty() || !image.open(path)) {
			ZY_LOG_WARNING("Sky box face \"{}\" ({}) could not be read: the sky box stays empty", face, path.empty() ? zy::io::sanitize(named, "") : path);
			return;
		}
		const auto size = image.getDimensions();
		// The first face sets the size that the others must match, because the upload takes the
		// buffer as six equal layers. Any early return drops the local buffer, so no partly filled
		// cube is uploaded.
		if (reference.x == 0 && reference.y == 0) {
			reference = size;
		} else if (size.x != reference.x || size.y != reference.y) {
			ZY_LOG_ERROR("ERROR: MISMATCH CUBEMAP FACE SIZE: {} is {} x {}, the first face {} x {}; the sky box stays empty", path, size.x, size.y,
				reference.x, reference.y);
			return;
		}
		const auto& pixels = std::as_const(image).getPixels();
		bytes.insert(bytes.end(), pixels.begin(), pixels.end());
	}
	if (reference.x == 0 || reference.y == 0) return;
	scene.getComponent<pod::SceneTextures>().skybox.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, reference.x, reference.y, 1, 6,
		VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void ext::scenebehavior::releaseTextures(zy::Entity& scene) {
	if (!scene.hasComponent<pod::SceneTextures>()) return;
	auto& textures = scene.getComponent<pod::SceneTextures>();
	const bool defer = vk::settings::defaultDeferBufferDestroy;
	textures.voxels.forEach([&](auto& list) {
		// Destroyed before the list is cleared, while the handles are still at hand. The noise and
		// sky box below are single members and stay in the component.
		for (auto& texture : list) texture.destroy(defer);
		list.clear();
	});
	textures.noise.destroy(defer);
	textures.skybox.destroy(defer);
}
