#pragma once

#include <cstdint>
#include <string>

// Physics settings, written from the configuration's engine.ext.reactphysics group.
namespace ext::reactphysics {
	// Fixed simulation step in seconds.
	extern float timescale;
	// The shortest step the configuration takes: a shorter one is lost against a frame's time in
	// the single-precision accumulator.
	inline constexpr double minimumTimescale = 1e-6;
	// Entities show a pose between the last two read-backs instead of the latest one.
	extern bool interpolate;
	// Given to newly bound components: they push their velocities into their bodies every frame.
	extern bool shared;
	// One world for every scene instead of one per scene.
	extern bool globalStorage;
	// Most fixed steps one frame runs (0: no limit, which the configuration does not take); time past it is dropped, so a long frame
	// (the first one, one after a slow load) does not stall on hundreds of steps. The dropped
	// time is lost to every motion alike, gravity included: the world runs slower, not otherwise.
	extern std::uint32_t maxSteps;
	// The most steps the configuration lets one frame run; a larger "max steps" is brought down to it.
	inline constexpr std::uint32_t mostSteps = 1024;
	// Microseconds of stepping one frame may spend: steps still due then are dropped like those
	// past the cap, so steps that cost more than they cover cannot hold a frame up.
	inline constexpr std::int64_t stepBudget = 250'000;

	namespace gravity {
		// 0 the world's default, 1 per object, 2 universal attraction.
		enum Mode : std::uint8_t { DEFAULT = 0, PER_OBJECT = 1, UNIVERSAL = 2 };
		extern Mode mode;
		extern float constant;
	}

	namespace debugDraw {
		extern bool enabled;
		// Seconds between debug line updates.
		extern float rate;
		extern std::string layer;
		extern float lineWidth;
	}
}
