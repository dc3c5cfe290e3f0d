/*
 * Checks how native window messages become the engine's window events. A message passed to
 * processEvent is translated and queued on the window, pollEvents delivers the queue to hooks, and
 * a recorder keeps the hook names and payloads. The native layer is a fake whose sizes, held keys,
 * capture and clipping the tests set or read. State is -1 for a press or a loss of focus and 1 for
 * a release or a gain.
 */
#include <gtest/gtest.h>

#include <zy/platform/windows/window.h>

#include "support/fake_native.h"
#include "support/window_recorder.h"

using namespace spec::win32;
using Strings = std::vector<std::string>;

namespace {
	// Builds an lparam as Windows does for keys: a repeat count of 1 in the low word and the scan
	// code from bit 16 up.
	constexpr LPARAM scan(unsigned code) { return 1 | (static_cast<LPARAM>(code) << 16); }

	class WindowEvents : public ::testing::Test {
	protected:
		test::FakeNative native;
		Window window;
		test::WindowRecorder recorder;

		// Events queued by the creation itself are dropped, so the tests see only what they send.
		void SetUp() override {
			window.create({800, 600}, "events");
			window.events.clear();
		}
		void send(unsigned message, WPARAM wparam = 0, LPARAM lparam = 0) { window.processEvent(message, wparam, lparam); }
		// Returns the hooks of this delivery without the general "window:Event" and empties the
		// recorder. Tests that need payloads poll by hand, because the records would be gone after
		// this.
		Strings deliver() {
			window.pollEvents(false);
			return recorder.take();
		}
		auto& fake() { return native.windows[window.handle]; }
	};
}

// Each record goes out under "window:Event" before its specific hook, and a key has two specific
// hooks, one general and one with its name. The press, the character and the release therefore
// make 4, 2 and 4 deliveries.
TEST_F(WindowEvents, KeyPressAndReleaseDeliverKeyHooksAroundTheText) {
	send(WM_KEYDOWN, 'A', scan(0x1E));
	send(WM_CHAR, 'a', scan(0x1E));
	send(WM_KEYUP, 'A', scan(0x1E) | KF_UP_BITS);
	window.pollEvents(false);
	const Strings all = [&] { Strings names; for (auto& d : recorder.delivered) names.push_back(d.hook); return names; }();
	EXPECT_EQ(all, (Strings{"window:Event", "window:Key", "window:Event", "window:Key.A", "window:Event", "window:Text.Entered",
		"window:Event", "window:Key", "window:Event", "window:Key.A"}));
	const auto keys = recorder.payloads<pod::payloads::windowKey>("window:Key.A");
	ASSERT_EQ(keys.size(), 2u);
	EXPECT_EQ(keys[0].type, "window:Key");
	EXPECT_EQ(keys[0].invoker, "os");
	EXPECT_EQ(keys[0].key, "A");
	EXPECT_EQ(keys[0].code, 0x41u);
	EXPECT_EQ(keys[0].state, -1);
	EXPECT_EQ(keys[1].state, 1);
	EXPECT_EQ(keys[0].polled, 0);
	// "window:Event" carries the same record as the hook that follows it.
	EXPECT_EQ(test::WindowRecorder::as<pod::payloads::windowKey>(recorder.delivered[2].payload).key, "A");
	const auto text = recorder.payloads<pod::payloads::windowTextEntered>("window:Text.Entered");
	ASSERT_EQ(text.size(), 1u);
	EXPECT_EQ(text[0].codepoint, static_cast<std::uint32_t>('a'));
	EXPECT_EQ(text[0].text, "a");
}

// The repeat bit in lparam marks a message as auto-repeat. With repeat off, both the repeated
// press and its repeated character are dropped, leaving one of each.
TEST_F(WindowEvents, AutoRepeatIsDroppedUnlessKeyRepeatIsOn) {
	for (const bool repeat : {false, true}) {
		window.setKeyRepeatEnabled(repeat);
		send(WM_KEYDOWN, 'B', scan(0x30));
		send(WM_CHAR, 'b', scan(0x30));
		send(WM_KEYDOWN, 'B', scan(0x30) | KF_REPEAT_BIT);
		send(WM_CHAR, 'b', scan(0x30) | KF_REPEAT_BIT);
		send(WM_KEYUP, 'B', scan(0x30) | KF_UP_BITS);  // releases always pass
		window.pollEvents(false);
		const auto keys = recorder.payloads<pod::payloads::windowKey>("window:Key.B");
		const auto presses = std::count_if(keys.begin(), keys.end(), [](auto& k) { return k.state == -1; });
		EXPECT_EQ(presses, repeat ? 2 : 1) << "repeat " << repeat;
		EXPECT_EQ(recorder.payloads<pod::payloads::windowTextEntered>("window:Text.Entered").size(), repeat ? 2u : 1u);
		ASSERT_FALSE(keys.empty());
		EXPECT_EQ(keys.back().state, 1);
		// Reading payloads does not remove them, so the second round needs an empty recorder.
		recorder.delivered.clear();
	}
}

