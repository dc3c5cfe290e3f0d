// A real window on the X server (Xvfb under the test script).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <zy/platform/windows/window.h>

#include "support/log_capture.h"
#include "support/window_recorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using Size = pod::Vector<int, 2>;

namespace {
	// Waits, pumping the window, until the condition holds; generous, since the server runs apart.
	bool eventually(spec::win32::Window& window, const std::function<bool()>& condition) {
		// A steady clock, so a change to the system time can neither shorten nor stretch the five
		// seconds.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		while (std::chrono::steady_clock::now() < deadline) {
			// Polled before the check, because conditions that read the recorder can only come
			// true once the window has handed on its events.
			window.pollEvents(false);
			if (condition()) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		// One last look, so that a condition that came true during the final sleep still counts.
		return condition();
	}

	// Gives each test a second client on the same server. The window under test uses its own
	// connection, so what the observer sees has really reached the server. The two connections are
	// not ordered against each other, which is why tests call XSync after acting through the
	// observer and wait with eventually for the window's side.
	class X11Window : public ::testing::Test {
	protected:
		Display* observer = nullptr;  // the test's own connection, to look at the window from outside
		test::WindowRecorder recorder;

		void SetUp() override {
			// A skip here keeps the test body from running, but TearDown still runs, hence its
			// null check.
			if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
			// The server may be resetting after the previous test's last client left.
			for (int attempt = 0; attempt < 100 && !observer; ++attempt) {
				// Up to 100 tries with 20 ms between them, so about two seconds before the
				// assertion below fails.
				observer = XOpenDisplay(nullptr);
				if (!observer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
			ASSERT_NE(observer, nullptr);
		}
		void TearDown() override {
			if (observer) XCloseDisplay(observer);
		}

		// Asked of the server, so the tests hold for whatever screen size it was started with.
		Size screen() const { return {DisplayWidth(observer, DefaultScreen(observer)), DisplayHeight(observer, DefaultScreen(observer))}; }

		// Returns an empty string when the property is absent or is not of type UTF8_STRING, so a
		// title stored in another encoding does not match.
		std::string netWmName(spec::win32::HWND window) {
			Atom type;
			int format;
			unsigned long count = 0, remaining = 0;
			unsigned char* data = nullptr;
			std::string name;
			// The length is in units of four bytes, so 1024 reads up to 4096 bytes of title. UTF-8
			// text has format 8, which makes count a number of bytes.
			if (XGetWindowProperty(observer, window, XInternAtom(observer, "_NET_WM_NAME", False), 0, 1024, False,
				XInternAtom(observer, "UTF8_STRING", False), &type, &format, &count, &remaining, &data) == Success && data)
				name.assign(reinterpret_cast<char*>(data), count);
			// Xlib allocates the buffer and leaves it to the caller to free.
			if (data) XFree(data);
			return name;
		}

		// IsViewable means that the window and all its ancestors are mapped, which is stricter
		// than the window alone being mapped.
		int mapState(spec::win32::HWND window) {
			XWindowAttributes attributes{};
			XGetWindowAttributes(observer, window, &attributes);
			return attributes.map_state;
		}
	};
}

TEST_F(X11Window, OpensAtTheConfiguredOrScreenSize) {
	spec::win32::Window sized({640, 480}, "sized");
	ASSERT_NE(sized.getHandle(), 0u);
	EXPECT_EQ(sized.getSize(), (Size{640, 480}));
	spec::win32::Window whole({0, 0}, "whole");
	EXPECT_EQ(whole.getSize(), screen());
	EXPECT_EQ(spec::win32::Window::getResolution(), screen());
	EXPECT_GT(sized.getRefreshRate(), 0);

	// The size hints let the user make the window larger than the screen.
	XSizeHints hints{};
	long supplied = 0;
	ASSERT_TRUE(XGetWMNormalHints(observer, sized.getHandle(), &hints, &supplied));
	// The maximum fields mean something only when this flag is set.
	EXPECT_TRUE(hints.flags & PMaxSize);
	EXPECT_EQ(hints.max_width, 50000);
	EXPECT_EQ(hints.max_height, 50000);
}

TEST_F(X11Window, RetitlesResizesHidesAndShows) {
	spec::win32::Window window({320, 240}, "first");
	// Two of the five letters take two bytes each in UTF-8, so a title cut or converted by
	// character would not compare equal.
	window.setTitle("Grüße");
	EXPECT_TRUE(eventually(window, [&] { return netWmName(window.getHandle()) == "Grüße"; }));

	window.events.clear();
	window.setSize({500, 400});
	EXPECT_EQ(window.getSize(), (Size{500, 400}));
	window.pollEvents(false);
	const auto resized = recorder.payloads<pod::payloads::windowResized>("window:Resized");
	ASSERT_FALSE(resized.empty());
	// Only the last event is compared: eventually has already polled above, so the recorder may
	// also hold one for the 320 by 240 the window was created with.
	EXPECT_EQ(resized.back().size, (pod::Vector<unsigned int, 2>{500, 400}));

	window.setVisible(false);
	EXPECT_TRUE(eventually(window, [&] { return mapState(window.getHandle()) == IsUnmapped; }));
	window.setVisible(true);
	EXPECT_TRUE(eventually(window, [&] { return mapState(window.getHandle()) == IsViewable; }));
}

TEST_F(X11Window, FullScreenAndBackRestoresTheOldGeometry) {
	spec::win32::Window window({400, 300}, "full");
	window.toggleFullscreen(false);
	EXPECT_EQ(window.getSize(), screen());
	EXPECT_TRUE(eventually(window, [&] { return window.getPosition() == Size{0, 0}; }));
	window.toggleFullscreen(false);
	EXPECT_EQ(window.getSize(), (Size{400, 300}));
	// The expected place comes from the actual screen; at 1280 by 720, for example, it would be
	// {440, 210}. The size is checked at once, but the position is given time to arrive from the
	// server.
	const Size centred{(screen().x - 400) / 2, (screen().y - 300) / 2};
	EXPECT_TRUE(eventually(window, [&] { return window.getPosition() == centred; }));
}

TEST_F(X11Window, DeliversAKeyPressAsItsHook) {
	spec::win32::Window window({200, 200}, "keys");
	// X refuses the input focus to a window that is not viewable, with a BadMatch error, so this
	// wait has to come before XSetInputFocus.
	ASSERT_TRUE(eventually(window, [&] { return mapState(window.getHandle()) == IsViewable; }));
	XSetInputFocus(observer, window.getHandle(), RevertToParent, CurrentTime);
	XSync(observer, False);
	ASSERT_TRUE(eventually(window, [&] { return window.hasFocus(); }));

	// Keycodes depend on the server's keyboard map, so the code is looked up from the key symbol.
	const KeyCode a = XKeysymToKeycode(observer, XK_a);
	XTestFakeKeyEvent(observer, a, True, CurrentTime);
	XTestFakeKeyEvent(observer, a, False, CurrentTime);
	XSync(observer, False);
	// Two events, one for the press and one for the release. In the payload, state -1 is the press
	// and 1 the release.
	ASSERT_TRUE(eventually(window, [&] { return recorder.payloads<pod::payloads::windowKey>("window:Key.A").size() == 2; }));
	const auto keys = recorder.payloads<pod::payloads::windowKey>("window:Key.A");
	EXPECT_EQ(keys[0].state, -1);
	EXPECT_EQ(keys[1].state, 1);
	EXPECT_EQ(keys[0].code, 0x41u);
	const auto text = recorder.payloads<pod::payloads::windowTextEntered>("window:Text.Entered");
	// Only the press produces text. It is a lower-case "a" as no Shift is held, although the key's
	// code is 0x41, the code of the capital.
	ASSERT_EQ(text.size(), 1u);
	EXPECT_EQ(text[0].text, "a");

	// Held keys show in the captured flags while the window has the focus.
	const KeyCode shift = XKeysymToKeycode(observer, XK_Shift_R);
	XTestFakeKeyEvent(observer, shift, True, CurrentTime);
	XSync(observer, False);
	window.bufferInputs();
	// The right and left Shift keys are told apart.
	EXPECT_TRUE(zy::inputs::kbm::states::RShift);
	EXPECT_FALSE(zy::inputs::kbm::states::LShift);
	EXPECT_TRUE(spec::win32::Window::isKeyPressed("RSHIFT"));
	XTestFakeKeyEvent(observer, shift, False, CurrentTime);
	XSync(observer, False);
	// Waits for press and release both, so the key is known to be up before bufferInputs reads the
	// state again.
	ASSERT_TRUE(eventually(window, [&] { return recorder.payloads<pod::payloads::windowKey>("window:Key.RSHIFT").size() == 2; }));
	window.bufferInputs();
	EXPECT_FALSE(zy::inputs::kbm::states::RShift);
}

TEST_F(X11Window, DeliversPointerMovesClicksAndWheelNotches) {
	spec::win32::Window window({200, 200}, "pointer");
	ASSERT_TRUE(eventually(window, [&] { return mapState(window.getHandle()) == IsViewable; }));
	const auto origin = window.getPosition();
	// XTest takes screen coordinates, while the events report positions inside the window. Adding
	// the origin makes {20, 30} the expected position wherever the window was placed.
	XTestFakeMotionEvent(observer, DefaultScreen(observer), origin.x + 20, origin.y + 30, CurrentTime);
	XTestFakeButtonEvent(observer, 1, True, CurrentTime);
	XTestFakeButtonEvent(observer, 1, False, CurrentTime);
	// X reports an upward wheel notch as a press of button 4. It is sent after the click, so once
	// the wheel event has arrived the move and the click have too.
	XTestFakeButtonEvent(observer, 4, True, CurrentTime);
	XTestFakeButtonEvent(observer, 4, False, CurrentTime);
	XSync(observer, False);
	ASSERT_TRUE(eventually(window, [&] { return !recorder.payloads<pod::payloads::windowMouseWheel>("window:Mouse.Wheel").empty(); }));
	const auto moves = recorder.payloads<pod::payloads::windowMouseMoved>("window:Mouse.Moved");
	ASSERT_FALSE(moves.empty());
	EXPECT_EQ(moves.back().position, (Size{20, 30}));
	const auto clicks = recorder.payloads<pod::payloads::windowMouseClick>("window:Mouse.Click");
	// Exactly the press and release of button 1: the wheel's button 4 must not show up as a click.
	ASSERT_EQ(clicks.size(), 2u);
	EXPECT_EQ(clicks[0].button, "Left");
	EXPECT_EQ(clicks[0].state, -1);
	EXPECT_EQ(clicks[1].state, 1);
	EXPECT_EQ(clicks[0].position, (Size{20, 30}));
	const auto wheel = recorder.payloads<pod::payloads::windowMouseWheel>("window:Mouse.Wheel");
	// One notch counts as 120, the Windows wheel unit, with a positive sign for up.
	EXPECT_FLOAT_EQ(wheel[0].delta, 120.0f);
	EXPECT_EQ(wheel[0].position, (Size{20, 30}));
}

TEST_F(X11Window, TheCloseButtonReportsClosedAndLeavesTheWindowOpen) {
	spec::win32::Window window({200, 200}, "close");
	// Builds the message a window manager sends when the user presses the close button. Format 32
	// means that the data is read as longs, the first of which names the protocol.
	XEvent event{};
	event.xclient.type = ClientMessage;
	event.xclient.window = window.getHandle();
	event.xclient.message_type = XInternAtom(observer, "WM_PROTOCOLS", False);
	event.xclient.format = 32;
	event.xclient.data.l[0] = static_cast<long>(XInternAtom(observer, "WM_DELETE_WINDOW", False));
	// With an empty event mask the server delivers the event to the client that created the
	// window, whatever events that client selected.
	XSendEvent(observer, window.getHandle(), False, NoEventMask, &event);
	XSync(observer, False);
	ASSERT_TRUE(eventually(window, [&] { return !recorder.payloads<pod::payloads::windowEvent>("window:Closed").empty(); }));
	// The window only reports the request and stays mapped; closing is left to whoever listens.
	EXPECT_EQ(mapState(window.getHandle()), IsViewable);
}

// Another client may destroy the window: that is a close, said once, and the window leaves the
// dead handle alone from then on instead of failing on it every frame.
TEST_F(X11Window, ADestroyFromOutsideIsAClose) {
	test::LogCapture log;
	{
		spec::win32::Window window({200, 200}, "destroyed");
		XDestroyWindow(observer, window.getHandle());
		// Makes sure the server has carried out the destroy before the size is asked for;
		// otherwise the query could still find a live window.
		XSync(observer, False);
		// The renderer's size query of a frame that comes before the window's events are read.
		EXPECT_EQ(window.getSize(), (Size{0, 0}));
		ASSERT_TRUE(eventually(window, [&] { return !recorder.payloads<pod::payloads::windowEvent>("window:Closed").empty(); }));
		EXPECT_EQ(window.getHandle(), 0u);
		// What a frame asks of the window.
		for (int frame = 0; frame < 30; ++frame) {
			window.bufferInputs();
			window.pollEvents(false);
			EXPECT_FALSE(window.hasFocus());
			EXPECT_EQ(window.getSize(), (Size{0, 0}));
			// Alternates between showing and hiding, so both paths run without a handle.
			window.setCursorVisible(frame % 2 == 0);
			window.setTitle("still there?");
		}
		window.terminate();
	}
	XSync(observer, False);
	// Checked after terminate and the destructor, neither of which may report the close a second
	// time.
	EXPECT_EQ(recorder.payloads<pod::payloads::windowEvent>("window:Closed").size(), 1u);
	// The whole log must be this one line, so anything logged per frame fails the test, as does a
	// change of wording.
	EXPECT_EQ(log.messages(), std::vector<std::string>{"The window was destroyed by another program; closing"});
}

TEST_F(X11Window, YieldsAVulkanSurface) {
	spec::win32::Window window({256, 256}, "surface");
	const auto names = spec::win32::Window::getExtensions(false);
	// Holds pointers into the strings of names, which therefore has to stay alive and unchanged
	// until the instance is created.
	std::vector<const char*> extensions;
	for (const auto& name : names) extensions.push_back(name.c_str());
	VkApplicationInfo app{};
	app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
	app.apiVersion = VK_API_VERSION_1_0;
	VkInstanceCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
	info.pApplicationInfo = &app;
	info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
	info.ppEnabledExtensionNames = extensions.data();
	VkInstance instance = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
	VkSurfaceKHR surface = VK_NULL_HANDLE;
	window.createSurface(instance, surface);
	EXPECT_NE(surface, VK_NULL_HANDLE);

	// The CPU driver can present to it.
	std::uint32_t count = 0;
	// Called twice: first for the number of devices, then to fill an array of that size.
	vkEnumeratePhysicalDevices(instance, &count, nullptr);
	std::vector<VkPhysicalDevice> devices(count);
	vkEnumeratePhysicalDevices(instance, &count, devices.data());
	ASSERT_FALSE(devices.empty());
	VkBool32 supported = VK_FALSE;
	// Asks only about queue family 0 of the first device.
	vkGetPhysicalDeviceSurfaceSupportKHR(devices[0], 0, surface, &supported);
	EXPECT_TRUE(supported);

	// The surface belongs to the instance and has to be destroyed before it. The window outlives
	// both, since it goes at the end of the scope.
	vkDestroySurfaceKHR(instance, surface, nullptr);
	vkDestroyInstance(instance, nullptr);
}
