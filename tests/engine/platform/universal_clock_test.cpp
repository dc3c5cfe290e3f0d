/*
 * Checks that the universal clock starts near zero and never runs backwards.
 */
#include <gtest/gtest.h>

#include <zy/platform/time.h>

TEST(UniversalTime, CountsMicrosecondsSinceTheLibraryLoaded) {
	EXPECT_EQ(spec::uni::Time::unit, -6);
	spec::uni::Time& universal = spec::time.getUniversal();
	// The universal view is the platform clock's own base object, not a second clock.
	EXPECT_EQ(&universal, static_cast<spec::uni::Time*>(&spec::time));
	std::int64_t previous = universal.getTime();
	EXPECT_GE(previous, 0);
	EXPECT_LT(previous, 3600ll * 1000000);  // a test process is younger than an hour
	for (int i = 0; i < 1000; ++i) {
		const std::int64_t now = universal.getTime();
		EXPECT_GE(now, previous);
		previous = now;
	}
}
