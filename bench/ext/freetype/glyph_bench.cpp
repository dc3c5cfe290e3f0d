// The 95 printable ASCII glyphs at 96 px as signed-distance fields: the engine's own transform
// (coverage bitmap, padding, sequential distance transform) beside FreeType's own
// signed-distance renderer on the same face. Both fields span 8 pixels on each side of the
// outline; the counter "largest difference px" is their largest disagreement in pixels where
// the two bitmaps overlap (the engine's distances are whole pixels, FreeType's are not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <zy/ext/freetype/glyph.h>

#include FT_MODULE_H

namespace {
	const std::string font = std::string(ZY_BENCH_SOURCE_DIR) + "/data/fonts/DejaVuSans.ttf";
	constexpr unsigned pixelSize = 96;
	constexpr int spreadPixels = 8;
	// The engine maps one pixel of distance to `spread` levels; FreeType maps its whole spread
	// to 128 levels.
	constexpr int engineSpread = 128 / spreadPixels;

	void engineFields(benchmark::State& state) {
		ext::freetype::Glyph face;
		if (!ext::freetype::initialize(face, font)) return state.SkipWithError("no font");
		for (auto _ : state) {
			for (unsigned long code = 32; code < 127; ++code) {
				zy::Glyph glyph;
				glyph.setPadding({spreadPixels, spreadPixels});
				glyph.setSpread(engineSpread);
				glyph.useSdf(true);
				benchmark::DoNotOptimize(glyph.generate(face, code, pixelSize));
			}
		}
		state.SetItemsProcessed(state.iterations() * 95);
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
			glyph.setPadding({spreadPixels, spreadPixels});
			glyph.setSpread(engineSpread);
			glyph.useSdf(true);
			if (!glyph.generate(face, code, pixelSize)) continue;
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
BENCHMARK(freetypeFields)->Unit(benchmark::kMillisecond);