// Windows sends one general code for both shifts and one for both alts. The scan code 0x36 gives
// RSHIFT, and the extended bit gives RALT.
TEST_F(WindowEvents, KeyEventsNameTheKeyAndCarryTheModifiersHeld) {
	native.held.set(VK_SHIFT);
	native.held.set(VK_RWIN);
	send(WM_KEYDOWN, 0x10, scan(0x36));
	send(WM_SYSKEYDOWN, 0x12, scan(0x38) | KF_EXTENDED_BIT);
	EXPECT_EQ(deliver(), (Strings{"window:Key", "window:Key.RSHIFT", "window:Key", "window:Key.RALT"}));
	// The modifiers are let go before the release is sent, so its record must carry none, not even
	// the alt key it reports.
	native.held.reset();
	send(WM_SYSKEYUP, 0x12, scan(0x38) | KF_EXTENDED_BIT | KF_UP_BITS);
	window.pollEvents(false);
	const auto keys = recorder.payloads<pod::payloads::windowKey>("window:Key");
	ASSERT_EQ(keys.size(), 1u);
	EXPECT_EQ(keys[0].state, 1);
	EXPECT_FALSE(keys[0].shift || keys[0].alt || keys[0].control || keys[0].system);
}

// Shift, control and alt are read from their general codes, and a held Windows key sets the system
// flag.
TEST_F(WindowEvents, ModifierFlagsAreReadWhenTheMessageArrives) {
	native.held.set(VK_SHIFT);
	native.held.set(VK_CONTROL);
	native.held.set(VK_MENU);
	native.held.set(VK_LWIN);
	send(WM_KEYDOWN, 'C', scan(0x2E));
	window.pollEvents(false);
	const auto key = recorder.payloads<pod::payloads::windowKey>("window:Key.C").at(0);
	EXPECT_TRUE(key.shift && key.control && key.alt && key.system);
}

// A code without a name gives its decimal number, as 0x7F gives 127. The sided codes are among
// these: 0xA0 gives 160, since the left shift is named from the general code and its scan code.
// Control and alt pick their side by the extended bit.
TEST(WindowKeyNames, TableOfCodesAndLParams) {
	test::FakeNative native;
	struct Case { std::uint64_t code; LPARAM lparam; const char* name; };
	const Case cases[] = {
		{'A', 0, "A"}, {'Z', 0, "Z"}, {0x30, 0, "NUM0"}, {0x39, 0, "NUM9"}, {0x60, 0, "NUMPAD0"}, {0x69, 0, "NUMPAD9"},
		{0x70, 0, "F1"}, {0x7E, 0, "F15"}, {0x7F, 0, "127"},
		{0x10, scan(0x2A), "LSHIFT"}, {0x10, scan(0x36), "RSHIFT"},
		{0x11, 0, "LCONTROL"}, {0x11, KF_EXTENDED_BIT, "RCONTROL"}, {0x12, 0, "LALT"}, {0x12, KF_EXTENDED_BIT, "RALT"},
		{0x0D, 0, "ENTER"}, {0x0D, KF_EXTENDED_BIT, "ENTER"},  // the keypad's Enter is named like the main one
		{0x08, 0, "BACKSPACE"}, {0x09, 0, "TAB"}, {0x13, 0, "PAUSE"}, {0x1B, 0, "ESCAPE"}, {0x20, 0, "SPACE"},
		{0x21, 0, "PAGEUP"}, {0x22, 0, "PAGEDOWN"}, {0x23, 0, "END"}, {0x24, 0, "HOME"},
		{0x25, 0, "LEFT"}, {0x26, 0, "UP"}, {0x27, 0, "RIGHT"}, {0x28, 0, "DOWN"}, {0x2D, 0, "INSERT"}, {0x2E, 0, "DELETE"},
		{0x5B, 0, "LSYSTEM"}, {0x5C, 0, "RSYSTEM"}, {0x5D, 0, "MENU"},
		{0x6A, 0, "MULTIPLY"}, {0x6B, 0, "ADD"}, {0x6D, 0, "SUBTRACT"}, {0x6F, 0, "DIVIDE"}, {0x6E, 0, "110"},
		{0xBA, 0, "SEMICOLON"}, {0xBB, 0, "EQUAL"}, {0xBC, 0, "COMMA"}, {0xBD, 0, "DASH"}, {0xBE, 0, "PERIOD"},
		{0xBF, 0, "SLASH"}, {0xC0, 0, "TILDE"}, {0xDB, 0, "LBRACKET"}, {0xDC, 0, "BACKSLASH"}, {0xDD, 0, "RBRACKET"}, {0xDE, 0, "QUOTE"},
		{0xA0, 0, "160"}, {0xA6, 0, "166"}, {255, 0, "255"}, {0, 0, "0"},
	};
	for (const auto& c : cases) EXPECT_EQ(Window::getKey(c.code, c.lparam), c.name) << c.code;
}

