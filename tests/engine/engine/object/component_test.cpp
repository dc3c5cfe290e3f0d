/*
 * Checks a store that holds at most one value per type, keyed by a type key, and owns the memory
 * of those values. Mutable access adds a default when the type is missing, while const access and
 * queries leave the store unchanged. Typed adds keep an existing value, untyped adds replace it
 * with a copy, and moves swap boxes with the caller, who must then destroy whatever comes back. A
 * counting component shows whether constructions and destructions balance, and pools show where
 * blocks are returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zy/engine/object/component.h>
#include <zy/ext/json/json.h>

namespace {
	// Non-zero defaults tell a properly constructed value from memory that was merely zeroed.
	struct Position {
		float x = 1, y = 2, z = 3;
	};

	// Counts its live instances, and owns heap memory the way real components do.
	struct CountedComponent {
		static inline int alive = 0;
		// Long enough to need its own heap block, so copying the bytes alone would leave two
		// owners of the same memory.
		std::vector<std::string> names{"a long enough string to live on the heap"};
		int value = 7;
		CountedComponent() { ++alive; }
		// Copies must count as well, or their destructors would push the number below the truth.
		// Declaring this also suppresses the implicit move constructor, so moves are counted here
		// too.
		CountedComponent(const CountedComponent& other) : names(other.names), value(other.value) { ++alive; }
		~CountedComponent() { --alive; }
	};

	// Each N makes a distinct type with its own key, a cheap way to fill the store with many
	// entries.
	template <int N>
	struct Tag {
		std::int64_t value = N;
	};
	template <int... N>
	void addTags(zy::Component& store, std::integer_sequence<int, N...>) {
		(store.getComponent<Tag<N>>(), ...);
	}

	class ComponentTest : public ::testing::Test {
	protected:
		void SetUp() override { CountedComponent::alive = 0; }
		zy::Component store;
	};
}

TEST_F(ComponentTest, LookingDoesNotAdd) {
	EXPECT_FALSE(store.hasComponent<Position>());
	EXPECT_TRUE(store.getContainer().empty());

	const zy::Component& constant = store;
	// A type that is missing yields a default-valued fallback, which is not part of the store.
	const Position& fallback = constant.getComponent<Position>();
	EXPECT_EQ(fallback.x, 1);
	EXPECT_FALSE(store.hasComponent<Position>());
	EXPECT_TRUE(store.getContainer().empty());
}

TEST_F(ComponentTest, GetAddsADefaultOnceAndKeepsIt) {
	Position* pointer = store.getComponentPointer<Position>();
	ASSERT_NE(pointer, nullptr);
	EXPECT_TRUE(store.hasComponent<Position>());
	pointer->x = 10;
	EXPECT_EQ(&store.getComponent<Position>(), pointer);
	EXPECT_EQ(store.getComponent<Position>().x, 10);
	const zy::Component& constant = store;
	EXPECT_EQ(&constant.getComponent<Position>(), pointer);

	const auto& entry = store.getContainer().at(zy::typeKey<Position>());
	EXPECT_EQ(entry.type, zy::typeKey<Position>());
	EXPECT_EQ(entry.userdata.type, zy::typeKey<Position>());
	EXPECT_EQ(entry.userdata.len, sizeof(Position));
}

TEST_F(ComponentTest, AddStoresACopyOnlyWhenMissing) {
	Position given{4, 5, 6};
	Position& stored = store.addComponent(given);
	// Changing the source afterwards shows that the store holds its own copy.
	given.x = 100;
	EXPECT_EQ(stored.x, 4);

	Position& again = store.addComponent(Position{9, 9, 9});
	// The second value is dropped and the existing one returned, so references handed out earlier
	// stay valid.
	EXPECT_EQ(&again, &stored);
	EXPECT_EQ(again.x, 4);
}

TEST_F(ComponentTest, ValuesAreDestroyedWithTheStore) {
	{
		zy::Component local;
		local.getComponent<CountedComponent>().names.push_back("another heap string that must be freed");
		local.getComponent<ext::json::Value>() = ext::json::Value{{"owned", std::vector<int>(64, 1)}};
		EXPECT_EQ(CountedComponent::alive, 1);
	}
	EXPECT_EQ(CountedComponent::alive, 0);

	store.getComponent<CountedComponent>();
	store.destroyComponents();
	EXPECT_EQ(CountedComponent::alive, 0);
	EXPECT_FALSE(store.hasComponent<CountedComponent>());
	// The store stays usable and adds a fresh default.
	EXPECT_EQ(store.getComponent<CountedComponent>().value, 7);
	EXPECT_EQ(CountedComponent::alive, 1);

	zy::Component empty;
	empty.destroyComponents();
	EXPECT_TRUE(empty.getContainer().empty());
}

TEST_F(ComponentTest, MoveExchangesBoxesWithoutCopying) {
	auto box = zy::pointeredUserdata::create<Position>(zy::userdata::memoryPool, Position{7, 8, 9});
	void* block = box.data;
	pod::PointeredUserdata stored = store.moveComponent(box);
	EXPECT_EQ(stored.data, block);
	// There was no previous Position, so the swap hands back an empty box and the caller has
	// nothing to destroy.
	EXPECT_EQ(box.data, nullptr);
	EXPECT_EQ(box.len, 0u);
	EXPECT_EQ(box.type, zy::typeKey<void>());
	EXPECT_EQ(store.getComponent<Position>().x, 7);
	// A moved-in entry keeps type 0: only adds set it.
	EXPECT_EQ(store.getContainer().at(zy::typeKey<Position>()).type, 0u);

	auto replacement = zy::pointeredUserdata::create<Position>(zy::userdata::memoryPool, Position{1, 1, 1});
	void* replacementBlock = replacement.data;
	store.moveComponent(replacement);
	EXPECT_EQ(replacement.data, block); // the caller now holds the previous box
	EXPECT_EQ(&store.getComponent<Position>(), replacementBlock);
	// This box now holds the first block, which the store no longer owns, so it must be destroyed
	// here.
	zy::pointeredUserdata::destroy(replacement);
}

TEST_F(ComponentTest, UntypedAddReplacesWithAFreshCopy) {
	store.getComponent<CountedComponent>().value = 1;
	CountedComponent source;
	source.value = 2;
	auto box = zy::pointeredUserdata::create<CountedComponent>(zy::userdata::memoryPool, source);
	// One in the store, one local and one in the box.
	EXPECT_EQ(CountedComponent::alive, 3);

	pod::PointeredUserdata stored = store.addComponent(box);
	EXPECT_NE(stored.data, box.data);
	EXPECT_EQ(store.getComponent<CountedComponent>().value, 2);
	// The previous value went, the caller's box is untouched.
	EXPECT_EQ(CountedComponent::alive, 3);
	EXPECT_EQ(zy::pointeredUserdata::get<CountedComponent>(box).value, 2);
	zy::pointeredUserdata::destroy(box);
	EXPECT_EQ(CountedComponent::alive, 2);
}

TEST_F(ComponentTest, RawBoxesAreInvisibleToTypedAccess) {
	Position raw{3, 3, 3};
	// Created from a size and bytes alone, the box has no type and is filed under the key for
	// void.
	auto box = zy::pointeredUserdata::create(sizeof raw, &raw);
	store.moveComponent(box);
	EXPECT_TRUE(store.getContainer().count(zy::typeKey<void>()));
	EXPECT_FALSE(store.hasComponent<Position>());
	// Typed access adds a fresh default with x = 1 next to the raw box, whose x is 3.
	EXPECT_EQ(store.getComponent<Position>().x, 1);
	// A stored record has no Base64 form, whatever it holds.
	EXPECT_TRUE(zy::Serializer::toBase64(store.getContainer().at(zy::typeKey<void>())).is_null());
}

TEST_F(ComponentTest, BlocksGoBackToThePoolTheyCameFrom) {
	zy::memoryPool::initialize(zy::component::memoryPool, 1 << 16);
	zy::memoryPool::initialize(zy::userdata::memoryPool, 1 << 16);
	{
		zy::Component local;
		local.getComponent<Position>();
		store.getComponent<Position>();
		auto moved = zy::pointeredUserdata::create<CountedComponent>(zy::userdata::memoryPool, CountedComponent{});
		EXPECT_TRUE(zy::memoryPool::exists(zy::userdata::memoryPool, moved.data));
		local.moveComponent(moved);
		// The two typed adds drew from the component pool. The moved box keeps its block from the
		// userdata pool, so the store must return blocks to different pools.
		EXPECT_EQ(zy::memoryPool::allocations(zy::component::memoryPool).size(), 2u);
		EXPECT_EQ(zy::memoryPool::allocations(zy::userdata::memoryPool).size(), 1u);
	}
	EXPECT_EQ(zy::memoryPool::allocations(zy::component::memoryPool).size(), 1u);
	EXPECT_EQ(zy::memoryPool::allocations(zy::userdata::memoryPool).size(), 0u);
	EXPECT_EQ(CountedComponent::alive, 0);
	// The store outlives the test body, so it has to give its block back before the pools are
	// destroyed below.
	store.destroyComponents();
	EXPECT_EQ(zy::memoryPool::allocations(zy::component::memoryPool).size(), 0u);
	zy::memoryPool::destroy(zy::component::memoryPool);
	zy::memoryPool::destroy(zy::userdata::memoryPool);
}

TEST_F(ComponentTest, LookupsGoOnWhileAnotherThreadAddsComponents) {
	store.getComponent<Position>().x = 5;
	std::atomic<bool> adding{true};
	std::atomic<std::uint64_t> wrong{0};
	std::thread reader([&] {
		const zy::Component& constant = store;
		while (adding.load()) {
			if (store.getComponent<Position>().x != 5) ++wrong;
			if (!store.hasComponent<Position>() || constant.getComponent<Position>().x != 5) ++wrong;
			// Tags 0 to 127 are added, so 200 must stay absent however the map is rearranged
			// during the lookup.
			if (store.hasComponent<Tag<200>>()) ++wrong;
		}
	});
	// Enough new types to make the map grow several times under the reader.
	addTags(store, std::make_integer_sequence<int, 128>{});
	// Must come before the join, since the reader loops until it sees this flag cleared.
	adding = false;
	reader.join();
	EXPECT_EQ(wrong.load(), 0u);
	// The 128 tags plus Position. The reader's lookups added nothing.
	EXPECT_EQ(store.getContainer().size(), 129u);
	EXPECT_EQ(store.getComponent<Tag<127>>().value, 127);
}
