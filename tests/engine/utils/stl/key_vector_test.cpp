#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <zy/utils/stl/key_vector.h>

namespace {
	std::vector<std::string> keysOf(const zy::stl::KeyVector<int>& map) { return {map.keys.begin(), map.keys.end()}; }
	std::vector<int> valuesOf(const zy::stl::KeyVector<int>& map) { return {map.values.begin(), map.values.end()}; }
}

// The value of the i-th key first inserted is values[i]: the array is what the GPU takes.
TEST(KeyVector, ValuesLieInOneArrayInFirstInsertionOrder) {
	zy::stl::KeyVector<int> map;
	map["b"] = 1;
	map["a"] = 2;
	map["c"] = 3;
	map["b"] = 4; // existing key: same slot
	EXPECT_EQ(keysOf(map), (std::vector<std::string>{"b", "a", "c"}));
	EXPECT_EQ(valuesOf(map), (std::vector<int>{4, 2, 3}));
	for (std::size_t i = 0; i < map.keys.size(); ++i) {
		EXPECT_EQ(map.indices.at(map.keys[i]), i);
		EXPECT_EQ(map.find(map.keys[i]), map.values.data() + i) << map.keys[i];
	}
	auto flat = map.flatten();
	EXPECT_EQ(std::vector<int>(flat.begin(), flat.end()), valuesOf(map));

	// Looking a key up adds nothing.
	EXPECT_EQ(map.find("d"), nullptr);
	EXPECT_FALSE(map.contains("d"));
	EXPECT_THROW(map.at("d"), std::out_of_range);
	EXPECT_EQ(map.at("a"), 2);
	EXPECT_EQ(map.size(), 3u);
	EXPECT_EQ(map.keys.size(), 3u);
}

// A new key order keeps each key's value; a key new to the map gets a default one, a key left
// out goes with its value, and lookups follow the new positions.
TEST(KeyVector, ReorderKeepsTheValuesOfTheirKeys) {
	zy::stl::KeyVector<int> map;
	map["x"] = 1;
	map["y"] = 2;
	map["z"] = 3;
	map.reorder({"z", "new", "x"});
	EXPECT_EQ(keysOf(map), (std::vector<std::string>{"z", "new", "x"}));
	EXPECT_EQ(valuesOf(map), (std::vector<int>{3, 0, 1}));
	EXPECT_EQ(map.indices.size(), 3u);
	EXPECT_EQ(map.find("y"), nullptr);
	EXPECT_EQ(map.at("x"), 1);
	map["y"] = 5;
	EXPECT_EQ(map.indices.at("y"), 3u);
	EXPECT_EQ(valuesOf(map), (std::vector<int>{3, 0, 1, 5}));

	map.reorder({});
	EXPECT_TRUE(map.keys.empty() && map.values.empty() && map.indices.empty());
}