TEST_F(WindowEvents, SurrogatePairsCombineAndLoneLowSurrogatesGiveZero) {
	// The first half of a pair has no character of its own, so nothing is delivered, but it must
	// be remembered across the poll for the second half.
	send(WM_CHAR, 0xD83D);
	EXPECT_TRUE(deliver().empty());
	send(WM_CHAR, 0xDE00);
	send(WM_CHAR, 0xDC00);
	send(WM_CHAR, 0x00E9);
	window.pollEvents(false);
	const auto text = recorder.payloads<pod::payloads::windowTextEntered>("window:Text.Entered");
	ASSERT_EQ(text.size(), 3u);
	// The halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in
	// UTF-8.
	EXPECT_EQ(text[0].codepoint, 0x1F600u);
	EXPECT_EQ(text[0].text, "\xF0\x9F\x98\x80");
	EXPECT_EQ(text[1].codepoint, 0u);
	// Built with an explicit length, because a plain literal would end at the zero and compare as
	// empty.
	EXPECT_EQ(text[1].text, std::string(1, '\0'));
	EXPECT_EQ(text[2].codepoint, 0xE9u);
	EXPECT_EQ(text[2].text, "\xC3\xA9");
}

TEST_F(WindowEvents, KeyEventsOffSilencesKeysAndText) {
	window.keyEvents = false;
	send(WM_KEYDOWN, 'A', scan(0x1E));
	send(WM_CHAR, 'a');
	send(WM_KEYUP, 'A', KF_UP_BITS);
	EXPECT_TRUE(deliver().empty());
}

// A size event needs a client size that differs from the last one stored, so a repeated message
// adds nothing.
TEST_F(WindowEvents, SizeMessagesReportOnlyRealChanges) {
	fake().size = {1024, 768};
	send(WM_SIZE, SIZE_RESTORED);
	send(WM_SIZE, SIZE_RESTORED);  // unchanged
	EXPECT_EQ(deliver(), (Strings{"window:Resized"}));
	EXPECT_EQ(window.clientSize, (pod::Vector<int, 2>{1024, 768}));

	fake().size = {10, 10};
	// A minimized window's size is neither reported nor stored. That is why the return to 1024 by
	// 768 below is no change.
	send(WM_SIZE, SIZE_MINIMIZED);
	EXPECT_TRUE(deliver().empty());
	fake().size = {1024, 768};  // restored to the earlier size
	send(WM_SIZE, SIZE_RESTORED);
	EXPECT_TRUE(deliver().empty());

	// A drag of the border reports once, when it ends.
	send(WM_ENTERSIZEMOVE);
	fake().size = {900, 700};
	send(WM_SIZE, SIZE_RESTORED);
	fake().size = {910, 710};
	// Sizes seen during the drag stay silent. When it ends, the current size is compared once, so
	// 900 by 700 never appears.
	send(WM_SIZE, SIZE_RESTORED);
	EXPECT_TRUE(deliver().empty());
	send(WM_EXITSIZEMOVE);
	window.pollEvents(false);
	const auto resized = recorder.payloads<pod::payloads::windowResized>("window:Resized");
	ASSERT_EQ(resized.size(), 1u);
	EXPECT_EQ(resized[0].size, (pod::Vector<unsigned int, 2>{910, 710}));
	EXPECT_EQ(resized[0].invoker, "os");
	recorder.delivered.clear();

	// A move, or a click on the caption, reports "window:Moved".
	send(WM_ENTERSIZEMOVE);
	// The size is the same as before the drag, so its end is taken for a move.
	send(WM_EXITSIZEMOVE);
	EXPECT_EQ(deliver(), (Strings{"window:Moved"}));
}

