// The glyph-dump tool run as a developer runs it: a font, a text, a picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include <zy/utils/image/image.h>

#include "support/far_font.h"
#include "support/temporary_folder.h"

namespace {
	// The tool's exit status (-1 when it did not end normally); its output goes to files beside.
	int dump(const zy::test::TemporaryFolder& folder, const std::string& font, const std::string& text, const std::string& picture, unsigned size) {
		const std::string command = std::string("'") + ZY_GLYPH_DUMP_PATH + "' '" + font + "' '" + text + "' '" + picture + "' " + std::to_string(size) +
			" > '" + folder.file("stdout.txt") + "' 2> '" + folder.file("stderr.txt") + "'";
		const int status = std::system(command.c_str());
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
}

// A picture the glyphs' metrics would make larger than the engine keeps an image (or than their
// pixel size allows a glyph) is refused with a line saying so: a font of a few hundred bytes
// once asked for gigabytes. Plain texts still give their picture.
TEST(GlyphDump, APictureLargerThanTheEngineKeepsIsRefused) {
	zy::test::TemporaryFolder folder;
	const std::string far = folder.put("far.bdf", zy::test::farReachingFont());
	EXPECT_EQ(dump(folder, far, "AAAA", folder.file("far.png"), 8), 1);
	EXPECT_NE(zy::test::TemporaryFolder::get(folder.file("stderr.txt")).find("nothing is written"), std::string::npos)
		<< zy::test::TemporaryFolder::get(folder.file("stderr.txt"));
	EXPECT_FALSE(std::filesystem::exists(folder.file("far.png")));

	const std::string font = std::string(ZY_TEST_SOURCE_DIR) + "/data/fonts/DejaVuSans.ttf";
	for (const unsigned size : {48u, 1024u}) {
		const std::string picture = folder.file("text" + std::to_string(size) + ".png");
		ASSERT_EQ(dump(folder, font, "Ag", picture, size), 0) << zy::test::TemporaryFolder::get(folder.file("stderr.txt"));
		zy::Image image;
		ASSERT_TRUE(image.open(picture));
		EXPECT_GT(image.getDimensions().x, size);
		EXPECT_GT(image.getDimensions().y, size / 2);
	}
}
