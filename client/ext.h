#pragma once

#include <zy/platform/windows/window.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/time/timer.h>

// The host's side of the program: its window, its copy of the configuration and the
// per-frame input handling around the engine's frames.
namespace client {
	// The host runs: set once its window is up, cleared when the window is closed.
	extern bool ready;
	// Shutdown has begun; the teardown runs only once, from whichever path gets there first.
	extern bool terminated;
	// Owned by the host; the renderer keeps only its address.
	extern spec::win32::Window window;
	// The host's copy of the engine configuration: window keys are read from it, and the
	// host's own later changes (screen size, mouse centring) go into it. The engine never sees it.
	extern zy::Serializer config;

	// Loads the engine configuration (the command line's overrides in it), opens and sets up the
	// window, registers the window hooks. A configuration that cannot be read, or an X display
	// named in DISPLAY that cannot be opened, ends the run (exit status 1, one FATAL line saying why).
	void initialize();
	// Input capture, window events, Alt+Enter and mouse centring; once a frame before the engine's tick.
	void tick();
	// The frame's end on the window (the renderer presents).
	void render();
	// Leaves full screen and releases the mouse; the window object lives until process exit.
	void terminate();

	// Alt+Enter gate: the first chord counts at once, later ones once a second has passed
	// since the last toggle, so a held chord toggles at most once a second.
	struct FullscreenToggle {
		zy::Timer<long long> timer;
		bool first = true;

		FullscreenToggle() { timer.start({-1'000'000}); }
		// Whether the chord held this frame toggles now; restarts the timer when it does.
		bool accept(bool chord);
	};

	// The same work on any window and configuration copy (client::initialize and client::tick
	// hand in the host's own).
	// Window set-up from the configuration copy, once the engine configuration is loaded and copied.
	void setUp(spec::win32::Window& window, zy::Serializer& config);
	// The five window hook handlers, working on that window and copy.
	void addHooks(spec::win32::Window& window, zy::Serializer& config);
	void tick(spec::win32::Window& window, zy::Serializer& config, FullscreenToggle& toggle);

	namespace mouse {
		// The centre of a client area, each half truncated.
		pod::Vector<int, 2> center(const pod::Vector<int, 2>& size);
		// Movement from the centre as a fraction of the client size; (0, 0) for an empty area.
		pod::Vector<float, 2> delta(const pod::Vector<int, 2>& position, const pod::Vector<int, 2>& size);
	}
}
