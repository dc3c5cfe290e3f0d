#include <gtest/gtest.h>

#include <zy/ext/json/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/userdata/operations.h>

namespace {
	std::vector<int> order;
	zy::StaticInitialization STATIC_INITIALIZATION_0([] { order.push_back(1); });
	zy::StaticInitialization STATIC_INITIALIZATION_1([] { order.push_back(2); });
	zy::StaticInitialization STATIC_INITIALIZATION_2(std::function<void()>{});
}

TEST(StaticInitialization, RunsAtLoadInDeclarationOrder) {
	EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(StaticInitialization, RunsAtOnceAtRunTimeAndIgnoresEmptyFunctions) {
	int runs = 0;
	zy::StaticInitialization now([&] { ++runs; });
	zy::StaticInitialization empty(std::function<void()>{});
	EXPECT_EQ(runs, 1);
}

// The library's own registrations are linked in and run when it loads: no JSON box
// has been made in this test, yet the JSON value's box operations are known.
TEST(StaticInitialization, LibraryRegistrationsRunAtLoad) {
	const pod::TypeOperations* json = zy::typeOperations::find(zy::typeKey<ext::json::Value>());
	ASSERT_NE(json, nullptr);
	EXPECT_EQ(json->name, "ext::json::Value");
	EXPECT_EQ(json->size, sizeof(ext::json::Value));
}
