#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <zy/ext/freetype/glyph.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../../support/fuzz_seeds.h"
#include "../../../support/kept_value.h"
#include "../../../support/log_capture.h"
#include "../../../support/assets.h"
#include "../../../support/far_font.h"
#include "../../../support/temporary_folder.h"
#include "../../../support/watchdog.h"

namespace {
	const std::string font = std::string(ZY_TEST_SOURCE_DIR) + "/data/fonts/DejaVuSans.ttf";

	// Runs the distance transform over a hand-made bitmap.
	std::vector<std::uint8_t> distanceField(std::vector<std::uint8_t> bitmap, std::uint32_t width, std::uint32_t height, std::int32_t spread) {
		zy::Glyph glyph;
		glyph.setSize({width, height});
		glyph.setSpread(spread);
		glyph.generateSdf(bitmap.data());
		EXPECT_TRUE(glyph.isSdf());
		return bitmap;
	}

	// Exact Euclidean distances by brute force, with the same rounding and mapping. The nearest
	// pixel of the other kind always touches a pixel of this kind, so only border pixels are tried.
	std::vector<std::uint8_t> bruteForceField(const std::vector<std::uint8_t>& bitmap, int width, int height, int spread) {
		auto inside = [&](int x, int y) { return bitmap[static_cast<std::size_t>(y * width + x)] >= 128; };
		std::vector<std::pair<int, int>> borders[2];
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				bool border = false;
				for (const auto& [ox, oy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
					const int u = x + ox, v = y + oy;
					if (u >= 0 && v >= 0 && u < width && v < height && inside(u, v) != inside(x, y)) border = true;
				}
				if (border) borders[inside(x, y)].push_back({x, y});
			}
		auto nearest = [&](int x, int y, bool glyphPixels) {
			std::int64_t best = std::numeric_limits<std::int64_t>::max();
			if (inside(x, y) == glyphPixels) return std::int64_t{0};
			for (const auto& [u, v] : borders[glyphPixels]) best = std::min<std::int64_t>(best, (u - x) * (u - x) + (v - y) * (v - y));
			return static_cast<std::int64_t>(std::sqrt(static_cast<double>(best)));
		};
		std::vector<std::uint8_t> field(bitmap.size());
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				const std::int64_t value = (nearest(x, y, false) - nearest(x, y, true)) * spread + 128;
				field[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
			}
		return field;
	}

	// A bitmap font of one glyph 'A' (`width` x `height` pixels at 8 pixels an em) in `bits` bits
	// a pixel; pixel (x, y) has level (x + y) mod the levels there are. Its rows, `rows` of them
	// written, take as many bytes as their pixels need, no more.
	std::string bitmapFont(int bits, int width, int height, int rows) {
		std::string text = "STARTFONT 2.1\nFONT -zy-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n";
		text += "SIZE 8 75 75 " + std::to_string(bits) + "\n";
		text += "FONTBOUNDINGBOX " + std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
		text += "STARTPROPERTIES 5\nPIXEL_SIZE 8\nFONT_ASCENT " + std::to_string(height) + "\nFONT_DESCENT 0\n";
		text += "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\n";
		text += "DWIDTH " + std::to_string(width) + " 0\nBBX " + std::to_string(width) + " " + std::to_string(height) + " 0 0\nBITMAP\n";
		const int levels = 1 << bits;
		for (int y = 0; y < rows; ++y) {
			std::vector<std::uint8_t> row(static_cast<std::size_t>((width * bits + 7) / 8), 0);
			for (int x = 0; x < width; ++x) {
				const int level = (x + y) % levels;
				const int bit = x * bits;
				row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(level << (8 - bits - bit % 8));
			}
			for (const auto byte : row) {
				char hex[3];
				std::snprintf(hex, sizeof hex, "%02X", byte);
				text += hex;
			}
			text += "\n";
		}
		return text + "ENDCHAR\nENDFONT\n";
	}

