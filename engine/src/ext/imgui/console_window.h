#pragma once
// The debug console window: the console's output with a filter, colours and copying, and an
// input line that runs console commands, with completion of command names and recall of lines.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <imgui.h>

namespace zy {
	class Entity;
}

namespace ext::imgui {
	// The console's output as the window shows it: a copy of zy::console::log, which other threads
	// extend, taken under the output lock line by line as lines arrive, dropping what the list
	// dropped and started over when the list is emptied; and the lines that pass the filter, kept
	// as the copy grows. Lines are numbered as the list numbers them (zy::console::dropped).
	class LogView {
	public:
		// Brings the copy up to date with the console's list.
		void refresh();
		// Brings the passing lines up to date with the copy and the filter (after it changed, from scratch).
		void filter(const ImGuiTextFilter& filter, bool changed);
		// The lines shown: once the list dropped lines, first a note that says how many; then every
		// line, or those passing an active filter.
		std::size_t shown() const { return (note.empty() ? 0 : 1) + (filtering ? passing.size() : copy.size()); }
		const std::string& line(std::size_t shownIndex) const {
			if (!note.empty() && shownIndex-- == 0) return note;
			return filtering ? copy[static_cast<std::size_t>(passing[shownIndex] - first)] : copy[shownIndex];
		}

	private:
		std::deque<std::string> copy;
		std::uint64_t first = 0;  // the number of the copy's first line
		std::uint64_t clears = ~std::uint64_t(0);
		std::string note;
		bool filtering = false;
		std::deque<std::uint64_t> passing;  // numbers of the passing lines
		std::uint64_t filtered = 0;         // the number of the first line the filter has not seen
	};

	// The note over the console's lines once it dropped some.
	std::string droppedNote(std::uint64_t dropped);

	// The colour a line is drawn in: errors and echoed commands stand out.
	enum class LineKind { plain, error, command };
	LineKind lineKind(const std::string& line);
	ImVec4 lineColor(LineKind kind);

	// Where the console window lies in a render area, in pixels.
	struct Placement {
		ImVec2 position, size;
	};
	// The placement inside the area whole, so that the input line at the window's foot stays in
	// view: no larger than the area, and moved in no further than it must. An empty area changes
	// nothing.
	Placement fitted(const Placement& placement, const ImVec2& area);

	class ConsoleWindow {
	public:
		ImGuiTextFilter filter;
		// Index into zy::console::history while browsing it; -1 while not browsing.
		std::int32_t historyPosition = 0;
		bool autoScroll = true;
		bool scrollToBottom = false;
		// Size and top-left corner on first use, in pixels, both fitted to the render area (and
		// the window fitted again whenever it no longer lies inside it).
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
