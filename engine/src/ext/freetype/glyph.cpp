#include <zy/ext/freetype/glyph.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <zy/utils/image/image.h>
#include <zy/utils/io/log.h>

namespace {
	// Distance transform: each cell holds the offset to its nearest seed pixel. The grid is
	// as large as the bitmap, whatever the glyph's size, with a frame of empty cells around it
	// that stands for everything outside: no cell is checked against the edges.
	struct Offset {
		std::int32_t dx, dy;
		std::int32_t squared() const { return dx * dx + dy * dy; }
	};
	constexpr Offset seed{0, 0};
	constexpr Offset empty{9999, 9999};

	struct DistanceGrid {
		std::int32_t width, height, stride;
		std::vector<Offset> cells;

		DistanceGrid(std::int32_t w, std::int32_t h)
			: width(w), height(h), stride(w + 2), cells(static_cast<std::size_t>(w + 2) * static_cast<std::size_t>(h + 2), empty) {}
		Offset& at(std::int32_t x, std::int32_t y) { return cells[static_cast<std::size_t>((y + 1) * stride + x + 1)]; }
		static void compare(Offset& p, Offset q, std::int32_t ox, std::int32_t oy) {
			q.dx += ox;
			q.dy += oy;
			if (q.squared() < p.squared()) p = q;
		}

		// Eight-neighbour sequential passes: down the rows, then back up.
		void propagate() {
			const std::int32_t s = stride;
			for (std::int32_t y = 0; y < height; ++y) {
				Offset* row = &at(0, y);
				for (std::int32_t x = 0; x < width; ++x) {
					Offset p = row[x];
					compare(p, row[x - 1], -1, 0);
					compare(p, row[x - s], 0, -1);
					compare(p, row[x - s - 1], -1, -1);
					compare(p, row[x - s + 1], 1, -1);
					row[x] = p;
				}
				for (std::int32_t x = width - 1; x >= 0; --x) compare(row[x], row[x + 1], 1, 0);
			}
			for (std::int32_t y = height - 1; y >= 0; --y) {
				Offset* row = &at(0, y);
				for (std::int32_t x = width - 1; x >= 0; --x) {
					Offset p = row[x];
					compare(p, row[x + 1], 1, 0);
					compare(p, row[x + s], 0, 1);
					compare(p, row[x + s - 1], -1, 1);
					compare(p, row[x + s + 1], 1, 1);
					row[x] = p;
				}
				for (std::int32_t x = 0; x < width; ++x) compare(row[x], row[x - 1], -1, 0);
			}
		}
	};

	std::int64_t distance(const Offset& offset) { return static_cast<std::int64_t>(std::sqrt(static_cast<double>(offset.squared()))); }
}

zy::Glyph::~Glyph() { release(); }

void zy::Glyph::release() {
	delete[] buffer;
	buffer = nullptr;
}

void zy::Glyph::takeMetrics(const ext::freetype::Glyph& face) {
	const FT_GlyphSlot slot = face.face->glyph;
	size = {static_cast<std::uint32_t>(slot->bitmap.width), static_cast<std::uint32_t>(slot->bitmap.rows)};
	bearing = {static_cast<std::int32_t>(slot->bitmap_left), static_cast<std::int32_t>(slot->bitmap_top)};
	advance = {static_cast<std::int32_t>(slot->advance.x >> 6), static_cast<std::int32_t>(slot->advance.y >> 6)};
}

namespace {
	// The row of a slot bitmap shown `row`-th from the top: FreeType's rows may be padded
	// (pitch ≥ the bytes a row needs) or stored bottom-up (negative pitch).
	const std::uint8_t* sourceRow(const FT_Bitmap& bitmap, std::size_t row) {
		const std::size_t pitch = static_cast<std::size_t>(bitmap.pitch >= 0 ? bitmap.pitch : -static_cast<std::ptrdiff_t>(bitmap.pitch));
		return bitmap.buffer + (bitmap.pitch >= 0 ? row : bitmap.rows - 1 - row) * pitch;
	}

