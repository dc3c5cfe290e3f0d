/*
 * Exercises zy::Atlas from outside: images with known bytes go in through addImage, generate packs
 * them into one square image, and the result is read back byte by byte. patterned supplies the
 * images, and expectTilesDrawn is the shared check, which needs tiles that still hold their
 * pixels. The keys addImage returns link the steps, since they find a tile in getImages and select
 * it in mapUv. The tests share no atlas, only the static maxSide, which the last one changes and
 * puts back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <zy/utils/mesh/atlas.h>

#include "fixtures.h"

namespace {
	using vec2 = pod::Vector<float, 2>;

	// An 8-bit image whose every byte depends on the seed and its position.
	zy::Image patterned(unsigned width, unsigned height, unsigned channels, unsigned seed) {
		std::vector<std::uint8_t> bytes(std::size_t(width) * height * channels);
		// Without i >> 7 the bytes would repeat every 256 positions, because 256 * 11 is a
		// multiple of 256; with it, byte 256 differs from byte 0 by 2. The + 1 gives seed 0 a
		// first byte of 1, which a blank pixel can't match.
		for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(seed * 37 + i * 11 + (i >> 7) + 1);
		zy::Image image;
		image.loadFromBuffer(bytes.data(), {width, height}, 8, channels);
		return image;
	}

	bool isPowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

	// Every placed tile shows its own pixels at its place; channels it lacks are 0; the
	// tiles never overlap and mapUv's corners are the tile's corners.
	void expectTilesDrawn(const zy::Atlas& atlas) {
		const zy::Image& image = atlas.getAtlas();
		const unsigned side = image.getDimensions().x;
		ASSERT_EQ(image.getDimensions().y, side);
		ASSERT_TRUE(isPowerOfTwo(side));
		const std::uint64_t channels = image.getChannels();
		ASSERT_EQ(image.getPixels().size(), std::size_t(side) * side * channels);
		std::vector<int> owner(std::size_t(side) * side, -1);
		for (const auto& [key, tile] : atlas.getImages()) {
			const auto& dims = tile.image.getDimensions();
			// A tile left out of the packing has size 0 x 0 and fails here, so callers erase such
			// tiles first.
			ASSERT_EQ(tile.size, dims) << "tiles are packed upright";
			ASSERT_LE(tile.position.x + tile.size.x, side);
			ASSERT_LE(tile.position.y + tile.size.y, side);
			const std::uint64_t tileChannels = tile.image.getChannels();
			for (unsigned y = 0; y < dims.y; ++y)
				for (unsigned x = 0; x < dims.x; ++x) {
					const std::size_t at = std::size_t(tile.position.y + y) * side + tile.position.x + x;
					EXPECT_EQ(owner[at], -1) << "tiles overlap";
					owner[at] = int(tile.identifier.index);
					for (std::uint64_t c = 0; c < channels; ++c) {
						const std::uint8_t expected = c < tileChannels ? tile.image.getPixels()[(std::size_t(y) * dims.x + x) * tileChannels + c] : 0;
						ASSERT_EQ(image.getPixels()[at * channels + c], expected) << key << " at " << x << "," << y << " channel " << c;
					}
				}
			// Comparing floats for equality works because side is a power of two, which makes the
			// divisions exact. One corner is looked up by key and the other by index, covering
			// both lookups.
			EXPECT_EQ(atlas.mapUv(vec2{0, 0}, key), (vec2{float(tile.position.x) / side, float(tile.position.y) / side}));
			EXPECT_EQ(atlas.mapUv(vec2{1, 1}, tile.identifier.index),
				(vec2{float(tile.position.x + tile.size.x) / side, float(tile.position.y + tile.size.y) / side}));
		}
	}
}

TEST(Atlas, EveryTileDrawnAtItsPlaceWithItsOwnPixels) {
	zy::Atlas atlas;
	std::uint64_t state = 11;
	auto next = [&](unsigned low, unsigned high) {
		// The fixed start value makes each run draw the same numbers. The result comes from the
		// high bits, as the low bits of such a generator repeat after short periods; low and high
		// themselves can both occur.
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return low + unsigned((state >> 33) % (high - low + 1));
	};
	// The first tile has one channel, so an atlas that took its channel count from the first image
	// would not reach the 4 expected below.
	const unsigned channelChoices[] = {1, 3, 4, 2};
	for (unsigned i = 0; i < 60; ++i)
		atlas.addImage(patterned(next(1, 40), next(1, 25), channelChoices[i % 4], i));
	atlas.addImage(patterned(150, 3, 3, 99)); // wider than the square root of the total area suggests
	EXPECT_FALSE(atlas.generated());
	const std::string log = meshtest::output([&] { atlas.generate(); });
	EXPECT_TRUE(atlas.generated());
	EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
	EXPECT_EQ(atlas.getAtlas().getChannels(), 4u);
	expectTilesDrawn(atlas);

	// A larger scale only gives more room; the tiles stay whole.
	atlas.generate(3.0f);
	expectTilesDrawn(atlas);
}

TEST(Atlas, SidesFromAreaAndShapes) {
	struct Case {
		std::vector<std::pair<unsigned, unsigned>> tiles;
		float scale;
		unsigned side;
	};
	// The sides agree with multiplying the square root of the area by the scale, raising that to
	// the longest tile edge, rounding up to a power of two and doubling while tiles do not fit.
	// The 8 x 8 tile at scale 5 needs 8 * 5 = 40, so 64.
	const Case cases[] = {
		{{{32, 32}, {32, 32}, {32, 32}, {32, 32}}, 1.0f, 64}, // area 4096: exactly 64
		{{{32, 32}, {32, 32}, {32, 32}}, 1.0f, 64},           // sqrt(3072) = 55.4
		{{{33, 33}, {33, 33}, {33, 33}}, 1.0f, 128},           // 64 from the area, but only one fits in 64
		{{{200, 1}}, 1.0f, 256},                               // never below the widest tile
		{{{1, 300}, {2, 2}}, 1.0f, 512},                       // nor the tallest
		{{{8, 8}}, 5.0f, 64},                                  // the scale makes room
		{{{8, 8}}, std::nanf(""), 8},                          // a senseless scale is ignored
	};
	for (const auto& c : cases) {
		zy::Atlas atlas;
		unsigned seed = 0;
		// Distinct seeds keep equal-sized tiles apart; with one seed the four 32 x 32 tiles would
		// share a key and collapse into a single tile.
		for (const auto& [w, h] : c.tiles) atlas.addImage(patterned(w, h, 4, seed++));
		atlas.generate(c.scale);
		EXPECT_EQ(atlas.getAtlas().getDimensions().x, c.side) << c.tiles.size() << " tiles, first " << c.tiles[0].first;
		expectTilesDrawn(atlas);
	}
}

TEST(Atlas, TilesAreKeyedByPixelsAndShape) {
	zy::Atlas atlas;
	const zy::Image square = patterned(4, 4, 4, 1);
	const std::string first = atlas.addImage(square);
	EXPECT_EQ(atlas.addImage(patterned(4, 4, 4, 1)), first);
	EXPECT_EQ(atlas.getImages().size(), 1u);
	EXPECT_EQ(atlas.getImages().at(first).identifier.index, 0u);
	EXPECT_EQ(atlas.getImages().at(first).identifier.hash, first);
	EXPECT_EQ(first.substr(0, 64), square.getHash());

	// The same 64 bytes as 8 x 2 pixels, and as 16 x 4 pixels of one channel: other tiles.
	zy::Image wide;
	wide.loadFromBuffer(square.getPixelsPtr(), {8, 2}, 8, 4);
	zy::Image gray;
	gray.loadFromBuffer(square.getPixelsPtr(), {16, 4}, 8, 1);
	const std::string second = atlas.addImage(wide);
	const std::string third = atlas.addImage(std::move(gray));
	EXPECT_NE(second, first);
	EXPECT_NE(third, first);
	EXPECT_NE(third, second);
	EXPECT_EQ(atlas.getImages().at(second).identifier.index, 1u);
	EXPECT_EQ(atlas.getImages().at(third).identifier.index, 2u);

	atlas.generate();
	expectTilesDrawn(atlas);
}

TEST(Atlas, RawPixelsFlipAndListForm) {
	const std::uint8_t rows[] = {1, 2, 3, 4, 5, 6}; // 1 x 3 pixels, 2 channels
	zy::Atlas atlas;
	// The last two arguments flip the rows and generate at once, which is why no generate call
	// follows. Rows swap whole: bytes 5, 6 come first, still in channel order.
	const std::string key = atlas.addImage(rows, {1, 3}, 8, 2, true, true);
	EXPECT_TRUE(atlas.generated());
	const auto& pixels = atlas.getImages().at(key).image.getPixels();
	EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), (std::vector<std::uint8_t>{5, 6, 3, 4, 1, 2}));
	expectTilesDrawn(atlas);

	zy::Atlas listed;
	const std::vector<zy::Image> images = {patterned(5, 5, 3, 1), patterned(3, 7, 1, 2), patterned(5, 5, 3, 1)};
	listed.generate(images, 1.0f);
	EXPECT_EQ(listed.getImages().size(), 2u);
	expectTilesDrawn(listed);
}

TEST(Atlas, MapUvCornersAndUnknownTiles) {
	zy::Atlas atlas;
	const std::string a = atlas.addImage(patterned(16, 8, 4, 1));
	atlas.addImage(patterned(16, 16, 4, 2));
	atlas.generate();
	const auto& tile = atlas.getImages().at(a);
	const float side = float(atlas.getAtlas().getDimensions().x);

	const vec2 middle = atlas.mapUv(vec2{0.5f, 0.5f}, a);
	EXPECT_EQ(middle, (vec2{(tile.position.x + 8) / side, (tile.position.y + 4) / side}));
	// The third component selects the tile by index: 0.9 is cut to 0, which is tile a, where
	// rounding would pick tile 1. It comes back unchanged.
	const auto third = atlas.mapUv(pod::Vector<float, 3>{1, 1, 0.9f});
	EXPECT_EQ(third, (pod::Vector<float, 3>{(tile.position.x + 16) / side, (tile.position.y + 8) / side, 0.9f}));

	EXPECT_EQ(atlas.mapUv(vec2{0.25f, 0.75f}, std::uint64_t(7)), (vec2{0.25f, 0.75f}));
	EXPECT_EQ(atlas.mapUv(vec2{0.25f, 0.75f}, std::string("missing")), (vec2{0.25f, 0.75f}));
	// None of these can become an unsigned index: in C++ such a cast is undefined, so the range
	// has to be tested first. The third component is not compared, because NaN differs from
	// itself.
	for (float index : {-2.0f, std::nanf(""), 1e30f}) {
		const pod::Vector<float, 3> uv{0.25f, 0.75f, index};
		const auto mapped = atlas.mapUv(uv);
		EXPECT_EQ(mapped.x, 0.25f);
		EXPECT_EQ(mapped.y, 0.75f);
	}
	// Outside 0..1 reaches outside the tile, on a pixel edge.
	const vec2 beyond = atlas.mapUv(vec2{-1, 2}, a);
	EXPECT_EQ(beyond.x * side, float(tile.position.x) - 16);
	EXPECT_EQ(beyond.y * side, float(tile.position.y) + 16);
}

TEST(Atlas, EmptyGenerateAndClearing) {
	zy::Atlas atlas;
	atlas.generate();
	EXPECT_FALSE(atlas.generated());

	const std::string a = atlas.addImage(patterned(8, 8, 4, 1));
	atlas.addImage(patterned(4, 12, 3, 2));
	atlas.generate();
	// A copy, since comparing with a reference into the atlas would only compare the pixels with
	// themselves.
	const std::vector<std::uint8_t> before(atlas.getAtlas().getPixels().begin(), atlas.getAtlas().getPixels().end());
	const vec2 mapped = atlas.mapUv(vec2{1, 1}, a);

	// Released pixels: mapping keeps working, a later generate packs the tile but leaves it blank.
	atlas.clear(false);
	EXPECT_TRUE(atlas.getImages().at(a).image.getPixels().empty());
	EXPECT_EQ(atlas.mapUv(vec2{1, 1}, a), mapped);
	EXPECT_EQ(std::vector<std::uint8_t>(atlas.getAtlas().getPixels().begin(), atlas.getAtlas().getPixels().end()), before);

	const std::string c = atlas.addImage(patterned(6, 6, 4, 3));
	const std::string log = meshtest::output([&] { atlas.generate(); });
	EXPECT_NE(log.find("[WARNING]"), std::string::npos) << log;
	const auto& cleared = atlas.getImages().at(a);
	// expectTilesDrawn cannot serve here, as it reads the expected bytes from the tile images and
	// this one is empty now.
	EXPECT_EQ(cleared.size, (pod::Vector<unsigned int, 2>{8, 8}));
	const auto& pixels = atlas.getAtlas().getPixels();
	const unsigned side = atlas.getAtlas().getDimensions().x;
	for (unsigned y = 0; y < 8; ++y)
		for (unsigned x = 0; x < 8; ++x)
			for (unsigned ch = 0; ch < 4; ++ch)
				ASSERT_EQ(pixels[((cleared.position.y + y) * side + cleared.position.x + x) * 4 + ch], 0);
	const auto& fresh = atlas.getImages().at(c);
	// Seed 3 starts with byte 3 * 37 + 1 = 112, so a match shows that this tile was drawn and not
	// left blank.
	EXPECT_EQ(pixels[(fresh.position.y * side + fresh.position.x) * 4], fresh.image.getPixels()[0]);

	// A full clear starts over: no tiles, no pixels, indices from 0 again.
	atlas.clear(true);
	EXPECT_TRUE(atlas.getImages().empty());
	EXPECT_FALSE(atlas.generated());
	const std::string again = atlas.addImage(patterned(2, 2, 1, 9));
	EXPECT_EQ(atlas.getImages().at(again).identifier.index, 0u);
}

TEST(Atlas, TilesBeyondTheLargestSideAreLeftOutWithAnError) {
	const std::uint32_t saved = zy::Atlas::maxSide;
	// At 64 the 100-pixel tile cannot fit, while the two 30-pixel tiles need only 60 side by side.
	// The limit is static, so it is restored right after generate, before the checks.
	zy::Atlas::maxSide = 64;
	zy::Atlas atlas;
	const std::string big = atlas.addImage(patterned(100, 10, 4, 1));
	atlas.addImage(patterned(30, 30, 4, 2));
	atlas.addImage(patterned(30, 30, 4, 3));
	const std::string log = meshtest::output([&] { atlas.generate(); });
	zy::Atlas::maxSide = saved;

	EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
	EXPECT_NE(log.find("1 of 3 tiles"), std::string::npos) << log;
	EXPECT_EQ(atlas.getAtlas().getDimensions().x, 64u);
	// A reference into the map: it dangles once the entry is erased below, so its last use comes
	// before that.
	const auto& left = atlas.getImages().at(big);
	EXPECT_EQ(left.size, (pod::Vector<unsigned int, 2>{0, 0}));
	EXPECT_EQ(left.position, (pod::Vector<unsigned int, 2>{0, 0}));
	atlas.getImages().erase(big); // the rest is drawn as usual
	expectTilesDrawn(atlas);
}
