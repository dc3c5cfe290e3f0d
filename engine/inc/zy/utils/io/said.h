#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pod {
	// A line that stands for an event that may come again and again (a full pool, a step dropped):
	// the first is said at once, later ones at most once an interval with how many there were.
	struct RecurringLine {
		std::uint64_t since = 0;  // events not yet said
		std::int64_t saidAt = 0;  // engine clock, microseconds
		bool said = false;
	};
}

// What a line says only once: a fault met on every frame or every call would otherwise fill the
// log with copies of one line.
namespace zy::io {
	// The keys already said, each with one line: `first(key)` is true once per key. Safe from any
	// thread; kept for the process's life (or until forgotten).
	class SaidOnce {
	public:
		bool first(std::string_view key);
		// The key may be said again, once the fault it stood for has gone.
		void forget(std::string_view key);

	private:
		std::mutex mutex;
		std::unordered_set<std::string> said;
	};

	// The line due for one more event at `now` (engine clock, microseconds).
	struct RecurringDue {
		// Events the line stands for, this one included; 0 when no line is due.
		std::uint64_t events = 0;
		// Whether it is the first line; the microseconds since the line before when not.
		bool first = false;
		std::int64_t elapsed = 0;
	};
	// Counts one event: a line is due for the first, then once `every` microseconds have passed
	// since the last. The caller guards the record.
	RecurringDue recurring(pod::RecurringLine& line, std::int64_t now, std::int64_t every);
}
