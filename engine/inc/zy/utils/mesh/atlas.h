#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include <zy/utils/image/image.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/binpack.h>

namespace zy {
	// Packs many small images (tiles) into one square, power-of-two image, so that a
	// renderer binds one texture and reaches each tile through remapped texture
	// coordinates. A picture added twice is stored once. One thread at a time.
	class Atlas {
	public:
		// What the packer carries for each tile.
		struct Identifier {
			std::uint64_t index = 0; // tiles the atlas held when this one was added: 0, 1, 2, ...
			std::string hash;        // the tile's key
		};

		struct Tile {
			zy::Image image;                      // a full copy of the source image
			Identifier identifier;
			pod::Vector<unsigned int, 2> size{};      // extent in the atlas, set by generate
			pod::Vector<unsigned int, 2> position{};  // top-left pixel in the atlas, set by generate
		};

		using images_t = zy::stl::unordered_map<std::string, Tile>;

		// Largest side generate grows the atlas to (a power of two); set before generating.
		static std::uint32_t maxSide;

		// A tile's key: the SHA-256 of its pixel bytes with its width, height and channel
		// count, so equal bytes of another shape are another tile.
		static std::string key(const zy::Image& image);

		// Stores a copy of the image unless its key exists; returns the key. With
		// regenerate set, a newly added tile repacks the atlas at scale 1.
		std::string addImage(const zy::Image& image, bool regenerate = false);
		std::string addImage(zy::Image&& image, bool regenerate = false);
		std::string addImage(const std::uint8_t* pixels, const pod::Vector<unsigned int, 2>& size, std::uint64_t bitsPerChannel,
			std::uint64_t channels, bool flip = false, bool regenerate = false);

		// Packs every tile upright into the smallest power-of-two square no smaller than
		// scale x the square root of their total area nor than the largest tile side,
		// then redraws the atlas (8 bits per channel, the most channels any tile has).
		// Without tiles the atlas stays as it was. Tiles whose pixels were cleared keep
		// their place but are not drawn. When even maxSide is too small, an ERROR line
		// names how many tiles were left out; those get size and position (0, 0).
		void generate(float scale = 1.0f);
		// Adds each image (regenerating on every new one), then generates at scale.
		void generate(std::span<const zy::Image> images, float scale = 1.0f);

		// uv inside the tile mapped to the atlas: (0, 0) and (1, 1) give the tile's
		// corners, always on whole pixel edges; uv outside 0..1 reaches outside the
		// tile. An unknown tile returns uv unchanged. Generate first: before that the
		// atlas has no size to divide by.
		pod::Vector<float, 2> mapUv(const pod::Vector<float, 2>& uv, std::uint64_t index) const;
		pod::Vector<float, 2> mapUv(const pod::Vector<float, 2>& uv, const std::string& key) const;
		// (u, v, tile index): the index is the third component truncated toward zero,
		// which comes back unchanged.
		pod::Vector<float, 3> mapUv(const pod::Vector<float, 3>& uvIndex) const;

		// full: drops every tile and empties the atlas pixels. Otherwise only each
		// tile's pixels are released; keys, indices and placements stay, so mapUv works.
		void clear(bool full = true);

		bool generated() const { return !atlas.getPixels().empty(); }
		zy::Image& getAtlas() { return atlas; }
		const zy::Image& getAtlas() const { return atlas; }
		images_t& getImages() { return images; }
		const images_t& getImages() const { return images; }

	protected:
		pod::Vector<float, 2> map(const pod::Vector<float, 2>& uv, const Tile& tile) const;

		zy::Image atlas;
		images_t images;
	};
}

namespace zy::atlas {
	// The smallest power of two not below value (0 stays 0).
	constexpr std::uint64_t powerOfTwo(std::uint64_t value) {
		if (value == 0) return 0;
		std::uint64_t power = 1;
		while (power < value) power <<= 1;
		return power;
	}

	template <typename T>
	struct Packing {
		std::uint32_t side = 0;
		BinPack2D::ContentAccumulator<T> placed;    // canvas order, z = 0
		BinPack2D::ContentAccumulator<T> remainder; // what did not fit even at maxSide
	};

	// The atlas's square search: starts at the power of two of scale x sqrt(total
	// area), never below the largest content side (nor 1), packs upright and doubles
	// the side until everything fits or maxSide (a power of two) was tried.
	template <typename T>
	Packing<T> pack(BinPack2D::ContentAccumulator<T> contents, float scale, std::uint32_t maxSide) {
		maxSide = std::uint32_t(std::clamp<std::uint64_t>(powerOfTwo(maxSide), 1, std::uint64_t(1) << 30)); // canvas sides are 32-bit signed
		std::uint64_t area = 0, largest = 1;
		for (const auto& content : contents.contents) {
			const std::uint64_t w = std::uint64_t(std::max(content.size.width, 0)), h = std::uint64_t(std::max(content.size.height, 0));
			area += w * h;
			largest = std::max({largest, w, h});
		}
		double target = double(scale) * std::sqrt(double(area));
		if (!(target >= 0)) target = 0;                 // NaN or negative scale
		if (target > double(maxSide)) target = maxSide;
		std::uint64_t side = std::max(powerOfTwo(std::uint64_t(target)), powerOfTwo(largest));
		side = std::min<std::uint64_t>(side, maxSide);

		contents.Sort();
		Packing<T> result;
		while (true) {
			std::vector<BinPack2D::Canvas<T>> canvases{BinPack2D::Canvas<T>(std::int32_t(side), std::int32_t(side))};
			result.remainder.contents.clear();
			const bool fits = BinPack2D::Canvas<T>::Place(canvases, contents, result.remainder, false);
			if (fits || side >= maxSide) {
				result.side = std::uint32_t(side);
				BinPack2D::Canvas<T>::Collect(canvases, result.placed);
				return result;
			}
			side = std::min<std::uint64_t>(side * 2, maxSide);
		}
	}
}
