// The sample's ground image and sky box are what tools/ground-image and tools/sky-box make of the
// sample: run as their comments say, they write the pictures the data root holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <zy/utils/image/image.h>

#include "support/temporary_folder.h"

namespace {
	// The tool's exit status (-1 when it did not end normally).
	int runTool(const zy::test::TemporaryFolder& folder, const std::string& arguments) {
		const std::string command = arguments + " > '" + folder.file("stdout.txt") + "' 2> '" + folder.file("stderr.txt") + "'";
		const int status = std::system(command.c_str());
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// Both pictures of one size, every channel within a level (the tools round floats).
	void expectSamePicture(const std::string& made, const std::string& shipped) {
		SCOPED_TRACE(shipped);
		zy::Image a, b;
		ASSERT_TRUE(a.open(made));
		ASSERT_TRUE(b.open(shipped));
		ASSERT_EQ(a.getDimensions(), b.getDimensions());
		ASSERT_EQ(a.getPixels().size(), b.getPixels().size());
		for (std::size_t i = 0; i < a.getPixels().size(); ++i)
			ASSERT_NEAR(int(a.getPixels()[i]), int(b.getPixels()[i]), 1) << "byte " << i;
	}
}

TEST(SampleImages, AreWhatTheToolsMakeOfTheSample) {
	zy::test::TemporaryFolder folder;
	const std::string data = std::string(ZY_TEST_SOURCE_DIR) + "/data";
	const std::string ground = data + "/textures/ground.png";

	zy::Image shipped;
	ASSERT_TRUE(shipped.open(ground));
	ASSERT_EQ(runTool(folder, std::string("'") + ZY_GROUND_IMAGE_PATH + "' '" + folder.file("ground.png") + "' " + std::to_string(shipped.getDimensions().x)), 0)
		<< zy::test::TemporaryFolder::get(folder.file("stderr.txt"));
	expectSamePicture(folder.file("ground.png"), ground);

	// The sky box's ground below the horizon is lit as the start scene lights its far ground.
	const auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(data + "/scenes/start/scene.json"));
	const auto ambient = scene.at("metadata").at("light").at("ambient").get<std::array<double, 3>>();
	const std::string light = std::to_string(ambient[0]) + "," + std::to_string(ambient[1]) + "," + std::to_string(ambient[2]);
	ASSERT_TRUE(shipped.open(data + "/textures/skybox/front.png"));
	std::filesystem::create_directories(folder.file("skybox"));
	ASSERT_EQ(runTool(folder, std::string("'") + ZY_SKY_BOX_PATH + "' '" + folder.file("skybox") + "' " + std::to_string(shipped.getDimensions().x) + " '" + ground + "' " + light), 0)
		<< zy::test::TemporaryFolder::get(folder.file("stderr.txt"));
	for (const char* face : {"front", "back", "up", "down", "right", "left"})
		expectSamePicture(folder.file(std::string("skybox/") + face + ".png"), data + "/textures/skybox/" + face + ".png");
}