// The clip area depends on the client size, so it must be set again after the size changes, but
// not for a mouse that is no longer grabbed.
TEST_F(WindowEvents, SizeChangesKeepAGrabbedMouseClipped) {
	window.setMouseGrabbed(true);
	send(WM_ENTERSIZEMOVE);
	EXPECT_EQ(native.clipped, 0u);  // released for the drag
	fake().size = {300, 200};
	send(WM_EXITSIZEMOVE);
	EXPECT_EQ(native.clipped, window.handle);
	window.setMouseGrabbed(false);
	// A new size without a grab must leave the pointer free.
	fake().size = {310, 200};
	send(WM_SIZE, SIZE_RESTORED);
	EXPECT_EQ(native.clipped, 0u);
}

// Losing the focus has to free the pointer and drop the window's cursor, or other programs would
// be left with both. Gaining it restores the two, because the window remembers its settings.
TEST_F(WindowEvents, FocusChangesReportAndApplyCursorAndClip) {
	window.setCursorVisible(true);
	window.setMouseGrabbed(true);
	send(WM_KILLFOCUS);
	EXPECT_EQ(native.clipped, 0u);
	EXPECT_EQ(fake().cursor, 0u);
	send(WM_SETFOCUS);
	EXPECT_EQ(native.clipped, window.handle);
	EXPECT_EQ(fake().cursor, window.cursor);
	window.pollEvents(false);
	const auto focus = recorder.payloads<pod::payloads::windowFocusedChanged>("window:Focus.Changed");
	ASSERT_EQ(focus.size(), 2u);
	EXPECT_EQ(focus[0].state, -1);
	EXPECT_EQ(focus[1].state, 1);
}

// Closing is a request: the event goes out and the native window stays, leaving the decision to
// whoever handles it.
TEST_F(WindowEvents, CloseReportsAndLeavesTheWindowOpen) {
	send(WM_CLOSE);
	window.pollEvents(false);
	const auto closed = recorder.payloads<pod::payloads::windowEvent>("window:Closed");
	ASSERT_EQ(closed.size(), 1u);
	EXPECT_EQ(closed[0].type, "window:Closed");
	EXPECT_EQ(closed[0].invoker, "os");
	EXPECT_NE(window.handle, 0u);
	EXPECT_TRUE(native.windows.contains(window.handle));
}

// Five records come out of six messages, since the second leave is ignored. A leave is a move
// record with state -1 and zero position, delta and size.
TEST_F(WindowEvents, PointerMovesLeavingAndDeltas) {
	fake().size = {200, 100};
	send(WM_MOUSEMOVE, 0, makeLParam(10, 10));  // baseline for the deltas
	EXPECT_TRUE(window.mouseInside);
	EXPECT_TRUE(fake().tracking);
	send(WM_MOUSEMOVE, 0, makeLParam(15, 20));
	send(WM_MOUSELEAVE);
	send(WM_MOUSELEAVE);  // already outside: nothing
	send(WM_MOUSEMOVE, 0, makeLParam(200, 100));  // the right and bottom edges count as inside
	// A move outside the client area is still reported with its real position, but it ends the
	// inside state and the tracking.
	send(WM_MOUSEMOVE, 0, makeLParam(-1, 50));
	window.pollEvents(false);
	const auto moves = recorder.payloads<pod::payloads::windowMouseMoved>("window:Mouse.Moved");
	ASSERT_EQ(moves.size(), 5u);
	EXPECT_EQ(moves[1].invoker, "client");
	EXPECT_EQ(moves[1].size, (pod::Vector<int, 2>{200, 100}));
	EXPECT_EQ(moves[1].position, (pod::Vector<int, 2>{15, 20}));
	EXPECT_EQ(moves[1].delta, (pod::Vector<int, 2>{5, 10}));
	EXPECT_EQ(moves[2].state, -1);
	EXPECT_EQ(moves[2].position, (pod::Vector<int, 2>{}));
	EXPECT_EQ(moves[2].delta, (pod::Vector<int, 2>{}));
	EXPECT_EQ(moves[2].size, (pod::Vector<int, 2>{}));
	// The last position was (15, 20), so (200, 100) gives 185 and 80. The leave in between does
	// not reset it.
	EXPECT_EQ(moves[3].delta, (pod::Vector<int, 2>{185, 80}));  // measured from the last move before leaving
	EXPECT_EQ(moves[3].state, 0);
	EXPECT_EQ(moves[4].position, (pod::Vector<int, 2>{-1, 50}));
	EXPECT_FALSE(window.mouseInside);
	EXPECT_FALSE(fake().tracking);
}

