/*
 * Exercises the engine's file reading and writing, and the zlib wrapper beneath it, against real
 * files in temporary folders. Most tests put bytes on disk, either raw or through the engine, read
 * them back, and check both the returned value and the captured stdout, because a failure shows as
 * an empty or zero result together with a log line. Raw access through the temporary folder's put
 * and get shows what actually lies on disk, compressed or not. The size bound and the data root
 * are shared by the whole process, so a test that changes one sets it again before it ends. The
 * tests of leftover temporary files fork children to get process numbers whose owners have ended.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/temporaries.h>
#include <zy/utils/image/image.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/io/path.h>

#include "support/temporary_folder.h"

namespace {
	const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
	const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

	std::string upper(std::string text) {
		// The cast to unsigned char matters because toupper is undefined for negative values,
		// which a plain char can hold.
		for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		return text;
	}

	std::string asText(const zy::io::Buffer& bytes) { return std::string(bytes.begin(), bytes.end()); }

	// Text that compresses well but spans many read chunks.
	std::string document(std::size_t size) {
		std::string text;
		// The numbers run 0, 919, 838 and so on, and repeat only after 1000 entries, so the text
		// is regular enough to shrink but is not one short repeated pattern.
		for (std::size_t i = 0; text.size() < size; ++i) text += "{\"entity\":" + std::to_string(i * 7919 % 1000) + "},";
		// The loop stops at or past the size, so the last entry may be cut in the middle; the
		// result has exactly the requested length.
		text.resize(size);
		return text;
	}
}

TEST(Digest, Sha256OfBytes) {
	EXPECT_EQ(zy::io::sha256("abc"), abcDigest);
	EXPECT_EQ(zy::io::sha256(""), emptyDigest);
	// A million bytes are exactly 15625 blocks of 64, so the padding falls into a block of its
	// own.
	EXPECT_EQ(zy::io::sha256(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(File, ReadsVerifyTheDigestExactly) {
	zy::test::TemporaryFolder folder;
	auto path = folder.put("a.txt", "abc");

	// An empty expected digest turns the check off; the same call with a digest must give the same
	// text.
	EXPECT_EQ(zy::io::readAsString(path, ""), "abc");
	EXPECT_EQ(zy::io::readAsString(path, abcDigest), "abc");
	EXPECT_EQ(asText(zy::io::readAsBuffer(path, abcDigest)), "abc");
	EXPECT_EQ(zy::io::hash(path), abcDigest);

	// The four wrong values are the right digest in capitals, a valid digest of other content, the
	// right one short of its first character, and no digest at all. The comparison is therefore
	// exact, including case.
	for (const auto& wrong : {upper(abcDigest), emptyDigest, abcDigest.substr(1), std::string("x")}) {
		std::string text;
		// Starts with one byte in it, so that finding it empty afterwards proves the failed read
		// returned an empty buffer.
		zy::io::Buffer bytes{1};
		auto printed = zy::test::stdoutOf([&] {
			text = zy::io::readAsString(path, wrong);
			bytes = zy::io::readAsBuffer(path, wrong);
		});
		EXPECT_EQ(text, "") << wrong;
		EXPECT_TRUE(bytes.empty()) << wrong;
		EXPECT_NE(printed.find("Error: Hash mismatch for file " + path + "; expecting " + wrong + ", got " + abcDigest), std::string::npos) << printed;
	}
}

TEST(File, EmptyAndMissingFiles) {
	zy::test::TemporaryFolder folder;
	auto empty = folder.put("empty.txt", "");
	auto missing = folder.file("missing.txt");

	auto printed = zy::test::stdoutOf([&] {
		EXPECT_EQ(zy::io::readAsString(empty, ""), "");
		EXPECT_EQ(zy::io::readAsString(empty, emptyDigest), "");
		EXPECT_EQ(zy::io::hash(empty), emptyDigest);
	});
	EXPECT_EQ(printed, "");

	// A plain file that cannot be opened stops at the open error, even though a digest was
	// expected. A missing gzip file behaves differently and reports the mismatch as well.
	printed = zy::test::stdoutOf([&] { EXPECT_EQ(zy::io::readAsString(missing, abcDigest), ""); });
	EXPECT_NE(printed.find("Error: Could not open file: " + missing), std::string::npos);
	EXPECT_EQ(printed.find("Hash mismatch"), std::string::npos) << printed;

	// An unreadable file has no digest, rather than the digest of nothing.
	zy::test::stdoutOf([&] {
		EXPECT_EQ(zy::io::hash(missing), "");
		EXPECT_EQ(zy::io::hash(folder.path()), "");
		EXPECT_EQ(zy::io::hash(folder.file("missing.json.gz")), "");
	});
}

TEST(File, GzipIsTransparentAndDigestsCoverTheContent) {
	zy::test::TemporaryFolder folder;
	auto path = folder.file("scene.json.gz");
	auto content = document(100000);

	std::uint64_t written = zy::io::write(path, content.data(), content.size());
	EXPECT_GT(written, 0u);
	EXPECT_LT(written, content.size());
	// The returned count is the compressed size on disk, not the length of the content handed in.
	EXPECT_EQ(written, zy::io::size(path));
	EXPECT_NE(zy::test::TemporaryFolder::get(path), content);

	auto digest = zy::io::sha256(content);
	EXPECT_EQ(zy::io::readAsString(path, digest), content);
	EXPECT_EQ(asText(zy::io::readAsBuffer(path, digest)), content);
	EXPECT_EQ(zy::io::hash(path), digest);
	// Hashing the raw file gives another value, which shows that the digest describes the inflated
	// content. A file can thus be recompressed without its digest changing.
	EXPECT_NE(zy::io::hash(path), zy::io::sha256(zy::test::TemporaryFolder::get(path)));

	// Data that is not gzip passes through the gzip reader unchanged.
	auto plain = folder.put("plain.txt.gz", "not compressed");
	EXPECT_EQ(zy::io::readAsString(plain, ""), "not compressed");
}

// A file past its bound is refused by its size, before anything is read, with one ERROR naming it,
// its size and the bound, by every read of a whole file; the same file at the same size is said
// once. A kind with a bound of its own reads up to that one. A digest is taken a piece at a time
// and needs no bound.
TEST(File, FilesPastTheirBoundAreRefusedByTheirSize) {
	zy::test::TemporaryFolder folder;
	// The bound is global, so it is kept here and restored on the last line. Only EXPECT checks
	// are used in between, because a failing ASSERT would return before the restore.
	const auto saved = ext::zlib::maxSize.load();
	ext::zlib::maxSize = 64;
	// The bound itself is still allowed: 64 bytes pass and 65 are refused.
	const std::string within(64, 'a'), past(65, 'b');
	const auto fits = folder.put("fits.spv", within);
	const struct {
		const char* what;
		std::function<bool(const std::string&)> read;
	} reads[] = {
		{"readAsBuffer", [](const std::string& path) { return !zy::io::readAsBuffer(path, "").empty(); }},
		{"readAsString", [](const std::string& path) { return !zy::io::readAsString(path, "").empty(); }},
		{"read", [](const std::string& path) { zy::io::Buffer bytes; return zy::io::read(path, "", bytes); }},
		{"readPlain", [](const std::string& path) { std::string text; return zy::io::readPlain(path, text); }},
	};
	for (const auto& r : reads) {
		EXPECT_TRUE(r.read(fits)) << r.what;
		// Each reader gets a large file of its own. The refusal is said once per file and size, so
		// with a shared file the second reader would be silent and its message check would fail.
		const auto large = folder.put(std::string("large-") + r.what + ".spv", past);
		// Starts as true so that the false checked below can only come from the reader.
		bool read = true;
		auto printed = zy::test::stdoutOf([&] { read = r.read(large); });
		EXPECT_FALSE(read) << r.what;
		EXPECT_NE(printed.find("Error: Could not read file: " + large +
					  ": its 65 bytes are more than the 64 a file read whole may take (engine.limits \"decompressed size\")"),
			std::string::npos)
			<< r.what << "\n" << printed;
		// Searches for a second error mark starting just after the first one.
		EXPECT_EQ(printed.find("[ERROR]", printed.find("[ERROR]") + 1), std::string::npos) << r.what << ": one line\n" << printed;
		printed = zy::test::stdoutOf([&] { read = r.read(large); });
		EXPECT_FALSE(read) << r.what;
		EXPECT_EQ(printed, "") << r.what << ": said once";
	}
	const auto large = folder.put("large.spv", past);
	// The bound passed with the call replaces the global one in both directions: 65 admits the
	// file that 64 refused, and 63 below refuses a 64-byte file that the global bound admits.
	EXPECT_EQ(zy::io::readAsString(large, "", {65, "a buffer may take (its own bound)"}), past);
	const auto printed = zy::test::stdoutOf([&] { EXPECT_EQ(zy::io::readAsString(fits, "", {63, "a buffer may take (its own bound)"}), ""); });
	EXPECT_NE(printed.find(fits + ": its 64 bytes are more than the 63 a buffer may take (its own bound)"), std::string::npos) << printed;
	EXPECT_EQ(zy::io::hash(large), zy::io::sha256(past));
	ext::zlib::maxSize = saved;
}

TEST(File, MissingAndCorruptGzip) {
	zy::test::TemporaryFolder folder;
	auto missing = folder.file("missing.json.gz");
	auto printed = zy::test::stdoutOf([&] { EXPECT_TRUE(zy::io::readAsBuffer(missing, abcDigest).empty()); });
	auto zlibLine = printed.find("Zlib: failed to open file for read: " + missing);
	auto mismatchLine = printed.find("Error: Hash mismatch for file " + missing);
	EXPECT_NE(zlibLine, std::string::npos) << printed;
	EXPECT_NE(mismatchLine, std::string::npos) << printed;
	// The failed open yields empty content whose digest is then compared, so the zlib line must
	// come before the mismatch line.
	EXPECT_LT(zlibLine, mismatchLine);

	auto content = document(50000);
	auto good = folder.file("good.json.gz");
	ASSERT_GT(zy::io::write(good, content.data(), content.size()), 0u);
	auto compressed = zy::test::TemporaryFolder::get(good);

	auto flipped = compressed;
	// Changes four bits of one byte in the middle of the compressed data, leaving the length of
	// the file as it was.
	flipped[flipped.size() / 2] ^= 0x55;
	// The three kinds of damage are a stream cut halfway, a stream complete except for the last
	// four bytes of gzip's eight-byte trailer, which hold the length, and a changed byte. Each has
	// to fail as a whole instead of returning the part that did inflate.
	const std::string corrupt[] = {compressed.substr(0, compressed.size() / 2), compressed.substr(0, compressed.size() - 4), flipped};
	for (const auto& bytes : corrupt) {
		auto path = folder.put("bad.json.gz", bytes);
		printed = zy::test::stdoutOf([&] {
			EXPECT_EQ(zy::io::readAsString(path, ""), "");
			EXPECT_TRUE(zy::io::readAsBuffer(path, "").empty());
			EXPECT_EQ(zy::io::hash(path), "");
		});
		EXPECT_NE(printed.find("[ERROR]"), std::string::npos);
		EXPECT_NE(printed.find("Zlib: failed to read " + path), std::string::npos) << printed;
	}
}

TEST(File, Lz4IsRecognisedAndRefused) {
	zy::test::TemporaryFolder folder;
	auto path = folder.put("a.lz4", "raw bytes");
	// Reading as a string returns the raw bytes of an lz4 file, while reading as a buffer goes by
	// the extension and refuses it.
	EXPECT_EQ(zy::io::readAsString(path, ""), "raw bytes");
	auto printed = zy::test::stdoutOf([&] {
		EXPECT_TRUE(zy::io::readAsBuffer(path, "").empty());
		EXPECT_EQ(zy::io::write(folder.file("b.lz4"), "x", 1), 0u);
		EXPECT_EQ(zy::io::compress(folder.file("b.zip"), "x", 1), 0u);
		EXPECT_TRUE(zy::io::decompress(path).empty());
	});
	EXPECT_NE(printed.find("unsupported compression format requested: lz4"), std::string::npos);
	EXPECT_NE(printed.find("unsupported compression format requested: zip"), std::string::npos);
	// The refusal comes before anything is created, so no empty file is left under the requested
	// name.
	EXPECT_FALSE(zy::io::exists(folder.file("b.lz4")));
}

TEST(File, WritesReplaceTheFileWhole) {
	zy::test::TemporaryFolder folder;
	auto path = folder.file("a.bin");
	// Much longer than what is written next, so any tail left from the old content would show in
	// the comparison with "short".
	std::string first(10000, 'x');
	EXPECT_EQ(zy::io::write(path, first.data(), first.size()), first.size());
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), first);
	EXPECT_EQ(zy::io::write(path, "short", 5), 5u);
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "short");
	// Another spelling of the same path has to reach the same file and not add a second one, which
	// the entry count below confirms.
	EXPECT_EQ(zy::io::write(folder.path() + "//./a.bin", "again", 5), 5u);
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "again");

	// Nothing but the file itself is left in the folder.
	std::size_t entries = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
	EXPECT_EQ(entries, 1u);
}

// A write killed between writing and renaming leaves its temporary file; only such files, named
// with the engine's own mark by a process that has ended and left alone for ten minutes, are
// taken away, in the folder itself. Files a user named alike stay, and so does whatever a link
// leads to.
TEST(File, TemporariesOfEndedWritersAreRemoved) {
	zy::test::TemporaryFolder folder;
	// A writer the system kills in the middle of its write, once the file passes the size it may have.
	const pid_t killed = ::fork();
	ASSERT_GE(killed, 0);
	if (killed == 0) {
		// Seven bytes exceed the one-byte file limit, so SIGXFSZ ends the child inside
		// replaceFile. The core limit of zero keeps a core dump from being written. If the child
		// got as far as its _exit, the signal check in the parent would fail.
		const rlimit none{0, 0}, oneByte{1, 1};
		::setrlimit(RLIMIT_CORE, &none);
		::setrlimit(RLIMIT_FSIZE, &oneByte);
		zy::io::replaceFile(folder.file("shot.png"), "picture", 7);
		::_exit(0);
	}
	int status = 0;
	::waitpid(killed, &status, 0);
	ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
	std::vector<std::string> left;
	for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left.push_back(entry.path().filename().string());
	// One file under another name means the child died before the rename, and the target was not
	// touched.
	ASSERT_EQ(left.size(), 1u);
	ASSERT_NE(left[0], "shot.png");

	// The child has been waited for, so its number no longer belongs to a running process.
	const std::string dead = std::to_string(killed), alive = std::to_string(::getpid());
	// A process's start as the system keeps it: with its number, it names the process.
	const auto startOf = [](pid_t pid) {
		std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
		std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
		// The command name in this record stands in parentheses and may itself hold spaces or
		// brackets, so the fields are counted from the last closing one. The 2 skips that bracket
		// and the space behind it.
		std::istringstream fields(text.substr(text.rfind(')') + 2));
		std::string field;
		// The first field read here is the third of the record, so twenty reads end at field 22,
		// the start time.
		for (int i = 0; i < 20; ++i) fields >> field;
		return std::stoull(field);
	};
	const std::string own = std::filesystem::path(zy::io::temporaryName("save.json", 1)).filename().string();
	const std::string firstStart = std::to_string(startOf(1));
	// One more than this process's real start, so the name carries a living number but belongs to
	// a different process.
	const std::string otherStart = std::to_string(startOf(::getpid()) + 1);
	std::filesystem::create_directories(folder.file("deep/er"));
	zy::test::TemporaryFolder elsewhere;
	const auto outside = elsewhere.put("other.bin.zy-partial-" + dead + "-0", "x");
	// In each case, old says whether the file is aged past the waiting time and removed says what
	// the sweep should do. A name can carry a process number and a counter, or the number, the
	// start and the counter. Five cases expect removal, and the totals checked below must follow
	// if cases are added.
	const struct {
		const char* what;
		std::string name;
		bool old, removed;
	} cases[] = {
		{"the killed writer's", left[0], true, true},
		{"an ended writer's, compressed", "world.json.gz.zy-partial-" + dead + "-12", true, true},
		{"an ended writer's, just written (another run's, whose number means nothing here)", "save.json.zy-partial-" + dead + "-2", false, false},
		{"deeper down (swept as its own folder is written)", "deep/er/world.json.gz.zy-partial-" + dead + "-12", true, false},
		{"this process's", own, true, false},
		{"an earlier run's under this process's number", "save.json.zy-partial-" + alive + "-" + otherStart + "-1", true, true},
		{"an earlier run's under this process's number, named without its start", "save.json.zy-partial-" + alive + "-1", true, true},
		{"the first process's", "save.json.zy-partial-1-" + firstStart + "-0", true, false},
		{"the first process's, named without its start", "save.json.zy-partial-1-0", true, false},
		{"an earlier first process's", "save.json.zy-partial-1-" + std::to_string(std::stoull(firstStart) + 1) + "-0", true, true},
		{"a start that is no number", "save.json.zy-partial-" + dead + "-1x-0", true, false},
		{"a user's, dated", "notes.tmp2024-12", true, false},
		{"a user's, numbered", "save.tmp31337-1", true, false},
		{"a user's, of an ended process's number", "save.json.tmp" + dead + "-0", true, false},
		{"no counter", "save.json.zy-partial-" + dead + "-", true, false},
		{"no process", "save.json.zy-partial--4", true, false},
		{"letters in the counter", "save.json.zy-partial-" + dead + "-4b", true, false},
		{"only the mark", ".zy-partial-" + dead + "-4", true, false},
		{"a process id too long", "save.json.zy-partial-12345678901-0", true, false},
		{"a link named as a temporary", "link.bin.zy-partial-" + dead + "-0", true, false},
		{"a folder named as a temporary", "folder.zy-partial-" + dead + "-0", true, false},
	};
	// The killed writer's file is already there, so it is only aged; writing it again would
	// replace what the child really left.
	for (const auto& c : cases) {
		const auto path = folder.file(c.name);
		if (c.name.starts_with("link.")) std::filesystem::create_symlink(outside, path);
		else if (c.name.starts_with("folder.")) std::filesystem::create_directory(path);
		else if (c.name != left[0]) folder.put(c.name, "x");
		if (c.old) zy::test::age(path);
	}
	// A link to a folder is not followed.
	zy::test::age(outside);
	// The file outside has an ended writer's name and is old enough, so it would qualify by
	// itself. Only the rule against following links, to the file or to its folder, keeps it.
	std::filesystem::create_directory_symlink(elsewhere.path(), folder.file("link"));

	std::uint64_t removed = 0;
	const auto printed = zy::test::stdoutOf([&] { removed = zy::io::removeStaleTemporaries(folder.path()); });
	EXPECT_EQ(removed, 5u);
	EXPECT_NE(printed.find("Removed 5 temporary files that ended runs left under " + folder.path()), std::string::npos) << printed;
	// symlink_status looks at the link itself; a plain exists would follow it and report on its
	// target instead.
	for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder.file(c.name))), !c.removed) << c.what;
	EXPECT_TRUE(std::filesystem::exists(outside));
	// A missing folder counts as nothing to remove, and so does a link given as the folder to
	// sweep.
	EXPECT_EQ(zy::io::removeStaleTemporaries(folder.file("missing")), 0u);
	EXPECT_EQ(zy::io::removeStaleTemporaries(folder.file("link")), 0u);
	EXPECT_TRUE(std::filesystem::exists(outside));
}

// Every writer of whole files sweeps the folder it writes into, the first time it writes there:
// the temporaries of script saves, graph files, rewritten documents and caches go where they lie.
TEST(File, TheFirstWriteIntoAFolderSweepsIt) {
	zy::test::TemporaryFolder folder;
	// The child exits at once and is waited for, which gives a process number that is certain to
	// have ended.
	const pid_t ended = ::fork();
	if (ended == 0) ::_exit(0);
	ASSERT_GT(ended, 0);
	::waitpid(ended, nullptr, 0);
	// Makes a leftover that meets every condition for removal: the engine's mark, an ended process
	// and enough age. Whether it survives then depends only on whether a sweep took place.
	const auto stale = [&](const std::string& name) {
		const auto path = folder.put(name + ".zy-partial-" + std::to_string(ended) + "-0", "half");
		zy::test::age(path);
		return path;
	};
	zy::Image picture;
	picture.loadFromBuffer(zy::Image::container_t(4, 200), {1, 1}, 8, 4);
	const struct {
		const char* writer;
		std::function<bool(const std::string&)> write;
	} writers[] = {
		{"a plain write", [](const std::string& path) { return zy::io::write(path, "abc", 3) == 3; }},
		{"a compressed write", [](const std::string& path) { return zy::io::write(path + ".gz", "abc", 3) > 0; }},
		{"a document", [](const std::string& path) { return zy::Serializer(ext::json::Value::parse(R"({"a": 1})")).writeToFile(path + ".json"); }},
		{"an image", [&](const std::string& path) { return picture.save(path + ".png", false); }},
	};
	for (const auto& w : writers) {
		SCOPED_TRACE(w.writer);
		// The position in the table names the folder, w0 to w3. Every writer needs a fresh one,
		// since a folder is swept only once per run and a shared one would test just the first
		// writer.
		const std::string sub = std::string("w") + std::to_string(&w - writers);
		std::filesystem::create_directory(folder.file(sub));
		const auto first = stale(sub + "/first");
		std::string printed = zy::test::stdoutOf([&] { EXPECT_TRUE(w.write(folder.file(sub + "/file"))); });
		EXPECT_FALSE(std::filesystem::exists(first));
		EXPECT_NE(printed.find("Removed 1 temporary files that ended runs left under " + folder.file(sub) + "/"), std::string::npos) << printed;
		// Once a run: a later write there looks no more.
		const auto later = stale(sub + "/later");
		// The second leftover qualifies as much as the first did, so its survival shows that the
		// folder was not swept again.
		EXPECT_TRUE(w.write(folder.file(sub + "/again")));
		EXPECT_TRUE(std::filesystem::exists(later));
	}
}

TEST(File, FailedWritesReportNothingWritten) {
	zy::test::TemporaryFolder folder;
	auto printed = zy::test::stdoutOf([&] {
		EXPECT_EQ(zy::io::write(folder.file("no/such/folder/a.txt"), "abc", 3), 0u);
		EXPECT_EQ(zy::io::write(folder.file("no/such/folder/a.txt.gz"), "abc", 3), 0u);
		// The check after this block makes sure the failed write did not replace the folder with a
		// file.
		EXPECT_EQ(zy::io::write(folder.path(), "abc", 3), 0u); // a folder is no file
	});
	EXPECT_NE(printed.find("Error: Could not write file: " + folder.file("no/such/folder/a.txt")), std::string::npos) << printed;
	EXPECT_NE(printed.find("Zlib: failed to open file for write: " + folder.file("no/such/folder/a.txt.gz")), std::string::npos) << printed;
	EXPECT_TRUE(std::filesystem::is_directory(folder.path()));

	// A read-only file is left as it is.
	auto locked = folder.put("locked.txt", "old");
	ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
	// The super-user passes permission checks, so the refusal can only be tested as an ordinary
	// user. Replacing by rename needs rights on the folder and not on the file, so the write has
	// to respect the file's own mode itself.
	if (::geteuid() != 0) {
		zy::test::stdoutOf([&] { EXPECT_EQ(zy::io::write(locked, "new", 3), 0u); });
		EXPECT_EQ(zy::test::TemporaryFolder::get(locked), "old");
	}
}

// The child's exit code tells the outcomes apart: 0 when both writes reported nothing written, 1
// when one went through, 2 when the rights could not be dropped. The group is changed before the
// user, because afterwards the process may no longer change it.
TEST(File, WriteIntoAReadOnlyFolderFails) {
	zy::test::TemporaryFolder folder;
	auto readOnly = folder.file("ro");
	ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
	// Lets the ordinary user that the child may become pass through the outer folder, so that the
	// read-only folder is what stops the write.
	ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
	// The mode given to mkdir is narrowed by the umask, so it is set once more exactly.
	ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
	// The super-user writes anywhere; the write then runs as an ordinary user in a child process.
	EXPECT_EXIT(
		{
			if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
			bool plain = zy::io::write(readOnly + "/a.json", "{}", 2) == 0;
			bool gzip = zy::io::write(readOnly + "/a.json.gz", "{}", 2) == 0;
			std::_Exit(plain && gzip ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
	EXPECT_FALSE(zy::io::exists(readOnly + "/a.json"));
	// An empty folder also rules out a temporary file left behind by either attempt.
	EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

TEST(File, RootPrefixWritesUnderTheDataRoot) {
	zy::test::TemporaryFolder folder;
	zy::io::root = folder.path() + "/";
	EXPECT_EQ(zy::io::write("%root%/a.txt", "abc", 3), 3u);
	EXPECT_GT(zy::io::write("%root%/b.txt.gz", "abc", 3), 0u);
	// Set again before the checks, which name the files by their real folder and so do not depend
	// on the prefix.
	zy::io::root = "./data/";
	EXPECT_EQ(zy::test::TemporaryFolder::get(folder.file("a.txt")), "abc");
	EXPECT_EQ(zy::io::readAsString(folder.file("b.txt.gz"), abcDigest), "abc");
}

TEST(Zlib, ChunkedReadRoundTrip) {
	zy::test::TemporaryFolder folder;
	auto path = folder.file("big.gz");
	// Three full buffers and 17 bytes more, so the reader has to loop and then finish on a partly
	// filled chunk.
	std::string content = document(3 * ext::zlib::bufferSize + 17);
	ASSERT_GT(ext::zlib::compressToFile(path, content.data(), content.size()), 0u);
	EXPECT_EQ(asText(ext::zlib::decompressFromFile(path)), content);

	// Empty content still produces a gzip header and trailer, so the written size is above zero
	// and differs from the zero that marks a failure.
	ASSERT_GT(ext::zlib::compressToFile(path, "", 0), 0u);
	// Holds old bytes on purpose: a successful read of empty content has to clear them, and the
	// returned true tells it apart from a failed read.
	zy::io::Buffer bytes{1, 2};
	EXPECT_TRUE(ext::zlib::decompressFromFile(path, bytes));
	EXPECT_TRUE(bytes.empty());
}

// A small file that inflates beyond the bound fails to read instead of taking the memory.
TEST(Zlib, DecompressedSizeIsBounded) {
	zy::test::TemporaryFolder folder;
	const auto saved = ext::zlib::maxSize.load();
	const std::string content(1 << 20, ' ');
	auto path = folder.file("wide.json.gz");
	ASSERT_GT(zy::io::write(path, content.data(), content.size()), 0u);
	// The file itself is far below any bound set here, so the refusal has to come from counting
	// the inflated bytes and not from the size on disk.
	ASSERT_LT(zy::io::size(path), 4096u);

	// One byte less than the 1048576 the content needs. The ASSERT checks stand before this line,
	// because a failing one returns and would leave the lowered bound in place. Unlike a plain
	// file, a gzip file is held to the bound even when it is only hashed.
	ext::zlib::maxSize = content.size() - 1;
	const auto printed = zy::test::stdoutOf([&] {
		EXPECT_TRUE(zy::io::readAsBuffer(path, "").empty());
		EXPECT_EQ(zy::io::hash(path), "");
	});
	EXPECT_NE(printed.find("inflates to more than " + std::to_string(content.size() - 1) + " bytes"), std::string::npos) << printed;

	ext::zlib::maxSize = content.size();
	EXPECT_EQ(zy::io::readAsString(path, ""), content) << "exactly the bound still reads";
	ext::zlib::maxSize = saved;
}
