#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include <zy/utils/stl/key_map.h>
#include <zy/utils/stl/key_vector.h>

TEST(KeyMap, KeepsFirstInsertionOrderAndFlattensInIt) {
	zy::stl::KeyMap<int> map;
	map["b"] = 1;
	map["a"] = 2;
	map["c"] = 3;
	map["b"] = 4; // existing key: same slot
	EXPECT_EQ(std::vector<std::string>(map.keys.begin(), map.keys.end()), (std::vector<std::string>{"b", "a", "c"}));
	EXPECT_EQ(map.indices.at("b"), 0u);
	EXPECT_EQ(map.indices.at("a"), 1u);
	EXPECT_EQ(map.indices.at("c"), 2u);
	auto flat = map.flatten();
	EXPECT_EQ(std::vector<int>(flat.begin(), flat.end()), (std::vector<int>{4, 2, 3}));
}

TEST(KeyMap, KeyRemovedFromTheValuesKeepsADefaultSlot) {
	zy::stl::KeyMap<std::string> map;
	map["x"] = "first";
	map["y"] = "second";
	map.map.erase("x");
	auto flat = map.flatten();
	EXPECT_EQ(std::vector<std::string>(flat.begin(), flat.end()), (std::vector<std::string>{"", "second"}));

	// Indexing decides by the values alone: the key comes back at a new position.
	map["x"] = "again";
	EXPECT_EQ(map.keys.size(), 3u);
	EXPECT_EQ(map.indices.at("x"), 2u);
}

TEST(KeyMap, EmptyAndReservedMapsFlattenToNothing) {
	zy::stl::KeyMap<double, int> map;
	EXPECT_TRUE(map.flatten().empty());
	map.reserve(64);
	EXPECT_GE(map.keys.capacity(), 64u);
	EXPECT_TRUE(map.flatten().empty());
	map[7] = 1.5;
	EXPECT_EQ(map.flatten().size(), 1u);
}

namespace {
	// How often the keys moved while `count` keys came, each after room was asked for one more,
	// as a storage asks for each graph's few records merged into it.
	template <typename Map>
	int movesAppendingOneByOne(int count) {
		Map map;
		int moves = 0;
		const std::string* before = nullptr;
		for (int i = 0; i < count; ++i) {
			map.reserve(map.keys.size() + 1);
			map[std::to_string(i)];
			if (map.keys.data() != before) ++moves;
			before = map.keys.data();
		}
		return moves;
	}
}

// The room doubles: a few moves for thousands of keys, not one per key.
TEST(KeyMap, RepeatedReservesOfAFewMoreGrowTheRoomByDoubling) {
	EXPECT_LE(movesAppendingOneByOne<zy::stl::KeyMap<int>>(4096), 14);
	EXPECT_LE(movesAppendingOneByOne<zy::stl::KeyVector<int>>(4096), 14);
}

TEST(RandomIt, PicksAnElementOfTheRange) {
	std::list<int> one = {42};
	EXPECT_EQ(*zy::stl::random_it(one.begin(), one.end()), 42);

	std::vector<int> many = {1, 2, 3, 4};
	for (int i = 0; i < 50; ++i) {
		auto picked = zy::stl::random_it(many.begin(), many.end());
		EXPECT_TRUE(picked >= many.begin() && picked < many.end());
	}
	std::vector<int> none;
	EXPECT_EQ(zy::stl::random_it(none.begin(), none.end()), none.end());
}
