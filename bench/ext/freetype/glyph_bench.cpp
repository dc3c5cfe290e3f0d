// The 95 printable ASCII glyphs at 96 px as signed-distance fields, 8 pixels of padding on each
// side. The engine's fields come from its own whole-pixel transform of the glyph's coverage
// bitmap (the 8-point signed sequential Euclidean distance transform, two passes over two
// grids), which is the transform its glyphs are specified to use.
//
// Its peer is that same transform written by hand over the same bitmaps: FreeType's load and
// render at the same size, the same padded copy, then both grids propagated in the same order
// on a frame of empty cells, so that no cell is ever checked against the edges, and written
// out with the same rounding. It keeps its grids and bitmap between glyphs and makes no glyph
// record. It does what the engine does and no more: the counter "differing pixels" checks
// that both give the same bytes.
//
// FreeType's own signed-distance renderer is beside them for reference: an exact distance to
// the outline, a different field, so it is no peer. Its counter "largest difference px" is the
// largest disagreement in pixels between its field and the engine's where the bitmaps overlap
// (the engine's distances are whole pixels, FreeType's are not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zy/ext/freetype/glyph.h>

#include FT_MODULE_H

namespace {
	const std::string font = std::string(ZY_BENCH_SOURCE_DIR) + "/data/fonts/DejaVuSans.ttf";
	constexpr unsigned pixelSize = 96;
	constexpr int spreadPixels = 8;
	// The engine maps one pixel of distance to `spread` levels; FreeType maps its whole spread
	// to 128 levels.
	constexpr int engineSpread = 128 / spreadPixels;

	bool engineGlyph(ext::freetype::Glyph& face, unsigned long code, zy::Glyph& glyph) {
		glyph.setPadding({spreadPixels, spreadPixels});
		glyph.setSpread(engineSpread);
		glyph.useSdf(true);
		return glyph.generate(face, code, pixelSize) != nullptr;
	}

	void engineFields(benchmark::State& state) {
		ext::freetype::Glyph face;
		if (!ext::freetype::initialize(face, font)) return state.SkipWithError("no font");
		for (auto _ : state) {
			for (unsigned long code = 32; code < 127; ++code) {
				zy::Glyph glyph;
				benchmark::DoNotOptimize(engineGlyph(face, code, glyph));
			}
		}
		state.SetItemsProcessed(state.iterations() * 95);
	}

	// The transform by hand: grids one cell larger on every side, that frame left empty.
	class HandTransform {
	public:
		struct Cell {
			std::int32_t dx, dy;
		};
		static constexpr Cell empty{9999, 9999};

