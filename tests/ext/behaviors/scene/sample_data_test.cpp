// The sample data root's sky box: six faces of one sky (tools/sky-box writes them), a gradient
// from a pale horizon up to a deeper blue zenith and a darker ground below the horizon, that
// meet without a seam when the lighting pass samples them as one cube map. Below the horizon it
// has the colour the region's far ground shows, so the ground seems to run on where its chunks end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include <zy/utils/image/image.h>

#include "support/temporary_folder.h"

namespace {
	using Rgb = std::array<int, 3>;
	using Direction = std::array<double, 3>;
	// The file names in cube layer order: +X, -X, +Y, -Y, +Z, -Z.
	constexpr std::array<const char*, 6> names{"front", "back", "up", "down", "right", "left"};

	// Where a direction meets the cube, as a device samples it: the face of the largest component
	// and the face coordinates s, t (0 to 1, t down the image) of that face.
	struct Hit {
		int face;
		double s, t;
	};
	Hit lookUp(const Direction& r) {
		const double ax = std::abs(r[0]), ay = std::abs(r[1]), az = std::abs(r[2]);
		int face;
		double sc, tc, ma;
		if (ax >= ay && ax >= az) {
			face = r[0] > 0 ? 0 : 1;
			sc = r[0] > 0 ? -r[2] : r[2], tc = -r[1], ma = ax;
		} else if (ay >= az) {
			face = r[1] > 0 ? 2 : 3;
			sc = r[0], tc = r[1] > 0 ? r[2] : -r[2], ma = ay;
		} else {
			face = r[2] > 0 ? 4 : 5;
			sc = r[2] > 0 ? r[0] : -r[0], tc = -r[1], ma = az;
		}
		return {face, (sc / ma + 1) / 2, (tc / ma + 1) / 2};
	}
	// The direction through face coordinates (s, t), the inverse of lookUp on each face.
	Direction through(int face, double s, double t) {
		const double u = 2 * s - 1, v = 2 * t - 1;
		switch (face) {
			case 0: return {1, -v, -u};
			case 1: return {-1, -v, u};
			case 2: return {u, 1, v};
			case 3: return {u, -1, -v};
			case 4: return {u, -v, 1};
			default: return {-u, -v, -1};
		}
	}
	double elevation(const Direction& r) { return r[1] / std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]); }

	class SkyBox {
	public:
		bool open() {
			for (std::size_t i = 0; i < names.size(); ++i) {
				const std::string path = std::string(ZY_TEST_SOURCE_DIR) + "/data/textures/skybox/" + names[i] + ".png";
				if (!faces[i].open(path)) return false;
			}
			size = faces[0].getDimensions().x;
			return true;
		}
		Rgb at(int face, unsigned x, unsigned y) const {
			const auto pixel = faces[static_cast<std::size_t>(face)].at({x, y});
			return {pixel.x, pixel.y, pixel.z};
		}
		Rgb at(const Hit& hit) const {
			const auto clampTexel = [&](double c) { return static_cast<unsigned>(std::clamp(c * size, 0.0, size - 1.0)); };
			return at(hit.face, clampTexel(hit.s), clampTexel(hit.t));
		}
		Direction centre(int face, unsigned x, unsigned y) const { return through(face, (x + 0.5) / size, (y + 0.5) / size); }

		std::array<zy::Image, 6> faces;
		unsigned size = 0;
	};

	int difference(const Rgb& a, const Rgb& b) {
		int most = 0;
		for (std::size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c] - b[c]));
		return most;
	}
	int luma(const Rgb& c) { return 2 * c[0] + 5 * c[1] + c[2]; }
}

