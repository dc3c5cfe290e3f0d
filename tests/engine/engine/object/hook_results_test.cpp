#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <zy/engine/object/hook_results.h>
#include <zy/utils/userdata/pointered.h>

namespace {
	// A boxed value that counts its instances and owns heap memory, so that a box released twice,
	// or never, shows in the count (and to the sanitizers).
	struct ResultValue {
		static inline int alive = 0;
		int n = 0;
		std::string text = "a text long enough to live on the heap, not in the small buffer";
		ResultValue() { ++alive; }
		explicit ResultValue(int value) : n(value) { ++alive; }
		ResultValue(const ResultValue& other) : n(other.n), text(other.text) { ++alive; }
		~ResultValue() { --alive; }
	};

	zy::PointeredUserdata resultBox(int n) {
		return zy::PointeredUserdata(zy::pointeredUserdata::create<ResultValue>(zy::userdata::memoryPool, ResultValue(n)));
	}

	std::vector<int> valuesOf(const zy::HookResults& results) {
		std::vector<int> values;
		for (const auto& result : results) values.push_back(zy::pointeredUserdata::get<ResultValue>(result.data()).n);
		return values;
	}

	zy::HookResults resultsOf(int count, int first = 0) {
		zy::HookResults results;
		for (int i = 0; i < count; ++i) results.emplace_back(resultBox(first + i));
		return results;
	}

	std::vector<int> range(int count, int first = 0) {
		std::vector<int> values;
		for (int i = 0; i < count; ++i) values.push_back(first + i);
		return values;
	}
}

TEST(HookResults, KeepOrderAndOwnTheirBoxesInsideTheirRoomAndBeyond) {
	// Counts on both sides of the room kept inside the list, so moves and copies of inline and
	// spilled lists, onto inline and spilled lists, are all met.
	const int counts[] = {0, 1, 2, 3, 7};
	for (int count : counts) {
		for (int target : counts) {
			SCOPED_TRACE("count " + std::to_string(count) + ", onto " + std::to_string(target));
			{
				zy::HookResults source = resultsOf(count);
				EXPECT_EQ(source.size(), std::size_t(count));
				EXPECT_EQ(source.empty(), count == 0);
				EXPECT_EQ(valuesOf(source), range(count));

				// A copy is deep: its own boxes, with the same values.
				zy::HookResults copied = resultsOf(target, 100);
				copied = source;
				EXPECT_EQ(valuesOf(copied), range(count));
				for (int i = 0; i < count; ++i) EXPECT_NE(copied[i].data().data, source[i].data().data);

				// A move takes the boxes themselves and leaves the source empty but usable.
				std::vector<const void*> blocks;
				for (const auto& result : source) blocks.push_back(result.data().data);
				zy::HookResults moved = resultsOf(target, 100);
				moved = std::move(source);
				EXPECT_EQ(valuesOf(moved), range(count));
				for (int i = 0; i < count; ++i) EXPECT_EQ(moved[i].data().data, blocks[i]);
				EXPECT_TRUE(source.empty());
				source.emplace_back(resultBox(42));
				EXPECT_EQ(valuesOf(source), std::vector<int>{42});

				zy::HookResults constructed(std::move(moved));
				EXPECT_EQ(valuesOf(constructed), range(count));
				EXPECT_TRUE(moved.empty());
			}
			EXPECT_EQ(ResultValue::alive, 0);
		}
	}
}

TEST(HookResults, ClearAndPopReleaseTheirBoxes) {
	{
		zy::HookResults results = resultsOf(5);
		results.pop_back();
		EXPECT_EQ(valuesOf(results), range(4));
		EXPECT_EQ(ResultValue::alive, 4);
		results.clear();
		EXPECT_TRUE(results.empty());
		EXPECT_EQ(ResultValue::alive, 0);
		// Room once spilled stays for the next results.
		const auto capacity = results.capacity();
		results.emplace_back(resultBox(1));
		EXPECT_EQ(results.capacity(), capacity);
		EXPECT_EQ(valuesOf(results), std::vector<int>{1});
	}
	EXPECT_EQ(ResultValue::alive, 0);
}

// Appending a copy of one of the list's own results when the list must grow: the copy is made
// before the results move to the larger room.
TEST(HookResults, AFullListTakesACopyOfItsOwnResult) {
	for (int count : {2, 4}) {
		{
			zy::HookResults results = resultsOf(count);
			while (results.size() < results.capacity()) results.emplace_back(resultBox(static_cast<int>(results.size())));
			const int size = static_cast<int>(results.size());
			results.push_back(results.front());
			ASSERT_EQ(static_cast<int>(results.size()), size + 1) << count;
			std::vector<int> expected = range(size);
			expected.push_back(0);
			EXPECT_EQ(valuesOf(results), expected) << count;
		}
		EXPECT_EQ(ResultValue::alive, 0) << count;
	}
}