	// The harness input that renders 'A' of a font at a pixel size (tests/fuzz/fonts.cpp).
	void seedFont(const std::string& font, std::uint8_t flags, std::uint8_t pixelSize) {
		std::string input{static_cast<char>(flags), static_cast<char>(pixelSize), 'A', 0, 0, 0};
		zy::test::fuzzSeed("fonts", input + font);
	}

	std::size_t errorsWith(const test::LogCapture& log, const std::string& part) {
		std::size_t errors = 0;
		for (const auto& line : log.lines()) errors += line.find("[ERROR]") != std::string::npos && line.find(part) != std::string::npos;
		return errors;
	}

	std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) {
		for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
		return hash;
	}
}

TEST(FreeTypeWrapper, ErrorTextsComeFromTheLibrarysOwnList) {
	const std::vector<std::pair<int, std::string>> cases = {
		{0x00, "no error"},
		{0x01, "cannot open resource"},
		{0x02, "unknown file format"},
		{0x23, "invalid face handle"},
		{0xBA, "Font glyphs corrupted or missing fields"},
		{0x7FFF, "no error"},
		{-1, "no error"},
	};
	for (const auto& [code, text] : cases) EXPECT_EQ(ext::freetype::getError(code), text) << code;
}

TEST(FreeTypeWrapper, FailuresPrintOneLineAndReportFailure) {
	EXPECT_TRUE(ext::freetype::initialized());

	testing::internal::CaptureStdout();
	ext::freetype::Glyph missing;
	EXPECT_FALSE(ext::freetype::initialize(missing, "/no/such/font.ttf"));
	// The file layer's ERROR says why, in the one line.
	const std::string opening = testing::internal::GetCapturedStdout();
	EXPECT_NE(opening.find("[ERROR]"), std::string::npos) << opening;
	EXPECT_NE(opening.find("Could not open file: /no/such/font.ttf: No such file or directory\n"), std::string::npos) << opening;
	EXPECT_EQ(opening.find("FreeType failed to load file"), std::string::npos) << opening;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(ext::freetype::initialize(missing, ZY_TEST_SOURCE_DIR "/README.md"));
	const std::string notAFont = testing::internal::GetCapturedStdout();
	EXPECT_NE(notAFont.find("Error #unknown file format: FreeType failed to load file `" ZY_TEST_SOURCE_DIR "/README.md`\n"), std::string::npos) << notAFont;
	EXPECT_EQ(missing.face, nullptr);

	// A holder without a face: loading fails with FreeType's own complaint, and a glyph made
	// from it stays as it was instead of reading an empty slot.
	zy::Glyph glyph;
	testing::internal::CaptureStdout();
	EXPECT_EQ(glyph.generate(missing, 65ul, 32), nullptr);
	EXPECT_EQ(glyph.generate("/no/such/font.ttf", 65ul, 32), nullptr);
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("Error #invalid face handle: FreeType failed to load glyph `65`\n"), std::string::npos) << printed;
	EXPECT_NE(printed.find("Could not open file: /no/such/font.ttf"), std::string::npos) << printed;
	EXPECT_FALSE(glyph.generated());
	ext::freetype::setRenderMode(missing, FT_RENDER_MODE_SDF);

	// A code point the font lacks is no error: FreeType's missing-glyph box is used.
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	EXPECT_NE(glyph.generate(face, 0x10FFFDul, 32), nullptr);
	EXPECT_TRUE(ext::freetype::load(face, zy::String("Ä")));
	testing::internal::CaptureStdout();
	EXPECT_FALSE(ext::freetype::load(face, zy::String("")));
	EXPECT_NE(testing::internal::GetCapturedStdout().find("FreeType failed to load glyph ``"), std::string::npos);
}

