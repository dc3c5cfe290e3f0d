/*
 * Pins down the string helpers through tables of input and expected result: splitting, case,
 * searching, replacing, matching and number prefixes. A pattern between slashes is an expression
 * for replace, while match and matched read a pattern as an expression with or without them. Later
 * tests feed broken, very long and deeply nested patterns, where the helpers have to answer with a
 * logged error or a plain no instead of throwing, crashing or hanging. Log output is read back
 * from standard output.
 */
#include <gtest/gtest.h>

#include <limits>

#include <zy/utils/string/string.h>

#include "support/temporary_folder.h"
#include "support/watchdog.h"

namespace {
	// Copies into a std::vector, so that results compare with the tables' lists whatever container
	// the engine's alias names.
	std::vector<std::string> plain(const zy::stl::vector<std::string>& strings) { return {strings.begin(), strings.end()}; }
}

TEST(StringHelpers, Split) {
	struct Case { std::string text, delimiter; std::vector<std::string> pieces; };
	// Empty pieces are dropped, so "a,,b," gives a and b. When no piece is left, the whole text
	// comes back as the only one, which is why ",," yields itself and the result is not an empty
	// list. Delimiters are taken from the left: "a:::b" is cut after the second colon and leaves
	// ":b".
	const Case cases[] = {
		{"a,,b,", ",", {"a", "b"}},
		{",,", ",", {",,"}},
		{"", ",", {""}},
		{"abc", ",", {"abc"}},
		{"a::b", "::", {"a", "b"}},
		{",a", ",", {"a"}},
		{"a.b.c", ".", {"a", "b", "c"}},
		{"a:::b", "::", {"a", ":b"}},
		{"abc", "", {"abc"}}, // an empty delimiter splits nothing
	};
	for (const auto& c : cases) EXPECT_EQ(plain(zy::string::split(c.text, c.delimiter)), c.pieces) << c.text << " by " << c.delimiter;
}

TEST(StringHelpers, Lines) {
	struct Case { std::string text; std::vector<std::string> lines; };
	// Unlike split, this keeps empty lines. A newline ends a line instead of starting another, so
	// "a\n\nb\n\n" has four lines and not five. Only the newline is removed; a carriage return
	// before it stays in the line.
	const Case cases[] = {
		{"", {""}},
		{"one", {"one"}},
		{"a\nb", {"a", "b"}},
		{"a\n", {"a"}},
		{"\n", {""}},
		{"a\n\nb\n\n", {"a", "", "b", ""}},
		{"cr\r\nkept", {"cr\r", "kept"}},
	};
	for (const auto& c : cases) EXPECT_EQ(plain(zy::string::lines(c.text)), c.lines) << c.text;
}

