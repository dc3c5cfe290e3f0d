#include <zy/ext/freetype/glyph.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
	// Copies a slot bitmap row by row: FreeType's rows may be padded (pitch ≥ width) or stored
	// bottom-up (negative pitch).
	void copyRows(const FT_Bitmap& bitmap, std::uint8_t* target, std::size_t targetWidth, std::size_t left, std::size_t top) {
		const std::size_t width = bitmap.width;
		for (std::size_t row = 0; row < bitmap.rows; ++row) {
			const std::uint8_t* source = bitmap.pitch >= 0 ? bitmap.buffer + row * static_cast<std::size_t>(bitmap.pitch)
			                                                : bitmap.buffer + (bitmap.rows - 1 - row) * static_cast<std::size_t>(-bitmap.pitch);
			std::memcpy(target + (top + row) * targetWidth + left, source, width);
		}
	}
}

std::uint8_t* zy::Glyph::generate(ext::freetype::Glyph& face, unsigned long code, unsigned pixelSize) {
	ext::freetype::setPixelSizes(face, static_cast<int>(pixelSize));
	// A holder without a face fails to load (and says so); nothing reads its slot.
	if (!ext::freetype::load(face, code) || !face.face) return nullptr;
	release();
	takeMetrics(face);

	const FT_Bitmap& bitmap = face.face->glyph->bitmap;
	const bool padded = padding.x >= 1 && padding.y >= 1;
	const std::size_t left = padded ? static_cast<std::size_t>(padding.x) : 0;
	const std::size_t top = padded ? static_cast<std::size_t>(padding.y) : 0;
	const std::size_t width = bitmap.width + 2 * left;
	const std::size_t height = bitmap.rows + 2 * top;
	buffer = new std::uint8_t[width * height]();
	if (bitmap.buffer) copyRows(bitmap, buffer, width, left, top);
	size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};

	if (sdf) generateSdf(buffer);
	return buffer;
}

std::uint8_t* zy::Glyph::generate(ext::freetype::Glyph& face, const zy::String& text, unsigned pixelSize) {
	ext::freetype::setPixelSizes(face, static_cast<int>(pixelSize));
	if (!ext::freetype::load(face, text) || !face.face) return nullptr;
	release();
	takeMetrics(face);

	if (sdf) {
		ext::freetype::setRenderMode(face, FT_RENDER_MODE_NORMAL);
		ext::freetype::setRenderMode(face, FT_RENDER_MODE_SDF);
	}
	// FreeType's distance field has its own (larger) bitmap: copy no more than it holds.
	const FT_Bitmap& bitmap = face.face->glyph->bitmap;
	const std::size_t width = size.x;
	const std::size_t height = size.y;
	buffer = new std::uint8_t[width * height]();
	if (bitmap.buffer) {
		const std::size_t rows = std::min<std::size_t>(height, bitmap.rows);
		const std::size_t columns = std::min<std::size_t>(width, bitmap.width);
		for (std::size_t row = 0; row < rows; ++row) {
			const std::uint8_t* source = bitmap.pitch >= 0 ? bitmap.buffer + row * static_cast<std::size_t>(bitmap.pitch)
			                                                : bitmap.buffer + (bitmap.rows - 1 - row) * static_cast<std::size_t>(-bitmap.pitch);
			std::memcpy(buffer + row * width, source, columns);
		}
	}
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
