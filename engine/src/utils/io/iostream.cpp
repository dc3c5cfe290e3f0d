#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>
#include <zy/utils/io/transcript.h>
#include <zy/platform/terminal.h>
#include <zy/utils/serialize/serializer.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {
	// Shared by every stream object. Lives on the plain heap and is never destroyed: the log
	// fills the history from any static initialiser or destructor, and the memory pools log.
	struct Info {
		std::recursive_mutex mutex;
		std::string pending;
		// The newest entries, at most zy::io::logLines of them.
		std::deque<std::string> history;
		// Entries dropped from the front so far: an entry's number is this plus its index.
		std::uint64_t dropped = 0;
	};
	Info& info() {
		static Info* instance = new Info;
		return *instance;
	}

	// Set while this thread changes the history: a fatal signal's handler then leaves it alone.
	[[gnu::tls_model("initial-exec")]] thread_local int changingHistory = 0;
	struct Changing {
		Changing() { ++changingHistory; }
		~Changing() { --changingHistory; }
		Changing(const Changing&) = delete;
		Changing& operator=(const Changing&) = delete;
	};

	bool writeWhole(int fd, const char* data, std::size_t size) {
		while (size > 0) {
			const ssize_t put = ::write(fd, data, size);
			if (put < 0 && errno == EINTR) continue;
			if (put <= 0) return false;
			data += put;
			size -= static_cast<std::size_t>(put);
		}
		return true;
	}

	// One new entry, escaped, for every way into the history; the caller holds the lock. The
	// transcript takes every entry, the history only the newest.
	void append(Info& state, const std::string& text) {
		std::string entry = zy::io::escapeText(text);
		zy::io::transcript::detail::append(entry);
		state.history.push_back(std::move(entry));
		const std::uint64_t bound = zy::io::logLines.load(std::memory_order_relaxed);
		while (state.history.size() > bound) {
			state.history.pop_front();
			++state.dropped;
		}
	}

	// One character of the text passing through the stream; the caller holds the lock.
	// Line ends complete the pending line; other control codes stay out of the transcript,
	// while the tab (a printed tree's indentation) and every other byte, UTF-8 sequences
	// included, are kept. What is written arrives with its control codes written out already.
	void track(Info& state, char c) {
		if (c == '\n' || c == '\r') {
			append(state, state.pending);
			state.pending.clear();
		} else if (c == '\t' || static_cast<unsigned char>(c) >= 32) {
			state.pending += c;
		}
	}

	void track(const std::string& text) {
		Info& state = info();
		std::lock_guard<std::recursive_mutex> guard(state.mutex);
		const Changing changing;
		for (char c : text) track(state, c);
	}
}

std::recursive_mutex& zy::io::outputMutex() { return info().mutex; }

bool zy::IoStream::ncurses = false;
zy::IoStream zy::iostream;

zy::IoStream::IoStream() { spec::terminal.setLocale(); }

void zy::IoStream::clear(bool) { spec::terminal.clear(); }

std::string zy::IoStream::getBuffer() const {
	std::lock_guard<std::recursive_mutex> guard(info().mutex);
	return info().pending;
}

std::string zy::IoStream::getColor() const { return color; }
void zy::IoStream::setColor(const std::string&) {}

// What is written goes out with its control codes written out (zy::io::escapeControls), as the
// log writes them: text from data neither drives the terminal nor breaks a line but at a line feed.
// The history takes the text as standard output shows it.
char zy::IoStream::writeChar(char c) {
	const std::string shown = zy::io::escapeControls(std::string_view(&c, 1));
	track(shown);
	std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
	if (c == '\n') std::cout.flush();
	return c;
}

int zy::IoStream::readChar(bool) {
	std::cin.clear(); // one end of input must not end every later read
	int c = std::cin.get();
	if (c == std::char_traits<char>::eof()) return -1;
	track(std::string(1, static_cast<char>(c)));
	return c;
}

std::string zy::IoStream::writeString(const std::string& text) {
	const std::string shown = zy::io::escapeControls(text);
	track(shown);
	std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
	if (text == "\n") std::cout.flush();
	return text;
}

std::string zy::IoStream::readString(bool) {
	std::cin.clear();
	std::string line;
	std::getline(std::cin, line);
	track(line);
	return line;
}

