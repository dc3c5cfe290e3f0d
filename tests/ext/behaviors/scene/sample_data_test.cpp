// The sample data root's sky box: six 16 x 16 faces of one colour each, the ones written here.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include <zy/utils/image/image.h>

namespace {
	struct Face {
		const char* name;
		std::array<unsigned char, 3> colour;
	};
	// Sky blue ahead, a warm horizon behind, pale sky above, earth below, magenta and teal at the sides.
	const std::array<Face, 6> sampleFaces{{{"front", {51, 102, 204}}, {"back", {204, 153, 51}}, {"up", {153, 204, 255}}, {"down", {102, 76, 51}},
		{"right", {204, 51, 153}}, {"left", {51, 204, 153}}}};
}

// ZY_WRITE_SAMPLE_DATA=1 writes the faces anew.
TEST(ExtSceneSampleData, TheSkyBoxFacesAreSixteenSquareAndOfOneColourEach) {
	for (const auto& face : sampleFaces) {
		SCOPED_TRACE(face.name);
		const std::string path = std::string(ZY_TEST_SOURCE_DIR) + "/data/textures/skybox/" + face.name + ".png";
		if (std::getenv("ZY_WRITE_SAMPLE_DATA")) {
			zy::Image written;
			zy::Image::container_t pixels;
			for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {face.colour[0], face.colour[1], face.colour[2], 255});
			written.loadFromBuffer(pixels, {16, 16}, 8, 4);
			ASSERT_TRUE(written.save(path));
		}
		zy::Image image;
		ASSERT_TRUE(image.open(path));
		ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{16, 16}));
		for (unsigned y = 0; y < 16; ++y)
			for (unsigned x = 0; x < 16; ++x) {
				const auto pixel = image.at({x, y});
				ASSERT_EQ((std::array<unsigned char, 4>{pixel.x, pixel.y, pixel.z, pixel.w}),
					(std::array<unsigned char, 4>{face.colour[0], face.colour[1], face.colour[2], 255}))
					<< x << ", " << y;
			}
	}
}
