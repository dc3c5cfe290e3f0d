#include <zy/utils/image/image.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/string/helpers.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
	constexpr std::uint64_t saturated = ~std::uint64_t(0);

	// a * b, saturating: a size that does not fit in 64 bits is larger than any buffer.
	std::uint64_t times(std::uint64_t a, std::uint64_t b) {
		std::uint64_t product;
		return __builtin_mul_overflow(a, b, &product) ? saturated : product;
	}

	// The smallest power of two at or above n, 0 for 0; more than 32 bits when n is above 2^31.
	std::uint64_t powerOfTwoAtLeast(std::uint64_t n) {
		std::uint64_t power = 1;
		if (n == 0) return 0;
		while (power < n) power <<= 1;
		return power;
	}
}

std::uint64_t zy::Image::byteCount(std::uint64_t bytesPerPixel) const {
	return times(times(dimensions.x, dimensions.y), bytesPerPixel);
}

const zy::Image::container_t& zy::Image::none() {
	static const container_t empty;
	return empty;
}

zy::Image::Pixels& zy::Image::own() {
	if (!pixels) {
		pixels = std::make_shared<Pixels>();
	} else if (pixels->published || pixels.use_count() > 1) {
		// A copy of pixels decoded from a file is this image's own work, not a decode: it holds
		// nothing of the budget.
		auto copy = std::make_shared<Pixels>();
		copy->bytes = pixels->bytes;
		pixels = std::move(copy);
	}
	return *pixels;
}

void zy::Image::replace(container_t&& bytes, zy::decoded::Charge&& charge) {
	auto made = std::make_shared<Pixels>();
	made->bytes = std::move(bytes);
	made->charge = std::move(charge);
	pixels = std::move(made);
}

void zy::Image::loadFromBuffer(const unsigned char* data, const vec2_t& size, std::uint64_t bitsPerChannel,
	std::uint64_t channels, bool flip) {
	dimensions = size;
	this->bpp = bitsPerChannel * channels;
	this->channels = channels;
	// Wider-than-byte channels keep all of their bytes.
	std::uint64_t bytesPerPixel = std::max<std::uint64_t>(channels, (bpp + 7) / 8);
	std::uint64_t bytes = byteCount(bytesPerPixel);
	if (data) replace(container_t(data, data + bytes));
	else replace(container_t(bytes, 0));
	if (flip) this->flip();
}

void zy::Image::loadFromBuffer(const container_t& data, const vec2_t& size, std::uint64_t bitsPerChannel,
	std::uint64_t channels, bool flip) {
	dimensions = size;
	this->bpp = bitsPerChannel * channels;
	this->channels = channels;
	replace(container_t(data));
	if (flip) this->flip();
}

void zy::Image::copy(const container_t& data, const vec2_t& size) {
	replace(container_t(data));
	dimensions = size;
}

void zy::Image::move(container_t&& data, const vec2_t& size) { move(std::move(data), size, {}); }

void zy::Image::move(container_t&& data, const vec2_t& size, zy::decoded::Charge&& charge) {
	replace(std::move(data), std::move(charge));
	data.clear();
	dimensions = size;
}

void zy::Image::copy(const Image& other) {
	if (this != &other) *this = other;
}

void zy::Image::flip() {
	const std::uint64_t height = dimensions.y;
	const std::uint64_t rowBytes = times(dimensions.x, bpp) / 8;
	// Rows that the buffer does not hold are never touched.
	if (rowBytes == 0 || height < 2 || times(rowBytes, height) > getPixels().size()) return;
	auto& rows = own().bytes;
	for (std::uint64_t k = 0; 2 * k + 1 < height; ++k) {
		auto top = rows.begin() + static_cast<std::ptrdiff_t>(k * rowBytes);
		auto bottom = rows.begin() + static_cast<std::ptrdiff_t>((height - 1 - k) * rowBytes);
		std::swap_ranges(top, top + static_cast<std::ptrdiff_t>(rowBytes), bottom);
	}
}

