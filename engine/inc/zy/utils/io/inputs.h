#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <zy/utils/math/vector.h>

namespace zy::inputs {
	// An input value written once per frame on the main thread and read from any
	// thread: relaxed atomic loads and stores behind a plain-value interface.
	template <typename T>
	class Relaxed {
	public:
		constexpr Relaxed(T initial = T{}) noexcept : value(initial) {}
		Relaxed(const Relaxed&) = delete;
		Relaxed& operator=(const Relaxed&) = delete;

		operator T() const noexcept { return value.load(std::memory_order_relaxed); }
		Relaxed& operator=(T next) noexcept {
			value.store(next, std::memory_order_relaxed);
			return *this;
		}
		T get() const noexcept { return *this; }

	private:
		std::atomic<T> value;
	};
}

// The 101 key names, each also the name of its flag in zy::inputs::kbm::states.
#define ZY_INPUTS_KEY_NAMES(ENTRY) \
	ENTRY(A) ENTRY(B) ENTRY(C) ENTRY(D) ENTRY(E) ENTRY(F) ENTRY(G) ENTRY(H) ENTRY(I) ENTRY(J) ENTRY(K) ENTRY(L) ENTRY(M) \
	ENTRY(N) ENTRY(O) ENTRY(P) ENTRY(Q) ENTRY(R) ENTRY(S) ENTRY(T) ENTRY(U) ENTRY(V) ENTRY(W) ENTRY(X) ENTRY(Y) ENTRY(Z) \
	ENTRY(Num0) ENTRY(Num1) ENTRY(Num2) ENTRY(Num3) ENTRY(Num4) ENTRY(Num5) ENTRY(Num6) ENTRY(Num7) ENTRY(Num8) ENTRY(Num9) \
	ENTRY(Numpad0) ENTRY(Numpad1) ENTRY(Numpad2) ENTRY(Numpad3) ENTRY(Numpad4) \
	ENTRY(Numpad5) ENTRY(Numpad6) ENTRY(Numpad7) ENTRY(Numpad8) ENTRY(Numpad9) \
	ENTRY(F1) ENTRY(F2) ENTRY(F3) ENTRY(F4) ENTRY(F5) ENTRY(F6) ENTRY(F7) ENTRY(F8) ENTRY(F9) ENTRY(F10) ENTRY(F11) ENTRY(F12) ENTRY(F13) ENTRY(F14) ENTRY(F15) \
	ENTRY(Left) ENTRY(Right) ENTRY(Up) ENTRY(Down) \
	ENTRY(Pause) ENTRY(Divide) ENTRY(Multiply) ENTRY(Subtract) ENTRY(Add) ENTRY(Delete) ENTRY(Insert) ENTRY(Home) ENTRY(End) \
	ENTRY(PageDown) ENTRY(PageUp) ENTRY(Tab) ENTRY(BackSpace) ENTRY(Enter) ENTRY(Space) ENTRY(Escape) ENTRY(Tilde) ENTRY(BackSlash) \
	ENTRY(Quote) ENTRY(Period) ENTRY(Comma) ENTRY(RBracket) ENTRY(LBracket) ENTRY(Dash) ENTRY(Equal) ENTRY(Slash) ENTRY(SemiColon) \
	ENTRY(Menu) ENTRY(RSystem) ENTRY(LSystem) ENTRY(RControl) ENTRY(LControl) ENTRY(RAlt) ENTRY(LAlt) ENTRY(RShift) ENTRY(LShift)

#define ZY_INPUTS_MOUSE_BUTTONS(ENTRY) ENTRY(Mouse1) ENTRY(Mouse2) ENTRY(Mouse3)

#define ZY_INPUTS_CONTROLLER_BUTTONS(ENTRY) \
	ENTRY(R_DPAD_UP) ENTRY(R_DPAD_DOWN) ENTRY(R_DPAD_LEFT) ENTRY(R_DPAD_RIGHT) ENTRY(R_A) ENTRY(R_B) ENTRY(R_X) ENTRY(R_Y) \
	ENTRY(L_DPAD_UP) ENTRY(L_DPAD_DOWN) ENTRY(L_DPAD_LEFT) ENTRY(L_DPAD_RIGHT) ENTRY(L_A) ENTRY(L_B) ENTRY(L_X) ENTRY(L_Y) ENTRY(START)

namespace zy::inputs {
	namespace kbm::states {
#define ZY_INPUTS_DECLARE_FLAG(name) extern Relaxed<bool> name;
		ZY_INPUTS_KEY_NAMES(ZY_INPUTS_DECLARE_FLAG)
		ZY_INPUTS_MOUSE_BUTTONS(ZY_INPUTS_DECLARE_FLAG)
		extern Relaxed<float> MouseWheel;          // wheel movement of the last frame
		extern Relaxed<pod::Vector<float, 2>> Mouse;  // mouse movement the host stores each frame
	}

	namespace controller::states {
		ZY_INPUTS_CONTROLLER_BUTTONS(ZY_INPUTS_DECLARE_FLAG)
#undef ZY_INPUTS_DECLARE_FLAG
		extern Relaxed<float> L_TRIGGER, R_TRIGGER;
		extern Relaxed<pod::Vector<float, 2>> L_JOYSTICK, R_JOYSTICK;

		// Aliases of the right-hand face buttons and the left-hand pad.
		extern const Relaxed<bool>& A;
		extern const Relaxed<bool>& B;
		extern const Relaxed<bool>& X;
		extern const Relaxed<bool>& Y;
		extern const Relaxed<bool>& DPAD_UP;
		extern const Relaxed<bool>& DPAD_DOWN;
		extern const Relaxed<bool>& DPAD_LEFT;
		extern const Relaxed<bool>& DPAD_RIGHT;
	}

	// Input names bound to a code; kept for bindings to come: nothing in the engine fills or reads it.
	extern std::unordered_map<std::string, std::int32_t> binds;

	// Held state of a key, mouse button or controller button by its exact name; false for any other name.
	bool key(const std::string& name);
	// "MouseWheel", "L_TRIGGER", "R_TRIGGER"; 0 for any other name.
	float analog(const std::string& name);
	// "Mouse", "L_JOYSTICK", "R_JOYSTICK"; (0, 0) for any other name.
	pod::Vector<float, 2> analog2(const std::string& name);
	// The canonical spelling of an input name given in any letter case, or null when none matches.
	const char* nameToEnum(std::string name);

	namespace controller {
		// Logs every controller value at "DEBUG".
		void print();
	}
}
