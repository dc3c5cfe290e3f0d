// The JSON form of vectors, matrices and transforms.
#include <zy/utils/math/transform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using pod::Vector;
using Json = ext::json::Value;

namespace {
	// Quantized output writes each number as the bits of a 16-bit half float, held in an unsigned
	// integer: 1 becomes 15360 (0x3C00), 2 becomes 16384 and -2 becomes 49152.
	ext::json::EncodingSettings quantized() {
		ext::json::EncodingSettings settings;
		settings.quantize = true;
		return settings;
	}
	// The parser throws on malformed text, so a typo in a table row fails the test instead of
	// passing as null.
	Json parse(const char* text) { return Json(nlohmann::json::parse(text)); }
}

TEST(VectorJson, DecodeArraysAndOtherKinds) {
	const Vector<float, 3> fallback{5, 6, 7};
	// The fallback applies to each component, not to the whole vector. In the first row 1 is read,
	// "a" is no number and keeps 6, and the absent third element keeps 7. Elements past the third
	// are ignored, and true does not count as a number for a float vector.
	const struct { const char* json; Vector<float, 3> expected; } cases[] = {
		{"[1, \"a\"]", {1, 6, 7}},
		{"[1, 2, 3, 4, 5]", {1, 2, 3}},
		{"[1.5, -2, 18446744073709551615]", {1.5f, -2, 18446744073709551615.0f}},
		{"[null, true]", {5, 6, 7}},
		{"9", {5, 6, 7}},
		{"\"text\"", {5, 6, 7}},
		{"null", {5, 6, 7}},
		{"[]", {5, 6, 7}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::vector::decode(parse(c.json), fallback), c.expected) << c.json;
		auto inPlace = fallback;
		// A const fallback selects the form that returns a new vector; a mutable one is updated in
		// place and also returned, so both results are compared.
		EXPECT_EQ(zy::vector::decode(parse(c.json), inPlace), c.expected) << c.json;
		EXPECT_EQ(inPlace, c.expected) << c.json;
	}
}

// Both forms read objects the same way: by component name, or in key order when the
// object has no component names. Values are stored as given (no 16-bit round trip).
TEST(VectorJson, DecodeObjectsTheSameWayInBothForms) {
	const Vector<float, 3> fallback{5, 6, 7};
	// One component name is enough to switch to reading by name: with "z" present, "other" is
	// ignored instead of filling a slot. Without any, sorted key order decides, so "a" comes first
	// although "b" is written before it. 70000 lies above the largest half float, 65504, and would
	// not survive a 16-bit step.
	const struct { const char* json; Vector<float, 3> expected; } cases[] = {
		{R"({"b": 2, "a": 1, "c": 3, "d": 4})", {1, 2, 3}},
		{R"({"a": 2.5})", {2.5f, 6, 7}},
		{R"({"a": -1})", {-1, 6, 7}},
		{R"({"a": 70000, "b": "no"})", {70000, 6, 7}},
		{R"({"y": 2, "x": 1})", {1, 2, 7}},
		{R"({"z": 3, "other": 9})", {5, 6, 3}},
		{R"({"x": "one", "y": 2})", {5, 2, 7}},
		{R"({})", {5, 6, 7}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::vector::decode(parse(c.json), fallback), c.expected) << c.json;
		auto inPlace = fallback;
		zy::vector::decode(parse(c.json), inPlace);
		EXPECT_EQ(inPlace, c.expected) << c.json;
	}
	// A quaternion written with named members keeps w last.
	Vector<float, 4> q{0, 0, 0, 1};
	// Key order would put "w" first and shift every component by one, giving {0.9, 0.1, 0.2, 0.3}.
	zy::vector::decode(parse(R"({"x": 0.1, "y": 0.2, "z": 0.3, "w": 0.9})"), q);
	EXPECT_EQ(q, (Vector<float, 4>{0.1f, 0.2f, 0.3f, 0.9f}));
}