void zy::Image::padToPowerOfTwo() {
	const std::uint64_t width = dimensions.x, height = dimensions.y;
	const std::uint64_t newWidth = powerOfTwoAtLeast(width), newHeight = powerOfTwoAtLeast(height);
	if (newWidth == width && newHeight == height) return;
	// Pixels move in whole bytes. A canvas that 32-bit dimensions cannot hold, or fields
	// that do not describe the buffer, leave the image as it is rather than lose it.
	if (newWidth > 0xffffffffULL || newHeight > 0xffffffffULL || bpp == 0 || bpp % 8 != 0) return;
	const std::uint64_t pixelBytes = bpp / 8;
	const std::uint64_t newBytes = times(times(newWidth, newHeight), pixelBytes);
	const auto& source = std::as_const(*this).getPixels();
	if (newBytes == saturated || byteCount(pixelBytes) > source.size()) return;

	container_t padded(newBytes, 0);
	const std::uint64_t rowBytes = width * pixelBytes, newRowBytes = newWidth * pixelBytes;
	for (std::uint64_t row = 0; row < height && rowBytes > 0; ++row)
		std::memcpy(padded.data() + row * newRowBytes, source.data() + row * rowBytes, rowBytes);
	replace(std::move(padded));
	dimensions = {static_cast<unsigned int>(newWidth), static_cast<unsigned int>(newHeight)};
}

void zy::Image::convert(const std::string& fromName, const std::string& toName) {
	const std::string from = zy::string::lowercase(fromName), to = zy::string::lowercase(toName);
	if (to != "rgba") return;
	// Bytes each source pixel must hold; "rgba" data of three channels has no alpha to copy.
	const std::uint64_t needed = from == "r" ? 1 : from == "ra" ? 2 : from == "rgba" ? 3 : 0;
	const std::uint64_t sourceBytes = byteCount(channels);
	const auto& source = std::as_const(*this).getPixels();
	if (needed == 0 || channels < needed || sourceBytes == 0 || sourceBytes > source.size()) return;

	container_t result;
	result.reserve(byteCount(4));
	for (std::uint64_t offset = 0; offset < sourceBytes; offset += channels) {
		const unsigned char* p = source.data() + offset;
		if (from == "r") result.insert(result.end(), {p[0], p[0], p[0], 255});
		else if (from == "ra") result.insert(result.end(), {p[0], p[0], p[0], p[1]});
		else result.insert(result.end(), {p[0], p[1], p[2], channels >= 4 ? p[3] : static_cast<unsigned char>(255)});
	}
	replace(std::move(result));
	bpp = 32;
	channels = 4;
}

void zy::Image::clear() {
	// Shared pixels stay with the others; pixels of this image alone keep their buffer.
	if (pixels && (pixels->published || pixels.use_count() > 1)) pixels.reset();
	else if (pixels) pixels->bytes.clear();
}

zy::Image zy::Image::overlay(const Image&, const vec2_t&) const { return *this; }
zy::Image zy::Image::replace(const pixel_t&, const pixel_t&) const { return *this; }
zy::Image zy::Image::subImage(const vec2_t&, const vec2_t&) const { return *this; }

zy::Image::pixel_t zy::Image::at(const vec2_t& position) const {
	pixel_t pixel{};
	if (position.x >= dimensions.x || position.y >= dimensions.y) return pixel;
	const std::uint64_t offset = times(std::uint64_t(position.y) * dimensions.x + position.x, channels);
	const auto& bytes = getPixels();
	if (offset >= bytes.size()) return pixel;
	for (std::uint64_t i = 0; i < 4 && i < bytes.size() - offset; ++i) pixel[i] = bytes[offset + i];
	return pixel;
}

std::string zy::Image::getHash() const { return zy::io::sha256(getPixels().data(), getPixels().size()); }