TEST(ExtSceneSampleData, TheSkyBoxIsOneSkyOverADarkerGroundWithoutSeams) {
	SkyBox sky;
	ASSERT_TRUE(sky.open());
	ASSERT_GE(sky.size, 16u);
	for (std::size_t i = 0; i < names.size(); ++i) {
		SCOPED_TRACE(names[i]);
		ASSERT_EQ(sky.faces[i].getDimensions(), (zy::Image::vec2_t{sky.size, sky.size}));
		for (unsigned y = 0; y < sky.size; ++y)
			for (unsigned x = 0; x < sky.size; ++x) ASSERT_EQ(sky.faces[i].at({x, y}).w, 255) << x << ", " << y;
	}

	// Across every edge of every face the colour changes no more than it does one texel further in:
	// the texel just across the edge (found by where its direction meets the cube) against the
	// texel just inside.
	const unsigned last = sky.size - 1;
	for (int face = 0; face < 6; ++face) {
		SCOPED_TRACE(names[static_cast<std::size_t>(face)]);
		for (unsigned i = 0; i < sky.size; ++i) {
			struct Border {
				unsigned x, y;
				int dx, dy;  // outwards
			};
			for (const auto& [x, y, dx, dy] : {Border{0, i, -1, 0}, Border{last, i, 1, 0}, Border{i, 0, 0, -1}, Border{i, last, 0, 1}}) {
				const double step = 1.0 / sky.size;
				const Direction across = through(face, (x + 0.5 + dx) * step, (y + 0.5 + dy) * step);
				const Hit hit = lookUp(across);
				ASSERT_NE(hit.face, face) << x << ", " << y;
				const Rgb edge = sky.at(face, x, y);
				const Rgb inside = sky.at(face, static_cast<unsigned>(static_cast<int>(x) - dx), static_cast<unsigned>(static_cast<int>(y) - dy));
				EXPECT_LE(difference(edge, sky.at(hit)), difference(edge, inside) + 3)
					<< x << ", " << y << " meets " << names[static_cast<std::size_t>(hit.face)];
			}
		}
	}

	// Sky above the horizon: blue, paler towards the horizon and deepest at the zenith; ground
	// below it, darker than any of the sky.
	int darkestSky = 1 << 20, lightestGround = 0;
	for (int face = 0; face < 6; ++face)
		for (unsigned y = 0; y < sky.size; ++y)
			for (unsigned x = 0; x < sky.size; ++x) {
				const double e = elevation(sky.centre(face, x, y));
				const Rgb colour = sky.at(face, x, y);
				if (e > 0.05) {
					EXPECT_GT(colour[2], colour[0]) << names[static_cast<std::size_t>(face)] << " " << x << ", " << y;
					darkestSky = std::min(darkestSky, luma(colour));
				} else if (e < -0.05) {
					EXPECT_LE(colour[2], colour[0] + 8) << "earth, not sky: " << names[static_cast<std::size_t>(face)] << " " << x << ", " << y;
					lightestGround = std::max(lightestGround, luma(colour));
				}
			}
	EXPECT_LT(lightestGround, darkestSky);
	// Up the middle of a side face the sky deepens steadily: red falls, row by row, from the
	// horizon to the face's top.
	for (int face : {0, 1, 4, 5}) {
		int previous = 256;
		for (unsigned y = sky.size / 2; y-- > 0;) {
			const int red = sky.at(face, sky.size / 2, y)[0];
			EXPECT_LE(red, previous) << names[static_cast<std::size_t>(face)] << " row " << y;
			previous = red;
		}
	}
	const Rgb horizon = sky.at(4, sky.size / 2, sky.size / 2 - 1), zenith = sky.at(2, sky.size / 2, sky.size / 2);
	EXPECT_GT(horizon[0] - zenith[0], 60) << "a gradient, not one colour";
}

// Where the region's chunks end, the sky box below the horizon shows instead: it has the colour
// of that far ground, which beyond the lamps' reach is the ground image's mean colour under the
// start scene's ambient light (the lighting pass draws the sky box as it stands).
TEST(ExtSceneSampleData, BelowTheHorizonTheSkyHasTheColourOfTheFarGround) {
	const std::string data = std::string(ZY_TEST_SOURCE_DIR) + "/data";
	zy::Image ground;
	ASSERT_TRUE(ground.open(data + "/textures/ground.png"));
	const auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(data + "/scenes/start/scene.json"));
	const auto ambient = scene.at("metadata").at("light").at("ambient").get<std::array<double, 3>>();
	std::array<double, 3> far{};
	const unsigned w = ground.getDimensions().x, h = ground.getDimensions().y;
	for (unsigned y = 0; y < h; ++y)
		for (unsigned x = 0; x < w; ++x) {
			const auto p = ground.at({x, y});
			far[0] += p.x, far[1] += p.y, far[2] += p.z;
		}
	for (std::size_t c = 0; c < 3; ++c) far[c] = far[c] / (double(w) * h) * ambient[c];

	SkyBox sky;
	ASSERT_TRUE(sky.open());
	for (int face = 0; face < 6; ++face)
		for (unsigned y = 0; y < sky.size; ++y)
			for (unsigned x = 0; x < sky.size; ++x) {
				if (elevation(sky.centre(face, x, y)) > -0.01) continue;  // the horizon blends sky and ground
				const Rgb colour = sky.at(face, x, y);
				for (std::size_t c = 0; c < 3; ++c)
					ASSERT_NEAR(colour[c], far[c], 2.0) << names[static_cast<std::size_t>(face)] << " " << x << ", " << y << " channel " << c;
			}
}
