/*
 * Drives Window against a fake native layer, so that each size, style, cursor and focus change can
 * be read back from the fake's own record of the window, looked up by handle. The fake's screen is
 * 1920 by 1080, which the expected sizes and centred positions are worked out from. Tests that
 * open a window declare the fake first: locals are destroyed in reverse order, so Window's
 * destructor still runs while the fake exists. Events are heard only after pollEvents, through a
 * recorder or through hooks added by hand.
 */
#include <gtest/gtest.h>

#include <zy/engine/object/hooks.h>
#include <zy/ext/imgui/focused.h>
#include <zy/platform/windows/window.h>

#include "support/fake_native.h"
#include "support/window_recorder.h"

using namespace spec::win32;
using Size = pod::Vector<int, 2>;

// The screen size replaces the request only when neither component is positive. {0, 600} has one
// positive component, so it is kept as it stands, zero width included.
TEST(Window, BothComponentsZeroOrLessMeanTheScreenSize) {
	test::FakeNative native;
	struct Case { Size requested, expected; };
	const Case cases[] = {{{0, 0}, {1920, 1080}}, {{-1, -5}, {1920, 1080}}, {{0, 600}, {0, 600}}, {{640, 480}, {640, 480}}};
	for (const auto& c : cases) {
		Window window(c.requested, "sized");
		EXPECT_EQ(window.getSize(), c.expected) << c.requested.x << "x" << c.requested.y;
		EXPECT_EQ(native.windows[window.handle].title, "sized");
	}
}

TEST(Window, CreationCentresTheWindowAndReportsItsSize) {
	test::FakeNative native;
	test::WindowRecorder recorder;
	Window window({800, 600}, "centred");
	// Half of what the window leaves free on each axis: (1920 - 800) / 2 = 560 and (1080 - 600) /
	// 2 = 240.
	EXPECT_EQ(window.getPosition(), (Size{560, 240}));
	window.pollEvents(false);
	const auto resized = recorder.payloads<pod::payloads::windowResized>("window:Resized");
	ASSERT_EQ(resized.size(), 1u);
	EXPECT_EQ(resized[0].size, (pod::Vector<unsigned int, 2>{800, 600}));
}

// Windows share one connection. The second window adds no open, and its end adds no close while
// the first still lives. The count can start over: a window made after the last one has gone opens
// the connection again.
TEST(Window, TheConnectionOpensWithTheFirstWindowAndClosesAfterTheLast) {
	test::FakeNative native;
	{
		Window never;  // made, never created: holds nothing
	}
	EXPECT_EQ(native.opens, 0);
	{
		Window first({10, 10}, "a");
		{
			Window second({10, 10}, "b");
			EXPECT_EQ(native.opens, 1);
		}
		EXPECT_EQ(native.closes, 0);
		EXPECT_EQ(native.windows.size(), 1u);
	}
	EXPECT_EQ(native.closes, 1);
	EXPECT_TRUE(native.windows.empty());
	Window third({10, 10}, "c");
	EXPECT_EQ(native.opens, 2);
}

TEST(Window, AFreshWindowShowsNoCursorUntilAskedTo) {
	test::FakeNative native;
	Window window({100, 100}, "cursor");
	EXPECT_EQ(window.cursor, 0u);
	window.setCursorVisible(true);
	EXPECT_NE(window.cursor, 0u);
	EXPECT_EQ(native.windows[window.handle].cursor, window.cursor);
	window.setCursorVisible(false);
	EXPECT_EQ(native.windows[window.handle].cursor, 0u);
}

TEST(Window, FullScreenTwiceReturnsToTheOldStyleAndSizeCentred) {
	test::FakeNative native;
	Window window({800, 600}, "full");
	// Moves the window off centre, so that the {560, 240} expected after full screen can only come
	// from centring and not from a remembered {5, 7}.
	window.setPosition({5, 7});
	// A copy, unlike the reference taken below, so it still holds the windowed style after the
	// fake's record changes.
	const auto style = native.windows[window.handle].style;
	window.toggleFullscreen(false);
	auto& fake = native.windows[window.handle];
	EXPECT_TRUE(fake.fullscreen);
	EXPECT_EQ(window.getSize(), native.screen);
	EXPECT_EQ(window.getPosition(), (Size{0, 0}));
	EXPECT_TRUE(fake.style & WS_POPUP);
	// Geometry calls do nothing while full screen.
	window.setSize({100, 100});
	window.setPosition({3, 3});
	window.centerWindow();
	EXPECT_EQ(window.getSize(), native.screen);
	EXPECT_EQ(window.getPosition(), (Size{0, 0}));

	window.toggleFullscreen(true);  // leaving ignores borderless
	EXPECT_FALSE(fake.fullscreen);
	EXPECT_EQ(fake.style, style);
	EXPECT_EQ(window.getSize(), (Size{800, 600}));
	EXPECT_EQ(window.getPosition(), (Size{560, 240}));
	window.setSize({640, 480});
	EXPECT_EQ(window.getSize(), (Size{640, 480}));
}

