// The sample's GUI as a player sees it, at the two window sizes the README names: the panel at the
// top left, a square of an eighth of the window's height, and the label beside it, apart from it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/temporary_folder.h"

namespace {
	using Rgb = std::array<int, 3>;
	// The panel's fill as the GUI layer shows it.
	constexpr Rgb panelFill{55, 76, 112};

	bool near(const Rgb& a, const Rgb& b, int by) {
		return std::abs(a[0] - b[0]) <= by && std::abs(a[1] - b[1]) <= by && std::abs(a[2] - b[2]) <= by;
	}

	// Where the panel lies on a window of that size: centred at 6% of the width and 9% of the
	// height, 64 pixels square on a window 720 high.
	struct Box {
		int left, top, right, bottom;
	};
	Box panelBox(std::uint32_t width, std::uint32_t height) {
		const double half = 32.0 * height / 720, x = 0.06 * width, y = 0.09 * height;
		return {int(std::ceil(x - half)), int(std::ceil(y - half)), int(std::floor(x + half)), int(std::floor(y + half))};
	}

	class X11SampleGui : public test::ClientProcess {
	protected:
		X11SampleGui() { patience = std::chrono::seconds(180); }

	public:
		// The panel's inside is its fill, the columns just right of it show the sky, and past them
		// the label's letters (far brighter in red than the sky there) stand in the panel's rows.
		struct Seen {
			bool fill = true, gap = true, label = false;
		};
		static Seen look(const zy::Image& image, const Box& box) {
			Seen seen;
			const auto at = [&](int x, int y) { return rgbAt(image, std::uint32_t(x), std::uint32_t(y)); };
			// Inside its border and its rounded corners.
			const int inset = (box.right - box.left) / 6 + 1;
			for (int y = box.top + 3; y <= box.bottom - 3; ++y) {
				const bool inside = y >= box.top + inset && y <= box.bottom - inset;
				for (int x = box.left + inset; inside && x <= box.right - inset; ++x) seen.fill = seen.fill && near(at(x, y), panelFill, 2);
				for (int x = box.right + 2; x <= box.right + 4; ++x) {
					const auto c = at(x, y);
					seen.gap = seen.gap && c[2] > c[0] + 80;
				}
				for (int x = box.right + 5; x < int(image.getDimensions().x * 2 / 5); ++x) seen.label = seen.label || at(x, y)[0] > 200;
			}
			return seen;
		}
	};
}

TEST_F(X11SampleGui, TheLabelStandsBesideThePanelAtBothSizes) {
	for (const auto [width, height] : std::vector<std::array<std::uint32_t, 2>>{{640, 360}, {1280, 720}}) {
		SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
		std::filesystem::remove_all(root.file("data"));
		test::copySampleForPixels(root.file("data"), width, height);
		start();
		const auto window = findWindow(true);
		ASSERT_TRUE(window) << output();
		const Box box = panelBox(width, height);
		// The label may show before the panel's picture is in, and the other way round.
		const auto both = [&](const zy::Image& frame) {
			const Seen seen = look(frame, box);
			return seen.fill && seen.label;
		};
		const auto image = shot(*window, both, zy::Image::vec2_t{width, height});
		const Seen seen = look(image, box);
		EXPECT_TRUE(seen.fill) << "the panel's inside is covered";
		EXPECT_TRUE(seen.gap) << "nothing but sky right of the panel";
		EXPECT_TRUE(seen.label) << "the label beside the panel";
		closeAndExpectNaturalEnd(*window);
		for (const char* never : {"[ERROR]", "[Validation Layer]", "Sanitizer"}) EXPECT_EQ(output().find(never), std::string::npos) << output();
	}
}
