#include <zy/utils/io/transcript.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/output_lock.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {
	// Many frames' lines fit; an entry longer than that goes to the file directly.
	constexpr std::size_t capacity = 64 * 1024;

	// Appends and flushes run under the output lock. A fatal signal's handler takes no lock: it
	// reads only `fd`, the bytes below `used` (each published after it is written) and claims
	// the file through `writing`, which a flush holds while it writes.
	struct Sink {
		std::atomic<int> fd{-1};
		std::atomic<std::size_t> used{0};
		std::atomic_flag writing = ATOMIC_FLAG_INIT;
		char buffer[capacity]{};
	};
	// Set up before any code runs and never torn down: lines are logged until the process ends,
	// and a signal handler may look at it at any moment.
	constinit Sink transcriptSink;
	Sink& sink() { return transcriptSink; }

	void writeAll(int fd, const char* data, std::size_t size) noexcept {
		while (size > 0) {
			const ssize_t put = ::write(fd, data, size);
			if (put < 0 && errno == EINTR) continue;
			if (put <= 0) return;  // a full disk or a closed file: the transcript ends here
			data += put;
			size -= static_cast<std::size_t>(put);
		}
	}

	// Only a signal handler on another thread can hold the file, and only for one write.
	void claim(Sink& s) {
		while (s.writing.test_and_set(std::memory_order_acquire)) ::sched_yield();
	}
	void release(Sink& s) { s.writing.clear(std::memory_order_release); }

	// The output lock is held.
	void drain(Sink& s) {
		const int fd = s.fd.load(std::memory_order_relaxed);
		const std::size_t used = s.used.load(std::memory_order_relaxed);
		if (fd < 0 || used == 0) return;
		claim(s);
		writeAll(fd, s.buffer, used);
		s.used.store(0, std::memory_order_release);
		release(s);
	}

	// The output lock is held.
	void put(Sink& s, const char* text, std::size_t size, bool line) {
		if (s.fd.load(std::memory_order_relaxed) < 0) return;
		const std::size_t needed = size + (line ? 1 : 0);
		if (s.used.load(std::memory_order_relaxed) + needed > capacity) drain(s);
		if (needed > capacity) {
			claim(s);
			writeAll(s.fd.load(std::memory_order_relaxed), text, size);
			if (line) writeAll(s.fd.load(std::memory_order_relaxed), "\n", 1);
			release(s);
			return;
		}
		const std::size_t used = s.used.load(std::memory_order_relaxed);
		std::memcpy(s.buffer + used, text, size);
		if (line) s.buffer[used + size] = '\n';
		s.used.store(used + needed, std::memory_order_release);
	}

	void closeFile(Sink& s) {
		drain(s);
		const int fd = s.fd.exchange(-1, std::memory_order_acq_rel);
		if (fd >= 0) ::close(fd);
	}
}

bool zy::io::transcript::open(const std::string& path, const std::string& header) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	Sink& s = sink();
	closeFile(s);
	const int fd = zy::io::openForWriting(path);
	if (fd < 0) return false;
	s.fd.store(fd, std::memory_order_release);
	put(s, header.data(), header.size(), false);
	for (const auto& entry : zy::IoStream::getHistory()) put(s, entry.data(), entry.size(), true);
	return true;
}

bool zy::io::transcript::isOpen() { return sink().fd.load(std::memory_order_acquire) >= 0; }

void zy::io::transcript::flush() {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	drain(sink());
}

void zy::io::transcript::close(const std::string& trailer) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	Sink& s = sink();
	put(s, trailer.data(), trailer.size(), false);
	closeFile(s);
}

void zy::io::transcript::detail::append(const std::string& entry) { put(sink(), entry.data(), entry.size(), true); }

void zy::io::transcript::flushFromSignal(const char* last, std::size_t length) noexcept {
	Sink& s = sink();
	const int fd = s.fd.load(std::memory_order_acquire);
	if (fd < 0) return;
	// The thread that holds the file may be this one, interrupted: wait a little, never forever.
	bool claimed = false;
	for (int attempt = 0; attempt < 1000 && !(claimed = !s.writing.test_and_set(std::memory_order_acquire)); ++attempt) ::sched_yield();
	if (!claimed) return;
	writeAll(fd, s.buffer, s.used.load(std::memory_order_acquire));
	s.used.store(0, std::memory_order_release);
	if (last && length) writeAll(fd, last, length);
	release(s);
}
