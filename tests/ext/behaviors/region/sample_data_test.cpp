// The sample data root's ground image (tools/ground-image writes it): the region lays one copy on
// every chunk, edge to edge, so any border or drift across the image draws a line along every
// chunk edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <zy/utils/image/image.h>

namespace {
	int groundLuma(const zy::Image& image, unsigned x, unsigned y) {
		const auto p = image.at({x, y});
		return 2 * p.x + 5 * p.y + p.z;
	}
}

TEST(RegionSampleData, TheGroundImageTilesWithoutASeam) {
	zy::Image ground;
	ASSERT_TRUE(ground.open(std::string(ZY_TEST_SOURCE_DIR) + "/data/textures/ground.png"));
	const unsigned width = ground.getDimensions().x, height = ground.getDimensions().y;
	ASSERT_GE(width, 16u);
	ASSERT_GE(height, 16u);

	// Every row and every column as bright as the whole image, within a tenth: no darker or
	// lighter band along an edge, and no drift from one edge to the other.
	long total = 0;
	std::vector<long> rows(height), columns(width);
	for (unsigned y = 0; y < height; ++y)
		for (unsigned x = 0; x < width; ++x) {
			const int l = groundLuma(ground, x, y);
			total += l, rows[y] += l, columns[x] += l;
			ASSERT_EQ(ground.at({x, y}).w, 255) << x << ", " << y;
		}
	const double mean = static_cast<double>(total) / (double(width) * height);
	for (unsigned y = 0; y < height; ++y) EXPECT_NEAR(double(rows[y]) / width, mean, mean / 10) << "row " << y;
	for (unsigned x = 0; x < width; ++x) EXPECT_NEAR(double(columns[x]) / height, mean, mean / 10) << "column " << x;

	// Across the edge where one copy meets the next (the last row against the first, the last
	// column against the first) the picture changes no more than between neighbours inside it.
	const auto step = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1) { return std::abs(groundLuma(ground, x0, y0) - groundLuma(ground, x1, y1)); };
	long inside = 0, across = 0;
	for (unsigned x = 0; x < width; ++x) {
		for (unsigned y = 0; y + 1 < height; ++y) inside += step(x, y, x, y + 1);
		across += step(x, height - 1, x, 0);
	}
	EXPECT_LE(double(across) / width, 1.5 * double(inside) / (width * (height - 1.0)) + 2) << "top meets bottom";
	inside = 0, across = 0;
	for (unsigned y = 0; y < height; ++y) {
		for (unsigned x = 0; x + 1 < width; ++x) inside += step(x, y, x + 1, y);
		across += step(width - 1, y, 0, y);
	}
	EXPECT_LE(double(across) / height, 1.5 * double(inside) / (height * (width - 1.0)) + 2) << "left meets right";
}
