#include <ext/main/configuration.h>

#include <zy/ext/json/encoding.h>
#include <zy/utils/io/log.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/regex.h>

void ext::configuration::applyArguments(zy::Serializer& config, const zy::stl::vector<std::string>& arguments) {
	bool changed = false;
	for (const auto& argument : arguments) {
		// A configuration whose "arguments" is not an array keeps it: the append is refused and logged.
		config["arguments"].push_back(argument);
		const auto match = zy::string::match(argument, "/^--(.+?)=(.+?)$/");
		if (match.size() < 3) continue;
		const auto& path = match[1];
		const auto& text = match[2];
		// Read like any document, with its bounds on depth and size.
		ext::json::Value value;
		std::string failure;
		if (!ext::json::decodeBytes(value, text, {}, failure)) {
			// A bare word is what a user most likely meant as text: keep it as such.
			ZY_LOG_WARNING("Argument {} is not valid JSON ({}); setting {} to the text {}", argument, failure, path, text);
			value = text;
		}
		config.path(path) = std::move(value);
		changed = true;
	}
	// Logged whole: nothing secret may live in the configuration.
	if (changed) ZY_LOG_DEBUG("New config: {}", ext::json::printable(config));
}
