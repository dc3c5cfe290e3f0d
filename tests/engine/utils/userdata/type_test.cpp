#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <zy/utils/userdata/type.h>

namespace pod {
	template <typename T = float> struct Transform {};
	struct Physics {};
	template <typename T = float, std::size_t N = 3> struct Vector {};
	template <typename A, typename B = int, typename C = double> struct Three {};
}
namespace reactphysics3d { struct PhysicsWorld; }
namespace ext {
	namespace json { struct Value {}; }
	struct GuiBehavior { struct Metadata {}; };
}
namespace outer {
	template <typename T> struct Box { template <typename U = T> struct Inner {}; };
}
ZY_TYPE_NAME("pod::Vector<>", pod::Vector<float, 3>);

// The keys other programs and saved data agree on.
TEST(TypeKey, PinnedValues) {
	static_assert(zy::typeKey<void>() == 0x3173c900e37ae1dfull);
	static_assert(zy::typeKey<ext::json::Value>() == 0xcb9ba290e9b5c137ull);
	static_assert(zy::typeKey<pod::Transform<float>>() == 0x4eb04a86b9e9ebf2ull);
	static_assert(zy::typeKey<pod::Physics>() == 0x1b5596e490176a09ull);
	EXPECT_EQ(zy::typeKey<reactphysics3d::PhysicsWorld*>(), zy::hashTypeName("reactphysics3d::PhysicsWorld*"));
	EXPECT_EQ(zy::typeKey<ext::GuiBehavior::Metadata>(), zy::hashTypeName("ext::GuiBehavior::Metadata"));
}

TEST(TypeKey, NamesLeaveOutDefaultArguments) {
	struct Case { std::string_view name, expected; };
	const Case cases[] = {
		{zy::typeName<void>(), "void"},
		{zy::typeName<pod::Transform<float>>(), "pod::Transform<>"},
		{zy::typeName<pod::Transform<>>(), "pod::Transform<>"},
		{zy::typeName<pod::Transform<double>>(), "pod::Transform<double>"},
		{zy::typeName<pod::Three<char, int, double>>(), "pod::Three<char>"},
		{zy::typeName<pod::Three<char, long, double>>(), "pod::Three<char, long int>"},
		{zy::typeName<pod::Three<char, int, float>>(), "pod::Three<char, int, float>"},
		{zy::typeName<std::vector<pod::Transform<>>>(), "std::vector<pod::Transform<>>"},
		{zy::typeName<std::map<int, pod::Physics>>(), "std::map<int, pod::Physics>"},
		{zy::typeName<outer::Box<int>::Inner<int>>(), "outer::Box<int>::Inner<>"},
		{zy::typeName<outer::Box<int>::Inner<char>>(), "outer::Box<int>::Inner<char>"},
		{zy::typeName<pod::Transform<>**>(), "pod::Transform<>**"},
		{zy::typeName<const char*>(), "const char*"},
		// Value parameters are named through ZY_TYPE_NAME.
		{zy::typeName<pod::Vector<float, 3>>(), "pod::Vector<>"},
		{zy::typeName<pod::Vector<float, 4>>(), "pod::Vector<float, 4>"},
	};
	for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

TEST(TypeKey, QualifiersDoNotChangeTheKey) {
	EXPECT_EQ(zy::typeKey<const ext::json::Value&>(), zy::typeKey<ext::json::Value>());
	EXPECT_EQ(zy::typeKey<volatile pod::Physics>(), zy::typeKey<pod::Physics>());
	EXPECT_NE(zy::typeKey<pod::Physics*>(), zy::typeKey<pod::Physics>());
	EXPECT_NE(zy::typeKey<pod::Transform<double>>(), zy::typeKey<pod::Transform<float>>());
}