TEST(VectorJson, DecodeConvertsPerComponentType) {
	Vector<bool, 3> flags{false, true, true};
	// A bool component accepts numbers as well: 1 reads as true.
	zy::vector::decode(parse("[true, 1, false]"), flags);
	EXPECT_EQ(flags, (Vector<bool, 3>{true, true, false}));

	// Floating values truncate toward zero and saturate instead of being undefined.
	const Vector<unsigned int, 3> unsignedFallback{7, 7, 7};
	// -1.0 clamps to 0, 1e20 to the largest unsigned value, and 2.9 loses its fraction. Converting
	// an out-of-range floating value directly would be undefined behaviour in C++.
	EXPECT_EQ(zy::vector::decode(parse("[-1.0, 1e20, 2.9]"), unsignedFallback), (Vector<unsigned int, 3>{0, 4294967295u, 2}));
	EXPECT_EQ(zy::vector::decode(parse("[-2.9, 3]"), Vector<int, 2>{0, 0}), (Vector<int, 2>{-2, 3}));
	EXPECT_EQ(zy::vector::decode(parse(R"({"x": -5.5, "y": 300.0, "z": 1e9, "w": 12})"), Vector<unsigned char, 4>{}), (Vector<unsigned char, 4>{0, 255, 255, 12}));
	// Exact equality with the double 0.1 shows that the value does not pass through float on its
	// way.
	EXPECT_EQ(zy::vector::decode(parse("[0.1]"), Vector<double, 3>{}), (Vector<double, 3>{0.1, 0, 0}));
	// Integers saturate too: none past the component's range wraps to a small or negative value.
	EXPECT_EQ(zy::vector::decode(parse("[4294967616, 2147483648, -4294967296]"), Vector<int, 3>{}),
		(Vector<int, 3>{2147483647, 2147483647, -2147483647 - 1}));
	// 9007199254740993 is 2^53 + 1. Cut to its low 16 bits it would read as 1, and -1 would read
	// as 65535; clamping gives 65535 and 0 instead.
	EXPECT_EQ(zy::vector::decode(parse("[9007199254740993, -1, 300]"), Vector<unsigned short, 3>{}), (Vector<unsigned short, 3>{65535, 0, 300}));
}

TEST(VectorJson, Encode) {
	const auto floats = zy::vector::encode(Vector<float, 2>{1.5f, 2});
	EXPECT_EQ(floats.dump(), "[1.5,2.0]");
	// A whole number in a float vector must stay a float in the document, hence "2.0" and not "2"
	// in the dump.
	EXPECT_TRUE(floats[1].is_number_float());
	// 4000000000 does not fit a signed 32-bit integer, so going through int would turn it
	// negative.
	const auto unsignedInts = zy::vector::encode(Vector<unsigned int, 2>{1, 4000000000u});
	EXPECT_TRUE(unsignedInts[0].is_number_unsigned());
	EXPECT_EQ(unsignedInts[1].get<std::uint64_t>(), 4000000000u);
	const auto ints = zy::vector::encode(Vector<int, 3>{1, -2, 3});
	EXPECT_EQ(ints.dump(), "[1,-2,3]");
	EXPECT_EQ(zy::vector::encode(Vector<bool, 3>{true, false, true}).dump(), "[true,false,true]");

	EXPECT_EQ(zy::vector::encode(Vector<float, 3>{1, 0, -2}, quantized()).dump(), "[15360,0,49152]");
	// 1e9 is beyond the half float range and NAN has no JSON number form. The exact patterns are
	// left open; each must still be an unsigned integer that fits 16 bits.
	for (const auto& member : zy::vector::encode(Vector<float, 4>{1e9f, -1e9f, NAN, 0.1f}, quantized())) {
		EXPECT_TRUE(member.is_number_unsigned());
		EXPECT_LT(member.get<std::uint64_t>(), 65536u);
	}
	// Bools take part in quantizing too, as 1 and 0, rather than staying true and false.
	EXPECT_EQ(zy::vector::encode(Vector<bool, 2>{true, false}, quantized()).dump(), "[15360,0]");

	// Round trip.
	const Vector<double, 3> v{0.1, -2.5, 1e300};
	// 1e300 is far outside float range, so exact equality also requires doubles to be written at
	// full precision.
	EXPECT_EQ(zy::vector::decode(zy::vector::encode(v), Vector<double, 3>{}), v);
}

