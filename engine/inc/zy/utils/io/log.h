#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace zy::io {
	// Formats "[level] [file:function@line]: message", prints it on standard output,
	// appends it to the terminal history and the console output list, and returns it.
	// Control characters (line ends included) and bytes that are no part of well-formed UTF-8
	// arrive escaped (escapeText) everywhere, so one call is one line: text with several lines is
	// logged through logEachLine.
	// Safe from any thread; never stops the program.
	std::string log(const std::string& level, const std::string& file, const std::string& function,
		std::uint64_t line, const std::string& message);
	// The same line, kept only in the terminal history (and so in the output log): for text that
	// another channel shows already in its own form, such as a script's print on standard output
	// or a console command's reply in the console window.
	std::string logToHistory(const std::string& level, const std::string& file, const std::string& function,
		std::uint64_t line, const std::string& message);
	// The same line on standard output and in the terminal history (and so in the output log), but
	// not in the console output list: for what the console shows there in its own form already,
	// its echo and replies.
	std::string logToTerminal(const std::string& level, const std::string& file, const std::string& function,
		std::uint64_t line, const std::string& message);

	// Where logEachLine sends its lines: where log sends a line, or where logToHistory does.
	enum class LogReach { everywhere, history };
	// Each line of the text, split at line feeds (a last line feed ends the last line), logged as a
	// line of its own at `level` with the same source place: for text that comes in several lines,
	// such as a script's error with its traceback, which would otherwise be one line of "\x0a"s.
	// Each line is quoted as one value (a long tree printed stays whole, a long line is cut).
	// The lines stay together: no other thread's line comes between them.
	void logEachLine(const std::string& level, const std::string& file, const std::string& function, std::uint64_t line,
		std::string_view text, LogReach reach = LogReach::everywhere);

	// How many lines the terminal history and the console output list each keep; past it the
	// oldest go. A long run would otherwise hold every line it ever logged, twice.
	inline constexpr std::uint64_t defaultLogLines = 4096;
	extern std::atomic<std::uint64_t> logLines;

	// The text with every C0 control character but the tab, DEL, and every byte that is no part of
	// well-formed UTF-8 written as "\xNN" (two lower-case hex digits); other text comes back
	// unchanged, so escaping twice is escaping once.
	std::string escapeText(std::string_view text);
	// The text with every C0 control character but the tab and the line feed, and DEL, written as
	// escapeText writes them; every other byte comes back unchanged. For text that reaches a
	// terminal in pieces as it comes (the terminal stream, a script's print): its lines stay lines,
	// a UTF-8 sequence split across two pieces stays whole, and escaping twice is escaping once.
	std::string escapeControls(std::string_view text);

	// The most bytes of one value a logged line quotes. A value from data may be megabytes (a
	// name, a document, a script's error) and a line may be kept and shown many times; past this
	// the line keeps the value's start and end and says how much it left out between them.
	inline constexpr std::size_t quotedBytes = 4096;
	// The text as a line quotes it: whole up to quotedBytes; longer, its first and last
	// quotedBytes / 2 bytes (each cut moved to the start of a UTF-8 sequence it would split)
	// around "...[<n> bytes left out]...".
	std::string quoted(std::string_view text);

	namespace detail {
		// A text argument of a logged line, cut as it is formatted.
		struct QuotedText {
			std::string_view text;
		};
		// Texts are quoted; every other argument is formatted as it is.
		template <typename T>
		decltype(auto) quotedArgument(const T& value) {
			using Plain = std::decay_t<T>;
			if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, std::string_view>) return QuotedText{value};
			else if constexpr (std::is_array_v<T> && (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>)) return QuotedText{std::string_view(value)};
			else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) return QuotedText{value ? std::string_view(value) : std::string_view("(null)")};
			else return (value);
		}
		// The message of a logged line: fmt::format with every text argument quoted.
		template <typename... Args>
		std::string formatLine(fmt::format_string<decltype(quotedArgument(std::declval<const Args&>()))...> format, const Args&... args) {
			return fmt::format(format, quotedArgument(args)...);
		}

		// The source path as the build names it, without its extension
		// ("engine/src/utils/io/file.cpp" -> "engine/src/utils/io/file").
		constexpr std::string_view sourceName(std::string_view path) {
			auto slash = path.find_last_of('/');
			auto dot = path.find_last_of('.');
			if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path = path.substr(0, dot);
			return path;
		}
	}
}

template <>
struct fmt::formatter<zy::io::detail::QuotedText> : fmt::formatter<fmt::string_view> {
	template <typename Context>
	auto format(const zy::io::detail::QuotedText& value, Context& context) const -> decltype(context.out()) {
		if (value.text.size() <= zy::io::quotedBytes) return fmt::formatter<fmt::string_view>::format(fmt::string_view(value.text.data(), value.text.size()), context);
		const std::string cut = zy::io::quoted(value.text);
		return fmt::formatter<fmt::string_view>::format(fmt::string_view(cut), context);
	}
};

#define ZY_LOG(level, ...) \
	::zy::io::log(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::zy::io::detail::formatLine(__VA_ARGS__))
#define ZY_LOG_ERROR(...) ZY_LOG("ERROR", __VA_ARGS__)
#define ZY_LOG_WARNING(...) ZY_LOG("WARNING", __VA_ARGS__)
#define ZY_LOG_INFO(...) ZY_LOG("INFO", __VA_ARGS__)
#define ZY_LOG_DEBUG(...) ZY_LOG("DEBUG", __VA_ARGS__)
#define ZY_LOG_VULKAN(...) ZY_LOG("VULKAN", __VA_ARGS__)
#define ZY_LOG_TO_HISTORY(level, ...) \
	::zy::io::logToHistory(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::zy::io::detail::formatLine(__VA_ARGS__))
#define ZY_LOG_TO_TERMINAL(level, ...) \
	::zy::io::logToTerminal(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::zy::io::detail::formatLine(__VA_ARGS__))
#define ZY_LOG_LINES(level, ...) \
	::zy::io::logEachLine(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::fmt::format(__VA_ARGS__))
#define ZY_LOG_LINES_TO_HISTORY(level, ...) \
	::zy::io::logEachLine(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::fmt::format(__VA_ARGS__), \
		::zy::io::LogReach::history)

// Assertions log and hand the verdict back; what follows a failure (ending the process,
// skipping the item, returning) is the asserting code's business:
//     if (!ZY_ASSERT(pointer)) return false;
//     if (!ZY_ASSERT_MESSAGE(index < size, "index {} of {}", index, size)) return {};
// A failure logs "Assert failed: <expression>" (or "... <expression> <explanation>") at "ERROR".
#define ZY_ASSERT(condition) \
	(static_cast<bool>(condition) ? true : (static_cast<void>(ZY_LOG_ERROR("Assert failed: {}", #condition)), false))
#define ZY_ASSERT_MESSAGE(condition, ...) \
	(static_cast<bool>(condition) ? true \
		: (static_cast<void>(ZY_LOG_ERROR("Assert failed: {} {}", #condition, ::fmt::format(__VA_ARGS__))), false))
