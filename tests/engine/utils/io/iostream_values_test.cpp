/*
 * Checks how zy::iostream turns typed values into text and lines of input back into values. The
 * values differ in type, so writes and reads wrap each one in a std::function, which lets a single
 * table hold them and a single loop run them. A typed read takes one whole line, converts what it
 * can from its start and leaves the line pending.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <locale>

#include <support/terminal_capture.h>
#include <zy/utils/io/iostream.h>

using TypedStream = zy::test::TerminalCapture;

namespace {
	using Write = std::function<void(zy::IoStream&)>;
	// The lambda keeps the value in its own type, so T decides which operator is tested:
	// writes(short(-5)) reaches the one for short, where a plain -5 would reach the one for int.
	template <typename T>
	Write writes(T value) {
		return [value](zy::IoStream& stream) { stream << value; };
	}

	using Read = std::function<std::string(zy::IoStream&)>;
	// Reads into a target that starts at `initial` and shows what it holds afterwards.
	template <typename T>
	Read reads(T initial) {
		// The starting value shows whether the read stored something: a 7 that becomes 0 was
		// overwritten, a 'q' that stays was not.
		return [initial](zy::IoStream& stream) {
			T target = initial;
			stream >> target;
			// fmt writes a bool as true or false, while the stream itself writes 1 or 0, hence the
			// different texts in the two tables.
			return fmt::format("{}", target);
		};
	}

	// A locale that groups digits in threes, as many user locales do.
	struct Grouping : std::numpunct<char> {
		char do_thousands_sep() const override { return '.'; }
		// "\3" is a byte of value 3, the group size, and not the digit '3'. With this locale
		// 1234567 would print as 1.234.567 and 2.5 as 2,5.
		std::string do_grouping() const override { return "\3"; }
		char do_decimal_point() const override { return ','; }
	};
}

TEST_F(TypedStream, WritesEachTypeAsItsText) {
	struct Case { const char* name; Write write; std::string text; };
	// The limits of long assume a platform where it has 64 bits. Floating-point values keep six
	// significant digits, so 1234567.0 is rounded to 1.23457e+06.
	const Case cases[] = {
		{"true", writes(true), "1"},
		{"false", writes(false), "0"},
		{"char", writes('c'), "c"},
		{"short", writes(short(-5)), "-5"},
		{"unsigned short", writes((unsigned short)65535), "65535"},
		{"int", writes(INT_MIN), "-2147483648"},
		{"unsigned int", writes(UINT_MAX), "4294967295"},
		{"long is 64-bit", writes(LONG_MAX), "9223372036854775807"},
		{"unsigned long is 64-bit", writes(ULONG_MAX), "18446744073709551615"},
		{"long long", writes(LLONG_MIN), "-9223372036854775808"},
		{"unsigned long long", writes(ULLONG_MAX), "18446744073709551615"},
		{"float 1", writes(1.0f), "1"},
		{"double 0.5", writes(0.5), "0.5"},
		{"double 0.1", writes(0.1), "0.1"},
		{"double 3", writes(3.0), "3"},
		{"six significant digits", writes(1234567.0), "1.23457e+06"},
		{"small exponent", writes(0.00001), "1e-05"},
		{"long double", writes(0.25L), "0.25"},
		{"null pointer", writes(static_cast<const void*>(nullptr)), "0"},
		{"pointer", writes(reinterpret_cast<const void*>(std::uintptr_t(0xbeef))), "0xbeef"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		restart();
		c.write(zy::iostream);
		EXPECT_EQ(output.str(), c.text);
		EXPECT_EQ(zy::iostream.getBuffer(), c.text);
		EXPECT_EQ(output.flushes, 0);
	}
}

TEST_F(TypedStream, NumbersIgnoreTheUsersDigitGrouping) {
	// The new locale owns the facet and deletes it, so the bare new needs no matching delete. The
	// old global locale is kept to be put back.
	std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
	zy::iostream << 1234567 << ' ' << 2.5;
	// Under Grouping the point separates thousands, so this reads as 1234.5 only if the stream
	// ignores the global locale.
	giveInput("1234.5");
	double read = 0;
	zy::iostream >> read;
	// The global locale belongs to the whole process, so it goes back before the checks and before
	// other tests run.
	std::locale::global(previous);
	EXPECT_EQ(output.str(), "1234567 2.5");
	EXPECT_EQ(read, 1234.5);
}

TEST_F(TypedStream, WritesChainAndTrackLines) {
	zy::iostream << "abc" << 10;
	EXPECT_EQ(zy::iostream.getBuffer(), "abc10");
	zy::iostream << '\r';
	EXPECT_EQ(zy::iostream.getBuffer(), "abc10\\x0d") << "a carriage return is written out";
	EXPECT_EQ(output.flushes, 0);
	// As a single char the line feed flushes even with text pending before it.
	zy::iostream << '\n';
	EXPECT_EQ(output.flushes, 1);
	EXPECT_EQ(newEntries(), std::vector<std::string>{"abc10\\x0d"});
}

TEST_F(TypedStream, WritesTheUnreadTextOfAnotherStream) {
	std::stringstream other("a\nb");
	zy::iostream << other;
	EXPECT_EQ(newEntries(), std::vector<std::string>{"a"});
	EXPECT_EQ(zy::iostream.getBuffer(), "b");
	zy::iostream << other; // nothing left
	std::ostringstream writeOnly;
	writeOnly << "cannot be read back";
	// The buffer of an ostringstream is open for writing only, so nothing can be read from it and
	// the output stays "a\nb".
	zy::iostream << writeOnly;
	EXPECT_EQ(output.str(), "a\nb");
}

TEST_F(TypedStream, ReadsOneValuePerLine) {
	struct Case { const char* name; std::string line; Read read; std::string value; };
	// Numbers out of range stop at the nearest limit: 70000 as a short gives 32767. A negated
	// unsigned wraps instead, so -1 gives 65535. Without digits the result is 0, which also makes
	// the word "true" read as false; only a char keeps its old value, when the line is blank.
	const Case cases[] = {
		{"int among words", "  42 apples", reads(7), "42"},
		{"int from empty line", "", reads(7), "0"},
		{"int from no digits", "apples", reads(7), "0"},
		{"short above range", "70000", reads(short(1)), "32767"},
		{"short below range", "-70000", reads(short(1)), "-32768"},
		{"unsigned short negated", "-1", reads((unsigned short)1), "65535"},
		{"unsigned short above range", "70000", reads((unsigned short)1), "65535"},
		{"int above range", "99999999999", reads(1), "2147483647"},
		{"long is 64-bit", "9223372036854775807", reads(1L), "9223372036854775807"},
		{"long below range", "-9223372036854775809", reads(1L), "-9223372036854775808"},
		{"unsigned long is 64-bit", "18446744073709551615", reads(1UL), "18446744073709551615"},
		{"unsigned long long above range", "99999999999999999999", reads(1ULL), "18446744073709551615"},
		{"bool from word", "true", reads(true), "false"},
		{"bool from 1", "1", reads(false), "true"},
		{"bool from 2", "2", reads(false), "true"},
		{"bool from 0", "0", reads(true), "false"},
		{"bool from empty line", "", reads(true), "false"},
		{"char skips blanks", "  xyz", reads('q'), "x"},
		{"char keeps its value on a blank line", "   ", reads('q'), "q"},
		{"double in exponent notation", "2.5e3", reads(1.0), "2500"},
		{"double from no digits", "abc", reads(1.0), "0"},
		{"float", " 0.5", reads(1.0f), "0.5"},
		{"long double", "1.5", reads(1.0L), "1.5"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		restart();
		giveInput(c.line + "\nnext line");
		EXPECT_EQ(c.read(zy::iostream), c.value);
		EXPECT_EQ(zy::iostream.getBuffer(), c.line); // the whole line, blanks included, is pending
		EXPECT_TRUE(newEntries().empty());
		EXPECT_EQ(zy::iostream.readString(), "next line"); // exactly one line was consumed
	}
}

TEST_F(TypedStream, ReadAtEndOfInputStoresZero) {
	// No input was given, so the read meets the end at once. Starting from 5 proves that the 0 was
	// stored.
	int value = 5;
	zy::iostream >> value;
	EXPECT_EQ(value, 0);
}