		// The padded field of the glyph FreeType has rendered into the face's slot.
		const std::vector<std::uint8_t>& field(const FT_Bitmap& bitmap) {
			width = static_cast<int>(bitmap.width) + 2 * spreadPixels;
			height = static_cast<int>(bitmap.rows) + 2 * spreadPixels;
			pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
			for (unsigned row = 0; row < bitmap.rows; ++row) {
				const std::uint8_t* source = bitmap.pitch >= 0 ? bitmap.buffer + row * static_cast<unsigned>(bitmap.pitch)
				                                                : bitmap.buffer + (bitmap.rows - 1 - row) * static_cast<unsigned>(-bitmap.pitch);
				if (bitmap.width) std::memcpy(&pixels[(row + spreadPixels) * static_cast<unsigned>(width) + spreadPixels], source, bitmap.width);
			}
			stride = width + 2;
			const std::size_t cells = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height + 2);
			toBackground.assign(cells, empty);
			toGlyph.assign(cells, empty);
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x) {
					const bool inside = pixels[static_cast<std::size_t>(y * width + x)] >= 128;
					(inside ? toGlyph : toBackground)[index(x, y)] = {0, 0};
				}
			propagate(toBackground);
			propagate(toGlyph);
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x) {
					const std::int64_t value = (distance(toBackground[index(x, y)]) - distance(toGlyph[index(x, y)])) * engineSpread + 128;
					pixels[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
				}
			return pixels;
		}

	private:
		std::size_t index(int x, int y) const { return static_cast<std::size_t>((y + 1) * stride + x + 1); }
		static std::int32_t squared(Cell c) { return c.dx * c.dx + c.dy * c.dy; }
		static std::int64_t distance(Cell c) { return static_cast<std::int64_t>(std::sqrt(static_cast<double>(squared(c)))); }
		static void compare(Cell& p, Cell q, int ox, int oy) {
			q.dx += ox;
			q.dy += oy;
			if (squared(q) < squared(p)) p = q;
		}

		void propagate(std::vector<Cell>& grid) const {
			Cell* cells = grid.data();
			const int s = stride;
			for (int y = 0; y < height; ++y) {
				Cell* row = cells + index(0, y);
				for (int x = 0; x < width; ++x) {
					Cell p = row[x];
					compare(p, row[x - 1], -1, 0);
					compare(p, row[x - s], 0, -1);
					compare(p, row[x - s - 1], -1, -1);
					compare(p, row[x - s + 1], 1, -1);
					row[x] = p;
				}
				for (int x = width - 1; x >= 0; --x) compare(row[x], row[x + 1], 1, 0);
			}
			for (int y = height - 1; y >= 0; --y) {
				Cell* row = cells + index(0, y);
				for (int x = width - 1; x >= 0; --x) {
					Cell p = row[x];
					compare(p, row[x + 1], 1, 0);
					compare(p, row[x + s], 0, 1);
					compare(p, row[x + s - 1], -1, 1);
					compare(p, row[x + s + 1], 1, 1);
					row[x] = p;
				}
				for (int x = 0; x < width; ++x) compare(row[x], row[x - 1], -1, 0);
			}
		}

		int width = 0, height = 0, stride = 0;
		std::vector<std::uint8_t> pixels;
		std::vector<Cell> toBackground, toGlyph;
	};

	void handFields(benchmark::State& state) {
		ext::freetype::Glyph face;
		if (!ext::freetype::initialize(face, font)) return state.SkipWithError("no font");
		HandTransform transform;
		for (auto _ : state) {
			FT_Set_Pixel_Sizes(face.face, 0, pixelSize);
			for (unsigned long code = 32; code < 127; ++code) {
				FT_Load_Char(face.face, code, FT_LOAD_RENDER);
				benchmark::DoNotOptimize(transform.field(face.face->glyph->bitmap).data());
			}
		}
		state.SetItemsProcessed(state.iterations() * 95);

		std::int64_t differing = 0;
		for (unsigned long code = 32; code < 127; ++code) {
			zy::Glyph glyph;
			if (!engineGlyph(face, code, glyph)) continue;
			FT_Load_Char(face.face, code, FT_LOAD_RENDER);
			const auto& ours = transform.field(face.face->glyph->bitmap);
			const std::size_t size = std::size_t(glyph.getSize().x) * glyph.getSize().y;
			if (ours.size() != size) differing += static_cast<std::int64_t>(std::max(ours.size(), size));
			else
				for (std::size_t i = 0; i < size; ++i) differing += ours[i] != glyph.getBuffer()[i];
		}
		state.counters["differing pixels"] = static_cast<double>(differing);
	}

	void freetypeFields(benchmark::State& state) {
		ext::freetype::Glyph face;
		if (!ext::freetype::initialize(face, font)) return state.SkipWithError("no font");
		FT_Int spread = spreadPixels;
		FT_Property_Set(ext::freetype::library.library, "sdf", "spread", &spread);
		FT_Set_Pixel_Sizes(face.face, 0, pixelSize);
		for (auto _ : state) {
			for (unsigned long code = 32; code < 127; ++code) {
				FT_Load_Char(face.face, code, FT_LOAD_DEFAULT);
				FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_SDF);
				benchmark::DoNotOptimize(face.face->glyph->bitmap.buffer);
			}
		}
		state.SetItemsProcessed(state.iterations() * 95);

		// How far apart the two fields are, in pixels of distance.
		double largest = 0;
		for (unsigned long code = 33; code < 127; ++code) {
			zy::Glyph glyph;
			if (!engineGlyph(face, code, glyph)) continue;
			FT_Set_Pixel_Sizes(face.face, 0, pixelSize);
			FT_Load_Char(face.face, code, FT_LOAD_DEFAULT);
			FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_SDF);
			const FT_GlyphSlot slot = face.face->glyph;
			// Both bitmaps placed in glyph space by their top-left corners.
			const int ourLeft = glyph.getBearing().x - spreadPixels, ourTop = glyph.getBearing().y + spreadPixels;
			for (unsigned row = 0; row < slot->bitmap.rows; ++row)
				for (unsigned column = 0; column < slot->bitmap.width; ++column) {
					const int x = slot->bitmap_left + static_cast<int>(column) - ourLeft;
					const int y = ourTop - (slot->bitmap_top - static_cast<int>(row));
					if (x < 0 || y < 0 || x >= static_cast<int>(glyph.getSize().x) || y >= static_cast<int>(glyph.getSize().y)) continue;
					const double theirs = (slot->bitmap.buffer[row * static_cast<unsigned>(slot->bitmap.pitch) + column] - 128.0) * spreadPixels / 128.0;
					const double ours = (glyph.getBuffer()[static_cast<unsigned>(y) * glyph.getSize().x + static_cast<unsigned>(x)] - 128.0) / engineSpread;
					// Past the spread both fields are clamped.
					if (std::abs(theirs) >= spreadPixels - 1 && std::abs(ours) >= spreadPixels - 1) continue;
					largest = std::max(largest, std::abs(theirs - ours));
				}
		}
		state.counters["largest difference px"] = largest;
	}
}

BENCHMARK(engineFields)->Unit(benchmark::kMillisecond);
BENCHMARK(handFields)->Unit(benchmark::kMillisecond);
BENCHMARK(freetypeFields)->Unit(benchmark::kMillisecond);
