#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>

#include "console_parse.h"

zy::stl::unordered_map<std::string, zy::console::Command> zy::console::commands;
zy::stl::vector<std::string> zy::console::history;

void zy::console::registerCommand(const std::string& name, const std::string& description, const std::function<std::string(const std::string&)>& callback) {
	if (commands.contains(name)) {
		ZY_LOG_ERROR("Command already registered: {}", name);
		return;
	}
	commands.emplace(name, Command{description, callback});
}

void zy::console::registerCommand(const std::string& name, const std::string& description, const std::function<std::string()>& callback) {
	registerCommand(name, description, Command::callback_t([callback](const std::string&) { return callback(); }));
}

void zy::console::registerCommand(const std::string& name, const std::string& description,
	const std::function<std::string(const zy::stl::vector<std::string>&)>& callback) {
	registerCommand(name, description, Command::callback_t([callback](const std::string& arguments) {
		return callback(zy::string::split(arguments, " "));
	}));
}

std::string zy::console::execute(const std::string& name, const std::string& arguments) {
	auto it = commands.find(name);
	if (it == commands.end()) return "Unknown command: " + name;
	return it->second.callback(arguments);
}

// The echo and the reply stand in the console window; the terminal takes them too, as log lines,
// so that the terminal and the output log hold what was typed and answered. Both take them line
// by line: a log line is one line, and the window's list scrolls by lines of one height.
std::string zy::console::execute(const std::string& line) {
	history.push_back(line);
	for (const auto& echoed : zy::string::lines(line)) {
		print("> " + echoed);
		ZY_LOG_TO_TERMINAL("INFO", "> {}", echoed);
	}
	const auto pieces = parse::command(line);
	const std::string reply = pieces ? execute(pieces->first, pieces->second) : "Unknown command: " + line;
	for (const auto& answered : zy::string::lines(reply)) {
		print("< " + answered);
		ZY_LOG_TO_TERMINAL("INFO", "< {}", answered);
	}
	return reply;
}
