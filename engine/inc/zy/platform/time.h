#pragma once

#include <cstdint>

namespace spec::uni {
	// The platform-neutral clock: microseconds of the system clock since the library loaded.
	class Time {
	public:
		static constexpr std::int32_t unit = -6;

		std::int64_t getTime() const;
	};
}

namespace spec::win32 {
	// The engine's high-resolution clock. Every time reading in the engine comes from here.
	class Time : public spec::uni::Time {
	public:
		// Power of ten of one clock unit in seconds: readings count microseconds.
		static constexpr std::int32_t unit = -6;

		// Replacement reading, for driving time by hand (tests); must be safe to call from any thread.
		using Source = std::int64_t (*)();

		// The current reading: microseconds of the monotonic system clock (or of the source set).
		// Never decreases on one thread; safe from any thread.
		std::int64_t getTime() const;

		// Reads from the given source from now on; null goes back to the system clock.
		void setSource(Source source);

		spec::uni::Time& getUniversal() { return *this; }
	};
}

namespace spec {
	extern win32::Time time;
}
