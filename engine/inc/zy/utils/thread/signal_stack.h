#pragma once

#include <cstddef>

#include <signal.h>

namespace zy::thread {
	// A stack of its own for the signal handlers that run on the calling thread (handlers
	// installed with SA_ONSTACK), so that the handler of a fatal signal still runs after the
	// thread has overflowed its own stack. In use while the object lives, on the thread that made
	// it; the thread's earlier one is put back afterwards. Every engine thread has one.
	class SignalStack {
	public:
		// Room for a handler that writes a file through system calls, in sanitizer builds too.
		static constexpr std::size_t size = 256 * 1024;

		SignalStack();
		~SignalStack();
		SignalStack(const SignalStack&) = delete;
		SignalStack& operator=(const SignalStack&) = delete;

		// False when the system gave no memory for it: the thread goes without.
		bool installed() const { return m_memory != nullptr; }

	private:
		void* m_memory = nullptr;
		std::size_t m_mapped = 0;
		stack_t m_previous{};
	};
}