// While a button is down the window captures the pointer, so a drag can go on outside it. The
// first move without a button gives the capture up. Positions outside are passed on unclamped, as
// (500, -40) shows.
TEST_F(WindowEvents, MovesWithAButtonHeldKeepThePointer) {
	fake().size = {200, 100};
	send(WM_MOUSEMOVE, MK_LBUTTON, makeLParam(10, 10));
	EXPECT_EQ(native.captured, window.handle);
	send(WM_MOUSEMOVE, MK_LBUTTON, makeLParam(500, -40));
	EXPECT_EQ(native.captured, window.handle);
	send(WM_MOUSEMOVE, 0, makeLParam(20, 20));
	EXPECT_EQ(native.captured, 0u);
	window.pollEvents(false);
	EXPECT_EQ(recorder.payloads<pod::payloads::windowMouseMoved>("window:Mouse.Moved")[1].position, (pod::Vector<int, 2>{500, -40}));
}

TEST_F(WindowEvents, ButtonsNameTheirButtonAndMeasureFromTheLastClick) {
	struct Case { unsigned message; const char* button; int state; };
	const Case cases[] = {
		{WM_LBUTTONDOWN, "Left", -1}, {WM_LBUTTONUP, "Left", 1}, {WM_RBUTTONDOWN, "Right", -1}, {WM_RBUTTONUP, "Right", 1},
		{WM_MBUTTONDOWN, "Middle", -1}, {WM_MBUTTONUP, "Middle", 1}, {WM_XBUTTONDOWN, "Aux", -1}, {WM_XBUTTONUP, "Aux", 1},
	};
	// Positions advance by (10, 1) per message, so every delta after the first is the same.
	for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) send(cases[i].message, 0, makeLParam(i * 10, i));
	window.pollEvents(false);
	const auto clicks = recorder.payloads<pod::payloads::windowMouseClick>("window:Mouse.Click");
	ASSERT_EQ(clicks.size(), std::size(cases));
	for (std::size_t k = 0; k < clicks.size(); ++k) {
		EXPECT_EQ(clicks[k].button, cases[k].button);
		EXPECT_EQ(clicks[k].state, cases[k].state);
		EXPECT_EQ(clicks[k].invoker, "os");
		EXPECT_EQ(clicks[k].position, (pod::Vector<int, 2>{static_cast<int>(k) * 10, static_cast<int>(k)}));
		// The first click has no earlier one in this test to measure from. Presses and releases
		// both count as the last click.
		if (k > 0) {
			EXPECT_EQ(clicks[k].delta, (pod::Vector<int, 2>{10, 1}));
		}
	}
}

// Wheel messages carry screen coordinates, unlike the other mouse messages, so the window position
// is subtracted: (110, 70) less (100, 50) is (10, 20).
TEST_F(WindowEvents, WheelConvertsToClientCoordinatesAndKeepsTheLastNotch) {
	fake().position = {100, 50};
	// The capture further down takes the wheel only from a focused window.
	native.focus = window.handle;
	send(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint16_t>(120)) << 16, makeLParam(110, 70));
	send(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint16_t>(-120)) << 16, makeLParam(110, 70));
	window.pollEvents(false);
	const auto wheel = recorder.payloads<pod::payloads::windowMouseWheel>("window:Mouse.Wheel");
	ASSERT_EQ(wheel.size(), 2u);
	EXPECT_EQ(wheel[0].position, (pod::Vector<int, 2>{10, 20}));
	EXPECT_FLOAT_EQ(wheel[0].delta, 120.0f);
	EXPECT_FLOAT_EQ(wheel[1].delta, -120.0f);
	window.bufferInputs();
	// The two notches would add up to 0, so -120 shows that the later value replaces the earlier
	// one.
	EXPECT_FLOAT_EQ(zy::inputs::kbm::states::MouseWheel, -120.0f);  // the last message's value
	window.bufferInputs();
	EXPECT_FLOAT_EQ(zy::inputs::kbm::states::MouseWheel, 0.0f);
}

