/*
 * Implements the engine's window layer on Xlib, turning X events into Windows-style messages for
 * the window objects that own them. A counted connection comes first; creating or routing a window
 * then adds a record that links its X id to its owner. The pump reads events, lets the input
 * method filter them, merges pointer moves and dispatches the rest through those records. Key
 * tables built from the server's keymap serve both key messages and held-key queries. A
 * replacement implementation can be installed in place of the built-in one.
 */
#include <zy/platform/x11/native.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <zy/platform/windows/window.h>
#include <zy/utils/io/log.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/io/said.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>

#include "keymap.h"

namespace {
	using namespace spec::win32;
	using spec::x11::KeyStates;
	using EngineWindow = spec::win32::Window;

	constexpr int defaultRefreshRate = 60;  // what a screen that reports no rate (a virtual one) is taken to run at
	constexpr int maxTrackingSize = 50000;  // the largest a user may drag the window, in each direction
	// How long reading the clipboard waits for its owner to hand the text over.
	constexpr auto clipboardPatience = std::chrono::milliseconds(500);
	// How long a display named in DISPLAY is asked again for a connection: a loaded server
	// may refuse one for a moment (all its client slots taken, its queue full).
	constexpr auto connectionPatience = std::chrono::seconds(5);
	// With the patience of 5 s this allows about 50 further attempts.
	constexpr auto connectionPause = std::chrono::milliseconds(100);

	// Windows this process made, and those of them that another client destroyed. Errors are
	// reported on whichever thread reads the connection, hence the lock.
	struct WindowIds {
		// Guards both sets, and is held only around set operations, never during an X request.
		std::mutex mutex;
		std::unordered_set<XID> made;
		std::unordered_set<XID> lost;
	};
	WindowIds& windowIds() {
		static WindowIds* ids = new WindowIds;  // errors may come while statics are torn down
		return *ids;
	}

	// A request on one of our windows that is no longer there: the window was destroyed from
	// outside, which its destroy event reports once; until then every use of it fails alike.
	bool lostWindow(XID id) {
		auto& ids = windowIds();
		std::lock_guard lock(ids.mutex);
		// The first failure moves the id from one set to the other, and later failures find it
		// there. An id that was never ours is in neither set and gives false, so its error is
		// logged.
		if (ids.made.erase(id)) ids.lost.insert(id);
		return ids.lost.contains(id);
	}

	// Xlib's default handler ends the process on a request error; this one logs it and lets the
	// program go on. Errors on windows known to be lost are dropped without a line. Xlib ignores
	// the returned value.
	int onXError(Display* display, XErrorEvent* error) {
		if ((error->error_code == BadWindow || error->error_code == BadDrawable) && lostWindow(error->resourceid)) return 0;
		char text[256] = {};
		XGetErrorText(display, error->error_code, text, sizeof(text));
		ZY_LOG_WARNING("X request {} failed: {}", static_cast<int>(error->request_code), text);
		return 0;
	}

	// The server closed the connection (the client was killed from outside, or the server went
	// away): nothing of the window can be used again. Xlib's own handler would call exit() under
	// the running engine; the process's way out stops its threads first. Never returns.
	int onXConnectionLost(Display* display) {
		const char* name = display ? DisplayString(display) : nullptr;
		zy::process::leave(fmt::format("The connection to the X server \"{}\" was lost", name ? name : ""));
	}

	// The connection to the display DISPLAY names. A display that is named is meant to be used:
	// a run there without a window could be neither seen nor closed, so one that does not answer
	// within the patience ends the run. Null without DISPLAY: the program runs headless.
	Display* openDisplay() {
		// A null name makes Xlib read DISPLAY itself. This first attempt comes before the variable
		// is checked, so a server that answers at once costs no waiting.
		Display* display = XOpenDisplay(nullptr);
		const char* name = std::getenv("DISPLAY");
		if (display || !name || !*name) return display;
		// A steady clock keeps the wait the same length if the system time is changed meanwhile.
		const auto deadline = std::chrono::steady_clock::now() + connectionPatience;
		while (!display && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(connectionPause);
			display = XOpenDisplay(nullptr);
		}
		if (!display) zy::process::leave(fmt::format("Cannot open the X display \"{}\": no connection within {} s", name, connectionPatience.count()));
		return display;
	}

	// Code points of a UTF-8 text (malformed bytes are skipped).
	std::vector<std::uint32_t> codepoints(const char* text, int length) {
		std::vector<std::uint32_t> result;
		for (int i = 0; i < length;) {
			const auto lead = static_cast<unsigned char>(text[i]);
			// The lead byte's top bits give the number of bytes that follow: 0xC3 >> 5 is 6, so
			// one follows. A stray continuation byte matches no pattern and gives -1.
			int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
			// A sequence cut off by the end of the text is skipped byte by byte, so nothing past
			// length is read.
			if (extra < 0 || i + extra >= length) { ++i; continue; }
			// The mask narrows as the sequence grows: 0x1F, 0x0F, 0x07. For C3 A9 the lead leaves
			// 3, and the loop makes (3 << 6) | 0x29 = 0xE9, the letter é.
			std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
			bool valid = true;
			for (int k = 1; k <= extra; ++k) {
				const auto next = static_cast<unsigned char>(text[i + k]);
				if ((next & 0xC0) != 0x80) { valid = false; break; }
				cp = (cp << 6) | (next & 0x3F);
			}
			// After a broken sequence only the lead byte is passed over, because the byte that
			// broke it may start a valid character.
			i += valid ? extra + 1 : 1;
			if (valid) result.push_back(cp);
		}
		return result;
	}

	// Holds one display connection and everything that depends on it: window records, cursors, the
	// input method, key tables and clipboard text. Calls made without a connection return neutral
	// values or do nothing.
	class Xlib final : public spec::x11::Native {
	public:
		~Xlib() override { close(); }

