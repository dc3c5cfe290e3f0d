/*
 * Holds the current state of keyboard, mouse and controller as global Relaxed values and looks
 * them up by name. key() walks a table of names and flag addresses, while analog() and analog2()
 * compare against the few names of one-axis and two-axis inputs. nameToEnum() turns a name in any
 * letter case into the exact spelling those three lookups need, so text of unknown case goes
 * through it first.
 */
#include <zy/utils/io/inputs.h>

#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>

namespace zy::inputs {
	std::unordered_map<std::string, std::int32_t> binds;

	namespace kbm::states {
// Defines one flag, initially false, for each name in a list; the controller's buttons below use
// it too, so it is undefined only after them.
#define ZY_INPUTS_DEFINE_FLAG(name) Relaxed<bool> name{false};
		ZY_INPUTS_KEY_NAMES(ZY_INPUTS_DEFINE_FLAG)
		ZY_INPUTS_MOUSE_BUTTONS(ZY_INPUTS_DEFINE_FLAG)
		Relaxed<float> MouseWheel{0.0f};
		Relaxed<pod::Vector<float, 2>> Mouse{};
	}

	namespace controller::states {
		ZY_INPUTS_CONTROLLER_BUTTONS(ZY_INPUTS_DEFINE_FLAG)
#undef ZY_INPUTS_DEFINE_FLAG
		Relaxed<float> L_TRIGGER{0.0f}, R_TRIGGER{0.0f};
		Relaxed<pod::Vector<float, 2>> L_JOYSTICK{}, R_JOYSTICK{};

		// References, not copies: a change to R_A shows through A at once, and code cannot write
		// through the short name.
		const Relaxed<bool>& A = R_A;
		const Relaxed<bool>& B = R_B;
		const Relaxed<bool>& X = R_X;
		const Relaxed<bool>& Y = R_Y;
		const Relaxed<bool>& DPAD_UP = L_DPAD_UP;
		const Relaxed<bool>& DPAD_DOWN = L_DPAD_DOWN;
		const Relaxed<bool>& DPAD_LEFT = L_DPAD_LEFT;
		const Relaxed<bool>& DPAD_RIGHT = L_DPAD_RIGHT;
	}

	namespace {
		struct Named {
			// The spelling that key() matches and nameToEnum() returns.
			const char* name;
			// Points at the live flag, so the table never needs refreshing when an input changes.
			const Relaxed<bool>* flag;
		};

		// Every name key() answers, in the order it tests them. The controller's right-hand
		// face buttons other than R_A are not in it; the single letters are keyboard keys.
		const Named keyNames[] = {
#define ZY_INPUTS_NAMED_KEY(name) {#name, &kbm::states::name},
			ZY_INPUTS_KEY_NAMES(ZY_INPUTS_NAMED_KEY)
			ZY_INPUTS_MOUSE_BUTTONS(ZY_INPUTS_NAMED_KEY)
#undef ZY_INPUTS_NAMED_KEY
			{"R_DPAD_UP", &controller::states::R_DPAD_UP},
			{"R_DPAD_DOWN", &controller::states::R_DPAD_DOWN},
			{"R_DPAD_LEFT", &controller::states::R_DPAD_LEFT},
			{"R_DPAD_RIGHT", &controller::states::R_DPAD_RIGHT},
			{"R_A", &controller::states::R_A},
			{"L_DPAD_UP", &controller::states::L_DPAD_UP},
			{"L_DPAD_DOWN", &controller::states::L_DPAD_DOWN},
			{"L_DPAD_LEFT", &controller::states::L_DPAD_LEFT},
			{"L_DPAD_RIGHT", &controller::states::L_DPAD_RIGHT},
			{"L_A", &controller::states::L_A},
			{"DPAD_UP", &controller::states::L_DPAD_UP},
			{"DPAD_DOWN", &controller::states::L_DPAD_DOWN},
			{"DPAD_LEFT", &controller::states::L_DPAD_LEFT},
			{"DPAD_RIGHT", &controller::states::L_DPAD_RIGHT},
			{"START", &controller::states::START},
		};

		// Only nameToEnum() walks this list; a name added here also needs its own branch in
		// analog() or analog2() to give a value.
		const char* const analogNames[] = {"MouseWheel", "L_TRIGGER", "R_TRIGGER", "Mouse", "L_JOYSTICK", "R_JOYSTICK"};
	}

	// The match is case-sensitive, and an unknown name gives false, just like a key that is not
	// pressed.
	bool key(const std::string& name) {
		for (const auto& entry : keyNames)
			if (name == entry.name) return *entry.flag;
		return false;
	}

	float analog(const std::string& name) {
		if (name == "MouseWheel") return kbm::states::MouseWheel;
		if (name == "L_TRIGGER") return controller::states::L_TRIGGER;
		if (name == "R_TRIGGER") return controller::states::R_TRIGGER;
		return 0.0f;
	}

	// A one-axis name such as "L_TRIGGER" is unknown here and gives the default vector, as "Mouse"
	// gives 0 in analog().
	pod::Vector<float, 2> analog2(const std::string& name) {
		if (name == "Mouse") return kbm::states::Mouse;
		if (name == "L_JOYSTICK") return controller::states::L_JOYSTICK;
		if (name == "R_JOYSTICK") return controller::states::R_JOYSTICK;
		return {};
	}

	// Both sides are lowercased, so "mousewheel" comes back as "MouseWheel". The result points at
	// a string literal and stays valid for the whole run; it is null when neither table holds the
	// name.
	const char* nameToEnum(std::string name) {
		name = zy::string::lowercase(name);
		for (const auto& entry : keyNames)
			if (name == zy::string::lowercase(entry.name)) return entry.name;
		for (const char* entry : analogNames)
			if (name == zy::string::lowercase(entry)) return entry;
		return nullptr;
	}

	void controller::print() {
		using namespace controller::states;
		// Listed separately from keyNames, which lacks R_B, R_X and R_Y and repeats the left pad
		// under its short names.
		const std::pair<const char*, const Relaxed<bool>*> buttons[] = {
			{"R_DPAD_UP", &R_DPAD_UP}, {"R_DPAD_DOWN", &R_DPAD_DOWN}, {"R_DPAD_LEFT", &R_DPAD_LEFT},
			{"R_DPAD_RIGHT", &R_DPAD_RIGHT}, {"R_A", &R_A}, {"R_B", &R_B}, {"R_X", &R_X}, {"R_Y", &R_Y},
			{"L_DPAD_UP", &L_DPAD_UP}, {"L_DPAD_DOWN", &L_DPAD_DOWN}, {"L_DPAD_LEFT", &L_DPAD_LEFT},
			{"L_DPAD_RIGHT", &L_DPAD_RIGHT}, {"L_A", &L_A}, {"L_B", &L_B}, {"L_X", &L_X}, {"L_Y", &L_Y},
		};
		for (const auto& [name, flag] : buttons) ZY_LOG_DEBUG("{}: {}", name, static_cast<bool>(*flag));
		ZY_LOG_DEBUG("L_TRIGGER: {}", static_cast<float>(L_TRIGGER));
		ZY_LOG_DEBUG("R_TRIGGER: {}", static_cast<float>(R_TRIGGER));
		ZY_LOG_DEBUG("L_JOYSTICK: {}", zy::vector::toString(L_JOYSTICK.get()));
		ZY_LOG_DEBUG("R_JOYSTICK: {}", zy::vector::toString(R_JOYSTICK.get()));
		ZY_LOG_DEBUG("START: {}", static_cast<bool>(START));
	}
}