// With events waiting, the call delivers them without asking the system for more. The pump count
// rises on the first poll and stays the same on the second.
TEST_F(WindowEvents, PollingPumpsOnlyWhenNothingIsQueued) {
	const int before = native.pumps;
	EXPECT_TRUE(window.pollEvents(false));
	EXPECT_EQ(native.pumps, before + 1);
	send(WM_CLOSE);
	EXPECT_TRUE(window.pollEvents(false));
	EXPECT_EQ(native.pumps, before + 1);
	EXPECT_TRUE(window.events.empty());
}

TEST_F(WindowEvents, EventsQueuedByHandlersAreDeliveredInTheSameCall) {
	// Changing the size inside a handler queues a new event while the queue is being delivered, so
	// delivery must cope with a queue that grows under it.
	recorder.onDelivery = [&](const std::string& hook) {
		if (hook == "window:Closed") window.setSize({640, 480});
	};
	send(WM_CLOSE);
	EXPECT_EQ(deliver(), (Strings{"window:Closed", "window:Resized"}));
	EXPECT_TRUE(window.events.empty());
}

TEST_F(WindowEvents, TheMessageHandlerSeesMessagesFirstAndMayConsumeThem) {
	// Static, so that a lambda without captures can count in it.
	static int seen = 0;
	seen = 0;
	Window::messageHandler = [](HWND, unsigned message, WPARAM, LPARAM) -> LRESULT {
		++seen;
		return message == WM_CLOSE ? 1 : 0;
	};
	// A non-zero result from the handler becomes the result of the message and stops it there, so
	// no close event is queued. Zero lets the focus message through.
	EXPECT_EQ(window.onMessage(WM_CLOSE, 0, 0), 1);
	EXPECT_EQ(window.onMessage(WM_SETFOCUS, 0, 0), 0);
	// The handler is shared by all windows and would otherwise stay on for later tests.
	Window::messageHandler = nullptr;
	EXPECT_EQ(seen, 2);
	EXPECT_EQ(deliver(), (Strings{"window:Focus.Changed"}));
}

// Polled records come from the captured flags, not from messages. The left shift appears as 160,
// its sided code, which has no name in the key table, and the general shift code adds no record of
// its own.
TEST_F(WindowEvents, KeyPollingReportsHeldFlagsByCode) {
	native.focus = window.handle;
	native.held.set(VK_LSHIFT);
	native.held.set(VK_SHIFT);
	native.held.set('A');
	window.bufferInputs();
	window.pollKeys = true;
	window.pollEvents(false);
	window.pollKeys = false;
	EXPECT_EQ(recorder.hooks(), (Strings{"window:Key", "window:Key.160", "window:Key", "window:Key.A"}));
	const auto keys = recorder.payloads<pod::payloads::windowKey>("window:Key");
	EXPECT_EQ(keys[0].polled, 1);
	EXPECT_EQ(keys[0].state, -1);
	EXPECT_TRUE(keys[0].shift);
	// Clears the global flags with an empty capture, so no key stays held for later tests.
	native.held.reset();
	window.bufferInputs();
}

// A window that was never created has no handle, and its messages must queue nothing.
TEST(WindowEventsWithoutHandle, MessagesAreIgnored) {
	test::FakeNative native;
	Window window;
	window.processEvent(WM_CLOSE, 0, 0);
	window.processEvent(WM_KEYDOWN, 'A', 0);
	EXPECT_TRUE(window.events.empty());
}

TEST_F(WindowEvents, PushingABoxQueuesACopyUnderItsType) {
	pod::payloads::windowTextEntered record;
	record.type = "window:Text.Entered";
	record.text = std::string(100, 'x');  // beyond any small-string buffer: the copy must be deep
	{
		// The box is gone before the poll, so the queued event has to own its data.
		zy::PointeredUserdata box(zy::pointeredUserdata::create<pod::payloads::windowTextEntered>(zy::userdata::memoryPool, record));
		window.pushEvent("custom", box);
	}
	window.pollEvents(false);
	const auto text = recorder.payloads<pod::payloads::windowTextEntered>("custom");
	ASSERT_EQ(text.size(), 1u);
	EXPECT_EQ(text[0].text, record.text);
	// A handler of another record type gets a default value, never these bytes.
	EXPECT_FALSE(zy::pointeredUserdata::fits<pod::payloads::windowKey>(recorder.delivered[1].payload.data()));
}
