#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace test {
	// Ends the test program when a scope outlasts a limit it should never come near, so that a
	// deadlock fails the test at once and names itself, instead of hanging until the suite's
	// timeout. Not a speed check: the limit is minutes, the scopes take milliseconds.
	class Watchdog {
	public:
		explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
			: m_what(std::move(what)), m_thread([this, limit] { watch(limit); }) {}
		~Watchdog() {
			{
				std::lock_guard lock(m_mutex);
				m_done = true;
			}
			m_finished.notify_all();
			m_thread.join();
		}
		Watchdog(const Watchdog&) = delete;
		Watchdog& operator=(const Watchdog&) = delete;

	private:
		void watch(std::chrono::seconds limit) {
			std::unique_lock lock(m_mutex);
			if (m_finished.wait_for(lock, limit, [this] { return m_done; })) return;
			std::fprintf(stderr, "Watchdog: %s did not finish: deadlock\n", m_what.c_str());
			std::fflush(stderr);
			std::_Exit(3);
		}

		std::string m_what;
		std::mutex m_mutex;
		std::condition_variable m_finished;
		bool m_done = false;
		std::thread m_thread;
	};
}