		// Opens the connection on the first call and only counts further ones. Each success needs
		// one disconnect; a failure leaves the count at 0.
		bool connect() override {
			if (display) {
				++references;
				return true;
			}
			// Xlib requires this before its other calls when several threads use it. The static
			// makes it run once, even if the connection is closed and opened again.
			static const bool threads = XInitThreads() != 0;
			(void)threads;
			display = openDisplay();
			if (!display) {
				// No display is named. Every window call tries again: said once until a connection
				// succeeds. Not fatal, the program runs without windows.
				if (noDisplay.first("")) ZY_LOG_WARNING("No X display is named (DISPLAY is not set): running without a window");
				return false;
			}
			// Lets the warning appear again if a later attempt finds no display.
			noDisplay.forget("");
			references = 1;
			// Xlib keeps these two handlers per process, not per connection.
			XSetErrorHandler(onXError);
			XSetIOErrorHandler(onXConnectionLost);
			// With this, a held key sends repeated presses without releases in between. The repeat
			// bit relies on it: a release between them would clear the key in keysDown.
			XkbSetDetectableAutoRepeat(display, True, nullptr);
			atoms();
			buildKeyTables();
			// The empty string takes the input method from the XMODIFIERS environment variable. If
			// that one cannot be opened, the built-in method is tried; if that fails too, windows
			// get no input context and text comes from XLookupString.
			XSetLocaleModifiers("");
			inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
			if (!inputMethod) {
				XSetLocaleModifiers("@im=none");
				inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
			}
			return true;
		}

		// The last reference closes everything. A call at count 0 is ignored, so the count cannot
		// go negative.
		void disconnect() override {
			if (references > 0 && --references == 0) close();
		}

		pod::Vector<int, 2> screenSize() override {
			Session session(*this);
			if (!display) return {};
			const int screen = DefaultScreen(display);
			return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
		}

		// The rate is 0 when the configuration cannot be read or names none, and the default
		// replaces it, so callers get a positive number.
		int refreshRate() override {
			Session session(*this);
			if (!display) return defaultRefreshRate;
			int rate = 0;
			if (XRRScreenConfiguration* config = XRRGetScreenInfo(display, DefaultRootWindow(display))) {
				rate = XRRConfigCurrentRate(config);
				XRRFreeScreenConfigInfo(config);
			}
			return rate > 0 ? rate : defaultRefreshRate;
		}

		// Needs an open connection and does not add to its count. Returns 0 on failure; otherwise
		// the window is recorded, titled and mapped, with its pointer hidden until setCursor is
		// given a cursor.
		HWND createWindow(EngineWindow* owner, pod::Vector<int, 2> position, pod::Vector<int, 2> size, const std::string& title) override {
			if (!display) return 0;
			XSetWindowAttributes attributes{};
			// Only event types selected here arrive from the server. StructureNotifyMask brings
			// the size, move and destroy events; client messages and selection events come without
			// a mask.
			attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
				EnterWindowMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask;
			attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
			// X refuses a window with a width or height of 0, so both are raised to at least 1.
			const unsigned width = static_cast<unsigned>(std::max(1, size.x));
			const unsigned height = static_cast<unsigned>(std::max(1, size.y));
			::Window window = XCreateWindow(display, DefaultRootWindow(display), position.x, position.y, width, height, 0,
				CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
			if (!window) return 0;

			// Announces that the window handles a close request itself. Without this, a window
			// manager would typically cut the client's connection when the user closes the window.
			XSetWMProtocols(display, window, &atom.deleteWindow, 1);
			XSizeHints hints{};
			hints.flags = PPosition | USPosition | PMaxSize;
			hints.x = position.x;
			hints.y = position.y;
			// The window may be made larger than the screen, as far as the window manager lets it.
			hints.max_width = maxTrackingSize;
			hints.max_height = maxTrackingSize;
			XSetWMNormalHints(display, window, &hints);
			XClassHint classHint{const_cast<char*>("zy"), const_cast<char*>("zy")};
			XSetClassHint(display, window, &classHint);

			// The record must exist before events are pumped, because dispatch drops events of
			// windows it does not find.
			Record& record = windows[window];
			record.owner = owner;
			record.owned = true;
			{
				std::lock_guard lock(windowIds().mutex);
				// From now on an error about this id can be recognized as the loss of one of our
				// windows.
				windowIds().made.insert(window);
			}
			// Stores the size actually requested, so a first ConfigureNotify with the same size
			// sends no WM_SIZE.
			record.size = {static_cast<int>(width), static_cast<int>(height)};
			if (inputMethod) {
				record.inputContext = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
					XNClientWindow, window, XNFocusWindow, window, nullptr);
			}
			setTitle(window, title);
			setCursor(window, 0);
			// Mapping comes last, so title, hints and cursor are in place when the window appears.
			XMapWindow(display, window);  // windows open visible
			XFlush(display);
			return window;
		}

		// The record goes first, so a DestroyNotify that arrives later finds no owner and sends no
		// message. This also frees the input context while its window still exists.
		void destroyWindow(HWND window) override {
			if (!display || !window) return;
			forget(window);
			{
				std::lock_guard lock(windowIds().mutex);
				windowIds().made.erase(window);
				// Already gone: nothing to destroy.
				if (windowIds().lost.erase(window)) return;
			}
			XDestroyWindow(display, window);
			XFlush(display);
		}

		// Directs a window's events to an owner, adding a record if there is none. A null owner
		// removes only records added this way; those from createWindow stay, because they hold an
		// input context that forget must free.
		void route(HWND window, EngineWindow* owner) override {
			if (!window) return;
			if (owner) {
				windows[window].owner = owner;
			} else if (auto found = windows.find(window); found != windows.end() && !found->second.owned) {
				windows.erase(found);
			}
		}

		// Translates the client area's origin to the screen, then steps back by the left and top
		// frame widths. A client area at (105, 130) with a frame of 5 and 30 gives (100, 100).
		pod::Vector<int, 2> outerPosition(HWND window) override {
			if (!display) return {};
			int x = 0, y = 0;
			::Window child;
			XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
			const auto frame = frameExtents(window);
			return {x - frame[0], y - frame[2]};
		}

