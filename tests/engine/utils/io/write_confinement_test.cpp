#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <zy/utils/io/file.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/temporaries.h>
#include <zy/utils/io/transcript.h>

#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace {
	// A data root beside an outside folder holding a file that must never change; the root's
	// "cache" and "logs" folders are links to the outside one.
	struct LinkedRoot {
		zy::test::TemporaryFolder base;
		std::string root = base.file("data");
		std::string outside = base.file("outside");

		LinkedRoot() {
			std::filesystem::create_directories(root + "/kept");
			std::filesystem::create_directories(outside);
			base.put("outside/precious.txt", "precious");
			std::filesystem::create_directory_symlink(outside, root + "/cache");
			std::filesystem::create_directory_symlink(outside, root + "/logs");
			zy::io::root = root + "/";
		}
		~LinkedRoot() { zy::io::root = "./data/"; }

		std::vector<std::string> outsideNames() const {
			std::vector<std::string> names;
			for (const auto& entry : std::filesystem::directory_iterator(outside)) names.push_back(entry.path().filename().string());
			return names;
		}
	};

	std::size_t linesWith(const test::LogCapture& log, const std::string& part) {
		std::size_t count = 0;
		for (const auto& line : log.lines()) count += line.find(part) != std::string::npos;
		return count;
	}
}

// Folders that are links out of the data root take no file, however it is written, and the
// refusal names the folder once.
TEST(WriteConfinement, FoldersThatLeadOutTakeNothing) {
	LinkedRoot data;
	test::LogCapture log;
	const std::string root = zy::io::root;
	EXPECT_FALSE(zy::io::replaceFile(root + "/cache/http/x.bin", "a", 1));
	EXPECT_FALSE(zy::io::replaceFile(root + "/cache/x.bin", "a", 1));
	EXPECT_EQ(zy::io::write(root + "/cache/cache.bin", "a", 1), 0u);
	EXPECT_EQ(zy::io::write(root + "/cache/cache.bin.gz", "a", 1), 0u);
	EXPECT_FALSE(zy::io::makeFolders(root + "/cache/http/x.bin"));
	EXPECT_EQ(zy::io::openForWriting(root + "/logs/output.txt"), -1);
	EXPECT_FALSE(zy::io::writable(root + "/logs/crash.txt"));
	EXPECT_EQ(zy::io::transcript::open(root + "/logs/output.txt", "\n"), zy::io::transcript::Opened::failed);
	EXPECT_FALSE(zy::io::transcript::isOpen());
	EXPECT_EQ(data.outsideNames(), std::vector<std::string>{"precious.txt"});
	EXPECT_EQ(zy::test::TemporaryFolder::get(data.outside + "/precious.txt"), "precious");
	EXPECT_EQ(linesWith(log, "Nothing is written in " + root + "/cache/: a symbolic link leads it outside the data root"), 1u);
	EXPECT_EQ(linesWith(log, "Nothing is written in " + root + "/logs/: a symbolic link leads it outside the data root"), 1u);

	// Nor is anything removed behind them, not even a temporary a killed run of the engine left.
	const pid_t ended = ::fork();
	if (ended == 0) ::_exit(0);
	ASSERT_GT(ended, 0);
	::waitpid(ended, nullptr, 0);
	const std::string leftover = "cache.bin.zy-partial-" + std::to_string(ended) + "-0";
	zy::test::age(data.base.put("outside/" + leftover, "x"));
	EXPECT_EQ(zy::io::removeStaleTemporaries(root + "/cache/"), 0u);
	EXPECT_TRUE(std::filesystem::exists(data.outside + "/" + leftover));
	std::filesystem::remove(data.outside + "/" + leftover);

	// Folders inside the root are written as before; a name outside the root is the caller's.
	EXPECT_TRUE(zy::io::replaceFile(root + "/kept/a.txt", "abc", 3));
	EXPECT_EQ(zy::test::TemporaryFolder::get(data.root + "/kept/a.txt"), "abc");
	EXPECT_TRUE(zy::io::writable(data.base.file("elsewhere.txt")));
}

// A link at the file's own name is never followed: a whole write replaces the link, a write
// piece by piece refuses it, and a file with a second name (a hard link) is not written into.
TEST(WriteConfinement, LinksAtTheNameAreNotFollowed) {
	LinkedRoot data;
	const std::string root = zy::io::root;
	std::filesystem::create_symlink(data.outside + "/precious.txt", data.root + "/kept/linked.txt");
	std::filesystem::create_hard_link(data.outside + "/precious.txt", data.root + "/kept/hard.txt");
	test::LogCapture log;
	EXPECT_EQ(zy::io::openForWriting(root + "/kept/linked.txt"), -1);
	EXPECT_EQ(zy::io::openForWriting(root + "/kept/hard.txt"), -1);
	EXPECT_EQ(linesWith(log, "kept/hard.txt: it has other names (hard links)"), 1u);
	EXPECT_TRUE(zy::io::replaceFile(root + "/kept/linked.txt", "new", 3));
	EXPECT_TRUE(zy::io::replaceFile(root + "/kept/hard.txt", "new", 3));
	EXPECT_EQ(zy::test::TemporaryFolder::get(data.outside + "/precious.txt"), "precious");
	EXPECT_FALSE(std::filesystem::is_symlink(data.root + "/kept/linked.txt"));
	EXPECT_EQ(zy::test::TemporaryFolder::get(data.root + "/kept/linked.txt"), "new");

	// A plain file is opened emptied.
	data.base.put("data/kept/log.txt", "old text");
	const int fd = zy::io::openForWriting(root + "/kept/log.txt");
	ASSERT_GE(fd, 0);
	ASSERT_EQ(::write(fd, "new", 3), 3);
	::close(fd);
	EXPECT_EQ(zy::test::TemporaryFolder::get(data.root + "/kept/log.txt"), "new");
}

