#include <gtest/gtest.h>

#include <zy/ext/imgui/focused.h>
#include <zy/platform/windows/window.h>

#include "support/fake_native.h"

using namespace spec::win32;
namespace states = zy::inputs::kbm::states;

namespace {
	class InputCapture : public ::testing::Test {
	protected:
		test::FakeNative native;
		Window window{{320, 200}, "capture"};

		void SetUp() override {
			native.focus = window.handle;
			native.held.set(VK_LSHIFT);
			native.held.set(VK_SHIFT);
			native.held.set('A');
			native.held.set(0x31);
			native.held.set(VK_LBUTTON);
		}
		void TearDown() override {
			ext::imgui::focused = false;
			native.held.reset();
			window.bufferInputs();
		}
		void wheel(int delta) { window.processEvent(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16, 0); }
	};
}

TEST_F(InputCapture, FocusedCaptureFillsTheFlagsByTheirOwnCodes) {
	wheel(120);
	window.bufferInputs();
	EXPECT_TRUE(spec::uni::Window::focused);
	EXPECT_TRUE(states::LShift);
	EXPECT_FALSE(states::RShift);
	EXPECT_TRUE(states::A);
	EXPECT_TRUE(states::Num1);
	EXPECT_FALSE(states::Numpad1);
	EXPECT_TRUE(states::Mouse1);
	EXPECT_FALSE(states::Mouse2);
	EXPECT_FLOAT_EQ(states::MouseWheel, 120.0f);
	EXPECT_TRUE(zy::inputs::key("LShift"));
}

TEST_F(InputCapture, NothingIsHeldWithoutTheFocus) {
	const auto unfocus = [&](int way) {
		if (way == 0) native.focus = 0;
		else ext::imgui::focused = true;  // the debug GUI wants the input
	};
	for (int way : {0, 1}) {
		unfocus(way);
		wheel(120);  // a notch while unfocused is dropped at the next capture
		window.bufferInputs();
		EXPECT_FALSE(spec::uni::Window::focused);
		EXPECT_FALSE(states::LShift);
		EXPECT_FALSE(states::A);
		EXPECT_FALSE(states::Mouse1);
		EXPECT_FLOAT_EQ(states::MouseWheel, 0.0f);
		EXPECT_FALSE(Window::isKeyPressed("A"));
		native.focus = window.handle;
		ext::imgui::focused = false;
		window.bufferInputs();
		EXPECT_FLOAT_EQ(states::MouseWheel, 0.0f) << way;
	}
}

TEST_F(InputCapture, IsKeyPressedUsesItsOwnVocabulary) {
	native.held.set(0x61);  // keypad 1
	window.bufferInputs();
	struct Case { const char* name; bool held; };
	const Case cases[] = {
		{"A", true}, {"a", true}, {"1", true}, {"NUM1", true}, {"num2", false}, {"LShift", true}, {"RSHIFT", false},
		{"Shift", false}, {"MOUSE1", true}, {"MOUSE2", false}, {"", false}, {"unknown", false}, {"F1", false},
	};
	for (const auto& c : cases) EXPECT_EQ(Window::isKeyPressed(c.name), c.held) << c.name;
	native.held.set(0x70);
	native.held.set(0x7E);
	EXPECT_TRUE(Window::isKeyPressed("F1"));
	EXPECT_TRUE(Window::isKeyPressed("f15"));
	EXPECT_FALSE(Window::isKeyPressed("F16"));
}
