/*
 * Checks how a window turns held keys and queued messages into the global input flags. A fake
 * native layer supplies the focus and the held keys, window messages add presses and wheel turns,
 * and bufferInputs combines them into one capture that the tests then read. The flags outlive a
 * window, so the fixture ends with an empty capture to clear them.
 */
#include <gtest/gtest.h>

#include <vector>

#include <zy/ext/imgui/focused.h>
#include <zy/platform/windows/window.h>

#include "support/fake_native.h"

using namespace spec::win32;
namespace states = zy::inputs::kbm::states;

namespace {
	class InputCapture : public ::testing::Test {
	protected:
		// Declared before the window, so it is in place when the window is created and outlives
		// it.
		test::FakeNative native;
		Window window{{320, 200}, "capture"};

		// Windows reports a held left shift under its own code and under the general one, so both
		// are set. 0x31 is the digit 1 of the main row.
		void SetUp() override {
			native.focus = window.handle;
			native.held.set(VK_LSHIFT);
			native.held.set(VK_SHIFT);
			native.held.set('A');
			native.held.set(0x31);
			native.held.set(VK_LBUTTON);
		}
		// The capture comes last: with the GUI flag down and no key held, it resets the global
		// flags for the next test.
		void TearDown() override {
			ext::imgui::focused = false;
			native.held.reset();
			window.bufferInputs();
		}
		// The delta sits in the high word of wparam. Going through 16 bits first keeps the sign of
		// a negative delta out of the higher bits.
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
	// The digit row and the keypad have different codes, so holding one must not raise the flag of
	// the other.
	EXPECT_FALSE(states::Numpad1);
	EXPECT_TRUE(states::Mouse1);
	EXPECT_FALSE(states::Mouse2);
	EXPECT_FLOAT_EQ(states::MouseWheel, 120.0f);
	EXPECT_TRUE(zy::inputs::key("LShift"));
}

// Losing the native focus and the debug GUI taking the input must have the same effect: flags
// down, no wheel, and no key reported as pressed although the keys are still held.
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
		// With the focus back, a second capture shows that the earlier notch was thrown away and
		// not merely postponed.
		window.bufferInputs();
		EXPECT_FLOAT_EQ(states::MouseWheel, 0.0f) << way;
	}
}

// Names match in any case, and a digit answers to its bare form as well as to its NUM form. The
// general "Shift" is not a name here even while a shift is held, and unknown or empty names count
// as not pressed.
TEST_F(InputCapture, IsKeyPressedUsesItsOwnVocabulary) {
	native.held.set(0x61);  // keypad 1
	window.bufferInputs();
	struct Case { const char* name; bool held; };
	const Case cases[] = {
		{"A", true}, {"a", true}, {"1", true}, {"NUM1", true}, {"num2", false}, {"LShift", true}, {"RSHIFT", false},
		{"Shift", false}, {"MOUSE1", true}, {"MOUSE2", false}, {"", false}, {"unknown", false}, {"F1", false},
	};
	for (const auto& c : cases) EXPECT_EQ(Window::isKeyPressed(c.name), c.held) << c.name;
	// No capture follows these two lines, so the answers below must come from the keys as they are
	// now. 0x70 is F1 and 0x7E is F15, the last function key with a name.
	native.held.set(0x70);
	native.held.set(0x7E);
	EXPECT_TRUE(Window::isKeyPressed("F1"));
	EXPECT_TRUE(Window::isKeyPressed("f15"));
	EXPECT_FALSE(Window::isKeyPressed("F16"));
}

