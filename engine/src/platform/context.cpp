/*
 * Tracks which graphics context is current in one function-local record that all contexts share.
 * setActive makes a context current and notes it there; letting go of the current one switches to
 * an internal fallback context, built on demand. globalInit makes the shared context, and
 * globalCleanup deletes it together with the fallback.
 */
#include <zy/platform/context.h>

#include <cstdlib>
#include <set>

namespace {
	// Made on first use and kept until the last context goes; graphics contexts are made on
	// the thread that draws, like the rest of the layer.
	struct Bookkeeping {
		std::set<spec::uni::Context*> internalContexts;
		spec::uni::Context* internalContext = nullptr;
		spec::uni::Context* sharedContext = nullptr;
		spec::uni::Context* currentContext = nullptr;
	};
	Bookkeeping& books() {
		static Bookkeeping instance;
		return instance;
	}

	spec::uni::Context* internal() {
		auto& b = books();
		// The pointer counts only while the set still holds it; otherwise a new fallback is made.
		if (b.internalContext && b.internalContexts.count(b.internalContext)) return b.internalContext;
		b.internalContext = new spec::unknown::Context();
		b.internalContexts.insert(b.internalContext);
		return b.internalContext;
	}
}

spec::uni::Context::Context(spec::win32::HWND window, bool owned, const Settings& settings)
	: m_window(window), m_owned(owned), m_settings(settings) {}

spec::uni::Context::~Context() {
	auto& b = books();
	// The fallback itself is left out because internal() would hand back the very object being
	// destroyed.
	if (b.currentContext == this && b.sharedContext && this != b.internalContext) internal()->setActive(true);
	if (b.currentContext == this) b.currentContext = nullptr;
	if (b.sharedContext == this) b.sharedContext = nullptr;
	b.internalContexts.erase(this);
	if (b.internalContext == this) b.internalContext = nullptr;
}

int spec::uni::Context::evaluateFormat(const Settings& settings, int colorBits, int depthBits, int stencilBits, int antialiasing) {
	// Sum of the differences, 0 being an exact match: wanting 32/24/8/4 and getting 24/24/8/0
	// scores 8 + 4 = 12.
	return std::abs(settings.colorBits - colorBits) + std::abs(settings.depthBits - depthBits) +
		std::abs(settings.stencilBits - stencilBits) + std::abs(settings.antialiasingLevel - antialiasing);
}

bool spec::uni::Context::setActive(bool active) {
	auto& b = books();
	// Letting go of a context that is not current succeeds and changes nothing.
	if (!active) return b.currentContext != this || internal()->setActive(true);
	if (b.currentContext == this) return true;
	if (!makeCurrent()) return false;
	b.currentContext = this;
	return true;
}

void spec::uni::Context::initialize() { setActive(true); }

void spec::uni::Context::globalInit() {
	auto& b = books();
	if (!b.sharedContext) b.sharedContext = new spec::unknown::Context();
}

void spec::uni::Context::globalCleanup() {
	auto& b = books();
	delete b.sharedContext;
	b.sharedContext = nullptr;
	// Copied because each destructor erases from the set being walked, and only after the shared
	// context is gone, since its destructor may just have made a fallback.
	const auto contexts = b.internalContexts;
	for (auto* context : contexts) delete context;
	b.internalContexts.clear();
	b.internalContext = nullptr;
}

void spec::uni::Context::ensureContext() {
	if (!books().currentContext) internal()->setActive(true);
}

spec::uni::Context* spec::uni::Context::create() { return new spec::unknown::Context(); }

spec::uni::Context* spec::uni::Context::create(const Settings&, const spec::win32::Window&) {
	ensureContext();
	return new spec::unknown::Context();
}

spec::uni::Context* spec::uni::Context::create(const Settings&, unsigned, unsigned) {
	ensureContext();
	return new spec::unknown::Context();
}
