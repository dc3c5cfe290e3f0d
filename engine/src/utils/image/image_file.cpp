// Image files: decoding through libpng and libjpeg-turbo (decode.cpp), encoding through
// stb_image_write. Rows are flipped here, never with the encoder's vertical-flip switch,
// which is process-wide while images load and save on several threads at once.
#include <zy/utils/image/image.h>
#include "decode.h"
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <stb_image_write.h>

namespace {
	constexpr int jpegQuality = 90;

	void appendBytes(void* context, void* data, int size) {
		auto* bytes = static_cast<std::vector<unsigned char>*>(context);
		auto* begin = static_cast<unsigned char*>(data);
		bytes->insert(bytes->end(), begin, begin + size);
	}

	// The file as it stands now, for images decoded from it to share their pixels: its name, the
	// file it leads to, its size, modification and change times, and how it is decoded. Empty
	// when it cannot be looked at (the read then says why).
	std::string shareKey(const std::string& path, bool flip, std::uint32_t side) {
		struct stat info {};
		if (::stat(path.c_str(), &info) != 0) return {};
		return fmt::format("{}\n{}:{}:{}:{}.{}:{}.{}:{}:{}", path, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
			info.st_ctim.tv_sec, info.st_ctim.tv_nsec, flip, side);
	}

	// The rows in reverse order.
	std::vector<unsigned char> flippedRows(const unsigned char* pixels, std::size_t rowBytes, std::size_t height) {
		std::vector<unsigned char> flipped(rowBytes * height);
		for (std::size_t row = 0; row < height; ++row)
			std::memcpy(flipped.data() + row * rowBytes, pixels + (height - 1 - row) * rowBytes, rowBytes);
		return flipped;
	}
}

std::atomic<std::uint32_t> zy::Image::maxDimension{16384};

pod::ReadBound zy::Image::fileBound() {
	const std::uint64_t side = maxDimension.load(std::memory_order_relaxed);
	return {zy::image::bytesBound(side), "an image file may take (engine.limits \"image size\" " + std::to_string(side) + ")"};
}

namespace {
	// The file's bytes decoded into `image` (left as it was on failure, after one ERROR line).
	bool decodeWithin(zy::Image& image, const std::uint8_t* data, std::size_t size, bool flip, const std::string& name, std::uint32_t side) {
		zy::image::Decoded decoded;
		if (!zy::image::decode(data, size, side, decoded, true)) {
			ZY_LOG_ERROR("IO error: cannot decode image: {}: {}", name.empty() ? "(in memory)" : name, decoded.error);
			return false;
		}
		if (!decoded.warning.empty())
			ZY_LOG_WARNING("IO warning: damaged image: {}: {}; it is shown as far as it decodes", name.empty() ? "(in memory)" : name, decoded.warning);
		image.move(std::move(decoded.pixels), {decoded.width, decoded.height}, std::move(decoded.charge));
		image.getBpp() = 32;
		image.getChannels() = 4;
		if (flip) image.flip();
		return true;
	}
}

bool zy::Image::open(const std::string& path, bool flip) { return open(path, flip, maxDimension.load(std::memory_order_relaxed)); }

bool zy::Image::open(const std::string& path, bool flip, std::uint32_t largest) {
	if (zy::io::missing(path)) {
		ZY_LOG_ERROR("IO error: file does not exist: {}", path);
		return false;
	}
	const std::uint32_t side = std::min(largest, maxDimension.load(std::memory_order_relaxed));
	const auto read = [&](Image& image) {
		// Read through the engine's file layer, which checks where the file really lies and says
		// why it read nothing.
		zy::io::Buffer bytes;
		if (!zy::io::read(path, "", bytes, fileBound())) return false;
		if (!decodeWithin(image, bytes.data(), bytes.size(), flip, path, side)) return false;
		image.filename = path;
		return true;
	};
	const std::string key = shareKey(path, flip, side);
	return key.empty() ? read(*this) : zy::image::shared(*this, key, read);
}

bool zy::Image::decode(const std::uint8_t* data, std::size_t size, bool flip, const std::string& name) {
	return decodeWithin(*this, data, size, flip, name, maxDimension.load(std::memory_order_relaxed));
}

bool zy::Image::save(const std::string& path, bool flip) const {
	const auto& pixels = getPixels();
	if (pixels.empty()) {
		ZY_LOG_ERROR("Image has no pixels to save: {}", path);
		return false;
	}
	const std::string extension = zy::io::extension(path);
	const bool png = extension == "png", jpeg = extension == "jpg" || extension == "jpeg";
	if (!png && !jpeg) {
		ZY_LOG_ERROR("Cannot save an image as \"{}\" (png, jpg or jpeg): {}", extension, path);
		return false;
	}
	// Everything is checked before the file is touched.
	const std::uint64_t rowBytes = std::uint64_t(dimensions.x) * channels;
	if (dimensions.x == 0 || dimensions.y == 0 || channels < 1 || channels > 4 || dimensions.x > INT_MAX ||
		dimensions.y > INT_MAX || rowBytes > INT_MAX || byteCount(channels) > pixels.size()) {
		ZY_LOG_ERROR("Cannot save a {}x{} image of {} channels held in {} bytes: {}", dimensions.x, dimensions.y,
			channels, pixels.size(), path);
		return false;
	}

	const int width = static_cast<int>(dimensions.x), height = static_cast<int>(dimensions.y);
	const int components = static_cast<int>(channels);
	std::vector<unsigned char> rows;
	if (flip) rows = flippedRows(pixels.data(), rowBytes, dimensions.y);
	const unsigned char* data = flip ? rows.data() : pixels.data();

	std::vector<unsigned char> encoded;
	int written = png ? stbi_write_png_to_func(appendBytes, &encoded, width, height, components, data, static_cast<int>(rowBytes))
					  : stbi_write_jpg_to_func(appendBytes, &encoded, width, height, components, data, jpegQuality);
	if (!written || encoded.empty()) {
		ZY_LOG_ERROR("Failed to encode image: {}", path);
		return false;
	}
	return zy::io::replaceFile(path, encoded.data(), encoded.size());
}
