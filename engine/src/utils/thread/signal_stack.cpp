#include <zy/utils/thread/signal_stack.h>

#include <sys/mman.h>
#include <unistd.h>

zy::thread::SignalStack::SignalStack() {
	const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
	// One page more, left inaccessible below the stack: a handler that overflows this one too
	// faults instead of writing over whatever lies beneath.
	m_mapped = size + page;
	void* memory = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
	if (memory == MAP_FAILED) return;
	::mprotect(memory, page, PROT_NONE);
	stack_t stack{};
	stack.ss_sp = static_cast<char*>(memory) + page;
	stack.ss_size = size;
	if (::sigaltstack(&stack, &m_previous) != 0) {
		::munmap(memory, m_mapped);
		return;
	}
	m_memory = memory;
}

zy::thread::SignalStack::~SignalStack() {
	if (!m_memory) return;
	// A thread that had none (SS_DISABLE) gets none again.
	::sigaltstack(&m_previous, nullptr);
	::munmap(m_memory, m_mapped);
}