zy::String zy::IoStream::writeUString(const zy::String& text) {
	const auto& bytes = text.getString();
	const std::string narrow(bytes.begin(), bytes.end());
	track(zy::io::escapeControls(narrow));
	const std::string shown = zy::io::escapeControls(std::string_view(narrow).substr(0, narrow.find('\0')));
	std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
	return text;
}

zy::String zy::IoStream::readUString(bool block) { return zy::String(readString(block)); }

void zy::IoStream::pushHistory(const std::string& text) {
	Info& state = info();
	std::lock_guard<std::recursive_mutex> guard(state.mutex);
	const Changing changing;
	append(state, text);
}

zy::stl::vector<std::string> zy::IoStream::getHistory() { return getHistorySince(0); }

zy::stl::vector<std::string> zy::IoStream::getHistorySince(std::uint64_t first, std::uint64_t* next) {
	// Copy under the lock, but allocate the engine-allocator list outside it.
	std::vector<std::string> copy;
	{
		Info& state = info();
		std::lock_guard<std::recursive_mutex> guard(state.mutex);
		const std::uint64_t skip = first > state.dropped ? first - state.dropped : 0;
		if (skip < state.history.size()) copy.assign(state.history.begin() + static_cast<std::ptrdiff_t>(skip), state.history.end());
		if (next) *next = state.dropped + state.history.size();
	}
	zy::stl::vector<std::string> result;
	result.reserve(copy.size());
	for (auto& entry : copy) result.push_back(std::move(entry));
	return result;
}

std::uint64_t zy::IoStream::historyEnd() {
	Info& state = info();
	std::lock_guard<std::recursive_mutex> guard(state.mutex);
	return state.dropped + state.history.size();
}

bool zy::IoStream::writeHistory(int fd) {
	if (changingHistory) return false;
	Info& state = info();
	// Another thread may be logging a line: a moment for it to finish, never more, since it may
	// be the thread that crashed.
	bool locked = state.mutex.try_lock();
	for (int tries = 0; !locked && tries < 100; ++tries) {
		const timespec pause{0, 1000000};
		::nanosleep(&pause, nullptr);
		locked = state.mutex.try_lock();
	}
	if (!locked) return false;
	for (const auto& entry : state.history)
		if (!writeWhole(fd, entry.data(), entry.size()) || !writeWhole(fd, "\n", 1)) break;
	state.mutex.unlock();
	return true;
}

zy::IoStream& zy::IoStream::operator<<(const std::string& text) {
	writeString(text);
	return *this;
}

zy::IoStream& zy::IoStream::operator<<(const char* text) {
	if (!text) throw std::logic_error("zy::IoStream: null C string");
	writeString(text);
	return *this;
}

zy::IoStream& zy::IoStream::operator<<(const zy::String& text) {
	writeUString(text);
	return *this;
}

zy::IoStream& zy::IoStream::operator<<(const zy::Serializer& document) {
	writeString(document.serialize(ext::json::EncodingSettings{}));
	return *this;
}

zy::IoStream& zy::IoStream::operator<<(const Color&) { return *this; }
zy::IoStream& zy::IoStream::operator<<(const Color::Manip2&) { return *this; }

void zy::IoStream::operator>>(std::string& target) { target = readString(); }
void zy::IoStream::operator>>(zy::String& target) { target = readUString(); }

std::istream& zy::IoStream::operator>>(std::istream& in) {
	std::string word;
	in >> word;
	writeString(word);
	return in;
}

zy::IoStream& zy::IoStream::Color::Manip1::operator<<(const std::string&) const { return stream; }
zy::IoStream::Color::Manip2 zy::IoStream::Color::operator()(const std::string& name) const { return Manip2{name}; }
zy::IoStream& zy::IoStream::Color::operator()(IoStream& stream, const std::string&) const { return stream; }

std::istream& zy::operator>>(std::istream& in, IoStream& stream) { return stream >> in; }

std::ostream& zy::operator<<(std::ostream& out, IoStream& stream) {
	std::string line = stream.readString();
	out.write(line.data(), static_cast<std::streamsize>(line.size()));
	return out;
}