TEST(Glyphs, MetricsPaddingAndTheEmptyGlyph) {
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));

	zy::Glyph plain;
	ASSERT_NE(plain.generate(face, 'A', 48), nullptr);
	const auto size = plain.getSize();
	EXPECT_GT(size.x, 20u);
	EXPECT_GT(size.y, 20u);
	EXPECT_GT(plain.getAdvance().x, 0);
	EXPECT_EQ(plain.getAdvance().y, 0);
	EXPECT_GT(plain.getBearing().y, 0);

	zy::Glyph padded;
	padded.setPadding({3, 2});
	ASSERT_NE(padded.generate(face, 'A', 48), nullptr);
	EXPECT_EQ(padded.getSize().x, size.x + 6);
	EXPECT_EQ(padded.getSize().y, size.y + 4);
	EXPECT_EQ(padded.getBearing().x, plain.getBearing().x);
	EXPECT_EQ(padded.getAdvance().x, plain.getAdvance().x);
	for (std::uint32_t y = 0; y < size.y; ++y)
		for (std::uint32_t x = 0; x < size.x; ++x)
			ASSERT_EQ(padded.getBuffer()[(y + 2) * padded.getSize().x + x + 3], plain.getBuffer()[y * size.x + x]);
	EXPECT_EQ(padded.getBuffer()[0], 0);

	// Both padding components must be at least 1.
	for (const pod::Vector<std::int32_t, 2> padding : {pod::Vector<std::int32_t, 2>{0, 3}, pod::Vector<std::int32_t, 2>{3, 0}, pod::Vector<std::int32_t, 2>{-1, 2}}) {
		zy::Glyph glyph;
		glyph.setPadding(padding);
		ASSERT_NE(glyph.generate(face, 'A', 48), nullptr);
		EXPECT_EQ(glyph.getSize().x, size.x);
		EXPECT_EQ(glyph.getSize().y, size.y);
	}

	// A space renders no pixels: 0 × 0, or an all-zero border with padding, whose field is 0.
	zy::Glyph space;
	space.generate(face, ' ', 48);
	EXPECT_EQ(space.getSize().x, 0u);
	EXPECT_EQ(space.getSize().y, 0u);
	EXPECT_GT(space.getAdvance().x, 0);
	zy::Glyph paddedSpace;
	paddedSpace.setPadding({2, 3});
	paddedSpace.setSpread(2);
	paddedSpace.useSdf(true);
	ASSERT_NE(paddedSpace.generate(face, ' ', 48), nullptr);
	ASSERT_EQ(paddedSpace.getSize().x, 4u);
	ASSERT_EQ(paddedSpace.getSize().y, 6u);
	for (std::uint32_t i = 0; i < 24; ++i) EXPECT_EQ(paddedSpace.getBuffer()[i], 0) << i;

	// A failed generate keeps what the glyph had.
	const std::uint8_t* before = plain.getBuffer();
	testing::internal::CaptureStdout();
	ext::freetype::Glyph none;
	EXPECT_EQ(plain.generate(none, 'B', 48), nullptr);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(plain.getBuffer(), before);
	EXPECT_EQ(plain.getSize().x, size.x);
}

