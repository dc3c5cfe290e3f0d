/*
 * Exercises boxes that hold a length, a type key and a pointer to separately allocated data. Typed
 * creation records the key of the value's type, while raw bytes get the key of void, and typed
 * access compares key and length before handing out the stored object. The tests follow boxes
 * through copies, moves, Base64 and destruction, using a live-instance counter, the captured log
 * and the pool's allocation total to see that values are copied properly and released once. The
 * owning handle works on top of the plain box, which has to be destroyed by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zy/ext/json/json.h>
#include <zy/utils/userdata/pointered.h>

#include "support/log_capture.h"
#include "support/scoped_pool.h"

namespace {
	struct Payload {
		std::int32_t a = 0;
		float b = 0;
	};
	struct OtherPayload {
		std::int32_t x = 0;
		float y = 0;
	};
	// Equal sizes mean that a length check cannot tell the two records apart, so a refusal must
	// come from the key.
	static_assert(sizeof(Payload) == sizeof(OtherPayload));

	// Counts live instances, and owns heap memory so a missing destructor shows as a leak.
	struct CountedUserdata {
		static inline int alive = 0;
		std::string text = "a text long enough to live on the heap, not in the small buffer";
		CountedUserdata() { ++alive; }
		// Copies have to be counted too, because the destructor subtracts one for each of them.
		CountedUserdata(const CountedUserdata& other) : text(other.text) { ++alive; }
		~CountedUserdata() { --alive; }
	};

	// As large as a JSON value, with plain bytes.
	struct TwoPayloads {
		Payload first, second;
	};

	const char* const mismatch = "PointeredUserdata size|type mismatch";
}

using namespace std::string_literals;

TEST(PointeredUserdata, KeyOfEveryWayToMakeABox) {
	const zy::TypeKey voidKey = zy::typeKey<void>();
	const zy::TypeKey payloadKey = zy::typeKey<Payload>();
	Payload value{7, 2.5f};
	const zy::PointeredUserdata typed = zy::pointeredUserdata::create<Payload>(zy::userdata::memoryPool, value);

	struct Case { const char* operation; zy::TypeKey key, expected; };
	std::vector<zy::PointeredUserdata> keep; // holds every result until the end, so nothing leaks
	// The key is read from the stored handle, after the move into the vector, so a move that lost
	// the key would show here. It is returned by value and stays valid when the vector grows.
	auto kept = [&](zy::PointeredUserdata&& handle) { keep.push_back(std::move(handle)); return keep.back().type(); };

	zy::PointeredUserdata source = typed;
	zy::PointeredUserdata moveTarget;
	// These targets start with four raw bytes, so copying into them must replace an existing block
	// as well as its void key.
	zy::PointeredUserdata assigned(4, "abc");
	zy::PointeredUserdata copiedInto(4, "abc");
	std::vector<zy::PointeredUserdata> container{typed};
	std::vector<zy::PointeredUserdata> containerCopy = container;
	zy::PointeredUserdata moved = typed;
	zy::PointeredUserdata moveAssigned;
	moveAssigned = std::move(moved);

	// Entries in a braced list are evaluated in order, and the comma expressions perform their
	// operation before reading the key. Creation from a size and a pointer sees bytes alone and
	// gives the void key, as does Base64, whose text does not carry the key. The moved-from handle
	// is back to the void key too.
	const Case cases[] = {
		{"typed create", typed.type(), payloadKey},
		{"plain copy", kept(zy::pointeredUserdata::copy(typed.data())), payloadKey},
		{"copy constructor", source.type(), payloadKey},
		{"copy member", (copiedInto.copy(typed), copiedInto.type()), payloadKey},
		{"copy assignment", (assigned = typed, assigned.type()), payloadKey},
		{"container copy", containerCopy.front().type(), payloadKey},
		{"move member", (moveTarget.move(zy::PointeredUserdata(typed)), moveTarget.type()), payloadKey},
		{"move assignment", moveAssigned.type(), payloadKey},
		{"moved-from by assignment", moved.type(), voidKey},
		{"size and source constructor", kept(zy::PointeredUserdata(sizeof value, &value)), voidKey},
		{"plain create", kept(zy::pointeredUserdata::create(sizeof value, &value)), voidKey},
		{"fromBase64", kept(zy::pointeredUserdata::fromBase64(zy::pointeredUserdata::toBase64(typed.data()))), voidKey},
		{"adopting constructor", kept(zy::PointeredUserdata(zy::pointeredUserdata::copy(typed.data()))), payloadKey},
	};
	for (const auto& c : cases) EXPECT_EQ(c.key, c.expected) << c.operation;

	zy::PointeredUserdata created(4, "abc");
	// Creating over a filled handle replaces its content. The key is void, yet the typed read
	// below works, because raw bytes of the right length are accepted for a plain record.
	created.create(sizeof value, &value);
	EXPECT_EQ(created.type(), voidKey);
	EXPECT_EQ(zy::pointeredUserdata::get<Payload>(created.data()).a, 7);
}

TEST(PointeredUserdata, TypedAccessChecksKeyAndLength) {
	Payload value{7, 2.5f};
	zy::PointeredUserdata typed = zy::pointeredUserdata::create<Payload>(zy::userdata::memoryPool, value);
	zy::PointeredUserdata other = zy::pointeredUserdata::create<OtherPayload>(zy::userdata::memoryPool, {9, 1.0f});
	zy::PointeredUserdata raw(sizeof value, &value);
	zy::PointeredUserdata shortRaw(sizeof value - 1, &value);
	pod::PointeredUserdata wrongLength = zy::pointeredUserdata::copy(typed.data());
	// The plain box is changed directly, leaving its key correct, so that the length alone causes
	// the refusal.
	wrongLength.len -= 1; // a box whose length changed after it was made
	zy::PointeredUserdata empty;

	struct Case { const char* name; const pod::PointeredUserdata& box; bool check; bool served; };
	// Turning the check off skips the key but not the length: the other record of equal size is
	// served, while the box one byte short and the empty one are still refused.
	const Case cases[] = {
		{"own key", typed.data(), true, true},
		{"raw bytes of a plain record", raw.data(), true, true},
		{"another type of the same size", other.data(), true, false},
		{"own key, wrong length", wrongLength, true, false},
		{"raw bytes too short", shortRaw.data(), true, false},
		{"empty box", empty.data(), true, false},
		{"unchecked, another type", other.data(), false, true},
		{"unchecked, too short", shortRaw.data(), false, false},
		{"unchecked, empty", empty.data(), false, false},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		const Payload& got = zy::pointeredUserdata::get<Payload>(c.box, c.check);
		// Equal addresses prove that the reference points into the box itself. A refused access
		// refers to some other, default object.
		EXPECT_EQ(&got == c.box.data, c.served) << c.name;
		EXPECT_EQ(log.has(mismatch), !c.served) << c.name;
		if (!c.served) {
			EXPECT_EQ(got.a, 0) << c.name << ": a mismatch yields a default value";
		}
	}
	// The true length must be back before destroy, so the block is released with the size it was
	// made with.
	wrongLength.len += 1;
	zy::pointeredUserdata::destroy(wrongLength);
}

TEST(PointeredUserdata, MismatchIsLoggedFromTheAccessAndYieldsAFreshDefault) {
	ext::json::Value document = {{"scene", "StartMenu"}};
	zy::PointeredUserdata json = zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, document);
	// Raw bytes of a JSON value must never be read as one (they would share its heap storage).
	zy::PointeredUserdata rawJson(sizeof document, &document);
	// With equal sizes the foreign box passes on length, which leaves its key as the reason for
	// refusal.
	static_assert(sizeof(TwoPayloads) == sizeof(ext::json::Value));
	zy::PointeredUserdata foreign = zy::pointeredUserdata::create<TwoPayloads>(zy::userdata::memoryPool, {});

	EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(json.data())["scene"], "StartMenu");
	for (auto* box : {&rawJson, &foreign}) {
		test::LogCapture log;
		auto& got = zy::pointeredUserdata::get<ext::json::Value>(box->data());
		EXPECT_TRUE(got.is_null());
		// Writes into the default object on purpose. If defaults were shared, the next mismatch
		// would return this text instead of null.
		got = "scribbled by a handler";
		EXPECT_TRUE(zy::pointeredUserdata::get<ext::json::Value>(foreign.data()).is_null()) << "each mismatch gets a new default";
		// One line comes from the box under test and one from the second access to the foreign
		// box. The assertion stops the test before lines()[0] could read an empty list.
		ASSERT_EQ(log.lines().size(), 2u);
		// Searching backwards from position 0 can match just at the start, which makes this a
		// prefix test.
		EXPECT_EQ(log.lines()[0].rfind("[ERROR] [engine/inc/zy/utils/userdata/pointered:get@", 0), 0u) << log.lines()[0];
	}
}

TEST(PointeredUserdata, JsonBoxCopiesDeeplyAndIsDestroyedOnce) {
	ext::json::Value document = {{"name", "a value that owns heap memory"}, {"list", {1, 2, 3}}};
	{
		zy::PointeredUserdata original = zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, document);
		zy::PointeredUserdata copy = original;
		zy::PointeredUserdata assigned(1, "x");
		assigned = original;
		std::vector<zy::PointeredUserdata> results;
		results.push_back(original); // copied in, then moved on growth
		results.push_back(copy);
		results.emplace_back(zy::pointeredUserdata::copy(original.data()));

		// The changes come after the copies in results were made. Had any box shared storage with
		// another, the comparisons with the untouched document below would fail.
		zy::pointeredUserdata::get<ext::json::Value>(copy.data())["name"] = "changed";
		zy::pointeredUserdata::get<ext::json::Value>(assigned.data())["list"].push_back(4);
		EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(original.data()), document);
		EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(results[0].data()), document);
		EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(results[1].data()), document) << "copied before the change";
		EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(copy.data())["name"], "changed");
		EXPECT_EQ(zy::pointeredUserdata::get<ext::json::Value>(assigned.data())["list"].size(), 4u);
		EXPECT_NE(copy.data().data, original.data().data);
	}
	// Every block and every string the copies own is released here; the leak check sees the rest.
}

TEST(PointeredUserdata, ValuesAreDestroyedExactlyOnce) {
	const int before = CountedUserdata::alive;
	{
		// The temporary passed in is gone at the end of this statement, so the count rises by one,
		// for the boxed value.
		zy::PointeredUserdata a = zy::pointeredUserdata::create<CountedUserdata>(zy::userdata::memoryPool, CountedUserdata{});
		EXPECT_EQ(CountedUserdata::alive, before + 1);
		zy::PointeredUserdata b = a;
		zy::PointeredUserdata c = std::move(a);
		EXPECT_FALSE(a.initialized());
		// The copy into b adds an instance and the move into c adds none: two are alive, not
		// three.
		EXPECT_EQ(CountedUserdata::alive, before + 2);
		c.destroy();
		// A second destroy finds an empty handle and must do nothing. The count then falls by one
		// in total, leaving b's value.
		c.destroy();
		EXPECT_EQ(CountedUserdata::alive, before + 1);
		// A plain box has no destructor to release it, so the explicit destroy below is required.
		pod::PointeredUserdata plain = zy::pointeredUserdata::copy(b.data());
		zy::pointeredUserdata::destroy(plain);
		EXPECT_EQ(plain.len, 0u);
		EXPECT_EQ(plain.type, zy::typeKey<CountedUserdata>()) << "destroy keeps the key";
		EXPECT_EQ(CountedUserdata::alive, before + 1);
	}
	EXPECT_EQ(CountedUserdata::alive, before);
}

TEST(PointeredUserdata, OwnershipFlagAndEmptyBoxes) {
	int value = 42;
	EXPECT_FALSE(zy::PointeredUserdata(sizeof value, nullptr).initialized()) << "no source: stays empty";
	EXPECT_FALSE(zy::PointeredUserdata(0, &value).initialized());
	pod::PointeredUserdata none = zy::pointeredUserdata::create(0, &value);
	EXPECT_EQ(none.len, 0u);
	EXPECT_EQ(none.data, nullptr);
	EXPECT_EQ(none.type, zy::typeKey<void>());

	zy::PointeredUserdata zeros;
	// A null source means different things here: the constructor above stays empty, but create
	// allocates the block and fills it with zeros.
	zeros.create(16, nullptr);
	ASSERT_TRUE(zeros);
	EXPECT_EQ(zeros.size(), 16u);
	const std::uint8_t zero[16]{};
	EXPECT_EQ(std::memcmp(static_cast<void*>(zeros), zero, 16), 0);

	const bool previous = zy::userdata::autoDestruct;
	// Handles made while this global flag is off do not release their block on destruction. The
	// old value is put back at the end, since later tests share the flag.
	zy::userdata::autoDestruct = false;
	const int before = CountedUserdata::alive;
	{
		zy::PointeredUserdata borrowed = zy::pointeredUserdata::create<CountedUserdata>(zy::userdata::memoryPool, CountedUserdata{});
		zy::PointeredUserdata survivor(borrowed.data()); // refers to the same block, owns nothing
		EXPECT_FALSE(survivor.autoDestruct);
		// Survivor still points at the released block, so its destructor must leave it alone or
		// the value would be destroyed twice.
		borrowed.destroy(); // releases whatever the flag
	}
	EXPECT_EQ(CountedUserdata::alive, before);
	zy::userdata::autoDestruct = previous;
}

TEST(PointeredUserdata, Base64RoundTrips) {
	// The s suffix keeps the embedded zero, giving 17 characters. As a plain C string the text
	// would end after five.
	const std::string text = "bytes\0with a zero"s;
	zy::PointeredUserdata box(text.size(), text.data());
	const std::string encoded = zy::pointeredUserdata::toBase64(box.data());
	zy::PointeredUserdata back = zy::pointeredUserdata::fromBase64(encoded);
	ASSERT_EQ(back.size(), text.size());
	// The size is passed explicitly, because building a string from the pointer alone would stop
	// at the zero byte.
	EXPECT_EQ(std::string(static_cast<const char*>(static_cast<const void*>(back)), back.size()), text);
	EXPECT_EQ(zy::pointeredUserdata::toBase64(zy::PointeredUserdata().data()), "");
	EXPECT_FALSE(zy::PointeredUserdata(zy::pointeredUserdata::fromBase64("")).initialized());
}

TEST(PointeredUserdata, BlocksGoBackToWhereTheyCameFrom) {
	test::LogCapture log;
	zy::PointeredUserdata early = zy::pointeredUserdata::create<CountedUserdata>(zy::userdata::memoryPool, CountedUserdata{}); // heap: no pool yet
	{
		test::ScopedPool pool(zy::userdata::memoryPool, 4096);
		zy::PointeredUserdata pooled(8, "pooled!");
		EXPECT_TRUE(zy::memoryPool::exists(zy::userdata::memoryPool, pooled.data().data, 8));
		zy::PointeredUserdata json = zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, ext::json::Value::array({1, 2}));
		EXPECT_EQ(reinterpret_cast<std::uintptr_t>(json.data().data) % zy::memoryPool::alignment, 0u);
		early.destroy(); // made before the pool had a block: back to the heap, quietly
		pooled.destroy();
		json.destroy();
		// The handles were destroyed explicitly above so that the pool can be seen empty here,
		// while it still exists.
		EXPECT_EQ(zy::memoryPool::allocated(zy::userdata::memoryPool), 0u);
	}
	// The message is built on failure alone, when there is a first line, so front() is not called
	// on an empty list.
	EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}
