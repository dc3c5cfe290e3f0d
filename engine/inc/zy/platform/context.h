#pragma once

#include <cstdint>

#include <zy/platform/windows/messages.h>

namespace spec::win32 {
	class Window;
}

// Graphics contexts: a dormant layer. The renderer draws through Vulkan and makes no context;
// the layer keeps track of current, shared and internal contexts for a back end that would.
namespace spec::uni {
	class Context {
	public:
		struct Settings {
			std::int32_t depthBits = 24;
			std::int32_t stencilBits = 4;
			std::int32_t colorBits = 8;
			std::int32_t antialiasingLevel = 0;
			std::int32_t majorVersion = 2;
			std::int32_t minorVersion = 0;
		};

		Context() = default;
		Context(spec::win32::HWND window, bool owned, const Settings& settings);
		// A context that is current when it goes while a shared context exists hands over to
		// the internal context first.
		virtual ~Context();
		Context(const Context&) = delete;
		Context& operator=(const Context&) = delete;

		virtual void create(Context* shared) = 0;
		virtual void terminate() = 0;
		virtual bool makeCurrent() = 0;
		virtual void setVerticalSyncEnabled(bool enabled) = 0;
		virtual void display() = 0;
		// How far a pixel format is from the settings: the sum of the differences in colour,
		// depth and stencil bits and antialiasing level.
		virtual int evaluateFormat(const Settings& settings, int colorBits, int depthBits, int stencilBits, int antialiasing);

		// Makes this context current (true when it is); deactivating a current context
		// activates the internal one instead.
		bool setActive(bool active);
		void initialize();

		static void globalInit();
		static void globalCleanup();
		// Activates the internal context when none is current.
		static void ensureContext();
		// New contexts (of the stub kind, with default settings; the arguments are not used yet).
		static Context* create();
		static Context* create(const Settings& settings, const spec::win32::Window& window);
		static Context* create(const Settings& settings, unsigned width, unsigned height);

	protected:
		spec::win32::HWND m_window = 0;
		bool m_owned = false;
		Settings m_settings;
	};
}

namespace spec::unknown {
	// A context that can never become current: what the bookkeeping makes.
	class Context : public spec::uni::Context {
	public:
		using spec::uni::Context::Context;
		void create(spec::uni::Context*) override {}
		void terminate() override {}
		bool makeCurrent() override { return false; }
		void setVerticalSyncEnabled(bool) override {}
		void display() override {}
	};
}
