/*
 * Sets the global keyboard, mouse and controller states directly and checks what the lookups by
 * name give back for them. The states outlive a test, so the tests that change them reset them at
 * their end, and the print test relies on that when it expects false and zero. The lookups need
 * the exact spelling, while nameToEnum ignores case and returns the spelling they need.
 */
#include <gtest/gtest.h>

#include <zy/utils/io/inputs.h>

namespace states = zy::inputs::kbm::states;
namespace pad = zy::inputs::controller::states;

TEST(Inputs, KeyReadsFlagsByTheirExactName) {
	states::LAlt = true;
	states::Mouse3 = true;
	pad::L_DPAD_LEFT = true;
	// Held, yet the table expects both "R_B" and "B" to read false: key finds this flag under
	// neither name.
	pad::R_B = true;
	struct Case { const char* name; bool held; };
	const Case cases[] = {
		{"LAlt", true}, {"lalt", false}, {"RAlt", false}, {"Mouse3", true}, {"Mouse1", false},
		{"DPAD_LEFT", true}, {"L_DPAD_LEFT", true}, {"R_B", false}, {"B", false}, {"", false}, {"MouseWheel", false},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::inputs::key(c.name), c.held) << c.name;
	// Only L_DPAD_LEFT was set above, so the short name has to follow it.
	EXPECT_TRUE(pad::DPAD_LEFT);
	states::LAlt = false;
	states::Mouse3 = false;
	pad::L_DPAD_LEFT = false;
	pad::R_B = false;
}

TEST(Inputs, AnalogValuesByName) {
	states::MouseWheel = -120.0f;
	states::Mouse = pod::Vector<float, 2>{0.25f, -0.5f};
	EXPECT_FLOAT_EQ(zy::inputs::analog("MouseWheel"), -120.0f);
	EXPECT_FLOAT_EQ(zy::inputs::analog("R_TRIGGER"), 0.0f);
	// A name in the wrong case gives the same 0 as an idle trigger, so the result alone does not
	// tell the two apart.
	EXPECT_FLOAT_EQ(zy::inputs::analog("mousewheel"), 0.0f);
	EXPECT_EQ(zy::inputs::analog2("Mouse"), (pod::Vector<float, 2>{0.25f, -0.5f}));
	EXPECT_EQ(zy::inputs::analog2("R_JOYSTICK"), (pod::Vector<float, 2>{}));
	EXPECT_EQ(zy::inputs::analog2("Nothing"), (pod::Vector<float, 2>{}));
	states::MouseWheel = 0.0f;
	states::Mouse = pod::Vector<float, 2>{};
}

TEST(Inputs, NameToEnumGivesTheCanonicalSpelling) {
	struct Case { const char* name; const char* canonical; };
	const Case cases[] = {
		{"lalt", "LAlt"}, {"LALT", "LAlt"}, {"mousewheel", "MouseWheel"}, {"dpad_up", "DPAD_UP"}, {"numpad7", "Numpad7"},
		{"semicolon", "SemiColon"}, {"mouse", "Mouse"}, {"r_joystick", "R_JOYSTICK"}, {"start", "START"},
		{"r_b", nullptr}, {"", nullptr}, {"shift", nullptr},
	};
	for (const auto& c : cases) {
		const char* found = zy::inputs::nameToEnum(c.name);
		if (c.canonical) EXPECT_STREQ(found, c.canonical) << c.name;
		else EXPECT_EQ(found, nullptr) << c.name;
	}
}

TEST(Inputs, ControllerPrintLogsEveryValue) {
	testing::internal::CaptureStdout();
	zy::inputs::controller::print();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find(":print@"), std::string::npos);
	EXPECT_NE(out.find("R_DPAD_UP: false"), std::string::npos);
	EXPECT_NE(out.find("L_TRIGGER: 0"), std::string::npos);
	EXPECT_LT(out.find("R_JOYSTICK: "), out.find("START: false"));
	// Counts the lines of the whole output, so a value added to or dropped from print changes this
	// number.
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 21);
}
