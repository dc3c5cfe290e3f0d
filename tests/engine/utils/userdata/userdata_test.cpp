/*
 * Tests blocks that keep a header and their data in one allocation, first through the plain
 * functions and then through the owning handle. Plain blocks are released by an explicit destroy,
 * which relies on the stored length, while handles copy deeply, empty their source on a move and
 * release on destruction unless the global flag was off when they were made.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <zy/utils/userdata/userdata.h>

#include "support/log_capture.h"
#include "support/scoped_pool.h"

namespace {
	std::string bytesOf(const zy::Userdata& handle) {
		return std::string(static_cast<const char*>(static_cast<const void*>(handle)), handle.size());
	}
}

TEST(Userdata, BlocksHoldHeaderAndDataInOnePiece) {
	EXPECT_EQ(zy::userdata::size(10, 0), 33u);
	test::ScopedPool pool(zy::userdata::memoryPool, 4096);
	test::LogCapture log;
	pod::Userdata* block = zy::userdata::create(10, "0123456789");
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->len, 10u);
	EXPECT_EQ(block->type, zy::typeKey<void>());
	EXPECT_EQ(zy::memoryPool::fetch(zy::userdata::memoryPool, block).size, 33u);
	// Data starts 16 bytes into the block, so ten bytes end at offset 26, within the 33 allocated.
	EXPECT_EQ(std::memcmp(reinterpret_cast<std::uint8_t*>(block) + 16, "0123456789", 10), 0);

	// A key other than void is set by hand, since a copy that dropped the key would otherwise look
	// correct.
	block->type = zy::typeKey<int>();
	pod::Userdata* copied = zy::userdata::copy(block);
	EXPECT_EQ(copied->type, zy::typeKey<int>()) << "the plain copy keeps the key";
	EXPECT_EQ(zy::userdata::toBase64(copied), "MDEyMzQ1Njc4OQ==");
	EXPECT_TRUE(zy::userdata::destroy(block));
	EXPECT_TRUE(zy::userdata::destroy(copied));
	EXPECT_FALSE(zy::userdata::destroy(nullptr));
	EXPECT_TRUE(log.lines().empty()) << "released with the size it was made with";
	EXPECT_EQ(zy::memoryPool::allocated(zy::userdata::memoryPool), 0u);
}

TEST(Userdata, EmptyCases) {
	EXPECT_EQ(zy::userdata::create(0, "x"), nullptr);
	EXPECT_EQ(zy::userdata::fromBase64(""), nullptr);
	EXPECT_EQ(zy::userdata::copy(nullptr), nullptr);
	EXPECT_EQ(zy::userdata::toBase64(nullptr), "");
	pod::Userdata* zeros = zy::userdata::create(3);
	// Without a source the three bytes are zero, and 24 zero bits encode as four times the letter
	// A.
	EXPECT_EQ(zy::userdata::toBase64(zeros), "AAAA");
	zeros->len = 0;
	EXPECT_EQ(zy::userdata::toBase64(zeros), "");
	EXPECT_EQ(zy::userdata::copy(zeros), nullptr);
	// The length was set to 0 to imitate an empty block. It must be 3 again before destroy, which
	// needs the original size.
	zeros->len = 3;
	zy::userdata::destroy(zeros);

	zy::Userdata empty;
	EXPECT_EQ(empty.size(), 0u);
	EXPECT_EQ(empty.type(), zy::typeKey<void>());
	EXPECT_FALSE(empty.initialized());
	EXPECT_EQ(static_cast<void*>(empty), nullptr);
	EXPECT_FALSE(zy::Userdata(4, nullptr).initialized());
}

TEST(Userdata, HandlesOwnTheirBlockOnce) {
	zy::Userdata a(5, "hello");
	zy::Userdata b = a;
	EXPECT_EQ(bytesOf(b), "hello");
	EXPECT_NE(b.data(), a.data());

	zy::Userdata c = std::move(a);
	EXPECT_FALSE(a.initialized());
	EXPECT_EQ(bytesOf(c), "hello");
	// Creating over a filled handle replaces the moved-in text.
	c.create(3, "abc");
	EXPECT_EQ(bytesOf(c), "abc");
	c.move(b);
	EXPECT_FALSE(b.initialized());
	EXPECT_EQ(bytesOf(c), "hello");
	c.destroy();
	EXPECT_FALSE(c.initialized());

	zy::Userdata d(2, "hi");
	d.copy(zy::Userdata(4, "four"));
	EXPECT_EQ(bytesOf(d), "four");
	d.copy(zy::Userdata());
	EXPECT_EQ(bytesOf(d), "four") << "copying an empty handle changes nothing";
	zy::Userdata back = zy::userdata::fromBase64(zy::userdata::toBase64(d.data()));
	EXPECT_EQ(bytesOf(back), "four");

	const bool previous = zy::userdata::autoDestruct;
	zy::userdata::autoDestruct = false;
	{
		zy::Userdata borrowed(3, "own");
		borrowed.destroy(); // still releases
		zy::Userdata view(d.data()); // refers, owns nothing: its destructor releases nothing
	}
	zy::userdata::autoDestruct = previous;
	// The view pointed at d's block and has been destroyed by now, so intact bytes show that it
	// released nothing.
	EXPECT_EQ(bytesOf(d), "four");
}
