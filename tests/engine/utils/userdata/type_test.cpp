/*
 * Pins down how a type becomes a readable name and how that name becomes a 64-bit key. Trailing
 * template arguments equal to their defaults are dropped from the name, and outer qualifiers and
 * references do not affect the key. Some keys are compared with fixed numbers at compile time, so
 * a change in naming or hashing stops the build.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <zy/utils/userdata/type.h>

#include <zy/ext/json/json.h>
#include <zy/utils/math/transform.h>

// Types the engine defines elsewhere are only declared here; the rest are this test's own.
namespace reactphysics3d { class PhysicsWorld; }
namespace pod { struct Physics; }
namespace typetest {
	template <typename T = float, std::size_t N = 3> struct Vector {};
	template <typename A, typename B = int, typename C = double> struct Three {};
	// The default of Inner depends on the enclosing Box, so Box<int>::Inner<int> counts as using
	// its default.
	template <typename T> struct Box { template <typename U = T> struct Inner {}; };
	struct Plain {};
}
ZY_TYPE_NAME("typetest::Vector<>", typetest::Vector<float, 3>);

// The keys other programs and saved data agree on.
TEST(TypeKey, PinnedValues) {
	static_assert(zy::typeKey<void>() == 0x3173c900e37ae1dfull);
	static_assert(zy::typeKey<ext::json::Value>() == 0xcb9ba290e9b5c137ull);
	static_assert(zy::typeKey<pod::Transform<float>>() == 0x4eb04a86b9e9ebf2ull);
	static_assert(zy::typeKey<pod::Physics>() == 0x1b5596e490176a09ull);
	// The key of a pointer is the hash of the written name, star included, and needs no definition
	// of the class.
	EXPECT_EQ(zy::typeKey<reactphysics3d::PhysicsWorld*>(), zy::hashTypeName("reactphysics3d::PhysicsWorld*"));
}

TEST(TypeKey, NamesLeaveOutDefaultArguments) {
	struct Case { std::string_view name, expected; };
	// Defaults are dropped from the end only. Three<char, long, double> loses its double, but
	// Three<char, int, float> keeps the default int, because the float after it must stay in its
	// place. For the standard containers this removes the allocator, and for map the comparison as
	// well.
	const Case cases[] = {
		{zy::typeName<void>(), "void"},
		{zy::typeName<pod::Transform<float>>(), "pod::Transform<>"},
		{zy::typeName<pod::Transform<>>(), "pod::Transform<>"},
		{zy::typeName<pod::Transform<double>>(), "pod::Transform<double>"},
		{zy::typeName<typetest::Plain>(), "typetest::Plain"},
		{zy::typeName<typetest::Three<char, int, double>>(), "typetest::Three<char>"},
		{zy::typeName<typetest::Three<char, long, double>>(), "typetest::Three<char, long int>"},
		{zy::typeName<typetest::Three<char, int, float>>(), "typetest::Three<char, int, float>"},
		{zy::typeName<std::vector<pod::Transform<>>>(), "std::vector<pod::Transform<>>"},
		{zy::typeName<std::map<int, typetest::Plain>>(), "std::map<int, typetest::Plain>"},
		{zy::typeName<typetest::Box<int>::Inner<int>>(), "typetest::Box<int>::Inner<>"},
		{zy::typeName<typetest::Box<int>::Inner<char>>(), "typetest::Box<int>::Inner<char>"},
		{zy::typeName<pod::Transform<>**>(), "pod::Transform<>**"},
		{zy::typeName<const char*>(), "const char*"},
		// Value parameters are named through ZY_TYPE_NAME.
		{zy::typeName<typetest::Vector<float, 3>>(), "typetest::Vector<>"},
		{zy::typeName<typetest::Vector<float, 4>>(), "typetest::Vector<float, 4>"},
	};
	for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

TEST(TypeKey, QualifiersDoNotChangeTheKey) {
	EXPECT_EQ(zy::typeKey<const ext::json::Value&>(), zy::typeKey<ext::json::Value>());
	EXPECT_EQ(zy::typeKey<volatile typetest::Plain>(), zy::typeKey<typetest::Plain>());
	// A pointer is a different type, not a qualifier, so its key must differ.
	EXPECT_NE(zy::typeKey<typetest::Plain*>(), zy::typeKey<typetest::Plain>());
	EXPECT_NE(zy::typeKey<pod::Transform<double>>(), zy::typeKey<pod::Transform<float>>());
}
