/*
 * Turns window messages into queued engine events. onMessage offers a message to the optional
 * handler first, then processEvent updates the window's state and queues payload records, which
 * pollEvents later delivers. Key and button changes also go to the input latch, where the next
 * capture picks them up. Without a handle, messages are ignored.
 */
#include <zy/platform/windows/window.h>

#include <iterator>

#include <zy/platform/x11/native.h>
#include <zy/utils/string/utf8.h>

#include "input.h"

namespace {
	using namespace spec::win32;

	// Positions of the previous pointer move and the previous click, for the deltas.
	pod::Vector<int, 2> lastMovePosition{};
	// Both positions belong to the file and not to a window, so a delta can span two windows.
	pod::Vector<int, 2> lastClickPosition{};


	// Modifiers come from the given key snapshot, not from the message. A state of -1 means down
	// and 1 means up; polled is 1 for records made by processEvents and 0 for those made from a
	// message.
	pod::payloads::windowKey keyRecord(const spec::x11::KeyStates& held, const std::string& key, std::uint32_t code, std::int8_t state, std::uint8_t polled) {
		pod::payloads::windowKey record;
		record.type = "window:Key";
		record.invoker = "os";
		record.key = key;
		record.code = code;
		record.state = state;
		record.polled = polled;
		record.alt = held[VK_MENU];
		record.control = held[VK_CONTROL];
		record.shift = held[VK_SHIFT];
		record.system = held[VK_LWIN] || held[VK_RWIN];
		return record;
	}
}

namespace spec::win32 {
	LRESULT Window::onMessage(unsigned message, WPARAM wparam, LPARAM lparam) {
		// A message the handler claims stops here: it is neither queued nor latched.
		if (messageHandler && messageHandler(handle, message, wparam, lparam)) return 1;
		processEvent(message, wparam, lparam);
		return 0;
	}

