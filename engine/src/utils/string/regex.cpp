#include <zy/utils/string/regex.h>

#include <optional>
#include <regex>
#include <string_view>

#include <zy/utils/io/log.h>

namespace {
	// The expression inside the slashes; a plain pattern is its own body.
	std::string_view body(const std::string& pattern) {
		std::string_view view = pattern;
		if (!zy::string::isRegex(pattern)) return view;
		return view.size() < 2 ? std::string_view{} : view.substr(1, view.size() - 2);
	}

	// Compiles the expression when both inputs are short enough for the recursive matcher.
	std::optional<std::regex> compile(std::string_view expression, const std::string& text) {
		if (text.size() > zy::string::regexLimit || expression.size() > zy::string::regexLimit) {
			ZY_LOG_ERROR("Regular expression refused: text of {} bytes or pattern of {} bytes is over the limit of {} bytes",
				text.size(), expression.size(), zy::string::regexLimit);
			return std::nullopt;
		}
		try {
			return std::regex(expression.begin(), expression.end(), std::regex::ECMAScript);
		} catch (const std::regex_error& error) {
			ZY_LOG_ERROR("Invalid regular expression /{}/: {}", expression, error.what());
			return std::nullopt;
		}
	}

	// Runs a matcher, which can still give up on a hard expression, turning its failure into `fallback`.
	template <typename Result, typename Run>
	Result guarded(std::string_view expression, Result fallback, Run run) {
		try {
			return run();
		} catch (const std::regex_error& error) {
			ZY_LOG_ERROR("Regular expression /{}/ failed: {}", expression, error.what());
			return fallback;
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
	const auto expression = body(pattern);
	auto regex = compile(expression, text);
	if (!regex) return text;
	return guarded(expression, text, [&] { return std::regex_replace(text, *regex, replacement); });
}

bool zy::string::matched(const std::string& text, const std::string& pattern) {
	const auto expression = body(pattern);
	auto regex = compile(expression, text);
	if (!regex) return false;
	return guarded(expression, false, [&] { return std::regex_search(text, *regex); });
}

zy::stl::vector<std::string> zy::string::match(const std::string& text, const std::string& pattern) {
	const auto expression = body(pattern);
	auto regex = compile(expression, text);
	if (!regex) return {};
	return guarded(expression, zy::stl::vector<std::string>{}, [&] {
		zy::stl::vector<std::string> groups;
		std::smatch found;
		if (!std::regex_search(text, found, *regex)) return groups;
		groups.reserve(found.size());
		for (const auto& group : found) groups.emplace_back(group.matched ? group.str() : std::string{});
		return groups;
	});
}
