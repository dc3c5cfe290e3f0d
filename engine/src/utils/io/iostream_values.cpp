// Values of the built-in types through the terminal stream: each write formats the value as
// text and hands it to writeString, each read parses one value from one line of readString.
#include <zy/utils/io/iostream.h>

#include <cstdint>
#include <locale>
#include <sstream>

#include <fmt/format.h>

namespace {
	// Machine-readable numbers: the classic locale, never the user's digit grouping or decimal comma.
	template <typename T>
	zy::IoStream& write(zy::IoStream& stream, const T& value) {
		std::ostringstream text;
		text.imbue(std::locale::classic());
		// The default format keeps six significant digits, so 1234567.0 goes out as 1.23457e+06; a
		// bool goes out as 1 or 0.
		text << value;
		stream.writeString(text.str());
		return stream;
	}

	// The line is consumed either way; a line without a value stores 0.
	template <typename T>
	void read(zy::IoStream& stream, T& target) {
		// Whatever follows the first value goes with this local stream: from "3 4" the 3 is stored
		// and the 4 is dropped.
		std::istringstream line(stream.readString());
		line.imbue(std::locale::classic());
		// On a blank line the extraction stops before it assigns anything, so this zero is what
		// the target gets.
		T value{};
		// A failed extraction is not reported: letters store 0, and a number out of range stores
		// the nearest limit, so "70000" read into a short gives 32767.
		line >> value;
		target = value;
	}
}

zy::IoStream& zy::IoStream::operator<<(bool value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(char value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(short value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(unsigned short value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(int value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(unsigned int value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(long value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(unsigned long value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(long long value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(unsigned long long value) { return write(*this, value); }
// Widened to share the double's formatting; at six digits 0.1f still reads 0.1.
zy::IoStream& zy::IoStream::operator<<(float value) { return write(*this, static_cast<double>(value)); }
zy::IoStream& zy::IoStream::operator<<(double value) { return write(*this, value); }
zy::IoStream& zy::IoStream::operator<<(long double value) { return write(*this, value); }

zy::IoStream& zy::IoStream::operator<<(const void* pointer) {
	// Null is written as a bare "0", where the format would give "0x0"; address 255 becomes
	// "0xff".
	writeString(pointer ? fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pointer)) : "0");
	return *this;
}

zy::IoStream& zy::IoStream::operator<<(std::ostream& stream) {
	std::ostringstream unread;
	// This takes what the buffer still has to read and moves its read position, so writing the
	// same stream again does not repeat the text. Without a buffer, an empty string is written.
	if (auto* buffer = stream.rdbuf()) unread << buffer;
	writeString(unread.str());
	return *this;
}

// The bool is read as a number: "1" gives true, while the word "true" gives false.
void zy::IoStream::operator>>(bool& target) { read(*this, target); }

void zy::IoStream::operator>>(char& target) {
	std::istringstream line(readString());
	line.imbue(std::locale::classic());
	char value;
	// Leading blanks are skipped, so "  xy" stores x. Unlike read, a blank line leaves the target
	// as it was; value is then unset and must not be copied.
	if (line >> value) target = value;
}

void zy::IoStream::operator>>(short& target) { read(*this, target); }
void zy::IoStream::operator>>(unsigned short& target) { read(*this, target); }
void zy::IoStream::operator>>(int& target) { read(*this, target); }
void zy::IoStream::operator>>(unsigned int& target) { read(*this, target); }
void zy::IoStream::operator>>(long& target) { read(*this, target); }
void zy::IoStream::operator>>(unsigned long& target) { read(*this, target); }
void zy::IoStream::operator>>(long long& target) { read(*this, target); }
void zy::IoStream::operator>>(unsigned long long& target) { read(*this, target); }
void zy::IoStream::operator>>(float& target) { read(*this, target); }
void zy::IoStream::operator>>(double& target) { read(*this, target); }
void zy::IoStream::operator>>(long double& target) { read(*this, target); }
