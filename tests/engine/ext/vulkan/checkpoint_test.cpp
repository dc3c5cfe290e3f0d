#include <gtest/gtest.h>

#include <zy/ext/vulkan/checkpoint.h>

TEST(Checkpoints, TrailsReadOldestFirstWithoutAFinalLineFeed) {
	EXPECT_EQ(zy::checkpoint::traverse(nullptr), "");
	zy::checkpoint::deallocate(nullptr);

	auto* lone = zy::checkpoint::allocate(pod::Checkpoint::GENERIC, "", "", nullptr);
	EXPECT_EQ(zy::checkpoint::traverse(lone), "[GENERIC] []: ");
	zy::checkpoint::deallocate(lone);

	auto* odd = zy::checkpoint::allocate(static_cast<pod::Checkpoint::Type>(7), "mark", "here", nullptr);
	EXPECT_EQ(zy::checkpoint::traverse(*odd), "[] [here]: mark");
	zy::checkpoint::deallocate(*odd);

	auto* begin = zy::checkpoint::allocate(pod::Checkpoint::BEGIN, "begin", "a:f@1", nullptr);
	auto* copy = zy::checkpoint::allocate(pod::Checkpoint::GENERIC, "copyBuffer", "a:g@2", begin);
	auto* end = zy::checkpoint::allocate(pod::Checkpoint::END, "end", "a:h@3", copy);
	EXPECT_EQ(zy::checkpoint::traverse(end), "[BEGIN] [a:f@1]: begin\n[GENERIC] [a:g@2]: copyBuffer\n[END] [a:h@3]: end");

	// A copy shares the older marks; freeing one trail frees them all (the leak checker and
	// the address checker watch the rest).
	auto* twin = zy::checkpoint::allocate(*end);
	EXPECT_EQ(twin->previous, copy);
	EXPECT_EQ(zy::checkpoint::traverse(twin), zy::checkpoint::traverse(end));
	delete twin;
	zy::checkpoint::deallocate(end);
}
