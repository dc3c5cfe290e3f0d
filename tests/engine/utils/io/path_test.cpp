/*
 * Pins down how asset names turn into paths under a data root, and how files and folders there are
 * queried and created. Most tests walk a table of inputs and expected strings, so a new rule
 * usually means a new row. The data root is one process-wide string, zy::io::root; tests that move
 * it do so through a guard, because the relative "./data/" expectations in the others depend on
 * the default. Refusals are observed from outside: an empty result or false, together with a
 * tagged line captured from standard output.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include <zy/utils/io/path.h>

#include "support/temporary_folder.h"

namespace {
	// Sets the data root for one test and puts the default back afterwards.
	struct DataRoot {
		// The old value is not saved: the destructor writes the literal default. Nesting two of
		// these would therefore leave the default in force once the inner one ends.
		explicit DataRoot(std::string value) { zy::io::root = std::move(value); }
		~DataRoot() { zy::io::root = "./data/"; }
	};
}

// Also holds after other tests in the same process, provided each of them has put back exactly
// this string.
TEST(Path, DataRootIsSetAtLoad) {
	EXPECT_EQ(zy::io::root, "./data/");
}

TEST(Path, PlacementAndSanitizingTable) {
	// `call` selects the function under test. `root` reaches only resolveURI and sanitize; the
	// other calls ignore it.
	struct Case { const char* call; std::string input, root, expected; };
	const std::string cwd = std::filesystem::current_path().string();
	// A leading slash asks for placement by kind, which beats the caller's folder: "/player.json"
	// with "./data/x/" still lands in entities. A bare "a.png" stays in the folder it is given and
	// goes to textures only without one. Whole file names win over extensions, so
	// "/start/scene.json" goes to scenes although other .json files go to entities.
	const Case cases[] = {
		// placement by file name, extension and double extension
		{"resolveURI", "/player.json", "", "./data/entities/player.json"},
		{"resolveURI", "/player.json", "./data/x/", "./data/entities/player.json"},
		{"resolveURI", "/start/scene.json", "", "./data/scenes/start/scene.json"},
		{"resolveURI", "/start/scene.json.gz", "", "./data/scenes/start/scene.json.gz"},
		{"resolveURI", "/car/graph.json", "", "./data/models/car/graph.json"},
		{"resolveURI", "/a.json.gz", "", "./data/entities/a.json.gz"},
		{"resolveURI", "/graph/baking/vert.spv", "", "./data/shaders/graph/baking/vert.spv"},
		{"resolveURI", "/car.glb", "", "./data/models/car.glb"},
		{"resolveURI", "/car.graph.gz", "", "./data/models/car.graph.gz"},
		{"resolveURI", "/rain.ogg", "", "./data/audio/rain.ogg"},
		{"resolveURI", "/main.lua", "", "./data/scripts/main.lua"},
		{"resolveURI", "a.png", "", "./data/textures/a.png"},
		// "//", "%root%" and names already under the data root
		{"resolveURI", "//config.json", "", "./data/config.json"},
		{"resolveURI", "//config.json", "./data/x/", "./data/config.json"},
		{"resolveURI", "%root%/logs/output.txt", "", "./data/logs/output.txt"},
		{"resolveURI", "./data/textures/a.png", "./data/models/", "./data/textures/a.png"},
		{"resolveURI", "./data//shaders/./x.spv", "", "./data/shaders/x.spv"},
		// the caller's folder
		{"resolveURI", "a.png", "./data/models/car/", "./data/models/car/a.png"},
		{"resolveURI", "/notes.txt", "./data/x/", "./data/x/notes.txt"},
		{"resolveURI", "https://example.com/a.png", "", "https://example.com/a.png"},
		{"resolveURI", "", "", ""},
		// no row (rows are case-sensitive; b.json.gz is no double extension of json) and no
		// folder: the name would stand for a path outside the data root, so it is refused
		{"resolveURI", "/notes.txt", "", ""},
		{"resolveURI", "/a.PNG", "", ""},
		{"resolveURI", "/a.b.json.gz", "", ""},
		// sanitize
		{"sanitize", "x/./y//z", "./data/", "./data/x/y/z"},
		{"sanitize", "%root%/a", "", "./data/a"},
		{"sanitize", "%root%/a", "R", "R/a"},
		{"sanitize", "a", "", "a"},
		{"sanitize", "", "R", "R/"},
		{"sanitize", "foo/./data/x", "./data/", "foo/data/x"},
		{"sanitize", "a/././b///c", "", "a/b/c"},
		// taking paths apart
		{"filename", "a/b/", "", ""},
		{"filename", "a/b/c.png", "", "c.png"},
		{"filename", "c.png", "", "c.png"},
		{"directory", "c.json", "", "c.json/"},
		{"directory", "", "", "/"},
		{"directory", "a/b/", "", "a/b/"},
		{"directory", "a/b/c", "", "a/b/"},
		{"extension", "a/b.c/d", "", "d"},
		{"extension", "x.json.gz", "", "gz"},
		{"extension", "x.json.", "", ""},
		{"extension-1", "x.json.gz", "", "json.gz"},
		{"extension2", "x.json.gz", "", "json.gz"},
		{"extension3", "x.json.gz", "", "x.json.gz"},
		{"extension0", "x.json.gz", "", ""},
		{"extension4", "x.json.gz", "", ""},
		{"extension-3", "x.json.gz", "", ""},
		{"extension1", "a.json.", "", "json"},
		{"extension-1", "a/b.c/..x..y", "", "y"},
		{"basename", "a/b/model.json", "", "model"},
		{"basename", "x.gz.y.gz", "", "x.y.gz"},
		{"basename", "readme", "", "readme"},
		{"absolute", "/x", "", cwd + "/x"},
	};
	for (const auto& c : cases) {
		std::string call = c.call, got;
		// The plain "extension" must be matched before the prefix test, since std::stoi would
		// throw on the empty rest. Otherwise the text after those nine letters is the count:
		// "extension2" keeps the last two dotted parts, "extension-1" drops the first one, and a
		// count of 0 or one beyond the parts gives "". Empty parts are not counted, so "a.json."
		// with 1 yields "json" where the plain call yields "".
		if (call == "resolveURI") got = zy::io::resolveURI(c.input, c.root);
		else if (call == "sanitize") got = zy::io::sanitize(c.input, c.root);
		else if (call == "filename") got = zy::io::filename(c.input);
		else if (call == "directory") got = zy::io::directory(c.input);
		else if (call == "extension") got = zy::io::extension(c.input);
		else if (call.starts_with("extension")) got = zy::io::extension(c.input, std::stoi(call.substr(9)));
		else if (call == "basename") got = zy::io::basename(c.input);
		else if (call == "absolute") got = zy::io::absolute(c.input);
		else ADD_FAILURE() << "unknown call " << call;
		EXPECT_EQ(got, c.expected) << call << "(" << c.input << ", " << c.root << ")";
	}
}

TEST(Path, NamesThatLeaveTheDataRootAreRefused) {
	struct Case { std::string uri, root, expected; };
	// What counts is where the joined path ends up, not whether it contains "..". From
	// "./data/models/car/", three steps up reach the parent of the data root and are refused,
	// while one step up is still ./data/models/. A caller's folder outside the root is refused
	// even for a harmless name.
	const Case cases[] = {
		{"/../../etc/passwd.json", "", ""},
		{"%root%/../secret.txt", "", ""},
		{"./data/../secret.txt", "", ""},
		{"/etc/passwd", "", ""},
		{"passwd", "/etc/", ""},
		{"../../../x.png", "./data/models/car/", ""},
		{"a.png", "./elsewhere/", ""},
		// dot segments that stay inside are fine, and addresses are not paths
		{"../shared.png", "./data/models/car/", "./data/models/shared.png"},
		{"/sub/../a.png", "", "./data/textures/a.png"},
		{"https://example.com/../x.png", "", "https://example.com/../x.png"},
	};
	for (const auto& c : cases) {
		std::string got;
		auto printed = zy::test::stdoutOf([&] { got = zy::io::resolveURI(c.uri, c.root); });
		auto normal = [](const std::string& p) { return p.empty() || p.starts_with("https") ? p : std::filesystem::path(p).lexically_normal().string(); };
		EXPECT_EQ(normal(got), normal(c.expected)) << c.uri << " in " << c.root;
		// A refusal has to be announced, and an accepted name has to stay silent.
		if (c.expected.empty()) EXPECT_NE(printed.find("[WARNING]"), std::string::npos) << c.uri;
		else EXPECT_EQ(printed, "") << c.uri;
	}
}

TEST(Path, AbsoluteDataRootKeepsTheEnginesOwnPaths) {
	zy::test::TemporaryFolder folder;
	// Declared after the folder, so it is destroyed first and the root no longer names the folder
	// when that goes away.
	DataRoot root(folder.path() + "/");
	EXPECT_EQ(zy::io::resolveURI("/a.json", ""), folder.path() + "/entities/a.json");
	// A name that already starts with the root is kept as it is; this .png is not moved to
	// textures.
	EXPECT_EQ(zy::io::resolveURI(folder.path() + "/x/b.png", ""), folder.path() + "/x/b.png");
	EXPECT_EQ(zy::io::resolveURI("b.png", folder.path() + "/x/"), folder.path() + "/x/b.png");
	zy::test::stdoutOf([&] {
		EXPECT_EQ(zy::io::resolveURI("%root%/../b.png", ""), "");
		// With the root moved, "./data/" is just another outside folder. The capture around these
		// two calls keeps their warnings out of the test output.
		EXPECT_EQ(zy::io::resolveURI("b.png", "./data/"), "");
	});
}

TEST(Path, WithinComparesWholeSegments) {
	EXPECT_TRUE(zy::io::within("./data/a/b", "./data/"));
	EXPECT_TRUE(zy::io::within("data/a", "./data"));
	EXPECT_TRUE(zy::io::within("./data/", "./data/"));
	EXPECT_FALSE(zy::io::within("./database/a", "./data/"));
	EXPECT_FALSE(zy::io::within("./data/../a", "./data/"));
	// Relative names count from the current directory, so its data folder is inside. "/data/x"
	// below is a real absolute path here, unlike in absolute(), which puts the current directory
	// in front of "/x".
	EXPECT_TRUE(zy::io::within(std::filesystem::current_path().string() + "/data/x", "./data/"));
	EXPECT_FALSE(zy::io::within("/data/x", "./data/"));
}

TEST(Path, FileSystemQueries) {
	zy::test::TemporaryFolder folder;
	auto file = folder.put("a.txt", "hello");
	auto sub = folder.file("sub");

	EXPECT_TRUE(zy::io::exists(file));
	EXPECT_TRUE(zy::io::exists(folder.path() + "//./a.txt"));
	EXPECT_FALSE(zy::io::exists(folder.file("missing")));
	EXPECT_EQ(zy::io::size(file), 5u);
	EXPECT_EQ(zy::io::size(folder.file("missing")), 0u);
	// Folders and missing files both report 0, so a size of 0 does not show that an empty file
	// exists.
	EXPECT_EQ(zy::io::size(folder.path()), 0u);

	EXPECT_TRUE(zy::io::mkdir(sub));
	// True means that this call made the folder: one that already exists gives false, as does a
	// missing parent, which is not created along the way.
	EXPECT_FALSE(zy::io::mkdir(sub));
	EXPECT_FALSE(zy::io::mkdir(folder.file("no/parent")));
	EXPECT_TRUE(zy::io::exists(sub));

	// Two files changed within the same second still order by their nanoseconds.
	auto other = folder.put("b.txt", "x");
	// The pairs are access time, then modification time. Only the nanoseconds differ, 100 against
	// 900, so the seconds compare equal and the order shows only in the finer value: 1700000000 *
	// 1000000000 + 100. This needs a file system that stores nanoseconds.
	struct timespec earlier[2] = {{1700000000, 100}, {1700000000, 100}};
	struct timespec later[2] = {{1700000000, 900}, {1700000000, 900}};
	ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), earlier, 0), 0);
	ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), later, 0), 0);
	EXPECT_EQ(zy::io::mtime(file), 1700000000u);
	EXPECT_EQ(zy::io::mtime(file), zy::io::mtime(other));
	EXPECT_EQ(zy::io::mtimeNanoseconds(file), 1700000000000000100u);
	EXPECT_LT(zy::io::mtimeNanoseconds(file), zy::io::mtimeNanoseconds(other));
	EXPECT_EQ(zy::io::mtime(folder.file("missing")), 0u);
	EXPECT_EQ(zy::io::mtimeNanoseconds(folder.file("missing")), 0u);
}

TEST(Path, MissingFoldersAreMadeInsideTheDataRootOnly) {
	zy::test::TemporaryFolder outside;
	zy::test::TemporaryFolder folder;
	const std::string data = folder.file("data");
	std::filesystem::create_directory(data);
	DataRoot root(data + "/");
	// By its text data/out/deep lies inside the root, but the link takes it outside, so comparing
	// names alone would not catch it.
	std::filesystem::create_directory_symlink(outside.path(), data + "/out");
	folder.put("data/file", "in the way");
	struct Case {
		std::string file;
		bool made;
		std::string folder;  // made, or not made, by the call
	};
	// The last segment is taken as a file name and never becomes a folder. "top.json" needs
	// nothing new and still succeeds. The rows run in order on the same tree: the second one finds
	// entities already made by the first and adds two levels below it.
	const Case cases[] = {
		{data + "/entities/save.json", true, data + "/entities"},
		{data + "/entities/saves/slot 1/save.json", true, data + "/entities/saves/slot 1"},
		{data + "/top.json", true, data},
		{data + "/../beside/x.json", false, folder.file("beside")},
		{folder.file("beside/x.json"), false, folder.file("beside")},
		{data + "/out/deep/x.json", false, outside.file("deep")},
		{data + "/file/x.json", false, data + "/file"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.file);
		bool made = false;
		const auto printed = zy::test::stdoutOf([&] { made = zy::io::makeFolders(c.file); });
		EXPECT_EQ(made, c.made);
		// Tests for a directory rather than for existence, because data/file does exist, as a
		// plain file blocking the way.
		EXPECT_EQ(std::filesystem::is_directory(c.folder), c.made);
		EXPECT_EQ(printed.find("[ERROR]") != std::string::npos, !c.made) << printed;
	}
}