TEST(Glyphs, DistanceFieldValues) {
	struct Case {
		const char* name;
		std::vector<std::uint8_t> bitmap;
		std::uint32_t width, height;
		std::int32_t spread;
		std::vector<std::uint8_t> expected;
	};
	const std::vector<Case> cases = {
		{"all glyph", {200, 128, 255, 130}, 2, 2, 1, {255, 255, 255, 255}},
		{"all background", {0, 127, 50, 10}, 2, 2, 1, {0, 0, 0, 0}},
		{"spread 0", {0, 255, 0, 255, 255, 0}, 3, 2, 0, {128, 128, 128, 128, 128, 128}},
		// One glyph column beside background: the glyph pixel next to the outline is
		// 128 + 2, the background pixel next to it 128 - 2, one further 128 - 4.
		{"spread 2", {255, 0, 0}, 3, 1, 2, {130, 126, 124}},
		{"diagonal", {255, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3, 10, {138, 118, 108, 118, 118, 108, 108, 108, 108}},
	};
	for (const auto& c : cases) EXPECT_EQ(distanceField(c.bitmap, c.width, c.height, c.spread), c.expected) << c.name;

	// Null bitmaps and empty sizes do nothing.
	zy::Glyph glyph;
	glyph.generateSdf(nullptr);
	EXPECT_FALSE(glyph.isSdf());
}

TEST(Glyphs, BitmapsLargerThan128PixelsMatchExactDistances) {
	// A ring and a bar on a 200 × 150 bitmap: far beyond 128 cells in both directions.
	const int width = 200, height = 150;
	std::vector<std::uint8_t> bitmap(width * height, 0);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x) {
			const double r = std::hypot(x - 120.0, y - 70.0);
			if ((r > 30.0 && r < 55.0) || (x > 10 && x < 25 && y > 5 && y < 140)) bitmap[static_cast<std::size_t>(y * width + x)] = 255;
		}
	const auto field = distanceField(bitmap, width, height, 1);
	const auto exact = bruteForceField(bitmap, width, height, 1);
	std::size_t different = 0;
	int largest = 0;
	for (std::size_t i = 0; i < field.size(); ++i) {
		const int difference = std::abs(int(field[i]) - int(exact[i]));
		largest = std::max(largest, difference);
		if (difference) ++different;
	}
	// The sequential transform may miss the true nearest seed by under a pixel.
	EXPECT_LE(largest, 1);
	EXPECT_LT(different, field.size() / 100);

	// A real glyph larger than 128 pixels.
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	zy::Glyph big;
	big.setPadding({2, 2});
	big.setSpread(2);
	big.useSdf(true);
	ASSERT_NE(big.generate(face, 'W', 200), nullptr);
	EXPECT_GT(big.getSize().x, 128u);
	EXPECT_GT(big.getSize().y, 128u);
	EXPECT_LT(big.getBuffer()[0], 128) << "the padded corner lies outside the glyph";
}

TEST(Glyphs, SignedDistanceGlyphsOfASampleTextAreStable) {
	// The fields the GUI text would pack for "Ag8", summed into one checksum; a change here means
	// every text on screen changes.
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	std::uint64_t hash = 0xcbf29ce484222325ULL;
	for (const unsigned long code : {'A', 'g', '8'}) {
		zy::Glyph glyph;
		glyph.setPadding({2, 2});
		glyph.setSpread(2);
		glyph.useSdf(true);
		ASSERT_NE(glyph.generate(face, code, 48), nullptr);
		const std::uint32_t size[2] = {glyph.getSize().x, glyph.getSize().y};
		hash = fnv1a(hash, reinterpret_cast<const std::uint8_t*>(size), sizeof(size));
		hash = fnv1a(hash, glyph.getBuffer(), static_cast<std::size_t>(size[0]) * size[1]);
	}
	EXPECT_EQ(hash, 11304780574523240509ULL);
}

TEST(Glyphs, TheTextPathLetsTheLibraryMakeTheField) {
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	zy::Glyph coverage;
	ASSERT_NE(coverage.generate(face, zy::String("O"), 48), nullptr);
	zy::Glyph field;
	field.useSdf(true);
	ASSERT_NE(field.generate(face, zy::String("O"), 48), nullptr);
	EXPECT_EQ(field.getSize().x, coverage.getSize().x);
	EXPECT_EQ(field.getSize().y, coverage.getSize().y);
	// The ring's hole is background in coverage and below the outline value in the field.
	const std::size_t centre = (coverage.getSize().y / 2) * coverage.getSize().x + coverage.getSize().x / 2;
	EXPECT_EQ(coverage.getBuffer()[centre], 0);
	EXPECT_LT(field.getBuffer()[centre], 128);
}