		// Adds the frame on both sides: an 800 by 600 client with extents 5, 5, 30, 5 gives 810 by
		// 635.
		pod::Vector<int, 2> outerSize(HWND window) override {
			const auto client = clientSize(window);
			const auto frame = frameExtents(window);
			return {client.x + frame[0] + frame[1], client.y + frame[2] + frame[3]};
		}

		// Asks the server instead of using the recorded size, which changes only when events are
		// pumped. Zeros mean no connection or a failed query.
		pod::Vector<int, 2> clientSize(HWND window) override {
			if (!display) return {};
			XWindowAttributes attributes{};
			if (!XGetWindowAttributes(display, window, &attributes)) return {};
			return {attributes.width, attributes.height};
		}

		void move(HWND window, pod::Vector<int, 2> position) override {
			if (!display) return;
			XMoveWindow(display, window, position.x, position.y);
			XFlush(display);
		}

		void resize(HWND window, pod::Vector<int, 2> size) override {
			if (!display) return;
			// Both sides are kept at 1 or more, as in createWindow, because the server rejects 0.
			XResizeWindow(display, window, static_cast<unsigned>(std::max(1, size.x)), static_cast<unsigned>(std::max(1, size.y)));
			XFlush(display);
		}

		// Sizes the window to the default screen and raises it, without asking the window manager
		// for its fullscreen state.
		void coverScreen(HWND window) override {
			if (!display) return;
			const int screen = DefaultScreen(display);
			XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)), static_cast<unsigned>(DisplayHeight(display, screen)));
			XRaiseWindow(display, window);
			XFlush(display);
		}

		void show(HWND window, bool visible) override {
			if (!display) return;
			if (visible) XMapWindow(display, window);
			else XUnmapWindow(display, window);
			XFlush(display);
		}

		void setTitle(HWND window, const std::string& utf8) override {
			if (!display) return;
			// The classic name property does not carry UTF-8 reliably, so the title is also stored
			// as _NET_WM_NAME, which current window managers prefer.
			XStoreName(display, window, utf8.c_str());
			XChangeProperty(display, window, atom.netWmName, atom.utf8String, 8, PropModeReplace,
				reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
			XFlush(display);
		}

		// Returns the bits last given to setStyle; X itself has no such value. An unknown window
		// gives 0.
		std::uint32_t style(HWND window) override { return find(window) ? find(window)->style : 0; }
		std::uint32_t exStyle(HWND window) override { return find(window) ? find(window)->exStyle : 0; }

		void setStyle(HWND window, std::uint32_t style, std::uint32_t exStyle) override {
			Record* record = find(window);
			if (!display || !record) return;
			record->style = style;
			record->exStyle = exStyle;
			// A popup has no frame: ask the window manager for no decorations.
			struct { unsigned long flags, functions, decorations; long inputMode; unsigned long status; } motif{};
			motif.flags = 2;  // decorations given
			motif.decorations = (style & WS_POPUP) ? 0 : 1;
			// Xlib takes 32-bit property items as an array of C longs, even where a long has 64
			// bits. Hence the struct's long fields and a count of 5 items, not bytes.
			XChangeProperty(display, window, atom.motifHints, atom.motifHints, 32, PropModeReplace,
				reinterpret_cast<const unsigned char*>(&motif), 5);
			XFlush(display);
		}

		// Takes one of two ways, depending on whether the window is mapped: unmapped, the state
		// property is written directly; mapped, the window manager has to be asked.
		void setFullscreen(HWND window, bool fullscreen) override {
			if (!display || !window) return;
			XWindowAttributes attributes{};
			XGetWindowAttributes(display, window, &attributes);
			if (attributes.map_state == IsUnmapped) {
				// The window manager reads the state when the window is mapped.
				if (fullscreen) XChangeProperty(display, window, atom.netWmState, XA_ATOM, 32, PropModeReplace,
					reinterpret_cast<const unsigned char*>(&atom.netWmStateFullscreen), 1);
				else XDeleteProperty(display, window, atom.netWmState);
			} else {
				XEvent event{};
				event.xclient.type = ClientMessage;
				event.xclient.window = window;
				event.xclient.message_type = atom.netWmState;
				event.xclient.format = 32;
				event.xclient.data.l[0] = fullscreen ? 1 : 0;  // add or remove
				event.xclient.data.l[1] = static_cast<long>(atom.netWmStateFullscreen);
				event.xclient.data.l[3] = 1;  // a normal application asks
				// The message goes to the root window with these masks because the window manager
				// listens there for requests about top-level windows.
				XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
			}
			XFlush(display);
		}

		// Packs the pixels into the form the icon property needs. The caller owns the result and
		// releases it with destroyIcon. Null comes back for an empty size or missing pixels.
		HICON createIcon(int width, int height, const unsigned char* bgra) override {
			if (width <= 0 || height <= 0 || !bgra) return nullptr;
			const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
			// _NET_WM_ICON: width, height, then one ARGB pixel per long.
			auto* icon = new std::vector<unsigned long>(2 + pixels);
			(*icon)[0] = static_cast<unsigned long>(width);
			(*icon)[1] = static_cast<unsigned long>(height);
			// Bytes arrive as blue, green, red, alpha: 10 20 30 FF (hex) becomes 0xFF302010.
			// Widening before the shift keeps an alpha of 0x80 or more from reaching a sign bit.
			for (std::size_t i = 0; i < pixels; ++i) {
				const unsigned char* p = bgra + i * 4;
				(*icon)[2 + i] = (static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[2]) << 16) |
					(static_cast<unsigned long>(p[1]) << 8) | p[0];
			}
			return icon;
		}

		void destroyIcon(HICON icon) override { delete static_cast<std::vector<unsigned long>*>(icon); }

		// The property request copies the pixels, so the icon may be destroyed afterwards.
		void setIcon(HWND window, HICON icon) override {
			if (!display || !icon) return;
			const auto& data = *static_cast<std::vector<unsigned long>*>(icon);
			XChangeProperty(display, window, atom.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
				reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
			XFlush(display);
		}

		// Made on first use and shared by later callers; close frees it, so callers must not.
		HCURSOR arrowCursor() override {
			if (!display) return 0;
			if (!arrow) arrow = XCreateFontCursor(display, XC_left_ptr);
			return arrow;
		}

		// A cursor of 0 hides the pointer by using the blank cursor.
		void setCursor(HWND window, HCURSOR cursor) override {
			if (!display || !window) return;
			XDefineCursor(display, window, cursor ? cursor : blankCursor());
			XFlush(display);
		}

		void clipCursor(HWND window) override {
			if (!display) return;
			if (window) {
				// Naming the window as the confining one keeps the pointer inside it. Since the
				// grab can fail, for instance while the window is not viewable, clipped is set
				// only on success.
				const int result = XGrabPointer(display, window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
					EnterWindowMask | LeaveWindowMask, GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
				clipped = result == GrabSuccess ? window : 0;
			} else if (clipped) {
				// Only a grab of our own is released: a button held down keeps its pointer.
				XUngrabPointer(display, CurrentTime);
				clipped = 0;
			}
			XFlush(display);
		}

		// Gives the position relative to the window's client area; it may be negative or beyond
		// the size when the pointer is outside.
		pod::Vector<int, 2> cursorPosition(HWND window) override {
			if (!display) return {};
			::Window root, child;
			int rootX = 0, rootY = 0, x = 0, y = 0;
			unsigned mask = 0;
			XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask);
			return {x, y};
		}

		void setCursorPosition(HWND window, pod::Vector<int, 2> position) override {
			if (!display) return;
			XWarpPointer(display, None, window, 0, 0, 0, 0, position.x, position.y);
			XFlush(display);
		}

		// Without a connection the point comes back unchanged.
		pod::Vector<int, 2> screenToClient(HWND window, pod::Vector<int, 2> screen) override {
			if (!display) return screen;
			int x = 0, y = 0;
			::Window child;
			XTranslateCoordinates(display, DefaultRootWindow(display), window, screen.x, screen.y, &x, &y, &child);
			return {x, y};
		}

		// X keeps the pointer for a window while a button is held on its own; capture is bookkeeping.
		HWND capture() override { return captured; }
		void setCapture(HWND window) override { captured = window; }
		void releaseCapture() override { captured = 0; }

		// Arms a single WM_MOUSELEAVE: dispatch clears the flag when it sends one, so it must be
		// set again for the next.
		void track(HWND window, bool on) override {
			if (Record* record = find(window)) record->tracking = on;
		}

		HWND foreground() override {
			if (!display) return 0;
			::Window focus = 0;
			int revert = 0;
			XGetInputFocus(display, &focus, &revert);
			if (focus == PointerRoot) {
				// Keys go to whatever is under the pointer.
				::Window root, child = 0;
				int rootX, rootY, x, y;
				unsigned mask;
				XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
				focus = child;
			}
			// Focus on another program's window, or on none, is reported as 0.
			return windows.contains(focus) ? focus : 0;
		}

		// The server refuses focus for a window that is not viewable; that error reaches onXError
		// and is logged without ending the program.
		void setForeground(HWND window) override {
			if (!display) return;
			XRaiseWindow(display, window);
			XSetInputFocus(display, window, RevertToParent, CurrentTime);
			XFlush(display);
		}

		void flash(HWND window) override {
			if (!display) return;
			XWMHints* hints = XGetWMHints(display, window);
			XWMHints fresh{};
			// Existing hints are extended, because XSetWMHints replaces the whole set and would
			// drop the others.
			XWMHints* target = hints ? hints : &fresh;
			target->flags |= XUrgencyHint;
			XSetWMHints(display, window, target);
			if (hints) XFree(hints);
			XFlush(display);
		}

		// Asks the server for the current state, so the result does not depend on which events
		// were pumped. The two side buttons are the exception: they come from pumped events.
		KeyStates keys() override {
			KeyStates held;
			if (!display) return held;
			char keymap[32] = {};
			XQueryKeymap(display, keymap);
			// X keycodes start at 8. The keymap has one bit per keycode: keycode 38 is bit 6 of
			// byte 4.
			for (unsigned keycode = 8; keycode < 256; ++keycode) {
				if (!(keymap[keycode / 8] & (1 << (keycode % 8)))) continue;
				const auto& key = keyOf[keycode];
				// Both forms are set, so left Shift marks 0x10 and 0xA0 and callers can ask for
				// either.
				if (key.code) held.set(key.code);
				if (key.heldCode) held.set(key.heldCode);
			}
			::Window root, child;
			int rootX, rootY, x, y;
			unsigned mask = 0;
			XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
			held[VK_LBUTTON] = mask & Button1Mask;
			held[VK_MBUTTON] = mask & Button2Mask;
			held[VK_RBUTTON] = mask & Button3Mask;
			// The pointer mask covers buttons 1 to 5 only, so the side buttons, 8 and 9, are
			// tracked in dispatch.
			held[VK_XBUTTON1] = extraButtons[0];
			held[VK_XBUTTON2] = extraButtons[1];
			return held;
		}

		// Finds the first keycode whose held code matches and subtracts X's offset of 8, as key
		// does for messages. Left Shift at keycode 50 gives 42, or 0x2A, the same as the value
		// used without a display.
		unsigned scanCode(unsigned virtualKey) override {
			if (display)
				for (unsigned keycode = 8; keycode < 256; ++keycode)
					if (keyOf[keycode].heldCode == virtualKey) return keycode - 8;
			// Without a display: the usual PC scan codes of the keys the window asks about.
			return virtualKey == VK_LSHIFT ? 0x2A : virtualKey == VK_RSHIFT ? 0x36 : 0;
		}

		void pump() override {
			if (!display) return;
			// The display is tested on each round because a message handler may close the
			// connection during dispatch.
			while (display && XPending(display)) {
				XEvent event;
				XNextEvent(display, &event);
				// The input method takes the events it needs for composing text; those must not
				// reach the window as well.
				if (XFilterEvent(&event, None)) continue;
				if (event.type == MotionNotify) {
					// Only the latest of a run of pointer moves matters.
					XEvent next;
					// Only an unbroken run for the same window is merged. Any other event ends it,
					// so a click keeps its place between the moves around it.
					while (XPending(display) && (XPeekEvent(display, &next), next.type == MotionNotify && next.xmotion.window == event.xmotion.window))
						XNextEvent(display, &event);
				}
				dispatch(event);
			}
		}

		void wait(int milliseconds) override {
			// Events already read into Xlib's queue would not wake poll, so they are checked
			// first. XPending also sends buffered requests, whose replies may be what the caller
			// waits for.
			if (!display || XPending(display)) return;
			pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
			::poll(&descriptor, 1, milliseconds);
		}

		// X stores no clipboard contents: the window becomes the owner and the text stays here
		// until another program asks for it. Those requests are answered from pump, so it has to
		// keep running.
		void setClipboard(HWND window, const std::string& utf8) override {
			if (!display || !window) return;
			clipboardText = utf8;
			XSetSelectionOwner(display, atom.clipboard, window, CurrentTime);
			// Taking ownership reports no failure, so the owner is read back to learn whether it
			// worked.
			clipboardOwner = XGetSelectionOwner(display, atom.clipboard) == window ? window : 0;
			if (!clipboardOwner) {
				ZY_LOG_WARNING("The clipboard could not be taken over; nothing was copied");
				clipboardText.clear();
			}
			XFlush(display);
		}

		// Asks the owning program to write its text into a property of the given window, then
		// waits for its notice. The result is empty when there is no owner, it refuses, it does
		// not answer in time, or the data is not in the expected form.
		std::string clipboard(HWND window) override {
			if (!display || !window) return {};
			const ::Window owner = XGetSelectionOwner(display, atom.clipboard);
			if (owner == None) return {};
			// Ours: asking ourselves would wait for an answer that only this thread could give.
			if (windows.contains(owner)) return owner == clipboardOwner ? clipboardText : std::string();
			// Clears what an earlier, late answer may have left, so old text is not taken for the
			// new.
			XDeleteProperty(display, window, atom.transfer);
			XConvertSelection(display, atom.clipboard, atom.utf8String, atom.transfer, window, CurrentTime);
			XFlush(display);
			XEvent event{};
			const auto deadline = std::chrono::steady_clock::now() + clipboardPatience;
			// Takes only this window's SelectionNotify out of the queue; other events stay there
			// for pump.
			while (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
				if (std::chrono::steady_clock::now() >= deadline) return {};
				// Short waits of up to 10 ms let the queue and the deadline be checked again.
				pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
				::poll(&descriptor, 1, 10);
			}
			// This is how an owner says that it cannot supply the text as UTF-8.
			if (event.xselection.property == None) return {};
			Atom type = None;
			int format = 0;
			unsigned long count = 0, remaining = 0;
			unsigned char* data = nullptr;
			std::string text;
			// Reads the whole property and deletes it. The INCR type announces a transfer in
			// pieces, which is not followed, so such a text comes back empty.
			if (XGetWindowProperty(display, window, atom.transfer, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &remaining, &data) ==
					Success &&
				data && format == 8 && type != atom.incremental)
				text.assign(reinterpret_cast<const char*>(data), count);
			if (data) XFree(data);
			return text;
		}

		// The surface is tied to this connection and window, so both must outlive it. The caller
		// destroys the surface.
		VkResult createSurface(VkInstance instance, HWND window, VkSurfaceKHR& surface) override {
			if (!display || !window) return VK_ERROR_INITIALIZATION_FAILED;
			VkXlibSurfaceCreateInfoKHR info{};
			info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
			info.dpy = display;
			info.window = window;
			return vkCreateXlibSurfaceKHR(instance, &info, nullptr, &surface);
		}

	private:
		// What is known of one window, keyed by its X id. The owner is borrowed, while the input
		// context belongs to the record and must be freed before the record is erased.
		struct Record {
			EngineWindow* owner = nullptr;
			bool owned = false;  // made by createWindow
			XIC inputContext = nullptr;
			bool tracking = false;
			std::uint32_t style = 0;
			std::uint32_t exStyle = 0;
			// The size and position last reported, against which ConfigureNotify events are
			// compared. The size also bounds where pointerAt asks for a cursor.
			pod::Vector<int, 2> size{};
			pod::Vector<int, 2> position{};
		};

		// Borrows the connection for one query when no window holds it open.
		struct Session {
			Xlib& self;
			bool opened = false;
			// Records whether this object made the connection. If one was already open, or none
			// could be made, the destructor leaves the count alone.
			explicit Session(Xlib& owner) : self(owner) { opened = !self.display && self.connect(); }
			~Session() { if (opened) self.disconnect(); }
		};

		Display* display = nullptr;
		int references = 0;
		zy::io::SaidOnce noDisplay;
		XIM inputMethod = nullptr;
		Cursor arrow = 0;
		Cursor blank = 0;
		HWND clipped = 0;
		HWND captured = 0;
		std::array<bool, 2> extraButtons{};
		// Indexed by X keycode; entries below 8 stay empty.
		std::array<spec::x11::keymap::Key, 256> keyOf{};
		std::bitset<256> keysDown;  // keycodes pressed and not yet released, to tell auto-repeat
		std::unordered_map<::Window, Record> windows;
		// What the clipboard offers while one of our windows owns it.
		std::string clipboardText;
		HWND clipboardOwner = 0;
		// Keeps the warning about an oversized text to one, as other programs may ask for it again
		// and again.
		bool saidTooLong = false;
		struct {
			Atom protocols, deleteWindow, netWmName, utf8String, netWmIcon, netWmState, netWmStateFullscreen, motifHints, frameExtents;
			Atom clipboard, targets, transfer, incremental;
		} atom{};

		// Releases in order of dependence: input contexts before their input method, and all of it
		// before the connection. Fields are reset so that a later connect starts afresh; without a
		// display the call does nothing.
		void close() {
			if (!display) return;
			for (auto& [window, record] : windows)
				if (record.inputContext) XDestroyIC(record.inputContext);
			windows.clear();
			if (inputMethod) XCloseIM(inputMethod);
			if (arrow) XFreeCursor(display, arrow);
			if (blank) XFreeCursor(display, blank);
			// Closing the connection also makes the server destroy the windows this client still
			// has.
			XCloseDisplay(display);
			display = nullptr;
			inputMethod = nullptr;
			arrow = blank = 0;
			clipped = captured = 0;
			clipboardOwner = 0;
			clipboardText.clear();
			references = 0;
			keysDown.reset();
			extraButtons = {};
		}

		// Looks up the server's numbers for these names. False means a missing name is created.
		// This must run before windows are made, since they use the atoms at once.
		void atoms() {
			atom.protocols = XInternAtom(display, "WM_PROTOCOLS", False);
			atom.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
			atom.netWmName = XInternAtom(display, "_NET_WM_NAME", False);
			atom.utf8String = XInternAtom(display, "UTF8_STRING", False);
			atom.netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
			atom.netWmState = XInternAtom(display, "_NET_WM_STATE", False);
			atom.netWmStateFullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
			atom.motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
			atom.frameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
			atom.clipboard = XInternAtom(display, "CLIPBOARD", False);
			atom.targets = XInternAtom(display, "TARGETS", False);
			atom.transfer = XInternAtom(display, "ZY_CLIPBOARD", False);
			atom.incremental = XInternAtom(display, "INCR", False);
		}

		// Reads the unshifted and shifted symbols of each keycode in the first layout group only,
		// so switching to another group does not change the codes. Runs on connecting and again
		// whenever the mapping changes.
		void buildKeyTables() {
			keyOf = {};
			for (unsigned keycode = 8; keycode < 256; ++keycode) {
				const KeySym unshifted = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
				const KeySym shifted = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 1);
				keyOf[keycode] = spec::x11::keymap::fromKeysyms(unshifted, shifted);
			}
		}

		// The window's record, input context, grab and capture are dropped.
		void forget(HWND window) {
			// The input context is freed before erase, since the record holds the only pointer to
			// it.
			if (auto found = windows.find(window); found != windows.end()) {
				if (found->second.inputContext) XDestroyIC(found->second.inputContext);
				windows.erase(found);
			}
			if (clipped == window) clipped = 0;
			if (captured == window) captured = 0;
			if (clipboardOwner == window) {
				clipboardOwner = 0;
				clipboardText.clear();
			}
		}

		// Another program asks for the clipboard we own: the list of forms, or the text as UTF-8.
		void answerSelection(const XSelectionRequestEvent& request) {
			// The refusal is filled in first: property stays None unless one of the branches below
			// stores data. A reply goes out either way, so the asking program is not left waiting.
			XSelectionEvent reply{};
			reply.type = SelectionNotify;
			reply.display = request.display;
			reply.requestor = request.requestor;
			reply.selection = request.selection;
			reply.target = request.target;
			reply.time = request.time;
			reply.property = None;
			// Old clients name no property: the target stands for it.
			const Atom property = request.property != None ? request.property : request.target;
			// A request that names a former owner window, or another selection, is refused.
			if (request.selection == atom.clipboard && request.owner == clipboardOwner && clipboardOwner) {
				if (request.target == atom.targets) {
					// The list of forms includes the list itself, then the single text form on
					// offer.
					const Atom offered[] = {atom.targets, atom.utf8String};
					XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(offered), 2);
					reply.property = property;
				} else if (request.target == atom.utf8String) {
					if (fitsOneRequest(clipboardText.size())) {
						XChangeProperty(display, request.requestor, property, atom.utf8String, 8, PropModeReplace,
							reinterpret_cast<const unsigned char*>(clipboardText.data()), static_cast<int>(clipboardText.size()));
						reply.property = property;
					} else if (!saidTooLong) {
						ZY_LOG_WARNING("The copied text ({} bytes) is more than the display takes in one piece; it is not handed over", clipboardText.size());
						saidTooLong = true;
					}
				}
			}
			XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
			XFlush(display);
		}

		// Request sizes are counted in 4-byte words. With a limit of 65535 words, 261883 bytes
		// still fit (65470 + 64 = 65534) and one more does not. The INT_MAX bound is there because
		// the property call takes its length as an int.
		bool fitsOneRequest(std::size_t bytes) const {
			// Returns 0 when the server lacks the extension for large requests; the ordinary limit
			// applies then.
			long words = XExtendedMaxRequestSize(display);
			if (words <= 0) words = XMaxRequestSize(display);
			// The request's own header and a margin take a few words.
			return bytes / 4 + 64 < static_cast<std::size_t>(words) && bytes < static_cast<std::size_t>(INT_MAX);
		}

		// Null for windows without a record. The pointer survives the adding of other windows, but
		// not the erasing of this one.
		Record* find(HWND window) {
			auto found = windows.find(window);
			return found == windows.end() ? nullptr : &found->second;
		}

		// Builds the cursor once from an 8 by 8 bitmap with no bits set. The same bitmap serves as
		// the mask, so no pixel is drawn. The server keeps what the cursor needs, so the pixmap is
		// freed at once.
		Cursor blankCursor() {
			if (!blank) {
				static const char empty[8] = {};
				Pixmap pixmap = XCreateBitmapFromData(display, DefaultRootWindow(display), empty, 8, 8);
				XColor black{};
				blank = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
				XFreePixmap(display, pixmap);
			}
			return blank;
		}

		// Left, right, top, bottom of the window manager's frame; zeros without one.
		std::array<int, 4> frameExtents(HWND window) {
			std::array<int, 4> extents{};
			if (!display) return extents;
			Atom type;
			int format;
			unsigned long count = 0, remaining = 0;
			unsigned char* data = nullptr;
			// Anything but four 32-bit values counts as no frame, which leaves the zeros in place.
			if (XGetWindowProperty(display, window, atom.frameExtents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
				data && count == 4 && format == 32) {
				// Xlib hands out 32-bit items as C longs, so they are read as long and then
				// narrowed.
				const auto* values = reinterpret_cast<const long*>(data);
				for (int i = 0; i < 4; ++i) extents[i] = static_cast<int>(values[i]);
			}
			if (data) XFree(data);
			return extents;
		}

		// The handler may destroy its window before returning, which erases the record. Callers
		// that go on afterwards use a saved owner or look the window up again.
		void send(EngineWindow* owner, unsigned message, WPARAM wparam, LPARAM lparam) { owner->onMessage(message, wparam, lparam); }

		// The first three buttons come from the event's state; the side buttons have no bit there
		// and come from extraButtons.
		WPARAM buttonState(unsigned state) const {
			WPARAM bits = 0;
			if (state & Button1Mask) bits |= MK_LBUTTON;
			if (state & Button2Mask) bits |= MK_MBUTTON;
			if (state & Button3Mask) bits |= MK_RBUTTON;
			if (extraButtons[0]) bits |= MK_XBUTTON1;
			if (extraButtons[1]) bits |= MK_XBUTTON2;
			return bits;
		}

		// Sends one event to the owner of its window. Events of windows without a record or an
		// owner are dropped, so a new event type must be handled after that lookup unless it
		// concerns no window.
		void dispatch(XEvent& event) {
			// Belongs to the whole keyboard rather than a window, so it is handled before the
			// lookup. Xlib's own cache is refreshed first, because the tables are rebuilt from it.
			if (event.type == MappingNotify) {
				XRefreshKeyboardMapping(&event.xmapping);
				buildKeyTables();
				return;
			}
			Record* record = find(event.xany.window);
			if (!record || !record->owner) return;
			// Copied out because the destroy case sends messages after the record is gone.
			EngineWindow* owner = record->owner;
			switch (event.type) {
			case KeyPress: key(*record, event.xkey, true); break;
			case KeyRelease: key(*record, event.xkey, false); break;
			case ButtonPress:
			case ButtonRelease: {
				const bool down = event.type == ButtonPress;
				const auto& button = event.xbutton;
				const LPARAM at = makeLParam(button.x, button.y);
				switch (button.button) {
				case Button1: send(owner, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, 0, at); break;
				case Button2: send(owner, down ? WM_MBUTTONDOWN : WM_MBUTTONUP, 0, at); break;
				case Button3: send(owner, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0, at); break;
				case Button4:
				case Button5:
					// One wheel notch arrives as a press and a release; only the press counts, or
					// each notch would scroll twice.
					if (down) {
						const int delta = button.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
						// The delta sits in the upper 16 bits: -120 becomes 0xFF88 and then
						// 0xFF880000. Unlike the other button messages, this one carries screen
						// coordinates.
						send(owner, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16, makeLParam(button.x_root, button.y_root));
					}
					break;
				case 8:
				case 9: {
					const int which = button.button == 8 ? 0 : 1;
					// Stored before the message goes out, so a handler that asks for the held keys
					// sees the new state.
					extraButtons[which] = down;
					send(owner, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, (which == 0 ? XBUTTON1 : XBUTTON2) << 16, at);
				} break;
				default: break;  // sideways scrolling has no message
				}
			} break;
			case MotionNotify: pointerAt(*record, event.xmotion.x, event.xmotion.y, buttonState(event.xmotion.state)); break;
			case EnterNotify:
				// Crossings caused by a grab starting or ending are ignored, as the pointer itself
				// did not move.
				if (event.xcrossing.mode == NotifyNormal) pointerAt(*record, event.xcrossing.x, event.xcrossing.y, buttonState(event.xcrossing.state));
				break;
			case LeaveNotify:
				if (event.xcrossing.mode == NotifyNormal && record->tracking) {
					record->tracking = false;
					send(owner, WM_MOUSELEAVE, 0, 0);
				}
				break;
			case FocusIn:
			case FocusOut: {
				// Grabs, and changes that involve only the pointer or a child window, do not move
				// the keyboard to another window, so no focus message is sent.
				if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab || event.xfocus.detail == NotifyPointer || event.xfocus.detail == NotifyInferior) break;
				const bool in = event.type == FocusIn;
				if (record->inputContext) (in ? XSetICFocus : XUnsetICFocus)(record->inputContext);
				// Releases that happen while another window has the focus do not arrive here. A
				// key left marked would make its next press look like a repeat.
				if (!in) keysDown.reset();
				send(owner, in ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
			} break;
			case ConfigureNotify: {
				const pod::Vector<int, 2> size{event.xconfigure.width, event.xconfigure.height};
				int x = 0, y = 0;
				::Window child;
				// The event's own coordinates may be relative to the window manager's frame, so
				// the position is asked for on the screen.
				XTranslateCoordinates(display, event.xconfigure.window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
				const pod::Vector<int, 2> position{x, y};
				// Size is compared first: an event that changes both sends only WM_SIZE and stores
				// the position. One that changes neither sends nothing.
				if (!(size == record->size)) {
					record->size = size;
					record->position = position;
					send(owner, WM_SIZE, SIZE_RESTORED, makeLParam(size.x, size.y));
				} else if (!(position == record->position)) {
					// X reports no end of a move: each settled position counts as one.
					record->position = position;
					send(owner, WM_EXITSIZEMOVE, 0, 0);
				}
			} break;
			case SelectionRequest: answerSelection(event.xselectionrequest); break;
			case SelectionClear:
				// Checking the window ignores a notice for one of our windows that is no longer
				// the recorded owner.
				if (event.xselectionclear.selection == atom.clipboard && event.xselectionclear.window == clipboardOwner) {
					clipboardOwner = 0;
					clipboardText.clear();
				}
				break;
			case ClientMessage:
				if (event.xclient.message_type == atom.protocols && static_cast<Atom>(event.xclient.data.l[0]) == atom.deleteWindow)
					send(owner, WM_CLOSE, 0, 0);
				break;
			case DestroyNotify:
				if (event.xdestroywindow.window != event.xany.window) break;
				if (record->owned) {
					// Another client destroyed it (our own destroyWindow forgets a window first): to
					// the engine that is a close, and nothing touches the window again.
					const HWND window = event.xany.window;
					ZY_LOG_WARNING("The window was destroyed by another program; closing");
					{
						std::lock_guard lock(windowIds().mutex);
						windowIds().made.erase(window);
						windowIds().lost.insert(window);
					}
					// Frees the record, so from here on only the saved owner and the event may be
					// used.
					forget(window);
					send(owner, WM_CLOSE, 0, 0);
				}
				// A window made here gets WM_CLOSE and then this message; one that was only routed
				// gets this alone.
				send(owner, WM_DESTROY, 0, 0);
				windows.erase(event.xany.window);
				break;
			default: break;
			}
		}

		void pointerAt(Record& record, int x, int y, WPARAM buttons) {
			// The cursor is asked for only inside the client area, since a grab or a held button
			// also reports positions outside it. It comes before the move, which is sent in either
			// case.
			if (x >= 0 && y >= 0 && x < record.size.x && y < record.size.y) send(record.owner, WM_SETCURSOR, 0, makeLParam(static_cast<int>(HTCLIENT), 0));
			send(record.owner, WM_MOUSEMOVE, buttons, makeLParam(x, y));
		}

		// Turns one key event into a key message and, for a press, the characters it types. The
		// key message goes first.
		void key(Record& record, XKeyEvent& event, bool down) {
			const unsigned keycode = event.keycode & 0xFF;
			const auto& key = keyOf[keycode];
			// Must be read before the next line overwrites the old state: a press of a key already
			// down is a repeat.
			const bool repeat = down && keysDown[keycode];
			keysDown[keycode] = down;
			// X reports the modifiers as they were before the event, so the press of Alt itself is
			// recognized by its code.
			const bool alt = (event.state & Mod1Mask) || key.code == 0x12;
			// The low 16 bits hold a repeat count of 1 and bits 16 to 23 the scan code. Keycode 38
			// gives 30, so the value is 0x1E0001.
			LPARAM lparam = 1 | (static_cast<LPARAM>((keycode - 8) & 0xFF) << 16);
			if (key.extended) lparam |= KF_EXTENDED_BIT;
			if (repeat) lparam |= KF_REPEAT_BIT;
			if (!down) lparam |= KF_UP_BITS;
			EngineWindow* owner = record.owner;
			// A key without a code sends no key message, but the text it types is still delivered
			// below.
			if (key.code) {
				const unsigned message = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
				send(owner, message, key.code, lparam);
			}
			// Keys pressed with Alt type no text. The window is looked up again because the
			// handler of the key message may have destroyed it, and the record with it.
			if (!down || (event.state & Mod1Mask) || !windows.contains(event.window)) return;
			// The text a press types, one UTF-16 unit per character message as the messages carry it.
			for (const auto codepoint : text(record, event)) {
				if (codepoint >= 0x10000) {
					// Splits the character into two halves of 10 bits: U+1F600 has the offset
					// 0xF600, which gives 0xD83D and then 0xDE00.
					const std::uint32_t offset = codepoint - 0x10000;
					send(owner, WM_CHAR, 0xD800 + (offset >> 10), lparam);
					send(owner, WM_CHAR, 0xDC00 + (offset & 0x3FF), lparam);
				} else {
					send(owner, WM_CHAR, codepoint, lparam);
				}
			}
		}

		// Gives the code points a press types, or none when the press only chose a symbol or is
		// part of an unfinished composition. The input context is preferred because it handles
		// composed and non-Latin text.
		std::vector<std::uint32_t> text(Record& record, XKeyEvent& event) {
			char buffer[64];
			KeySym symbol = 0;
			if (record.inputContext) {
				Status status = 0;
				const int length = Xutf8LookupString(record.inputContext, &event, buffer, sizeof(buffer), &symbol, &status);
				if (status == XBufferOverflow) {
					// A long composed text: the input method reports its size and hands it over again.
					std::vector<char> larger(static_cast<std::size_t>(length) + 1);
					// The first call did not use up the text, so the same event is asked again
					// with a buffer of the reported size.
					const int full = Xutf8LookupString(record.inputContext, &event, larger.data(), static_cast<int>(larger.size()), &symbol, &status);
					if (status == XLookupChars || status == XLookupBoth) return codepoints(larger.data(), full);
					return {};
				}
				if (status == XLookupChars || status == XLookupBoth) return codepoints(buffer, length);
				return {};
			}
			// Without an input context the text comes as Latin-1, whose byte values equal their
			// Unicode code points, so each byte is one character.
			const int length = XLookupString(&event, buffer, sizeof(buffer), &symbol, nullptr);
			std::vector<std::uint32_t> result;
			for (int i = 0; i < length; ++i) result.push_back(static_cast<unsigned char>(buffer[i]));  // Latin-1
			return result;
		}
	};

	// Never destroyed: the host's window is a static object that may outlive this
	// library's statics at exit, and the system closes the connection with the process.
	Xlib& xlib() {
		static Xlib* instance = new Xlib;
		return *instance;
	}

	// Null stands for the built-in implementation, which is then created on first use.
	spec::x11::Native* installed = nullptr;
}

namespace spec::x11 {
	Native& native() { return installed ? *installed : xlib(); }

	// Swaps the implementation and returns the one that was in effect, so a caller can put it back
	// later. Null restores the built-in one. Nothing is deleted or disconnected: the replacement
	// stays the caller's and must live while it is installed.
	Native* setNative(Native* replacement) {
		Native* previous = installed ? installed : &xlib();
		installed = replacement;
		return previous;
	}
}
