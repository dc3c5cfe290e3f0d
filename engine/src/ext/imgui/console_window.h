#pragma once
// The debug console window: the console's output with a filter, colours and copying, and an
// input line that runs console commands, with completion of command names and recall of lines.

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

namespace zy {
	class Entity;
}

namespace ext::imgui {
	// The console's output as the window shows it: a copy of zy::console::log, which other threads
	// extend, taken under the output lock line by line as lines arrive and started over when the
	// list is emptied; and the lines that pass the filter, kept as the copy grows.
	class LogView {
	public:
		// Brings the copy up to date with the console's list.
		void refresh();
		// Brings the passing lines up to date with the copy and the filter (after it changed, from scratch).
		void filter(const ImGuiTextFilter& filter, bool changed);
		// The lines shown: every line, or those passing an active filter.
		std::size_t shown() const { return filtering ? passing.size() : copy.size(); }
		const std::string& line(std::size_t shownIndex) const { return filtering ? copy[passing[shownIndex]] : copy[shownIndex]; }

	private:
		std::vector<std::string> copy;
		std::uint64_t clears = ~std::uint64_t(0);
		bool filtering = false;
		std::vector<std::size_t> passing;
		std::size_t filtered = 0;  // lines of the copy the filter has seen
	};

	// The colour a line is drawn in: errors and echoed commands stand out.
	enum class LineKind { plain, error, command };
	LineKind lineKind(const std::string& line);
	ImVec4 lineColor(LineKind kind);

	class ConsoleWindow {
	public:
		ImGuiTextFilter filter;
		// Index into zy::console::history while browsing it; -1 while not browsing.
		std::int32_t historyPosition = 0;
		bool autoScroll = true;
		bool scrollToBottom = false;
		// Size and top-left corner on first use, in pixels.
		std::uint32_t size[2] = {800, 600};
		std::uint32_t position[2] = {64, 32};

		// Puts the window at the right edge of a render area that wide (at the left when narrower).
		void place(std::uint32_t width);
		// Shows the window while the menu entity exists, its input line taking the keyboard when the
		// menu appears anew; true in the frame the user closed it (which closes the menu).
		bool show(const zy::Entity* menu);
		void draw();

		// The input line's completion (Tab) and history (Up, Down) events; returns 0.
		int TextEditCallback(ImGuiInputTextCallbackData* data);
		static int TextEditCallbackStub(ImGuiInputTextCallbackData* data);

	private:
		void drawLines(bool copy);

		LogView view;
		std::string input;
		bool open = true;
		bool focusInput = false;
		std::uint64_t menuUid = 0;
	};
}
