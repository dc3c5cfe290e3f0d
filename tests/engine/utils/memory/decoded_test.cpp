// The decoded assets' budget: what decoded values hold together, taken as each is made and given
// back as it goes; a bound of 0 holds nothing.
#include <gtest/gtest.h>

#include <utility>

#include <support/kept_value.h>
#include <zy/utils/memory/decoded.h>

TEST(DecodedBudget, ChargesTakeWhatFitsAndGiveItBackAsTheyGo) {
	const test::KeptValue bound(zy::decoded::bound);
	const std::uint64_t before = zy::decoded::held();
	zy::decoded::bound = before + 100;
	zy::decoded::Charge first, second;
	EXPECT_EQ(zy::decoded::take(first, 60), "");
	EXPECT_EQ(zy::decoded::held(), before + 60);
	const auto refusals = zy::decoded::refusalsOnThisThread();
	EXPECT_NE(zy::decoded::take(second, 41).find("decoded it would hold 41 bytes"), std::string::npos);
	EXPECT_EQ(zy::decoded::refusalsOnThisThread(), refusals + 1);
	EXPECT_EQ(second.bytes(), 0u);
	EXPECT_EQ(zy::decoded::take(second, 40), "");
	// A charge moved keeps its bytes once; one taken again gives back what it held first.
	zy::decoded::Charge moved = std::move(first);
	EXPECT_EQ(first.bytes(), 0u);
	EXPECT_EQ(zy::decoded::held(), before + 100);
	EXPECT_EQ(zy::decoded::take(moved, 10), "");
	EXPECT_EQ(zy::decoded::held(), before + 50);
	moved.release();
	second = zy::decoded::Charge{};
	EXPECT_EQ(zy::decoded::held(), before);

	zy::decoded::bound = 0;
	zy::decoded::Charge none;
	EXPECT_NE(zy::decoded::take(none, 1).find("of the 0 bytes they may hold together (engine.limits \"decoded assets\")"), std::string::npos);
	EXPECT_EQ(none.bytes(), 0u);
}
