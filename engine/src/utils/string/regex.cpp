#include <zy/utils/string/regex.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include <zy/utils/io/log.h>

namespace {
	// The expression inside the slashes; a plain pattern is its own body.
	std::string_view body(const std::string& pattern) {
		std::string_view view = pattern;
		if (!zy::string::isRegex(pattern)) return view;
		return view.size() < 2 ? std::string_view{} : view.substr(1, view.size() - 2);
	}

	re2::StringPiece piece(std::string_view view) { return re2::StringPiece(view.data(), view.size()); }

	// Texts are bytes (UTF-8 mostly, but not always valid): as Latin-1 every byte is one
	// character, so any text is matched, byte for byte, as the pattern says. Errors are ours
	// to log.
	RE2::Options options() {
		RE2::Options options;
		options.set_encoding(RE2::Options::EncodingLatin1);
		options.set_log_errors(false);
		return options;
	}

	// Compiles the expression when both inputs are within the limit. The matcher's time grows
	// with the text, never exponentially with the pattern: what it cannot do in that time
	// (backreferences, lookaround) is refused when the pattern compiles.
	std::unique_ptr<RE2> compile(std::string_view expression, const std::string& text) {
		if (text.size() > zy::string::regexLimit || expression.size() > zy::string::regexLimit) {
			// A text over the limit is refused whatever the pattern: each such text is reported.
			if (expression.size() <= zy::string::regexLimit || zy::string::PatternRefusalsOnce::firstReport(expression))
				ZY_LOG_ERROR("Regular expression refused: text of {} bytes or pattern of {} bytes is over the limit of {} bytes",
					text.size(), expression.size(), zy::string::regexLimit);
			return nullptr;
		}
		auto regex = std::make_unique<RE2>(piece(expression), options());
		if (!regex->ok()) {
			if (zy::string::PatternRefusalsOnce::firstReport(expression)) ZY_LOG_ERROR("Invalid regular expression /{}/: {}", expression, regex->error());
			return nullptr;
		}
		return regex;
	}

	// The scope of this thread that reports refusals once, if any.
	thread_local zy::string::PatternRefusalsOnce* refusalScope = nullptr;

	// One search from `from` on; the whole occurrence and every group (an unset one has no data).
	bool search(const RE2& regex, const std::string& text, std::size_t from, std::vector<re2::StringPiece>& groups) {
		groups.assign(static_cast<std::size_t>(regex.NumberOfCapturingGroups()) + 1, re2::StringPiece());
		return regex.Match(text, from, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()));
	}

	std::size_t offset(const std::string& text, const re2::StringPiece& part) { return static_cast<std::size_t>(part.data() - text.data()); }

	// The replacement with "$&", "$1" to "$99" (two digits taken when there are two; a group the
	// expression lacks gives nothing), "$`" (the text since the previous occurrence), "$'" (the
	// rest of the text) and "$$" filled in; any other "$" stands for itself.
	void substitute(std::string& out, const std::string& replacement, const std::string& text, const std::vector<re2::StringPiece>& groups,
		std::size_t previousEnd) {
		const std::size_t start = offset(text, groups[0]);
		const std::size_t end = start + groups[0].size();
		for (std::size_t i = 0; i < replacement.size(); ++i) {
			const char c = replacement[i];
			if (c != '$' || i + 1 == replacement.size()) {
				out += c;
				continue;
			}
			const char next = replacement[i + 1];
			if (next == '$') {
				out += '$';
				++i;
			} else if (next == '&') {
				out.append(groups[0].data(), groups[0].size());
				++i;
			} else if (next == '`') {
				out.append(text, previousEnd, start - previousEnd);
				++i;
			} else if (next == '\'') {
				out.append(text, end, std::string::npos);
				++i;
			} else if (next >= '0' && next <= '9') {
				std::size_t number = static_cast<std::size_t>(next - '0');
				i += 1;
				if (i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
					number = number * 10 + static_cast<std::size_t>(replacement[i + 1] - '0');
					++i;
				}
				if (number < groups.size()) out.append(groups[number].data(), groups[number].size());
			} else {
				out += '$';
			}
		}
	}
}

bool zy::string::isRegex(const std::string& pattern) {
	return !pattern.empty() && pattern.front() == '/' && pattern.back() == '/';
}

std::string zy::string::replace(const std::string& text, const std::string& pattern, const std::string& replacement) {
	if (!isRegex(pattern)) {
		std::string result = text;
		const std::size_t position = result.find(pattern);
		if (position != std::string::npos) result.replace(position, pattern.size(), replacement);
		return result;
	}
	const auto regex = compile(body(pattern), text);
	if (!regex) return text;
	std::string result;
	std::vector<re2::StringPiece> groups;
	std::size_t copied = 0;
	std::size_t from = 0;
	while (from <= text.size() && search(*regex, text, from, groups)) {
		const std::size_t start = offset(text, groups[0]);
		const std::size_t end = start + groups[0].size();
		result.append(text, copied, start - copied);
		substitute(result, replacement, text, groups, copied);
		copied = end;
		// An empty occurrence moves the search on by one byte, which is copied as it is.
		from = end == start ? end + 1 : end;
	}
	result.append(text, copied, std::string::npos);
	return result;
}

bool zy::string::matched(const std::string& text, const std::string& pattern) {
	const auto regex = compile(body(pattern), text);
	return regex && RE2::PartialMatch(text, *regex);
}

zy::stl::vector<std::string> zy::string::match(const std::string& text, const std::string& pattern) {
	const auto regex = compile(body(pattern), text);
	zy::stl::vector<std::string> result;
	std::vector<re2::StringPiece> groups;
	if (!regex || !search(*regex, text, 0, groups)) return result;
	result.reserve(groups.size());
	for (const auto& group : groups) result.emplace_back(group.data() ? std::string(group.data(), group.size()) : std::string{});
	return result;
}

zy::string::PatternRefusalsOnce::PatternRefusalsOnce() {
	if (refusalScope) return;
	refusalScope = this;
	active = true;
}

zy::string::PatternRefusalsOnce::~PatternRefusalsOnce() {
	if (active) refusalScope = nullptr;
}

bool zy::string::PatternRefusalsOnce::firstReport(std::string_view pattern) {
	if (!refusalScope) return true;
	auto& reported = refusalScope->reported;
	if (std::find(reported.begin(), reported.end(), pattern) != reported.end()) return false;
	reported.emplace_back(pattern);
	return true;
}
