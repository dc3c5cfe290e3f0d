#include <zy/platform/terminal.h>
#include <zy/utils/string/locale.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <string>

#include <unistd.h>

spec::Terminal spec::terminal;

void spec::Terminal::clear() {
	if (!isatty(STDOUT_FILENO)) return;
	// Default attributes, blank screen and scroll-back, cursor home.
	std::fputs("\x1b[0m\x1b[2J\x1b[3J\x1b[H", stdout);
	std::fflush(stdout);
}

void spec::uni::Terminal::setLocale() {
	for (const char* name : {"", "C.utf8", "C", "POSIX"}) {
		std::setlocale(LC_ALL, name);
		try {
			std::locale::global(std::locale(name));
		} catch (const std::runtime_error&) {
			std::string line = std::string("Attempted to set invalid locale: ") + name + "\n";
			std::fputs(line.c_str(), stdout);
			std::fflush(stdout);
			continue;
		}
		zy::locale::current = name;
		break;
	}
}

void spec::Terminal::setLocale() {
	spec::uni::Terminal::setLocale();
	// Terminals here take the bytes as written, so UTF-8 output needs no code-page switch.
}
