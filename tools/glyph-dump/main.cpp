// Writes the signed-distance glyphs of a text, side by side on one baseline, to a PNG:
//   glyph-dump <font.ttf> <text> <output.png> [pixel size = 96] [spread = 2] [padding = 2]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zy/ext/freetype/glyph.h>
#include <zy/utils/image/image.h>

int main(int argc, char** argv) {
	if (argc < 4) {
		std::fprintf(stderr, "usage: %s <font.ttf> <text> <output.png> [pixel size] [spread] [padding]\n", argv[0]);
		return 2;
	}
	const std::string font = argv[1];
	const std::wstring text = zy::String(std::string(argv[2]));
	const std::string output = argv[3];
	const unsigned size = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 96;
	const int spread = argc > 5 ? std::atoi(argv[5]) : 2;
	const int padding = argc > 6 ? std::atoi(argv[6]) : 2;

	ext::freetype::Glyph face;
	if (!ext::freetype::initialize(face, font)) return 1;

	std::vector<std::unique_ptr<zy::Glyph>> glyphs;
	// Wide enough that no font's metrics overflow them before the bound below is checked.
	std::int64_t wide = 0, ascent = 0, descent = 0;
	for (const wchar_t character : text) {
		auto glyph = std::make_unique<zy::Glyph>();
		glyph->setPadding({padding, padding});
		glyph->setSpread(spread);
		glyph->useSdf(true);
		if (!glyph->generate(face, static_cast<unsigned long>(character), size)) return 1;
		wide += std::max<std::int64_t>(std::int64_t{glyph->getAdvance().x} + 2 * std::int64_t{padding}, glyph->getSize().x);
		ascent = std::max<std::int64_t>(ascent, std::int64_t{glyph->getBearing().y} + padding);
		descent = std::max<std::int64_t>(descent, std::int64_t{glyph->getSize().y} - glyph->getBearing().y - padding);
		glyphs.push_back(std::move(glyph));
	}
	const std::int64_t tall = std::max<std::int64_t>(1, ascent + descent);
	wide = std::max<std::int64_t>(1, wide);
	// The picture is bounded as the engine bounds glyphs: no side longer than an image it keeps,
	// and no more pixels than sixteen em squares a glyph. Metrics are the font's word, and a font
	// of a few hundred bytes can claim any.
	const std::int64_t side = zy::Image::maxDimension.load();
	const std::int64_t em = std::clamp<std::int64_t>(size, 8, std::max<std::int64_t>(side, 8));
	const std::int64_t most = std::max<std::int64_t>(1, static_cast<std::int64_t>(glyphs.size())) * 16 * em * em;
	if (wide > side || tall > side || wide * tall > most) {
		std::fprintf(stderr, "glyph-dump: the glyphs' metrics ask for a %lld x %lld picture, more than %lld pixels a side or %lld in all; nothing is written\n",
			static_cast<long long>(wide), static_cast<long long>(tall), static_cast<long long>(side), static_cast<long long>(most));
		return 1;
	}
	const int width = static_cast<int>(wide);
	const int height = static_cast<int>(tall);

	zy::Image::container_t pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
	std::int64_t penX = 0;
	for (const auto& glyph : glyphs) {
		const auto [w, h] = std::pair{static_cast<std::int64_t>(glyph->getSize().x), static_cast<std::int64_t>(glyph->getSize().y)};
		const std::int64_t left = penX + std::max(0, glyph->getBearing().x);
		const std::int64_t top = ascent - glyph->getBearing().y - glyph->getPadding().y;
		for (std::int64_t y = 0; y < h; ++y)
			for (std::int64_t x = 0; x < w; ++x) {
				const std::int64_t tx = left + x, ty = top + y;
				if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
				auto& pixel = pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)];
				pixel = std::max(pixel, glyph->getBuffer()[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]);
			}
		penX += std::max<std::int64_t>(std::int64_t{glyph->getAdvance().x} + 2 * std::int64_t{padding}, w);
	}

	zy::Image image;
	image.loadFromBuffer(pixels, {static_cast<unsigned>(width), static_cast<unsigned>(height)}, 8, 1);
	if (!image.save(output)) return 1;
	std::printf("%s: %d x %d, %zu glyphs\n", output.c_str(), width, height, glyphs.size());
	return 0;
}
