#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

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

	namespace detail {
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

#define ZY_LOG(level, ...) \
	::zy::io::log(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::fmt::format(__VA_ARGS__))
#define ZY_LOG_ERROR(...) ZY_LOG("ERROR", __VA_ARGS__)
#define ZY_LOG_WARNING(...) ZY_LOG("WARNING", __VA_ARGS__)
#define ZY_LOG_INFO(...) ZY_LOG("INFO", __VA_ARGS__)
#define ZY_LOG_DEBUG(...) ZY_LOG("DEBUG", __VA_ARGS__)
#define ZY_LOG_VULKAN(...) ZY_LOG("VULKAN", __VA_ARGS__)
#define ZY_LOG_TO_HISTORY(level, ...) \
	::zy::io::logToHistory(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::fmt::format(__VA_ARGS__))
#define ZY_LOG_TO_TERMINAL(level, ...) \
	::zy::io::logToTerminal(level, std::string(::zy::io::detail::sourceName(__FILE__)), __func__, __LINE__, ::fmt::format(__VA_ARGS__))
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
