// Writes the signed-distance glyphs of a text, side by side on one baseline, to a PNG:
//   glyph-dump <font.ttf> <text> <output.png> [pixel size = 96] [spread = 2] [padding = 2]
#include <algorithm>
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
	int width = 0, ascent = 0, descent = 0;
	for (const wchar_t character : text) {
		auto glyph = std::make_unique<zy::Glyph>();
		glyph->setPadding({padding, padding});
		glyph->setSpread(spread);
		glyph->useSdf(true);
		if (!glyph->generate(face, static_cast<unsigned long>(character), size)) return 1;
		width += std::max<int>(glyph->getAdvance().x + 2 * padding, static_cast<int>(glyph->getSize().x));
		ascent = std::max(ascent, glyph->getBearing().y + padding);
		descent = std::max(descent, static_cast<int>(glyph->getSize().y) - glyph->getBearing().y - padding);
		glyphs.push_back(std::move(glyph));
	}
	const int height = std::max(1, ascent + descent);
	width = std::max(1, width);

	zy::Image::container_t pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
	int penX = 0;
	for (const auto& glyph : glyphs) {
		const auto [w, h] = std::pair{static_cast<int>(glyph->getSize().x), static_cast<int>(glyph->getSize().y)};
		const int left = penX + std::max(0, glyph->getBearing().x);
		const int top = ascent - glyph->getBearing().y - glyph->getPadding().y;
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x) {
				const int tx = left + x, ty = top + y;
				if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
				auto& pixel = pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)];
				pixel = std::max(pixel, glyph->getBuffer()[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]);
			}
		penX += std::max<int>(glyph->getAdvance().x + 2 * padding, w);
	}

	zy::Image image;
	image.loadFromBuffer(pixels, {static_cast<unsigned>(width), static_cast<unsigned>(height)}, 8, 1);
	if (!image.save(output)) return 1;
	std::printf("%s: %d x %d, %zu glyphs\n", output.c_str(), width, height, glyphs.size());
	return 0;
}
