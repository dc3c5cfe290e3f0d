#pragma once

namespace spec::uni {
	// The platform-neutral console: only the locale choice does anything.
	class Terminal {
	public:
		void clear() {}
		void hide() {}
		void show() {}
		// The locale search of spec::Terminal::setLocale.
		void setLocale();
	};
}

namespace spec {
	// Control of the process's console (standard output).
	class Terminal : public spec::uni::Terminal {
	public:
		// Blanks the whole screen in the default colours and puts the cursor at the top left.
		// Writes nothing when standard output is not a terminal (a pipe or a file).
		void clear();

		// Makes the first locale that works the process's C and stream locale, trying the
		// environment's default (""), then "C.utf8", "C" and "POSIX"; stores its name in
		// zy::locale::current and prints "Attempted to set invalid locale: <name>" for each failure.
		void setLocale();

		// The console is the terminal the process was started from: nothing to hide or show.
		void hide() {}
		void show() {}

		spec::uni::Terminal& getUniversal() { return *this; }
	};

	extern Terminal terminal;
}