TEST(MatrixJson, DecodeAndEncode) {
	const auto identity = zy::matrix::identity();
	// A short array overwrites only the leading elements; the other 14 come from the fallback.
	auto m = zy::matrix::decode(parse("[1, 2]"), identity);
	EXPECT_EQ(m[0], 1.0f);
	EXPECT_EQ(m[1], 2.0f);
	for (int i = 2; i < 16; ++i) EXPECT_EQ(m[i], identity[i]) << i;
	EXPECT_TRUE(zy::matrix::equals(zy::matrix::decode(parse("5"), identity), identity));

	// Objects fill elements in key order; non-numbers keep the element.
	auto inPlace = identity;
	// "a" goes to element 0 although "b" is written first. The string under "c" leaves element 2
	// at the identity's 0.
	zy::matrix::decode(parse(R"({"b": 3, "a": -1.5, "c": "x"})"), inPlace);
	EXPECT_EQ(inPlace[0], -1.5f);
	EXPECT_EQ(inPlace[1], 3.0f);
	EXPECT_EQ(inPlace[2], 0.0f);

	const auto plain = zy::matrix::encode(identity);
	ASSERT_EQ(plain.size(), 16u);
	for (int i = 0; i < 16; ++i) {
		EXPECT_TRUE(plain[i].is_number_float());
		// The diagonal of a 4x4 matrix sits at indices 0, 5, 10 and 15, the multiples of 5.
		EXPECT_EQ(plain[i].get<double>(), i % 5 == 0 ? 1.0 : 0.0);
	}
	const auto packed = zy::matrix::encode(identity, quantized());
	for (int i = 0; i < 16; ++i) EXPECT_EQ(packed[i].get<std::uint64_t>(), i % 5 == 0 ? 15360u : 0u);

	const auto translated = zy::matrix::translate(identity, pod::Vector3f{1.25f, -2, 3});
	EXPECT_TRUE(zy::matrix::equals(zy::matrix::decode(zy::matrix::encode(translated), identity), translated));
}