// A folder link whose target is missing takes nothing either, wherever it would lead: once its
// target is made (outside the root, or inside it), the link leads there without another look.
TEST(WriteConfinement, FolderLinksToNothingTakeNothing) {
	LinkedRoot data;
	const std::string root = zy::io::root;
	std::filesystem::create_directory_symlink(data.base.file("not yet"), data.root + "/screenshots");
	std::filesystem::create_directory_symlink(data.root + "/kept/later", data.root + "/kept/soon");
	test::LogCapture log;
	EXPECT_FALSE(zy::io::writable(root + "/screenshots/crash.txt"));
	EXPECT_FALSE(zy::io::replaceFile(root + "/screenshots/shot.png", "a", 1));
	EXPECT_EQ(zy::io::openForWriting(root + "/kept/soon/output.txt"), -1);
	EXPECT_FALSE(zy::io::writable(root + "/kept/soon/deeper/crash.txt"));
	EXPECT_EQ(linesWith(log, "Nothing is written in " + root + "/screenshots/: the symbolic link " + data.root + "/screenshots leads to nothing that exists"), 1u);
	EXPECT_EQ(linesWith(log, "Nothing is written in " + root + "/kept/soon/: the symbolic link " + data.root + "/kept/soon leads to nothing that exists"), 1u);
	EXPECT_FALSE(std::filesystem::exists(data.base.file("not yet")));
	EXPECT_FALSE(std::filesystem::exists(data.root + "/kept/later"));

	// A missing folder that is no link is the write's own failure, not a refusal.
	EXPECT_TRUE(zy::io::writable(root + "/kept/missing/a.txt"));
}

// The sweep of what killed runs left follows no link, not even one inside the data root: not at
// the folder ("screenshots" leading to the scenes, or to the root itself), not at a folder above
// it, not at the root's own entries; each folder is swept where it really lies. A root named
// through a link is the user's choice, and followed.
TEST(WriteConfinement, TheSweepOfTemporariesFollowsNoLink) {
	LinkedRoot data;
	const std::string root = zy::io::root;
	const pid_t ended = ::fork();
	if (ended == 0) ::_exit(0);
	ASSERT_GT(ended, 0);
	::waitpid(ended, nullptr, 0);
	const auto stale = [&](const std::string& folder) {
		std::filesystem::create_directories(data.root + "/" + folder);
		const auto path = data.base.put("data/" + folder + "/keep.json.zy-partial-" + std::to_string(ended) + "-1", "x");
		zy::test::age(path);
		return path;
	};
	const std::string inScenes = stale("scenes"), inStart = stale("scenes/start"), inRoot = stale(".");
	std::filesystem::create_directory_symlink("scenes", data.root + "/screenshots");
	std::filesystem::create_directory_symlink(".", data.root + "/whole");
	std::filesystem::create_directory_symlink(data.root + "/scenes", data.root + "/shots");

	for (const char* folder : {"/screenshots/", "/screenshots/start/", "/whole/", "/whole/scenes/", "/shots/start", "/screenshots/../scenes/../whole/"})
		EXPECT_EQ(zy::io::removeStaleTemporaries(root + folder), 0u) << folder;
	// Written through the links, as a folder inside the root may be; swept nowhere.
	for (const char* file : {"/screenshots/shot.png", "/screenshots/start/shot.png", "/whole/shot.png"})
		EXPECT_TRUE(zy::io::replaceFile(root + file, "picture", 7)) << file;
	for (const auto& path : {inScenes, inStart, inRoot}) EXPECT_TRUE(std::filesystem::exists(path)) << path;

	// Where they really lie, they go; through a root named by a link as well.
	EXPECT_EQ(zy::io::removeStaleTemporaries(root + "/scenes/"), 1u);
	EXPECT_EQ(zy::io::removeStaleTemporaries(root), 1u);
	std::filesystem::create_directory_symlink(data.root, data.base.file("named"));
	zy::io::root = data.base.file("named") + "/";
	EXPECT_EQ(zy::io::removeStaleTemporaries(zy::io::root + "scenes/start"), 1u);
	for (const auto& path : {inScenes, inStart, inRoot}) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}
