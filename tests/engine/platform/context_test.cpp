#include <gtest/gtest.h>

#include <zy/platform/context.h>

namespace {
	// A context that becomes current whenever asked, counting the requests.
	struct Ready : spec::unknown::Context {
		int requests = 0;
		bool makeCurrent() override {
			++requests;
			return true;
		}
	};
}

TEST(GraphicsContext, OnlyAContextThatCanBecomeCurrentIsCurrent) {
	spec::uni::Context* stub = spec::uni::Context::create();
	EXPECT_FALSE(stub->setActive(true)) << "a stub never becomes current";
	EXPECT_TRUE(stub->setActive(false)) << "so it is never current either";

	{
		Ready ready;
		EXPECT_TRUE(ready.setActive(true));
		EXPECT_TRUE(ready.setActive(true));
		EXPECT_EQ(ready.requests, 1) << "a current context is not made current again";
		// Deactivated, it hands over to the internal context, a stub that cannot take over.
		EXPECT_FALSE(ready.setActive(false));
		spec::uni::Context::globalInit();
	}
	// The current context went while a shared one existed: nothing is current now.
	spec::uni::Context::ensureContext();
	Ready other;
	EXPECT_TRUE(other.setActive(true));
	EXPECT_EQ(other.requests, 1);
	delete stub;
	spec::uni::Context::globalCleanup();
}

TEST(GraphicsContext, FormatsAreScoredByTheirDistanceFromTheSettings) {
	const spec::uni::Context::Settings defaults;
	EXPECT_EQ(defaults.depthBits, 24);
	EXPECT_EQ(defaults.stencilBits, 4);
	EXPECT_EQ(defaults.colorBits, 8);
	EXPECT_EQ(defaults.antialiasingLevel, 0);
	EXPECT_EQ(defaults.majorVersion, 2);
	EXPECT_EQ(defaults.minorVersion, 0);
	spec::unknown::Context context;
	const struct {
		int color, depth, stencil, antialiasing, score;
	} cases[] = {{8, 24, 4, 0, 0}, {32, 24, 4, 0, 24}, {8, 16, 8, 4, 16}, {0, 0, 0, 0, 36}};
	for (const auto& c : cases)
		EXPECT_EQ(context.evaluateFormat(defaults, c.color, c.depth, c.stencil, c.antialiasing), c.score) << c.color << " " << c.depth;
}
