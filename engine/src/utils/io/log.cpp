#include <zy/utils/io/log.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/output_lock.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

std::atomic<std::uint64_t> zy::io::logLines{zy::io::defaultLogLines};

namespace {
	// Control characters from data would clear or colour a terminal, or start a line that looks
	// like the engine's own; a NUL makes the log binary to text tools. The tab is plain text.
	bool isControl(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

	// The length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does:
	// no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut off, no control character.
	std::size_t sequenceLength(std::string_view text, std::size_t at) {
		const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
		const unsigned char lead = byte(0);
		if (lead < 0x80) return isControl(lead) ? 0 : 1;
		const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
		if (length == 0) return 0;
		// The range of the byte after the lead, narrower where it would make an overlong form,
		// a surrogate or a code point past U+10FFFF.
		const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
		const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
		if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
		for (std::size_t i = 2; i < length; ++i)
			if ((byte(i) & 0xC0) != 0x80) return 0;
		return length;
	}

	// How many bytes at the start of the text are kept as they are: nearly every line is whole.
	std::size_t keptPrefix(std::string_view text) {
		const char* const begin = text.data();
		const char* const end = begin + text.size();
		const char* at = begin;
		while (at != end) {
			const auto byte = static_cast<unsigned char>(*at);
			if (byte < 0x80 && !isControl(byte)) {
				++at;
				continue;
			}
			const std::size_t length = sequenceLength(text, static_cast<std::size_t>(at - begin));
			if (length == 0) break;
			at += length;
		}
		return static_cast<std::size_t>(at - begin);
	}

	void appendEscaped(std::string& text, unsigned char byte) {
		static constexpr char digits[] = "0123456789abcdef";
		text += "\\x";
		text += digits[byte >> 4];
		text += digits[byte & 0xF];
	}

	std::string format(const std::string& level, const std::string& file, const std::string& function, std::uint64_t line,
		const std::string& message) {
		std::string formatted = fmt::format("[{}] [{}:{}@{}]: {}", level, file, function, line, message);
		if (keptPrefix(formatted) == formatted.size()) return formatted;
		return zy::io::escapeText(formatted);
	}
}

std::string zy::io::quoted(std::string_view text) {
	if (text.size() <= quotedBytes) return std::string(text);
	const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
	// Each cut moves back to the start of the sequence it falls in (at most three bytes).
	std::size_t head = quotedBytes / 2, tail = text.size() - quotedBytes / 2;
	for (int step = 0; step < 3 && head > 0 && continuation(head); ++step) --head;
	for (int step = 0; step < 3 && tail > head && continuation(tail); ++step) --tail;
	return fmt::format("{}...[{} bytes left out]...{}", text.substr(0, head), tail - head, text.substr(tail));
}

std::string zy::io::escapeText(std::string_view text) {
	std::size_t at = keptPrefix(text);
	if (at == text.size()) return std::string(text);
	std::string escaped(text.substr(0, at));
	while (at < text.size()) {
		if (const std::size_t length = sequenceLength(text, at)) {
			escaped.append(text.substr(at, length));
			at += length;
			continue;
		}
		appendEscaped(escaped, static_cast<unsigned char>(text[at++]));
	}
	return escaped;
}

std::string zy::io::escapeControls(std::string_view text) {
	const auto escaped = [](char c) { return c != '\n' && isControl(static_cast<unsigned char>(c)); };
	auto at = std::find_if(text.begin(), text.end(), escaped);
	if (at == text.end()) return std::string(text);
	std::string shown(text.begin(), at);
	for (; at != text.end(); ++at) {
		if (escaped(*at)) appendEscaped(shown, static_cast<unsigned char>(*at));
		else shown += *at;
	}
	return shown;
}

// The terminal history and the console output list live on the plain heap (they never
// allocate from a memory pool, since pools log too); one lock keeps each line's steps together.
std::string zy::io::log(const std::string& level, const std::string& file, const std::string& function,
	std::uint64_t line, const std::string& message) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	std::string formatted = logToTerminal(level, file, function, line, message);
	zy::console::print(formatted);
	return formatted;
}

std::string zy::io::logToTerminal(const std::string& level, const std::string& file, const std::string& function,
	std::uint64_t line, const std::string& message) {
	std::string formatted = format(level, file, function, line, message);
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	std::fwrite(formatted.data(), 1, formatted.size(), stdout);
	std::fputc('\n', stdout);
	zy::IoStream::pushHistory(formatted);
	std::fflush(stdout);
	return formatted;
}

std::string zy::io::logToHistory(const std::string& level, const std::string& file, const std::string& function,
	std::uint64_t line, const std::string& message) {
	std::string formatted = format(level, file, function, line, message);
	zy::IoStream::pushHistory(formatted);
	return formatted;
}

void zy::io::logEachLine(const std::string& level, const std::string& file, const std::string& function, std::uint64_t line,
	std::string_view text, LogReach reach) {
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	std::size_t start = 0;
	do {
		const std::size_t end = std::min(text.find('\n', start), text.size());
		const std::string part = quoted(text.substr(start, end - start));
		if (reach == LogReach::history) logToHistory(level, file, function, line, part);
		else log(level, file, function, line, part);
		start = end + 1;
	} while (start < text.size());
}
