#include <zy/utils/mesh/atlas.h>

#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include <zy/utils/io/log.h>

// The usual GPU limit on a 2-D image side.
std::uint32_t zy::Atlas::maxSide = 16384;

std::string zy::Atlas::key(const zy::Image& image) {
	const auto& size = image.getDimensions();
	return fmt::format("{}:{}x{}x{}", image.getHash(), size.x, size.y, image.getChannels());
}

namespace {
	// Stores the image as a tile unless its key exists, regenerating when asked and a tile was added.
	template <typename Source>
	std::string add(zy::Atlas& atlas, Source&& image, bool regenerate) {
		std::string hash = zy::Atlas::key(image);
		auto& images = atlas.getImages();
		if (images.count(hash)) return hash;
		const std::uint64_t index = images.size();
		zy::Atlas::Tile& tile = images[hash];
		tile.image = std::forward<Source>(image);
		tile.identifier = {index, hash};
		if (regenerate) atlas.generate(1.0f);
		return hash;
	}
}

std::string zy::Atlas::addImage(const zy::Image& image, bool regenerate) { return add(*this, image, regenerate); }

std::string zy::Atlas::addImage(zy::Image&& image, bool regenerate) {
	return addImage(static_cast<const zy::Image&>(image), regenerate);
}

std::string zy::Atlas::addImage(const std::uint8_t* pixels, const pod::Vector<unsigned int, 2>& size, std::uint64_t bitsPerChannel,
	std::uint64_t channels, bool flip, bool regenerate) {
	zy::Image image;
	image.loadFromBuffer(pixels, size, bitsPerChannel, channels, flip);
	// A temporary of our own: its pixels are moved into the tile instead of copied.
	return add(*this, std::move(image), regenerate);
}

namespace {
	// Copies the tile's pixels into the atlas at its placement; channels the tile
	// lacks stay 0. False when the tile does not hold width x height pixels.
	bool draw(zy::Image& atlas, const zy::Atlas::Tile& tile) {
		const std::uint64_t width = tile.size.x, height = tile.size.y;
		const std::uint64_t channels = tile.image.getChannels();
		const std::uint64_t atlasChannels = atlas.getChannels();
		const std::uint64_t side = atlas.getDimensions().x;
		const auto& source = tile.image.getPixels();
		if (source.size() < width * height * channels) return false;
		auto& target = atlas.getPixels();
		for (std::uint64_t y = 0; y < height; ++y) {
			const std::uint8_t* from = source.data() + y * width * channels;
			std::uint8_t* to = target.data() + ((tile.position.y + y) * side + tile.position.x) * atlasChannels;
			if (channels == atlasChannels) {
				std::memcpy(to, from, width * channels);
				continue;
			}
			for (std::uint64_t x = 0; x < width; ++x)
				std::memcpy(to + x * atlasChannels, from + x * channels, channels);
		}
		return true;
	}
}

void zy::Atlas::generate(float scale) {
	if (images.empty()) return;

	BinPack2D::ContentAccumulator<Identifier> contents;
	std::uint64_t channels = 1;
	constexpr std::uint64_t widest = std::numeric_limits<std::int32_t>::max();
	for (auto& [hash, tile] : images) {
		const auto& size = tile.image.getDimensions();
		contents.Add(tile.identifier, std::int32_t(std::min<std::uint64_t>(size.x, widest)), std::int32_t(std::min<std::uint64_t>(size.y, widest)));
		channels = std::max(channels, tile.image.getChannels());
		tile.size = {0, 0};
		tile.position = {0, 0};
	}

	const auto packing = zy::atlas::pack(std::move(contents), scale, maxSide);
	if (!packing.remainder.contents.empty())
		ZY_LOG_ERROR("Atlas: {} of {} tiles do not fit the largest atlas of {}x{} pixels and are left out",
			packing.remainder.contents.size(), images.size(), packing.side, packing.side);

	atlas.loadFromBuffer(nullptr, {packing.side, packing.side}, 8, channels);

	std::uint64_t cleared = 0;
	for (const auto& content : packing.placed.contents) {
		auto found = images.find(content.content.hash);
		if (found == images.end()) continue;
		Tile& tile = found->second;
		tile.size = {unsigned(content.size.width), unsigned(content.size.height)};
		tile.position = {unsigned(content.coord.x), unsigned(content.coord.y)};
		// Read only: a tile's pixels may be a decode other images share.
		const auto& pixels = std::as_const(tile.image).getPixels();
		if (pixels.empty()) ++cleared;
		else if (!draw(atlas, tile))
			ZY_LOG_WARNING("Atlas tile {} holds {} bytes, too few for {}x{} pixels of {} channels; it is left empty",
				tile.identifier.index, pixels.size(), tile.size.x, tile.size.y, tile.image.getChannels());
	}
	if (cleared)
		ZY_LOG_WARNING("Atlas: {} tiles had their pixels cleared; their places stay empty", cleared);
}

void zy::Atlas::generate(std::span<const zy::Image> list, float scale) {
	for (const auto& image : list) addImage(image, true);
	generate(scale);
}

pod::Vector<float, 2> zy::Atlas::map(const pod::Vector<float, 2>& uv, const Tile& tile) const {
	// Truncated toward zero onto a pixel edge; kept as float so that uv outside 0..1 stays defined.
	const float column = std::trunc(float(tile.size.x) * uv.x + float(tile.position.x));
	const float row = std::trunc(float(tile.size.y) * uv.y + float(tile.position.y));
	const auto& dimensions = atlas.getDimensions();
	return {column / float(dimensions.x), row / float(dimensions.y)};
}

pod::Vector<float, 2> zy::Atlas::mapUv(const pod::Vector<float, 2>& uv, std::uint64_t index) const {
	for (const auto& [hash, tile] : images)
		if (tile.identifier.index == index) return map(uv, tile);
	return uv;
}

pod::Vector<float, 2> zy::Atlas::mapUv(const pod::Vector<float, 2>& uv, const std::string& hash) const {
	// Every tile's identifier carries its own map key.
	const auto found = images.find(hash);
	return found == images.end() ? uv : map(uv, found->second);
}

pod::Vector<float, 3> zy::Atlas::mapUv(const pod::Vector<float, 3>& uvIndex) const {
	const float index = std::trunc(uvIndex.z);
	// NaN, negative or beyond 64 bits: no tile has that index.
	if (!(index >= 0.0f) || index >= 18446744073709551616.0f) return uvIndex;
	const auto mapped = mapUv(pod::Vector<float, 2>{uvIndex.x, uvIndex.y}, std::uint64_t(index));
	return {mapped.x, mapped.y, uvIndex.z};
}

void zy::Atlas::clear(bool full) {
	// Image::clear keeps the buffer's capacity; the point here is to give the memory back.
	auto release = [](zy::Image& image) {
		image.clear();
		image.getPixels().shrink_to_fit();
	};
	if (full) {
		images.clear();
		release(atlas);
		return;
	}
	for (auto& [hash, tile] : images) release(tile.image);
}