// Bitmap fonts and embedded strikes keep 1, 2 or 4 bits a pixel: a row of 12 pixels is then 2,
// 3 or 6 bytes long, and each pixel becomes the coverage byte of its level.
TEST(Glyphs, EveryPixelModeBecomesCoverageBytes) {
	zy::test::TemporaryFolder folder;
	seedFont(zy::test::TemporaryFolder::get(font), 0, 48);
	seedFont(zy::test::TemporaryFolder::get(font), 7, 96);
	for (const int bits : {1, 2, 4, 8}) {
		SCOPED_TRACE(std::to_string(bits) + " bits a pixel");
		const std::string bytes = bitmapFont(bits, 12, 8, 8);
		seedFont(bytes, 0, 8);
		seedFont(bytes, 7, 8);
		ext::freetype::Glyph face;
		ASSERT_TRUE(ext::freetype::initialize(face, folder.put("font.bdf", bytes)));
		const int levels = 1 << bits;
		for (const bool padded : {false, true}) {
			zy::Glyph glyph;
			if (padded) glyph.setPadding({1, 2});
			ASSERT_NE(glyph.generate(face, 'A', 8), nullptr);
			const std::uint32_t left = padded ? 1 : 0, top = padded ? 2 : 0;
			ASSERT_EQ(glyph.getSize().x, 12 + 2 * left);
			ASSERT_EQ(glyph.getSize().y, 8 + 2 * top);
			for (std::uint32_t y = 0; y < 8; ++y)
				for (std::uint32_t x = 0; x < 12; ++x)
					ASSERT_EQ(glyph.getBuffer()[(y + top) * glyph.getSize().x + x + left], ((x + y) % levels) * 255 / (levels - 1)) << x << "," << y;
		}
		// The text path copies the same pixels.
		zy::Glyph text;
		ASSERT_NE(text.generate(face, zy::String("A"), 8), nullptr);
		ASSERT_EQ(text.getSize().x, 12u);
		EXPECT_EQ(text.getBuffer()[7], (7 % levels) * 255 / (levels - 1));
	}
}

// A glyph far larger than its pixel size is left empty with one ERROR instead of costing
// gigabytes: an outline font whose em is 16 units, a bitmap font of 8 pixels an em whose glyph is 200 pixels a side.
TEST(Glyphs, GlyphsFarLargerThanTheirSizeAreLeftEmpty) {
	zy::test::TemporaryFolder folder;
	std::string smallEm = zy::test::TemporaryFolder::get(font);
	// The head table's unitsPerEm, found through the table directory.
	const auto word = [&](std::size_t at) { return std::uint32_t(std::uint8_t(smallEm[at])) << 24 | std::uint32_t(std::uint8_t(smallEm[at + 1])) << 16
		| std::uint32_t(std::uint8_t(smallEm[at + 2])) << 8 | std::uint8_t(smallEm[at + 3]); };
	const std::uint32_t tables = word(4) >> 16;
	for (std::uint32_t t = 0; t < tables; ++t)
		if (smallEm.compare(12 + 16 * t, 4, "head") == 0) {
			const std::size_t at = word(12 + 16 * t + 8) + 18;
			smallEm[at] = 0;
			smallEm[at + 1] = 16;
		}
	const std::string bigBitmap = bitmapFont(1, 200, 200, 2);
	seedFont(bigBitmap, 7, 8);

	const std::pair<std::string, unsigned> cases[] = {{folder.put("small-em.ttf", smallEm), 96u}, {folder.put("big.bdf", bigBitmap), 8u}};
	for (const auto& [path, pixels] : cases) {
		SCOPED_TRACE(path);
		ext::freetype::Glyph face;
		ASSERT_TRUE(ext::freetype::initialize(face, path));
		for (const bool sdf : {false, true}) {
			zy::Glyph glyph;
			glyph.setPadding({2, 2});
			glyph.useSdf(sdf);
			test::LogCapture log;
			ASSERT_NE(glyph.generate(face, 'A', pixels), nullptr);
			EXPECT_EQ(glyph.getSize().x, 4u);
			EXPECT_EQ(glyph.getSize().y, 4u);
			EXPECT_GT(glyph.getAdvance().x, 0);
			std::size_t errors = 0;
			for (const auto& line : log.lines()) errors += line.find("[ERROR]") != std::string::npos && line.find("it is left empty") != std::string::npos;
			EXPECT_EQ(errors, 1u);
			zy::Glyph text;
			ASSERT_NE(text.generate(face, zy::String("A"), pixels), nullptr);
			EXPECT_EQ(text.getSize().x, 0u);
		}
	}

	// Below the image side limit as well: a glyph that fits its em, but not the images, named by
	// the bound it passes.
	const test::KeptValue bound(zy::Image::maxDimension);
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	for (const unsigned side : {16u, 0u}) {
		zy::Image::maxDimension = side;
		test::LogCapture log;
		zy::Glyph glyph;
		ASSERT_NE(glyph.generate(face, 'W', 48), nullptr);
		EXPECT_EQ(glyph.getSize().x, 0u);
		EXPECT_TRUE(log.mentions(fmt::format("pixels, a side longer than the {} pixels engine.limits \"image size\" allows; it is left empty", side)))
			<< side;
		EXPECT_FALSE(log.mentions("may cover"));
	}
}