// Asking for borderless again does not switch it off, unlike full screen. Borderless is a matter
// of style and size only; the fake's fullscreen flag stays false.
TEST(Window, BorderlessTwiceStaysBorderlessAndScreenSized) {
	test::FakeNative native;
	Window window({800, 600}, "borderless");
	window.toggleFullscreen(true);
	window.toggleFullscreen(true);
	auto& fake = native.windows[window.handle];
	EXPECT_EQ(fake.style, WS_POPUP);
	EXPECT_FALSE(fake.fullscreen);
	EXPECT_EQ(window.getSize(), native.screen);
	// Full screen from borderless returns to borderless.
	window.toggleFullscreen(false);
	// The second call leaves full screen. What comes back is the state before it, a bare WS_POPUP
	// at screen size, not the 800 by 600 the window was created with.
	window.toggleFullscreen(false);
	EXPECT_EQ(fake.style, WS_POPUP);
	EXPECT_EQ(window.getSize(), native.screen);
}

TEST(Window, TerminateLeavesFullScreenAndReleasesTheMouse) {
	test::FakeNative native;
	Window window({800, 600}, "terminate");
	window.toggleFullscreen(false);
	// Placing the pointer also captures the mouse for this window, which gives terminate something
	// to release.
	window.setMousePosition({10, 10});
	EXPECT_EQ(native.captured, window.handle);
	window.terminate();
	EXPECT_FALSE(native.windows[window.handle].fullscreen);
	EXPECT_EQ(native.captured, 0u);
	// A fresh window has cursor 0, so a cursor has been set by the time terminate returns.
	EXPECT_NE(window.cursor, 0u);
	EXPECT_FALSE(native.windows[window.handle].tracking);
	window.setSize({300, 300});  // no longer full screen
	EXPECT_EQ(window.getSize(), (Size{300, 300}));
}

// A static call that needs no window. The vectors are compared in order, so the debug extension
// has to come last.
TEST(Window, ExtensionsForTheSurface) {
	EXPECT_EQ(Window::getExtensions(false), (zy::stl::vector<std::string>{"VK_KHR_surface", "VK_KHR_xlib_surface"}));
	EXPECT_EQ(Window::getExtensions(true), (zy::stl::vector<std::string>{"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"}));
}

TEST(Window, FocusFollowsTheForegroundUnlessTheDebugGuiWantsInput) {
	test::FakeNative native;
	Window window({100, 100}, "focus");
	EXPECT_FALSE(window.hasFocus());
	window.requestFocus();  // another program has the focus: ask for attention instead
	EXPECT_EQ(native.flashes, 1);
	native.focus = 99;
	window.requestFocus();
	EXPECT_TRUE(window.hasFocus());
	ext::imgui::focused = true;
	EXPECT_FALSE(window.hasFocus());
	// The flag is a global that outlives the test; left true, it would make hasFocus false in
	// later ones.
	ext::imgui::focused = false;
}

TEST(Window, IconsSwapRedAndBlueAndRefuseBadInput) {
	test::FakeNative native;
	Window window({100, 100}, "icon");
	unsigned char pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
	window.setIcon({2, 1}, pixels);
	// Each pixel has four bytes, of which the first and third change places and the fourth stays:
	// 1, 2, 3, 4 becomes 3, 2, 1, 4.
	EXPECT_EQ(native.lastIconBytes, (std::vector<unsigned char>{3, 2, 1, 4, 7, 6, 5, 8}));
	const auto first = window.icon;
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(native.windows[window.handle].icon, first);

	native.iconsFail = true;
	window.setIcon({2, 1}, pixels);
	EXPECT_EQ(window.icon, first);  // the stored icon stays

	// Cleared so that the bytes of the calls above cannot be mistaken for bytes from a refused
	// one.
	native.lastIconBytes.clear();
	struct Case { Size size; unsigned char* data; };
	// The sizes go beyond plain zero: -2 times -1 is a positive 2, so the sign has to be checked
	// per component, and 65536 times 65536 is 2^32, which does not fit in 32 bits. 5000 by 1 is
	// refused for its width alone.
	const Case refused[] = {{{2, 1}, nullptr}, {{0, 1}, pixels}, {{-2, -1}, pixels}, {{1 << 16, 1 << 16}, pixels}, {{5000, 1}, pixels}};
	for (const auto& c : refused) window.setIcon(c.size, c.data);
	EXPECT_TRUE(native.lastIconBytes.empty());
	EXPECT_EQ(window.icon, first);
}

TEST(Window, EventsReachTheEnginesHooks) {
	test::FakeNative native;
	std::vector<pod::Vector<unsigned int, 2>> sizes;
	int any = 0;
	const auto resized = zy::hooks.addHook("window:Resized", [&](const pod::payloads::windowResized& payload) { sizes.push_back(payload.size); });
	// Every event is also sent as "window:Event" with its own payload.
	const auto event = zy::hooks.addHook("window:Event", [&](const pod::payloads::windowResized&) { ++any; });
	{
		Window window({320, 200}, "hooked");
		window.pollEvents(false);
	}
	// The hooks hold references to sizes and any, so they must go before those locals do. They are
	// removed before the ASSERT, which returns early on failure and would otherwise leave them
	// registered.
	zy::hooks.removeHook("window:Resized", resized);
	zy::hooks.removeHook("window:Event", event);
	ASSERT_EQ(sizes.size(), 1u);
	EXPECT_EQ(sizes[0], (pod::Vector<unsigned int, 2>{320, 200}));
	EXPECT_GE(any, 1);
}