TEST_F(InputCapture, EveryPressAndReleaseBetweenCapturesIsShownOnce) {
	// Only the messages tell of these keys: none is held at any capture unless a case says so.
	native.held.reset();
	window.bufferInputs();
	const auto key = [&](WPARAM code, bool down, LPARAM lparam = 0) { window.processEvent(down ? WM_KEYDOWN : WM_KEYUP, code, lparam); };
	const auto tap = [&](WPARAM code) {
		key(code, true);
		key(code, false);
	};
	struct Message {
		unsigned message;
		WPARAM wparam;
		LPARAM lparam = 0;
	};
	// The scan code in bits 16 to 23 tells the right shift from the left, and the extended bit
	// marks the right control.
	constexpr LPARAM rightShift = 0x36 << 16, extended = KF_EXTENDED_BIT;
	struct Case {
		const char* what;
		std::vector<Message> messages;
		// A reference to the global flag, so every read sees the latest capture.
		const zy::inputs::Relaxed<bool>& flag;
		std::vector<bool> shown;  // by the captures that follow, one each
	};
	// A tap shorter than the time between captures is still shown for one capture. Several taps
	// alternate with released captures, so three of them read true, false, true, false, true and
	// can be counted. A repeat message while the key is down adds no press.
	const std::vector<Case> cases = {
		{"a tap", {{WM_KEYDOWN, 'W'}, {WM_KEYUP, 'W'}}, states::W, {true, false, false}},
		{"three taps", {{WM_KEYDOWN, 0x1B}, {WM_KEYUP, 0x1B}, {WM_KEYDOWN, 0x1B}, {WM_KEYUP, 0x1B}, {WM_KEYDOWN, 0x1B}, {WM_KEYUP, 0x1B}},
			states::Escape, {true, false, true, false, true, false, false}},
		{"repeats of a press", {{WM_KEYDOWN, 0x7A}, {WM_KEYDOWN, 0x7A, KF_REPEAT_BIT}, {WM_KEYUP, 0x7A}}, states::F11, {true, false}},
		{"the right shift", {{WM_KEYDOWN, VK_SHIFT, rightShift}, {WM_KEYUP, VK_SHIFT, rightShift}}, states::RShift, {true, false}},
		{"not the left shift", {{WM_KEYDOWN, VK_SHIFT, rightShift}, {WM_KEYUP, VK_SHIFT, rightShift}}, states::LShift, {false, false}},
		{"the right control", {{WM_KEYDOWN, VK_CONTROL, extended}, {WM_KEYUP, VK_CONTROL, extended}}, states::RControl, {true, false}},
		{"the left alt", {{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYUP, VK_MENU}}, states::LAlt, {true, false}},
		{"a click", {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}}, states::Mouse1, {true, false}},
		{"a middle click", {{WM_MBUTTONDOWN, MK_MBUTTON}, {WM_MBUTTONUP, 0}}, states::Mouse3, {true, false}},
	};
	for (const auto& c : cases) {
		for (const auto& m : c.messages) window.processEvent(m.message, m.wparam, m.lparam);
		for (std::size_t capture = 0; capture < c.shown.size(); ++capture) {
			window.bufferInputs();
			EXPECT_EQ(c.flag.get(), c.shown[capture]) << c.what << ", capture " << capture;
		}
		// Runs off presses that a failed case may have left behind, so the next case starts with
		// none pending.
		for (int drain = 0; drain < 8; ++drain) window.bufferInputs();
	}

	// Held at a capture, let go and pressed again before the next: the new press is a press of its own.
	native.held.set('D');
	window.bufferInputs();
	EXPECT_TRUE(states::D);
	key('D', true);  // the press the capture has already shown
	key('D', false);
	key('D', true);
	// The first capture shows the release, the second the new press, and the third stays true
	// because the fake still holds the key.
	for (bool shown : {false, true, true}) {
		window.bufferInputs();
		EXPECT_EQ(states::D.get(), shown);
	}
	native.held.reset();
	window.bufferInputs();
	EXPECT_FALSE(states::D);

	// What happened while the window (or the debug GUI) had the keys is not shown afterwards.
	tap('V');
	// The tap is pending when the focus goes. The capture without focus discards it, so it must
	// not surface once the focus is back. The GUI case below repeats this.
	native.focus = 0;
	window.bufferInputs();
	EXPECT_FALSE(states::V);
	native.focus = window.handle;
	window.bufferInputs();
	EXPECT_FALSE(states::V);
	tap('V');
	ext::imgui::focused = true;
	window.bufferInputs();
	ext::imgui::focused = false;
	window.bufferInputs();
	EXPECT_FALSE(states::V);
}