// Fonts are read through the engine's file layer and handed to FreeType as bytes, which the face
// keeps while it lives (also once its holder moved): a FIFO is refused at once instead of
// blocking the caller for a writer, a link out of the data root is opened but never read, and a
// font larger than a file read whole may be is refused by its size. One ERROR each.
TEST(FreeTypeWrapper, FontsAreReadThroughTheFileLayer) {
	const test::Watchdog watchdog("opening fonts", std::chrono::seconds(60));
	zy::test::TemporaryFolder data;
	const test::DataRootAt root(data.path());
	const zy::test::TemporaryFolder outside;
	std::filesystem::create_directories(data.file("fonts"));
	const std::string bytes = zy::test::TemporaryFolder::get(font);
	const std::string good = data.put("fonts/good.ttf", bytes);
	std::filesystem::create_symlink(outside.put("outside.ttf", bytes), data.file("fonts/linked.ttf"));
	ASSERT_EQ(::mkfifo(data.file("fonts/pipe.ttf").c_str(), 0600), 0);
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(::inotify_add_watch(watch, outside.file("outside.ttf").c_str(), IN_ACCESS), 0);

	ext::freetype::Glyph moved;
	{
		ext::freetype::Glyph face;
		ASSERT_TRUE(ext::freetype::initialize(face, good));
		moved = std::move(face);
	}
	zy::Glyph glyph;
	ASSERT_NE(glyph.generate(moved, 'A', 48), nullptr);
	EXPECT_GT(glyph.getSize().x, 20u);

	const auto saved = ext::zlib::maxSize.load();
	struct Case { std::string path, reason; };
	const Case cases[] = {
		{data.file("fonts/pipe.ttf"), "not a regular file"},
		{data.file("fonts/linked.ttf"), "a symbolic link leads it outside the data root"},
		{data.file("fonts/missing.ttf"), "missing.ttf"},
		{good, "more than"},
	};
	for (const auto& c : cases) {
		if (c.reason == "more than") ext::zlib::maxSize = bytes.size() - 1;
		test::LogCapture log;
		ext::freetype::Glyph face;
		testing::internal::CaptureStdout();
		EXPECT_FALSE(ext::freetype::initialize(face, c.path)) << c.path;
		const std::string printed = testing::internal::GetCapturedStdout();
		ext::zlib::maxSize = saved;
		EXPECT_EQ(face.face, nullptr) << c.path;
		EXPECT_EQ(errorsWith(log, c.reason), 1u) << c.path << "\n" << printed;
		EXPECT_EQ(errorsWith(log, ""), 1u) << c.path << "\n" << printed;
		// The file layer's line is the one: FreeType was handed nothing to fail on.
		EXPECT_EQ(printed.find("FreeType failed to load file"), std::string::npos) << printed;
	}
	char events[4096];
	EXPECT_LT(::read(watch, events, sizeof events), 0) << "the font outside the data root was read";
	::close(watch);
}