	// One row of `columns` pixels as 8-bit coverage. Bitmap fonts and embedded strikes keep 1,
	// 2 or 4 bits a pixel (most significant first), colour glyphs 4 bytes: a row then holds
	// fewer (or more) bytes than pixels.
	void expandRow(const FT_Bitmap& bitmap, const std::uint8_t* source, std::uint8_t* target, std::size_t columns) {
		switch (bitmap.pixel_mode) {
			case FT_PIXEL_MODE_MONO:
				for (std::size_t x = 0; x < columns; ++x) target[x] = (source[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
				break;
			case FT_PIXEL_MODE_GRAY2:
				for (std::size_t x = 0; x < columns; ++x) target[x] = static_cast<std::uint8_t>(((source[x / 4] >> (6 - 2 * (x % 4))) & 3) * 85);
				break;
			case FT_PIXEL_MODE_GRAY4:
				for (std::size_t x = 0; x < columns; ++x) target[x] = static_cast<std::uint8_t>(((source[x / 2] >> (4 - 4 * (x % 2))) & 15) * 17);
				break;
			case FT_PIXEL_MODE_BGRA:
				// Coverage is the colour's alpha.
				for (std::size_t x = 0; x < columns; ++x) target[x] = source[4 * x + 3];
				break;
			default:
				std::memcpy(target, source, columns);
				break;
		}
	}

	// Bytes a row of `columns` pixels takes in the slot's pixel mode.
	std::size_t rowBytes(const FT_Bitmap& bitmap, std::size_t columns) {
		switch (bitmap.pixel_mode) {
			case FT_PIXEL_MODE_MONO: return (columns + 7) / 8;
			case FT_PIXEL_MODE_GRAY2: return (columns + 3) / 4;
			case FT_PIXEL_MODE_GRAY4: return (columns + 1) / 2;
			case FT_PIXEL_MODE_BGRA: return columns * 4;
			default: return columns;
		}
	}

	// Copies the top-left rows × columns pixels of a slot bitmap; a pitch too short for its own
	// width copies nothing.
	void copyRows(const FT_Bitmap& bitmap, std::uint8_t* target, std::size_t targetWidth, std::size_t left, std::size_t top, std::size_t rows, std::size_t columns) {
		const std::size_t pitch = static_cast<std::size_t>(bitmap.pitch >= 0 ? bitmap.pitch : -static_cast<std::ptrdiff_t>(bitmap.pitch));
		if (!bitmap.buffer || rowBytes(bitmap, bitmap.width) > pitch) return;
		for (std::size_t row = 0; row < rows; ++row) expandRow(bitmap, sourceRow(bitmap, row), target + (top + row) * targetWidth + left, columns);
	}

	// The largest bitmap a glyph may have at a pixel size: sixteen em squares, a side no longer
	// than any image's. A font whose outlines are far larger than their em would otherwise make
	// one glyph cost gigabytes.
	// The bound a bitmap of this size passes, as a line says it; empty when it passes none.
	std::string passedLimit(std::uint64_t width, std::uint64_t height, unsigned pixelSize) {
		const std::uint64_t side = std::max<std::uint64_t>(pixelSize, 8);
		const std::uint64_t largest = zy::Image::maxDimension.load(std::memory_order_relaxed);
		if (width > largest || height > largest) return fmt::format("a side longer than the {} pixels engine.limits \"image size\" allows", largest);
		if (width * height > 16 * side * side) return fmt::format("more than the {} a glyph of that size may cover", 16 * side * side);
		return {};
	}

	// Loads the glyph's outline or bitmap without rendering it and checks its size. False after
	// an ERROR when it is too large: the slot then holds the glyph's metrics but no bitmap.
	bool renderable(ext::freetype::Glyph& face, unsigned long code, unsigned pixelSize) {
		if (!face.face || FT_Load_Char(face.face, code, FT_LOAD_DEFAULT) != 0) return true;
		const FT_Glyph_Metrics& metrics = face.face->glyph->metrics;
		// The rendered bitmap covers the outline's box rounded out to whole pixels.
		const std::uint64_t width = static_cast<std::uint64_t>(std::max<FT_Pos>(metrics.width, 0) + 63) / 64 + 2;
		const std::uint64_t height = static_cast<std::uint64_t>(std::max<FT_Pos>(metrics.height, 0) + 63) / 64 + 2;
		const auto passed = passedLimit(width, height, pixelSize);
		if (passed.empty()) return true;
		ZY_LOG_ERROR("Glyph {} of font \"{}\" at {} pixels would be {}x{} pixels, {}; it is left empty", code,
			face.face->family_name ? face.face->family_name : "", pixelSize, width, height, passed);
		return false;
	}

	// Whether a bitmap with its padding stays within what a glyph of the size may cover; an ERROR
	// when not (unless the glyph was refused already), once per padding and size of the face.
	// Padding comes from documents: two billion pixels would zero-fill gigabytes.
	bool paddingFits(ext::freetype::Glyph& face, unsigned long code, unsigned pixelSize, std::uint64_t columns, std::uint64_t rows,
		std::uint64_t left, std::uint64_t top, bool report) {
		const std::uint64_t width = columns + 2 * left;
		const std::uint64_t height = rows + 2 * top;
		const auto passed = passedLimit(width, height, pixelSize);
		if (passed.empty()) return true;
		const std::array<std::uint64_t, 3> padding{pixelSize, left, top};
		auto& refused = face.refusedPaddings;
		if (!report || std::find(refused.begin(), refused.end(), padding) != refused.end()) return false;
		refused.push_back(padding);
		ZY_LOG_ERROR("Glyph {} of font \"{}\" at {} pixels would be {}x{} pixels with its padding of {}x{}, {}; it is left empty, and so is any other "
			"glyph of this font that the padding takes past that at this size, without a further message", code,
			face.face && face.face->family_name ? face.face->family_name : "", pixelSize, width, height, left, top, passed);
		return false;
	}

	unsigned long firstCode(const zy::String& text) {
		const std::wstring codes = text;
		return codes.empty() ? 0 : static_cast<unsigned long>(static_cast<std::uint32_t>(codes.front()));
	}
}

std::uint8_t* zy::Glyph::generate(ext::freetype::Glyph& face, unsigned long code, unsigned pixelSize) {
	ext::freetype::setPixelSizes(face, static_cast<int>(pixelSize));
	const bool fits = renderable(face, code, pixelSize);
	// A holder without a face fails to load (and says so); nothing reads its slot.
	if (fits && (!ext::freetype::load(face, code) || !face.face)) return nullptr;
	release();
	takeMetrics(face);

	const FT_Bitmap& bitmap = face.face->glyph->bitmap;
	std::size_t rows = fits ? bitmap.rows : 0;
	std::size_t columns = fits ? bitmap.width : 0;
	const bool padded = padding.x >= 1 && padding.y >= 1;
	std::size_t left = padded ? static_cast<std::size_t>(padding.x) : 0;
	std::size_t top = padded ? static_cast<std::size_t>(padding.y) : 0;
	if (!paddingFits(face, code, pixelSize, columns, rows, left, top, fits)) rows = columns = left = top = 0;
	const std::size_t width = columns + 2 * left;
	const std::size_t height = rows + 2 * top;
	buffer = new std::uint8_t[width * height]();
	copyRows(bitmap, buffer, width, left, top, rows, columns);
	size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};

	if (sdf) generateSdf(buffer);
	return buffer;
}

std::uint8_t* zy::Glyph::generate(ext::freetype::Glyph& face, const zy::String& text, unsigned pixelSize) {
	ext::freetype::setPixelSizes(face, static_cast<int>(pixelSize));
	const bool fits = renderable(face, firstCode(text), pixelSize);
	if (fits && (!ext::freetype::load(face, text) || !face.face)) return nullptr;
	release();
	takeMetrics(face);
	if (!fits) size = {0, 0};

	if (sdf && fits) {
		ext::freetype::setRenderMode(face, FT_RENDER_MODE_NORMAL);
		ext::freetype::setRenderMode(face, FT_RENDER_MODE_SDF);
	}
	// FreeType's distance field has its own (larger) bitmap: copy no more than it holds.
	const FT_Bitmap& bitmap = face.face->glyph->bitmap;
	const std::size_t width = size.x;
	const std::size_t height = size.y;
	buffer = new std::uint8_t[width * height]();
	copyRows(bitmap, buffer, width, 0, 0, std::min<std::size_t>(height, bitmap.rows), std::min<std::size_t>(width, bitmap.width));
	return buffer;
}

std::uint8_t* zy::Glyph::generate(const std::string& font, unsigned long code, unsigned pixelSize) {
	ext::freetype::Glyph face = ext::freetype::initialize(font);
	return generate(face, code, pixelSize);
}

std::uint8_t* zy::Glyph::generate(const std::string& font, const zy::String& text, unsigned pixelSize) {
	ext::freetype::Glyph face = ext::freetype::initialize(font);
	return generate(face, text, pixelSize);
}

void zy::Glyph::generateSdf(std::uint8_t* bitmap) {
	if (!bitmap) return;
	sdf = true;
	const auto width = static_cast<std::int32_t>(size.x);
	const auto height = static_cast<std::int32_t>(size.y);
	if (width <= 0 || height <= 0) return;

	// toBackground measures each pixel's distance to the nearest pixel below 128,
	// toGlyph the distance to the nearest pixel of 128 or more.
	DistanceGrid toBackground(width, height);
	DistanceGrid toGlyph(width, height);
	for (std::int32_t y = 0; y < height; ++y) {
		for (std::int32_t x = 0; x < width; ++x) {
			const bool inside = bitmap[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] >= 128;
			toBackground.at(x, y) = inside ? empty : seed;
			toGlyph.at(x, y) = inside ? seed : empty;
		}
	}
	toBackground.propagate();
	toGlyph.propagate();

	for (std::int32_t y = 0; y < height; ++y) {
		for (std::int32_t x = 0; x < width; ++x) {
			const std::int64_t value = (distance(toBackground.at(x, y)) - distance(toGlyph.at(x, y))) * spread + 128;
			std::uint8_t& pixel = bitmap[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
			pixel = value >= 255 ? 255 : value <= 0 ? 0 : static_cast<std::uint8_t>(value);
		}
	}
}
