#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <zy/utils/memory/allocator.h>

namespace zy::console {
	// What the debug console window shows, oldest first: every log line, and each typed
	// command's echo and reply; the newest zy::io::logLines of them. Other threads append to it:
	// read it while holding zy::io::outputMutex(). Kept on the plain heap, never in a memory
	// pool, since the pools log.
	extern std::deque<std::string>& log;

	// Appends a copy of the line to zy::console::log, dropping the oldest lines past the bound.
	void print(const std::string& line);
	// Empties zy::console::log.
	void clear();
	// How often the list was emptied: a reader that keeps a copy of it knows when to start over.
	// Read it while holding zy::io::outputMutex().
	std::uint64_t clears();
	// How many lines were dropped from the front of the list since it was last emptied: a line's
	// number since then is this plus its index. Read it while holding zy::io::outputMutex().
	std::uint64_t dropped();

	// What stands before a line of a printed tree at that depth: a tab for each level up to 32,
	// and past that 32 tabs and the depth in brackets ("[40] "), so that a tree as deep as a
	// script makes prints in a size that follows its own.
	std::string treeIndent(std::size_t depth);

	// One command the console knows: its help text and what turns an argument text into a reply.
	struct Command {
		using callback_t = std::function<std::string(const std::string&)>;

		std::string description;
		callback_t callback;
	};

	// Registered commands by exact name. Commands are never removed.
	extern zy::stl::unordered_map<std::string, Command> commands;
	// Every line handed to execute(line), oldest first, for recall.
	extern zy::stl::vector<std::string> history;

	// Registers the built-in commands: clear, quit, help, callHook, json, scene and entity.
	void initialize();

	// A name already taken logs an error and keeps the first registration.
	void registerCommand(const std::string& name, const std::string& description, const std::function<std::string(const std::string&)>& callback);
	// The handler ignores the argument text.
	void registerCommand(const std::string& name, const std::string& description, const std::function<std::string()>& callback);
	// The handler gets the argument text split at blanks (empty pieces dropped).
	void registerCommand(const std::string& name, const std::string& description,
		const std::function<std::string(const zy::stl::vector<std::string>&)>& callback);

	// Runs one typed line: records it in the history, echoes it as "> line" into the output
	// list, runs the command named by its first word with the rest as argument text (blanks and
	// tabs at either end of the line dropped), and appends the reply as "< reply", each line of
	// a text with several lines on its own ("> " or "< " before each). The echo and the reply also reach the terminal and its history as
	// INFO lines (zy::io::logToTerminal), line for line. Returns the reply.
	std::string execute(const std::string& line);
	// The command's reply for these arguments, or "Unknown command: name"; records nothing.
	std::string execute(const std::string& name, const std::string& arguments);
}