// Padding that would make a glyph's bitmap larger than a glyph of its size may be is refused as
// an outline that large is: one ERROR, and the glyph left empty (0 x 0, its advance kept) rather
// than gigabytes zero-filled; the face reports each padding and size once. The spread only
// scales distances: any value is taken.
TEST(Glyphs, PaddingBeyondTheGlyphBoundLeavesTheGlyphEmpty) {
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, font));
	const pod::Vector<std::int32_t, 2> paddings[] = {{30000, 30000}, {2000000000, 2000000000}, {2000000000, 1}, {1, 2000000000}, {200, 200}};
	for (const auto& padding : paddings) {
		for (const bool sdf : {false, true}) {
			SCOPED_TRACE(std::to_string(padding.x) + ", " + std::to_string(padding.y) + (sdf ? " with the distance field" : ""));
			zy::Glyph glyph;
			glyph.setPadding(padding);
			glyph.setSpread(2);
			glyph.useSdf(sdf);
			test::LogCapture log;
			ASSERT_NE(glyph.generate(face, 'A', 48), nullptr);
			EXPECT_EQ(glyph.getSize().x, 0u);
			EXPECT_EQ(glyph.getSize().y, 0u);
			EXPECT_GT(glyph.getAdvance().x, 0);
			EXPECT_EQ(errorsWith(log, "it is left empty"), sdf ? 0u : 1u) << "reported with the first glyph";
			EXPECT_EQ(errorsWith(log, ""), sdf ? 0u : 1u);
		}
	}
	// Padding within the bound still frames the glyph.
	zy::Glyph framed;
	framed.setPadding({40, 40});
	ASSERT_NE(framed.generate(face, 'A', 48), nullptr);
	EXPECT_GT(framed.getSize().x, 80u);

	for (const std::int32_t spread : {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
		zy::Glyph glyph;
		glyph.setPadding({2, 2});
		glyph.setSpread(spread);
		glyph.useSdf(true);
		ASSERT_NE(glyph.generate(face, 'A', 48), nullptr);
		const std::size_t pixels = std::size_t{glyph.getSize().x} * glyph.getSize().y;
		ASSERT_GT(pixels, 0u);
		for (std::size_t i = 0; i < pixels; ++i) ASSERT_TRUE(glyph.getBuffer()[i] == 0 || glyph.getBuffer()[i] == 255) << i;
	}
}

// A glyph whose metrics reach far past its one-pixel bitmap (glyph-dump once sized its picture by
// them) keeps those metrics for the layout, and its bitmap stays as small as it is.
TEST(Glyphs, FarReachingMetricsAreKeptWithoutCostingMemory) {
	const std::string far = zy::test::farReachingFont();
	seedFont(far, 0, 8);
	seedFont(far, 7, 8);
	zy::test::TemporaryFolder folder;
	ext::freetype::Glyph face;
	ASSERT_TRUE(ext::freetype::initialize(face, folder.put("far.bdf", far)));
	zy::Glyph glyph;
	glyph.setPadding({2, 2});
	ASSERT_NE(glyph.generate(face, 'A', 8), nullptr);
	EXPECT_EQ(glyph.getSize().x, 5u);
	EXPECT_EQ(glyph.getSize().y, 5u);
	EXPECT_EQ(glyph.getAdvance().x, 40000);
	EXPECT_EQ(glyph.getBearing().y, 30001);
}