TEST(TransformJson, Decode) {
	const auto decoded = zy::transform::decode(parse(R"({"position": [1, 2, 3], "rotation": {"axis": [0, 1, 0], "angle": 0}})"), pod::Transform<>{});
	EXPECT_EQ(decoded.position, (pod::Vector3f{1, 2, 3}));
	EXPECT_EQ(decoded.orientation, (pod::Vector4f{0, 0, 0, 1}));

	pod::Transform<> t;
	// A half turn about y. If a missing or null angle were read as 0, the decode below would
	// replace it with the identity {0, 0, 0, 1}, so the unchanged value shows that such a rotation
	// is skipped.
	t.orientation = {0, 1, 0, 0};
	zy::transform::decode(parse(R"({"rotation": {"axis": [0, 1, 0]}})"), t);
	EXPECT_EQ(t.orientation, (pod::Vector4f{0, 1, 0, 0}));
	zy::transform::decode(parse(R"({"rotation": {"axis": [0, 1, 0], "angle": null}})"), t);
	EXPECT_EQ(t.orientation, (pod::Vector4f{0, 1, 0, 0}));

	// Only an object can describe a transform: even [1, 2, 3] is not taken as a position.
	for (const char* other : {"[1, 2, 3]", "\"text\"", "null", "7"}) {
		pod::Transform<> unchanged;
		unchanged.position = {4, 5, 6};
		zy::transform::decode(parse(other), unchanged);
		EXPECT_EQ(unchanged.position, (pod::Vector3f{4, 5, 6})) << other;
	}

	// Rotation wins over orientation; a turn given by angle; the axes are not recomputed.
	pod::Transform<> parent;
	pod::Transform<> withParent;
	// The reference has no place in the document, so decoding has to carry the pointer over from
	// the transform passed in.
	withParent.reference = &parent;
	const auto rotated = zy::transform::decode(parse(R"({
		"orientation": [0, 0, 0, 1], "rotation": {"axis": {"y": 1}, "angle": 1.5707963},
		"scale": {"x": 2, "y": 3, "z": 4}, "model": [2, 0, 0, 0]})"), withParent);
	// A quarter turn about y has y = sin(angle / 2) and w = cos(angle / 2), both 0.7071068. The
	// identity orientation in the same object would have given 0 and 1.
	EXPECT_NEAR(rotated.orientation.y, 0.7071068f, 1e-6f);
	EXPECT_NEAR(rotated.orientation.w, 0.7071068f, 1e-6f);
	EXPECT_EQ(rotated.scale, (pod::Vector3f{2, 3, 4}));
	EXPECT_EQ(rotated.model[0], 2.0f);
	// The model array holds only four numbers, so the second diagonal element keeps the 1 it had
	// before.
	EXPECT_EQ(rotated.model[5], 1.0f);
	EXPECT_EQ(rotated.forward, (pod::Vector3f{0, 0, 1}));
	EXPECT_EQ(rotated.reference, &parent);

	// A named orientation keeps w last.
	const auto named = zy::transform::decode(parse(R"({"orientation": {"x": 0, "y": 0.6, "z": 0, "w": 0.8}})"), pod::Transform<>{});
	EXPECT_EQ(named.orientation, (pod::Vector4f{0, 0.6f, 0, 0.8f}));
}

TEST(TransformJson, Encode) {
	const auto json = zy::transform::encode(pod::Transform<>{});
	// The exact text fixes the set of keys: the direction axes and the reference are not written.
	EXPECT_EQ(json.dump(), "{\"model\":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0],"
		"\"orientation\":[0.0,0.0,0.0,1.0],\"position\":[0.0,0.0,0.0],\"scale\":[1.0,1.0,1.0]}");

	pod::Transform<> parent, child;
	parent.position = {0, 5, 0};
	child.position = {1, 0, 0};
	child.scale = {2, 2, 2};
	child.reference = &parent;
	// With true, the child is resolved through its reference before writing: {1, 0, 0} under a
	// parent at {0, 5, 0} gives [1, 5, 0]. With false its own local values are written.
	EXPECT_EQ(zy::transform::encode(child, true)["position"].dump(), "[1.0,5.0,0.0]");
	EXPECT_EQ(zy::transform::encode(child, false)["position"].dump(), "[1.0,0.0,0.0]");
	EXPECT_EQ(zy::transform::encode(child, false, quantized())["scale"].dump(), "[16384,16384,16384]");

	// Round trip through the document form.
	pod::Transform<> original;
	original.position = {1.5f, -2, 3};
	original.orientation = zy::quaternion::axisAngle(pod::Vector3f{1, 0, 0}, 0.5f);
	original.scale = {1, 2, 3};
	// Deliberately differs from the position, so the comparison below fails if the model is
	// rebuilt from position, orientation and scale instead of being read from its own key.
	original.model = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{0, 1, 0});
	const auto back = zy::transform::decode(zy::transform::encode(original), pod::Transform<>{});
	// Exact comparison is possible because every float is representable as a double and converts
	// back unchanged.
	EXPECT_EQ(back.position, original.position);
	EXPECT_EQ(back.orientation, original.orientation);
	EXPECT_EQ(back.scale, original.scale);
	EXPECT_TRUE(zy::matrix::equals(back.model, original.model));
}
