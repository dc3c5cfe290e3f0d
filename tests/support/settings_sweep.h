#pragma once
// Every cataloged setting at the values users get wrong: the data root the sweeps run on, the
// configuration they start from, the values and the settings a sweep leaves alone.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <ext/main/catalog.h>

namespace test::settingsSweep {
	using Setting = ext::configuration::Setting;

	// The values every setting is swept with: 0, -1, 1, 1e308 and one of another kind than it holds;
	// then true and false, which set every boolean to the value other than its default in one of
	// the two (null for a setting of another kind: those rounds leave it as the fixture has it).
	struct Sweep {
		const char* name;
		nlohmann::json value;
	};
	inline constexpr std::size_t rounds = 7;
	// The rounds before the boolean ones.
	inline constexpr std::size_t valueRounds = 5;
	std::array<Sweep, rounds> sweeps(const Setting& setting);

	// The data root under `data`: a small scene ("Sweep") with the sample's player, lamp, chime,
	// floor, crate, cubes, swing and GUI, a streamed sound, and a script of the scene's own that
	// prints "Sweep frame <n>" at its frames 3 and 8.
	void putRoot(const std::string& data);

	// Every cataloged key (its fallback), with the fixture's own values over them: a 64x48
	// window, the start scene, the scene's light, voxel and texture-array settings, the sample's
	// device features. The scene document sets none of its own, so that the configuration's
	// defaults reach it.
	nlohmann::json configuration();

	// The member at a dotted path, made on the way.
	nlohmann::json& at(nlohmann::json& document, std::string_view path);

	// Why a setting keeps the fixture's value in a sweep at start, or null when it is swept there.
	const char* keptAtStart(const Setting& setting);

	// A setting swept at start whose value ends the run in a FATAL the README names ("How a run
	// ends"): run on its own, it must end so, and only so.
	struct NamedEnd {
		std::string_view path;
		std::string_view sweep;
		// Part of the one FATAL line.
		std::string_view fatal;
	};
	const std::vector<NamedEnd>& namedEnds();
	const NamedEnd* namedEnd(const Setting& setting, std::string_view sweep);

	// The WARNING lines (whole lines) of a log text.
	std::vector<std::string> warnings(std::string_view log);
}