TEST(StringHelpers, CaseContainsAndCStrings) {
	// Only ASCII letters change case. The two bytes at the end are a UTF-8 capital letter and have
	// to come through untouched.
	EXPECT_EQ(zy::string::lowercase("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
	EXPECT_EQ(zy::string::uppercase("MiXeD 123"), "MIXED 123");
	EXPECT_EQ(zy::string::lowercase(""), "");

	EXPECT_TRUE(zy::string::contains("", ""));
	EXPECT_TRUE(zy::string::contains("abc", ""));
	EXPECT_TRUE(zy::string::contains("abc", "bc"));
	EXPECT_FALSE(zy::string::contains("ab", "abc"));

	EXPECT_TRUE(zy::string::cStrings({}).empty());
	const zy::stl::vector<std::string> strings = {"one", "", "three"};
	const auto pointers = zy::string::cStrings(strings);
	ASSERT_EQ(pointers.size(), 3u);
	// Addresses are compared, not contents: the pointers lead into the strings' own buffers, so
	// they hold only as long as the strings live unchanged.
	for (std::size_t i = 0; i < strings.size(); ++i) EXPECT_EQ(pointers[i], strings[i].c_str());
}

TEST(StringHelpers, IsRegex) {
	// One character is enough, since it is the first and the last slash at once.
	EXPECT_TRUE(zy::string::isRegex("/"));
	EXPECT_TRUE(zy::string::isRegex("//"));
	EXPECT_TRUE(zy::string::isRegex("/a+/"));
	EXPECT_FALSE(zy::string::isRegex(""));
	EXPECT_FALSE(zy::string::isRegex("/a"));
	EXPECT_FALSE(zy::string::isRegex("a/"));
}

TEST(StringHelpers, Replace) {
	struct Case { std::string text, pattern, replacement, result; };
	// A plain pattern replaces its first occurrence only, an expression replaces each one: banana
	// becomes bonana or bonono. In the replacement, $1 stands for a group, $& for the occurrence,
	// $` and $' for the text before and after it, and $$ for a dollar sign.
	const Case cases[] = {
		{"banana", "a", "o", "bonana"},
		{"banana", "/a/", "o", "bonono"},
		{"ab", "", "-", "-ab"},
		{"ab", "//", "-", "-a-b-"},
		{"x1y22", "/([0-9]+)/", "<$1>", "x<1>y<22>"},
		{"abc", "/b/", "[$`|$&|$']", "a[a|b|c]c"},
		{"abc", "/b/", "$$", "a$c"},
		{"abc", "z", "y", "abc"},
		{"a.json", "/\\.json$/", ".cbor", "a.cbor"},
		{" \t padded  ", "/^\\s+|\\s+$/", "", "padded"}, // trimming
		{"a/b", "/", "-", "-a-/-b-"}, // a lone slash is the empty expression: it matches everywhere
	};
	for (const auto& c : cases) EXPECT_EQ(zy::string::replace(c.text, c.pattern, c.replacement), c.result) << c.text << " " << c.pattern;
}

TEST(StringHelpers, MatchedAndMatch) {
	EXPECT_TRUE(zy::string::matched("xabcx", "abc"));
	EXPECT_TRUE(zy::string::matched("xabcx", "/abc/"));
	EXPECT_FALSE(zy::string::matched("abc", "/^b/"));
	EXPECT_TRUE(zy::string::matched("anything", "/"));

	struct Case { std::string text, pattern; std::vector<std::string> groups; };
	// The first entry is the whole occurrence, followed by the groups. A group that took no part
	// is an empty string, so the list keeps its length; no occurrence at all gives an empty list.
	const Case cases[] = {
		{"key = value", "/^(.+?) *= *(.+?)$/", {"key = value", "key", "value"}},
		{"ab", "/(x)?b/", {"b", ""}},
		{"ab", "/z/", {}},
		{"a1b22", "[0-9]+", {"1"}},
		{"--width=800", "/^--(.+?)=(.+?)$/", {"--width=800", "width", "800"}},
	};
	for (const auto& c : cases) EXPECT_EQ(plain(zy::string::match(c.text, c.pattern)), c.groups) << c.text << " " << c.pattern;
}

TEST(StringHelpers, BrokenExpressionsAreLoggedNotThrown) {
	for (const std::string pattern : {"/(/", "/[a/", "/a{2,1}/", "/\\/", "(", "*"}) {
		// The results start with the opposite of what is expected, so a call that left them alone
		// would fail the checks.
		bool matched = true;
		std::vector<std::string> groups = {"x"};
		std::string replaced;
		const auto printed = zy::test::stdoutOf([&] {
			matched = zy::string::matched("a(b", pattern);
			groups = plain(zy::string::match("a(b", pattern));
			replaced = zy::string::replace("a(b", pattern, "-");
		});
		EXPECT_FALSE(matched) << pattern;
		EXPECT_TRUE(groups.empty()) << pattern;
		// Without slashes replace takes the pattern literally, and "(" does occur in the text, so
		// only expressions have to leave it unchanged.
		if (zy::string::isRegex(pattern)) {
			EXPECT_EQ(replaced, "a(b") << pattern;
		}
		EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << pattern;
	}
}

TEST(StringHelpers, LongOutsideTextDoesNotCrash) {
	const std::string huge(200'000, 'a');
	const std::string line = huge + " = " + huge;
	const std::string patterns[] = {"/^(.+?) *= *(.+?)$/", "/(.|\\n)*/", "a", "//", "/" + huge + "/", huge};
	zy::test::stdoutOf([&] {
		for (const auto& pattern : patterns) {
			for (const auto* text : {&huge, &line}) {
				zy::string::matched(*text, pattern);
				zy::string::match(*text, pattern);
				zy::string::replace(*text, pattern, "$1");
				zy::string::split(*text, pattern);
				zy::string::contains(*text, pattern);
			}
		}
		// The text is 400,003 bytes long and has the right shape, yet the answer is no, because
		// expressions are not run on texts beyond regexLimit.
		EXPECT_FALSE(zy::string::matched(line, "/^(.+?) *= *(.+?)$/"));
	});
	EXPECT_EQ(zy::string::split(line, " = ").size(), 2u);
	// Plain text replacement has no such length limit.
	EXPECT_EQ(zy::string::replace(huge, "a", "b").front(), 'b');
	EXPECT_EQ(zy::string::lowercase(zy::string::uppercase(huge)), huge);
	EXPECT_EQ(zy::string::si(1500, huge, 2), "1.50k" + huge);
	// Up to the limit the expressions still run.
	const std::string limit(zy::string::regexLimit - 4, 'k');
	// The four characters of " = v" bring the text to exactly regexLimit bytes.
	EXPECT_EQ(plain(zy::string::match(limit + " = v", "/^(.+?) *= *(.+?)$/")).at(1), limit);
}

// Patterns from data that a backtracking matcher takes exponential time on (each character
// doubles it): they are answered at once, so a script calling them every frame keeps the frames
// coming. The watchdog ends the run should one of them hang.
TEST(StringHelpers, NestedRepetitionsRunInTimeLinearInTheText) {
	const test::Watchdog watchdog("matching nested repetitions", std::chrono::seconds(60));
	const std::string as = std::string(40, 'a');
	struct Case { std::string text, pattern; bool found; };
	// Forty letters can be divided among the repetitions of (a+)+ in 2^39 ways, about 5.5e11, and
	// a backtracking matcher would try them before giving up at the b.
	const Case cases[] = {
		{as + "b", "/(a+)+$/", false},
		{as + "b", "/^(a|aa)+$/", false},
		{as + "b", "/(a*)*b/", true},
		{std::string(zy::string::regexLimit, 'a'), "/(((.*)*)*)*x/", false},
		{std::string(zy::string::regexLimit - 1, 'a') + "x", "/(((.*)*)*)*x/", true},
		{std::string(64, 'x'), "/^(x+x+)+y$/", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::string::matched(c.text, c.pattern), c.found) << c.pattern;
		EXPECT_EQ(zy::string::match(c.text, c.pattern).empty(), !c.found) << c.pattern;
		EXPECT_EQ(zy::string::replace(c.text, c.pattern, "-") != c.text, c.found) << c.pattern;
	}
}

// The grammar scripts and documents write keeps its meaning; texts are bytes, matched as they
// are also when they are not UTF-8. Backreferences and lookaround cannot be matched in linear
// time: such a pattern is refused with one ERROR per call, as an invalid one is.
TEST(StringHelpers, TheGrammarKeepsItsMeaningAndRefusesWhatNeedsBacktracking) {
	struct Case { std::string text, pattern; std::vector<std::string> groups; };
	// A dot stops at a newline and takes one byte, not one character: t(.) captures just the first
	// byte of the two-byte letter after it.
	const Case cases[] = {
		{"a spot light", "/\\bspot\\b/", {"spot"}},
		{"spotlight", "/\\bspot\\b/", {}},
		{"v12.5x", "/(\\d+)(?:\\.(\\d+))?/", {"12.5", "12", "5"}},
		{"<a><b>", "/<(.+?)>/", {"<a>", "a"}},
		{"line\nnext", "/line.next/", {}},
		{"tab\there", "/\\s+/", {"\t"}},
		{"a-b_c", "/[\\w-]+/", {"a-b_c"}},
		{"x\xff\xfe", "/\\xff(.)/", {"\xff\xfe", "\xfe"}},
		{"\xc3\xa9t\xc3\xa9", "/t(.)/", {"t\xc3", "\xc3"}},
		{"end$", "/\\$$/", {"$"}},
		{"a/b", "/a\\/b/", {"a/b"}},
	};
	for (const auto& c : cases) EXPECT_EQ(plain(zy::string::match(c.text, c.pattern)), c.groups) << c.pattern;
	// The second group is unset for the single digit and inserts nothing, giving [1]; for 22 both
	// groups hold a 2.
	EXPECT_EQ(zy::string::replace("a1b22c", "/(\\d)(\\d)?/", "[$2$1]"), "a[1]b[22]c");
	EXPECT_EQ(zy::string::replace("abab", "/b/", "($`)"), "a(a)a(a)") << "the text since the previous occurrence";
	// The occurrences are the empty one before a, the x, the empty one before b and the one at the
	// end, hence four dashes.
	EXPECT_EQ(zy::string::replace("axb", "/x*/", "-"), "-a--b-") << "empty occurrences move on by one byte";

	for (const std::string pattern : {"/(a)\\1/", "/a(?=a)/", "/(?!b)a/", "/(?<=a)a/"}) {
		bool found = true;
		const auto printed = zy::test::stdoutOf([&] { found = zy::string::matched("aa", pattern); });
		EXPECT_FALSE(found) << pattern;
		std::size_t errors = 0;
		for (auto at = printed.find("[ERROR]"); at != std::string::npos; at = printed.find("[ERROR]", at + 1)) ++errors;
		EXPECT_EQ(errors, 1u) << pattern << "\n" << printed;
	}
}

TEST(StringHelpers, SiPrefixes) {
	struct Case { double value; std::string unit; std::uint64_t precision; std::string text; };
	// The value is scaled by the prefix and then printed with the given number of decimals: 1500
	// becomes 1.50k. Past the ends of the prefix list the number itself grows or shrinks, so 1e30
	// is a million Y and 3e-15 is 0.003p.
	const Case cases[] = {
		{1500, "B", 2, "1.50kB"},
		{2.5e7, "B", 2, "25.00MB"},
		{0.005, "B", 2, "5.00mB"},
		{0.05, "B", 2, "5.00cB"},
		{999, "m", 0, "999m"},
		{1000, "m", 1, "1.0km"},
		{1e30, "", 0, "1000000Y"},
		{1, "s", 1, "1.0s"},
		{123456, "", 0, "123k"},
		{1e-6, "s", 0, "1\u03bcs"},
		// Exponents without a prefix use the next prefix below.
		{0.5, "m", 0, "50cm"},
		{2e-5, "s", 0, "20\u03bcs"},
		{3e-15, "F", 3, "0.003pF"},
		// Values without an exponent are written as they are.
		{0, "B", 1, "0.0B"},
		{-1500, "B", 1, "-1.5kB"},
		{std::numeric_limits<double>::infinity(), "B", 1, "infB"},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::string::si(c.value, c.unit, c.precision), c.text) << c.value;
	// Absurd precisions from scripts are capped instead of allocating without bound.
	EXPECT_LT(zy::string::si(1, "", 1ull << 40).size(), 200u);
}