	void Window::processEvent(unsigned message, WPARAM wparam, LPARAM lparam) {
		if (!handle) return;
		const pod::Vector<int, 2> point{lowWord(static_cast<std::uint64_t>(lparam)), highWord(static_cast<std::uint64_t>(lparam))};

		const auto reportSize = [this](const pod::Vector<int, 2>& size) {
			// Stored before queueing, so that a later message with the same size is recognised as
			// no change.
			clientSize = size;
			const pod::payloads::windowResized record{{"window:Resized", "os"}, {static_cast<unsigned int>(size.x), static_cast<unsigned int>(size.y)}};
			pushEvent("window:Resized", record);
		};
		const auto click = [&](const char* button, std::int8_t state) {
			pod::payloads::windowMouseClick record;
			record.type = "window:Mouse.Click";
			record.invoker = "os";
			record.position = point;
			// Measured from the previous press or release of whichever button: a press at (10, 10)
			// and a release at (15, 12) give the release a delta of (5, 2).
			record.delta = point - lastClickPosition;
			record.button = button;
			record.state = state;
			pushEvent("window:Mouse.Click", record);
			lastClickPosition = point;
		};
		// The three buttons the capture shows, latched like keys.
		const auto button = [&](unsigned code, const char* name, bool down) {
			input::noteChange(code, down);
			click(name, down ? -1 : 1);
		};

		switch (message) {
		case WM_DESTROY:
			// Must run while the handle is still set, because terminate passes it to the native
			// layer.
			terminate();
			// A window of our own is destroyed only from outside (the destructor forgets it
			// first): the handle names nothing any more.
			if (!previousProcedure) handle = 0;
			break;
		case WM_SIZE: {
			// Sizes passed through during an interactive resize are skipped; WM_EXITSIZEMOVE
			// reports the final one once.
			if (wparam == SIZE_MINIMIZED || resizing) break;
			const auto size = getSize();
			// setSize handles a WM_SIZE of its own, so a further message with the same size ends
			// here.
			if (size == clientSize) break;
			reportSize(size);
			clipToClientArea(mouseGrabbed);
		} break;
		case WM_ENTERSIZEMOVE:
			resizing = true;
			clipToClientArea(false);
			break;
		case WM_EXITSIZEMOVE: {
			resizing = false;
			const auto size = getSize();
			// An unchanged size after the drag means that the window was only moved.
			if (size == clientSize) pushEvent("window:Moved", pod::payloads::windowEvent{"window:Moved", "os"});
			else reportSize(size);
			clipToClientArea(mouseGrabbed);
		} break;
		case WM_SETFOCUS:
		case WM_KILLFOCUS: {
			const bool gained = message == WM_SETFOCUS;
			// mouseGrabbed itself is left alone, so losing the focus frees the pointer and
			// regaining it restores the grab.
			clipToClientArea(gained && mouseGrabbed);
			spec::x11::native().setCursor(handle, gained ? cursor : 0);
			pod::payloads::windowFocusedChanged record;
			record.type = "window:Focus.Changed";
			record.invoker = "os";
			record.state = gained ? 1 : -1;
			pushEvent("window:Focus.Changed", record);
		} break;
		case WM_CLOSE:
			pushEvent("window:Closed", pod::payloads::windowEvent{"window:Closed", "os"});
			break;
		case WM_SETCURSOR:
			if (lowWord(static_cast<std::uint64_t>(lparam)) == static_cast<int>(HTCLIENT)) spec::x11::native().setCursor(handle, cursor);
			break;
		case WM_KEYDOWN:
		case WM_KEYUP:
		case WM_SYSKEYDOWN:
		case WM_SYSKEYUP: {
			const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
			// Comes before the two filters below, so that captures see the key even when key
			// events or repeats are turned off.
			input::noteKey(wparam, lparam, down);
			if (!keyEvents) break;
			if (down && (lparam & KF_REPEAT_BIT) && !keyRepeat) break;
			const auto record = keyRecord(spec::x11::native().keys(), getKey(wparam, lparam), static_cast<std::uint32_t>(wparam), down ? -1 : 1, 0);
			pushEvent("window:Key", record);
			// Queued a second time under the key's own name, such as "window:Key.A"; the record's
			// type stays "window:Key" in both.
			pushEvent("window:Key." + record.key, record);
		} break;
		case WM_CHAR: {
			if (!keyEvents) break;
			if ((lparam & KF_REPEAT_BIT) && !keyRepeat) break;
			const auto unit = static_cast<std::uint32_t>(wparam);
			std::uint32_t codepoint = unit;
			// Characters above U+FFFF arrive as two messages: the high half is kept and nothing is
			// queued until the low half comes.
			if (unit >= 0xD800 && unit <= 0xDBFF) {
				highSurrogate = static_cast<std::uint16_t>(unit);
				break;
			}
			if (unit >= 0xDC00 && unit <= 0xDFFF) {
				// 0xD83D then 0xDE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. A low half
				// with no stored high half gives 0.
				codepoint = highSurrogate ? 0x10000 + (highSurrogate - 0xD800u) * 0x400 + (unit - 0xDC00u) : 0;
				highSurrogate = 0;
			}
			pod::payloads::windowTextEntered record;
			record.type = "window:Text.Entered";
			record.invoker = "os";
			record.codepoint = codepoint;
			zy::Utf8::encode(codepoint, std::back_inserter(record.text));
			pushEvent("window:Text.Entered", record);
		} break;
		case WM_MOUSEMOVE: {
			const auto size = getSize();
			// While a button is held the window keeps the pointer, even beyond its edges.
			if (wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2)) {
				if (spec::x11::native().capture() != handle) spec::x11::native().setCapture(handle);
			} else if (spec::x11::native().capture() == handle) {
				spec::x11::native().releaseCapture();
			}
			const bool outside = point.x < 0 || point.x > size.x || point.y < 0 || point.y > size.y;
			// mouseInside flips only on a crossing, so tracking is switched once per crossing and
			// not on every move.
			if (outside && mouseInside) {
				mouseInside = false;
				spec::x11::native().track(handle, false);
			} else if (!outside && !mouseInside) {
				mouseInside = true;
				spec::x11::native().track(handle, true);
			}
			pod::payloads::windowMouseMoved record;
			record.type = "window:Mouse.Moved";
			record.invoker = "client";
			record.size = size;
			record.position = point;
			record.delta = point - lastMovePosition;
			record.state = 0;
			pushEvent("window:Mouse.Moved", record);
			lastMovePosition = point;
		} break;
		case WM_MOUSELEAVE: {
			// A move beyond the edges may have noted the exit already. State -1 marks leaving,
			// where ordinary moves carry 0.
			if (!mouseInside) break;
			mouseInside = false;
			pod::payloads::windowMouseMoved record;
			record.type = "window:Mouse.Moved";
			record.invoker = "client";
			record.state = -1;
			pushEvent("window:Mouse.Moved", record);
		} break;
		case WM_LBUTTONDOWN: button(VK_LBUTTON, "Left", true); break;
		case WM_LBUTTONUP: button(VK_LBUTTON, "Left", false); break;
		case WM_RBUTTONDOWN: button(VK_RBUTTON, "Right", true); break;
		case WM_RBUTTONUP: button(VK_RBUTTON, "Right", false); break;
		case WM_MBUTTONDOWN: button(VK_MBUTTON, "Middle", true); break;
		case WM_MBUTTONUP: button(VK_MBUTTON, "Middle", false); break;
		// Both side buttons share one name and bypass the latch, as the capture list has no flag
		// for them.
		case WM_XBUTTONDOWN: click("Aux", -1); break;
		case WM_XBUTTONUP: click("Aux", 1); break;
		case WM_MOUSEWHEEL: {
			pod::payloads::windowMouseWheel record;
			record.type = "window:Mouse.Wheel";
			record.invoker = "os";
			// Wheel messages carry screen coordinates, unlike the other mouse messages, so the
			// point is converted first.
			record.position = spec::x11::native().screenToClient(handle, point);
			record.delta = static_cast<float>(highWord(wparam));
			// Overwritten, not summed: bufferInputs reads the latest movement and resets it.
			input::lastMouseWheel = record.delta;
			pushEvent("window:Mouse.Wheel", record);
		} break;
		default:
			break;
		}
	}

	void Window::processEvents() {
		// A borrowed window is not pumped here, but its held keys can still be polled below.
		if (!previousProcedure) spec::x11::native().pump();
		if (!pollKeys) return;
		const auto held = spec::x11::native().keys();
		// The codes come from the flags of the last capture, while the modifiers in the records
		// come from the live snapshot.
		for (const auto code : input::heldKeyCodes()) {
			const auto record = keyRecord(held, getKey(code, 0), static_cast<std::uint32_t>(code), -1, 1);
			pushEvent("window:Key", record);
			pushEvent("window:Key." + record.key, record);
		}
	}

	bool Window::pollEvents(bool block) {
		if (events.empty()) {
			if (block) {
				// Pumps before waiting, so messages already pending are handled without a delay.
				for (processEvents(); events.empty(); processEvents()) spec::x11::native().wait(10);
			} else {
				processEvents();
				if (events.empty()) return true;
			}
		}
		// Events queued before the call are delivered at once, without pumping for more.
		deliverEvents();
		return true;
	}
}
