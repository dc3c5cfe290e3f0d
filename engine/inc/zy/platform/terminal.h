#pragma once

namespace spec {
	// Control of the process's console (standard output).
	class Terminal {
	public:
		// Blanks the whole screen in the default colours and puts the cursor at the top left.
		// Writes nothing when standard output is not a terminal (a pipe or a file).
		void clear();

		// Makes the first locale that works the process's C and stream locale, trying the
		// environment's default (""), then "C.utf8", "C" and "POSIX"; stores its name in
		// zy::locale::current and prints "Attempted to set invalid locale: <name>" for each failure.
		void setLocale();
	};

	extern Terminal terminal;
}
