#include <zy/utils/io/transcript.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/output_lock.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
	// Entries are written under the output lock, each with one system call: a write costs
	// microseconds, a frame tens of milliseconds, and nothing logged waits in memory for a kill.
	// A fatal signal's handler takes no lock: it reads only `fd` and claims the file through
	// `writing`, which a line holds while it is written, so its own line never lands inside one.
	struct Sink {
		std::atomic<int> fd{-1};
		std::atomic_flag writing = ATOMIC_FLAG_INIT;
	};
	// Set up before any code runs and never torn down: lines are logged until the process ends,
	// and a signal handler may look at it at any moment.
	constinit Sink transcriptSink;
	Sink& sink() { return transcriptSink; }

	// The text and, when asked, its line end, in as few writes as the system allows.
	void writeLine(int fd, const char* text, std::size_t size, bool newline) noexcept {
		static const char end[] = "\n";
		iovec parts[2] = {{const_cast<char*>(text), size}, {const_cast<char*>(end), newline ? 1u : 0u}};
		iovec* part = parts;
		int count = 2;
		while (count > 0) {
			const ssize_t put = ::writev(fd, part, count);
			if (put < 0 && errno == EINTR) continue;
			if (put <= 0) return;  // a full disk or a closed file: the transcript ends here
			auto done = static_cast<std::size_t>(put);
			while (count > 0 && done >= part->iov_len) {
				done -= part->iov_len;
				++part;
				--count;
			}
			if (count > 0) {
				part->iov_base = static_cast<char*>(part->iov_base) + done;
				part->iov_len -= done;
			}
		}
	}

	// Only a signal handler on another thread can hold the file, and only for one write.
	void claim(Sink& s) {
		while (s.writing.test_and_set(std::memory_order_acquire)) ::sched_yield();
	}
	void release(Sink& s) { s.writing.clear(std::memory_order_release); }

	// The output lock is held.
	void put(Sink& s, const char* text, std::size_t size, bool line) {
		const int fd = s.fd.load(std::memory_order_relaxed);
		if (fd < 0 || (size == 0 && !line)) return;
		claim(s);
		writeLine(fd, text, size, line);
		release(s);
	}

	void closeFile(Sink& s) {
		claim(s);
		const int fd = s.fd.exchange(-1, std::memory_order_acq_rel);
		release(s);
		if (fd >= 0) ::close(fd);
	}
}

zy::io::transcript::Opened zy::io::transcript::open(const std::string& path, const std::string& header) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	Sink& s = sink();
	closeFile(s);
	bool taken = false;
	const int fd = zy::io::openForWriting(path, &taken);
	if (fd < 0) return taken ? Opened::taken : Opened::failed;
	s.fd.store(fd, std::memory_order_release);
	put(s, header.data(), header.size(), false);
	for (const auto& entry : zy::IoStream::getHistory()) put(s, entry.data(), entry.size(), true);
	return Opened::yes;
}

bool zy::io::transcript::isOpen() { return sink().fd.load(std::memory_order_acquire) >= 0; }

void zy::io::transcript::close(const std::string& trailer) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	Sink& s = sink();
	put(s, trailer.data(), trailer.size(), false);
	closeFile(s);
}

void zy::io::transcript::detail::append(const std::string& entry) { put(sink(), entry.data(), entry.size(), true); }

void zy::io::transcript::writeFromSignal(const char* last, std::size_t length) noexcept {
	if (!last || !length) return;
	Sink& s = sink();
	// The thread that holds the file may be this one, interrupted: wait a little, never forever.
	bool claimed = false;
	for (int attempt = 0; attempt < 1000 && !(claimed = !s.writing.test_and_set(std::memory_order_acquire)); ++attempt) ::sched_yield();
	if (!claimed) return;
	const int fd = s.fd.load(std::memory_order_acquire);
	if (fd >= 0) writeLine(fd, last, length, false);
	release(s);
}
