#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <zy/utils/memory/allocator.h>

// A pattern that begins and ends with "/" is a regular expression in the ECMAScript-like
// grammar scripts and documents use. The matcher takes time in proportion to the text, however
// the pattern nests: what it cannot do that way (backreferences, lookahead and lookbehind) is
// refused. Patterns reach these functions from documents, the console and scripts, so an
// invalid or refused expression, or a text or pattern longer than `regexLimit` bytes (which
// bounds the work of one call), logs an error and gives the "no match" result: false, an
// empty list, or the text unchanged.
namespace zy::string {
	inline constexpr std::size_t regexLimit = 4096;

	bool isRegex(const std::string& pattern);

	// Regular expression: every occurrence replaced, "$1"-style substitutions in `replacement`.
	// Plain text: only the first occurrence (an empty pattern puts `replacement` in front).
	std::string replace(const std::string& text, const std::string& pattern, const std::string& replacement);

	// Whether the expression occurs anywhere in `text`; a plain pattern is used as an expression too.
	bool matched(const std::string& text, const std::string& pattern);

	// The first occurrence followed by its groups (a group that took no part gives ""); empty when none.
	zy::stl::vector<std::string> match(const std::string& text, const std::string& pattern);

	// While one lives on a thread, a pattern refused there (invalid, or longer than the limit) is
	// reported the first time only: a load that tries one pattern on each of many names says once
	// that it is refused. The first one made on a thread holds for the ones made inside it.
	class PatternRefusalsOnce {
	public:
		PatternRefusalsOnce();
		~PatternRefusalsOnce();
		PatternRefusalsOnce(const PatternRefusalsOnce&) = delete;
		PatternRefusalsOnce& operator=(const PatternRefusalsOnce&) = delete;

		// Whether the refusal of the pattern is to be reported: always without one on this thread.
		static bool firstReport(std::string_view pattern);

	private:
		bool active = false;
		zy::stl::vector<std::string> reported;
	};
}
