#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/string/unicode.h>

namespace zy {
	class Serializer;

	// The engine's text channel to the process console: writes to standard output, reads from
	// standard input, and follows what passes through it line by line, so that every line it
	// completes joins the terminal history (the run's transcript, which the log fills too).
	// Written text goes out with its control characters but the tab and the line feed written
	// as "\xNN" (zy::io::escapeControls), as the log writes them, and the history takes it so;
	// line tracking keeps tabs, leaves other control codes out, and ends a line at '\n' or '\r'.
	class IoStream {
	public:
		// Colour manipulators; they change nothing that is written, read or recorded.
		struct Color {
			struct Manip1 {
				IoStream& stream;
				explicit Manip1(IoStream& stream) : stream(stream) {}
				IoStream& operator<<(const std::string& name) const;
			};
			struct Manip2 {
				std::string name;
			};
			Manip2 operator()(const std::string& name) const;
			IoStream& operator()(IoStream& stream, const std::string& name) const;
		};

		// Set by the host from its window settings; nothing in the library reads it.
		static bool ncurses;

		// Selects the process locale and UTF-8 console output.
		IoStream();
		~IoStream() = default;

		void initialize() {}
		void terminate() {}
		void back() {}
		// Clears the console screen; the pending line and the history stay.
		void clear(bool all = true);
		// The characters of the current, not yet ended line.
		std::string getBuffer() const;

		std::string getColor() const;
		void setColor(const std::string& name);

		// '\n' is written with a flush of standard output; any other character without one.
		char writeChar(char c);
		// One character from standard input (0 to 255), or -1 at end of input.
		int readChar(bool block = true);
		// A text that is exactly "\n" is written with a flush; any other text without one.
		std::string writeString(const std::string& text);
		// One line from standard input without its '\n' (at end of input, what could be read).
		std::string readString(bool block = true);
		// The UTF-8 bytes before the first zero byte, never flushed (not even a lone '\n').
		zy::String writeUString(const zy::String& text);
		// As readString, as Unicode text.
		zy::String readUString(bool block = true);

		// Appends the text as one entry of the terminal history (and of the transcript file while
		// one is open, zy::io::transcript), unchanged but for control characters and bytes that are
		// no UTF-8, which are escaped (zy::io::escapeText). The history keeps the newest zy::io::logLines entries.
		static void pushHistory(const std::string& text);
		// A copy of the terminal history, oldest entry first.
		static zy::stl::vector<std::string> getHistory();
		// Entries are numbered from 0 in the order they came, dropped ones included. The kept
		// entries numbered `first` and on, oldest first; `next` gets the number the next entry
		// will have (historyEnd). For following the history across the entries it drops.
		static zy::stl::vector<std::string> getHistorySince(std::uint64_t first, std::uint64_t* next = nullptr);
		// The number the next entry will have: every entry made so far, dropped or kept.
		static std::uint64_t historyEnd();
		// For the handler of a fatal signal: writes the history, an entry a line, straight to the
		// descriptor, allocating nothing and waiting at most a moment for the history's lock.
		// False, with nothing written, when the lock stayed taken or the signal came while this
		// thread was changing the history.
		static bool writeHistory(int fd);

		IoStream& operator<<(const std::string& text);
		// A null pointer throws std::logic_error before anything changes.
		IoStream& operator<<(const char* text);
		IoStream& operator<<(const zy::String& text);
		// The document as compact JSON text.
		IoStream& operator<<(const zy::Serializer& document);
		IoStream& operator<<(const Color& color);
		IoStream& operator<<(const Color::Manip2& color);
		void operator>>(std::string& target);
		void operator>>(zy::String& target);
		// Reads one word from `in` and writes it.
		std::istream& operator>>(std::istream& in);

		// Values of the built-in types, written as text and read one line at a time.
		// A read that finds no value stores 0 (false), except into a char, which keeps its value.
		IoStream& operator<<(bool value);
		IoStream& operator<<(char value);
		IoStream& operator<<(short value);
		IoStream& operator<<(unsigned short value);
		IoStream& operator<<(int value);
		IoStream& operator<<(unsigned int value);
		IoStream& operator<<(long value);
		IoStream& operator<<(unsigned long value);
		IoStream& operator<<(long long value);
		IoStream& operator<<(unsigned long long value);
		IoStream& operator<<(float value);
		IoStream& operator<<(double value);
		IoStream& operator<<(long double value);
		IoStream& operator<<(const void* pointer);
		// Writes whatever is still unread in that stream's buffer.
		IoStream& operator<<(std::ostream& stream);

		void operator>>(bool& target);
		void operator>>(char& target);
		void operator>>(short& target);
		void operator>>(unsigned short& target);
		void operator>>(int& target);
		void operator>>(unsigned int& target);
		void operator>>(long& target);
		void operator>>(unsigned long& target);
		void operator>>(long long& target);
		void operator>>(unsigned long long& target);
		void operator>>(float& target);
		void operator>>(double& target);
		void operator>>(long double& target);

	private:
		std::string color;
	};

	extern IoStream iostream;

	// Reads one word from `in` and writes it through the stream.
	std::istream& operator>>(std::istream& in, IoStream& stream);
	// Reads one line from standard input through the stream and writes it to `out`, no newline added.
	std::ostream& operator<<(std::ostream& out, IoStream& stream);
}
