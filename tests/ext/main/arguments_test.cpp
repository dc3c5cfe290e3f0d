/*
 * Checks how command-line arguments of the form --dotted.path=value are laid over a configuration
 * document. Each test passes a starting document and its arguments through applied(), which runs
 * applyArguments and hands back the changed document, plus the log lines written meanwhile when
 * asked. The log matters as much as the document: a run that sets something ends with one "New
 * config" line, and text that is not JSON or a key with unclear quotes gives a warning. The lines
 * come from the process-wide log history, so anything else logging during the call would be
 * counted too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <ext/main/configuration.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/serialize/serializer.h>

#include "support/fuzz_seeds.h"

namespace {
	// The log lines written while f runs.
	template <typename F>
	std::vector<std::string> linesOf(F&& f) {
		// Marks the end of the history first, so lines from earlier tests are left out.
		const auto before = zy::IoStream::historyEnd();
		f();
		const auto history = zy::IoStream::getHistorySince(before);
		return {history.begin(), history.end()};
	}

	std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
		return std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
	}

	// Works on its own config parameter and returns it, so tests compare the result and not the
	// argument. The vector behind lines is replaced, not appended to.
	zy::Serializer applied(zy::Serializer config, std::initializer_list<std::string> arguments, std::vector<std::string>* lines = nullptr) {
		zy::stl::vector<std::string> list(arguments.begin(), arguments.end());
		// The console harness takes arguments as lines of their own.
		std::string seed;
		for (const auto& argument : arguments) seed += argument + "\n";
		zy::test::fuzzSeed("console", seed);
		zy::test::fuzzSeed("configuration", seed);
		auto logged = linesOf([&] { ext::configuration::applyArguments(config, list); });
		if (lines) *lines = logged;
		return config;
	}
}

TEST(CommandLine, EveryArgumentLandsInArgumentsAndOverridesSetDottedPaths) {
	std::vector<std::string> lines;
	auto config = applied(zy::Serializer(ext::json::Value::parse(R"({"engine": {"scenes": {"start": "Intro"}, "limiters": {"framerate": 30}}, "kept": 1})")),
		{"./client", "--engine.scenes.start=\"Menu\"", "--engine.limiters.framerate=60", "-v", "--a.b.c=[1, {\"d\": true}]"}, &lines);

	// The list keeps each argument exactly as typed and in order, including the program name and
	// flags that set nothing.
	EXPECT_EQ(config["arguments"], ext::json::Value::parse(R"(["./client", "--engine.scenes.start=\"Menu\"",
		"--engine.limiters.framerate=60", "-v", "--a.b.c=[1, {\"d\": true}]"])"));
	EXPECT_EQ(config["engine"]["scenes"]["start"], "Menu");
	EXPECT_EQ(config["engine"]["limiters"]["framerate"], 60);
	EXPECT_EQ(config["a"]["b"]["c"], ext::json::Value::parse(R"([1, {"d": true}])")) << "objects on the way are created";
	EXPECT_FALSE(config.contains("-v"));

	ASSERT_EQ(countContaining(lines, "New config: "), 1u) << "logged once, after the last argument";
	// What the arguments set, not the whole document, which may be as large as a file read whole.
	EXPECT_TRUE(lines.back().ends_with(R"(]: New config: {"a":{"b":{"c":[1,{"d":true}]}},"engine":{"limiters":{"framerate":60},"scenes":{"start":"Menu"}}})"))
		<< lines.back();
}

// A key in double quotes is the text inside them, dots, spaces and '=' included; quotes that
// leave the key unclear set nothing, with one WARNING naming the argument.
TEST(CommandLine, QuotedKeysNameTheKeyInsideTheQuotes) {
	// config is the expected document without its arguments list, and a null warning means the
	// override is applied. In the row with two dots in a row, the empty part between them is
	// dropped, whereas "" in quotes names the empty key. A quote in the middle of a part, as in
	// a"b, is an ordinary character.
	const struct {
		std::string argument;
		const char* config;
		const char* warning;
	} cases[] = {
		{R"(--engine.limits."log lines"=10)", R"({"engine": {"limits": {"log lines": 10}}})", nullptr},
		// The same typed unquoted in a shell, which takes the quotes away.
		{"--engine.limits.log lines=10", R"({"engine": {"limits": {"log lines": 10}}})", nullptr},
		{R"(--engine."memory pool".size="1 GiB")", R"({"engine": {"memory pool": {"size": "1 GiB"}}})", nullptr},
		{R"(--"a.b"."c=d"..e=true)", R"({"a.b": {"c=d": {"e": true}}})", nullptr},
		{R"(--x.""=null)", R"({"x": {"": null}})", nullptr},
		{R"(--a"b=1)", R"({"a\"b": 1})", nullptr},
		{R"(--engine.limits."log lines=10)", "{}", "a quote in its key is not closed"},
		{R"(--"a"b=1)", "{}", "a key in quotes must be followed by '.' or '='"},
		{R"(--"a=b"=)", "{}", "it gives no value"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.argument);
		std::vector<std::string> lines;
		auto config = applied(zy::Serializer(), {c.argument}, &lines);
		// The arguments list is in every result; without it the document holds only what the
		// override set.
		config.erase("arguments");
		// Parsing and dumping the expected text gives both sides the same formatting.
		EXPECT_EQ(config.dump(), ext::json::Value::parse(c.config).dump());
		// One line either way: the warning replaces the "New config" line when nothing was set.
		ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
		if (c.warning) {
			EXPECT_NE(lines[0].find("[WARNING]"), std::string::npos) << lines[0];
			EXPECT_TRUE(lines[0].ends_with("]: Argument " + c.argument + " sets nothing: " + c.warning)) << lines[0];
		} else {
			EXPECT_TRUE(lines[0].ends_with("]: New config: " + config.dump())) << lines[0];
		}
	}
}

TEST(CommandLine, ArgumentsWithoutOverridesLogNothing) {
	std::vector<std::string> lines;
	auto config = applied(zy::Serializer(), {"./client", "-x", "--flag", "--=1", "--key="}, &lines);
	EXPECT_EQ(config["arguments"].size(), 5u);
	// The only key is arguments, so neither the empty key in --=1 nor the missing value in --key=
	// left an entry.
	EXPECT_EQ(config.size(), 1u);
	EXPECT_TRUE(lines.empty());
}

TEST(CommandLine, ValuesThatAreNotJsonAreKeptAsTextWithAWarning) {
	std::vector<std::string> lines;
	auto config = applied(zy::Serializer(), {"--engine.scenes.start=Menu", "--name={broken", "--pair=a=b"}, &lines);
	EXPECT_EQ(config["engine"]["scenes"]["start"], "Menu");
	EXPECT_EQ(config["name"], "{broken");
	EXPECT_EQ(config["pair"], "a=b") << "the key ends at the first '='";
	// One warning per argument, yet the summary is still logged once, since text kept as a string
	// counts as set.
	EXPECT_EQ(countContaining(lines, "[WARNING]"), 3u);
	EXPECT_EQ(countContaining(lines, "New config: "), 1u);
}

TEST(CommandLine, AnOverrideThroughAValueThatIsNoObjectChangesNothing) {
	// The path would have to pass through the number 5. It is not replaced by an object, but the
	// argument is still recorded.
	auto config = applied(zy::Serializer(ext::json::Value::parse(R"({"engine": 5})")), {"--engine.scenes.start=\"Menu\""});
	EXPECT_EQ(config["engine"], 5);
	EXPECT_EQ(config["arguments"].size(), 1u);
}

// Arguments are outside data: text that is not UTF-8 is logged with replacement characters
// instead of ending the process, and values nest no deeper than any document may.
TEST(CommandLine, HostileValuesAreBoundedAndLoggedReadably) {
	std::vector<std::string> lines;
	const std::string deep = std::string(1500, '[') + std::string(1500, ']');
	auto config = applied(zy::Serializer(), {"--a=\xff", "--b=\"\xfe\"", "--c=" + deep}, &lines);
	EXPECT_EQ(config["a"], "\xff");
	// Had the text parsed, the surrounding quotes would be gone; their presence shows the raw
	// argument was kept.
	EXPECT_EQ(config["b"], "\"\xfe\"") << "not valid JSON text either: kept as it is";
	EXPECT_EQ(config["c"], deep) << "too deep for a document: kept as text";
	ASSERT_EQ(countContaining(lines, "New config: "), 1u);
	// EF BF BD is the UTF-8 form of the replacement character U+FFFD. Only the log line has it;
	// the document keeps the original byte, as checked above.
	EXPECT_NE(lines.back().find("\"a\":\"\xef\xbf\xbd\""), std::string::npos) << lines.back();
}
