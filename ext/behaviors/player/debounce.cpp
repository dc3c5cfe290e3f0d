/*
 * Each key kind has one process-wide timer, set up on the first test and restarted only when a
 * press is accepted.
 */
#include "debounce.h"

#include <cmath>

namespace {
	// How far back a timer starts: one second of clock units.
	constexpr long long startedBack = 1'000'000;
}

bool ext::player::Debounce::accept(bool wanted) {
	std::lock_guard lock(m_mutex);
	if (!m_started) {
		m_timer.start({-startedBack, spec::win32::Time::unit});
		m_started = true;
	}
	m_timer.update();
	bool passes = false;
	if (m_first) {
		m_first = false;
		passes = true;
	} else {
		const double elapsed = static_cast<double>(m_timer.end.value - m_timer.begin.value) * std::pow(10.0, m_timer.end.unit);
		passes = elapsed >= m_seconds;
	}
	// A refused or unwanted test leaves the timer running: with 0.25 s, tests at 0.1 and 0.2 s
	// after an acceptance fail and one at 0.3 s passes.
	if (!passes || !wanted) return false;
	m_timer.start();
	return true;
}

void ext::player::Debounce::reset() {
	std::lock_guard lock(m_mutex);
	m_started = false;
	m_first = true;
}

ext::player::Debounce& ext::player::noclipDebounce() {
	static Debounce debounce(0.25);
	return debounce;
}

ext::player::Debounce& ext::player::jumpDebounce() {
	static Debounce debounce(0.0625);
	return debounce;
}
