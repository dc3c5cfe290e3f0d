// The set-up scripts and the README's commands as a new user runs them: the scripts run from a
// copy of the tree's scripts folder, with stand-ins for apt-get, sudo, cmake and ctest first on
// the PATH, which only note how they were called, so nothing is installed or built. What the
// stand-in cmake "builds" is a stand-in client that notes its call too: a client a real build
// left in the tree is never started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace {
	class Scripts : public ::testing::Test {
	protected:
		void SetUp() override {
			std::filesystem::create_directories(bin());
			// Every package missing, a user who is not root, and commands that only take notes.
			stub("dpkg-query", "exit 1");
			stub("id", "echo 1000");
			stub("sudo", "exec \"$@\"");
			for (const char* command : {"apt-get", "ctest"}) stub(command, note(command));
			stub("client", note("client"));
			stub("cmake", note("cmake") + "\nif [ \"$1\" = --build ]; then mkdir -p \"$2/client\" && cp '" + bin() + "/client' \"$2/client/client\"; fi");
			std::filesystem::create_directories(tree());
			std::filesystem::copy(ZY_TEST_SOURCE_DIR "/scripts", tree() + "/scripts", std::filesystem::copy_options::recursive);
		}

		// A command line that appends the command's name and arguments to calls.txt.
		std::string note(const std::string& command) const { return "echo \"" + command + " $*\" >> '" + calls() + "'"; }
		// Where the scripts run: a tree of their own, without the source tree's build folders.
		std::string tree() const { return folder.file("tree"); }

		std::string bin() const { return folder.file("bin"); }
		std::string calls() const { return folder.file("calls.txt"); }

		void stub(const std::string& name, const std::string& body) const {
			const auto path = folder.put("bin/" + name, "#!/bin/sh\n" + body + "\n");
			std::filesystem::permissions(path, std::filesystem::perms::owner_all);
		}

		// Runs a script of the tree's copy; the lines of the commands it called.
		std::vector<std::string> run(const std::string& script) const {
			const std::string command = "cd '" + tree() + "' && PATH='" + bin() + "':\"$PATH\" DISPLAY=:0 ZY_JOBS=1 " + script +
				" > '" + folder.file("out.txt") + "' 2>&1";
			[[maybe_unused]] const int status = std::system(command.c_str());
			std::vector<std::string> lines;
			std::istringstream in(zy::test::TemporaryFolder::get(calls()));
			for (std::string line; std::getline(in, line);) lines.push_back(line);
			return lines;
		}

		std::string said() const { return zy::test::TemporaryFolder::get(folder.file("out.txt")); }

		zy::test::TemporaryFolder folder;
	};

	bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}

// Another apt-get holding the package lock is waited for, by the update as by the install.
TEST_F(Scripts, InstallDepsWaitsForTheAptLock) {
	const auto lines = run("scripts/install-deps");
	ASSERT_EQ(lines.size(), 2u) << said();
	EXPECT_TRUE(has(lines[0], "apt-get -o DPkg::Lock::Timeout=600 update")) << lines[0];
	EXPECT_TRUE(has(lines[1], "apt-get -o DPkg::Lock::Timeout=600 install -y")) << lines[1];
}

// scripts/run builds in a folder no other command configures with other options, and
// scripts/test fails when it finds no test to run.
TEST_F(Scripts, RunKeepsItsOwnBuildFolderAndTestFailsWithoutTests) {
	std::string runFolder;
	const auto lines = run("scripts/run");
	for (const auto& line : lines) {
		std::smatch found;
		if (std::regex_search(line, found, std::regex("^cmake -S \\. -B (\\S+) "))) runFolder = found[1];
	}
	ASSERT_FALSE(runFolder.empty()) << said();
	for (const char* other : {"build/release", "build/test", "build/tsan", "build/bench"}) EXPECT_NE(runFolder, other);
	EXPECT_EQ(lines.back(), "client ") << "the client its build made is the one started\n" << said();

	std::filesystem::remove(calls());
	bool ran = false;
	for (const auto& line : run("scripts/test -R Nothing")) {
		if (!line.starts_with("ctest ")) continue;
		ran = true;
		EXPECT_TRUE(has(line, " --no-tests=error")) << line;
	}
	EXPECT_TRUE(ran) << said();
}

// The commands of the README and of the developers' notes as written: a test run that finds no
// test fails, a Release build made for its tests has them whatever an earlier configuration of
// that folder said, and the benchmark program runs where the GPU benchmarks find a display.
TEST_F(Scripts, TheReadmesCommandsRunWhatTheySay) {
	std::size_t tests = 0, benchmarks = 0;
	for (const char* document : {ZY_TEST_SOURCE_DIR "/README.md", ZY_TEST_SOURCE_DIR "/docs/engine-internals.md"}) {
		std::ifstream text(document);
		ASSERT_TRUE(text) << document;
		bool code = false;
		for (std::string line; std::getline(text, line);) {
			if (line.starts_with("```")) code = !code;
			// Commands only: the code blocks' lines but their comments.
			if (!code || line.starts_with("#")) continue;
			if (has(line, "ctest ")) {
				++tests;
				EXPECT_TRUE(has(line, "--no-tests=error")) << line;
				if (has(line, "cmake -S")) {
					EXPECT_TRUE(has(line, "-DZY_BUILD_TESTS=ON")) << line;
				}
			}
			if (has(line, "/zy_bench") && !has(line, "--target")) {
				++benchmarks;
				EXPECT_TRUE(has(line, "xvfb-run")) << line;
			}
		}
	}
	EXPECT_GE(tests, 3u);
	EXPECT_EQ(benchmarks, 1u);
}
