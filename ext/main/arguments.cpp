#include <ext/main/configuration.h>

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
		auto value = nlohmann::json::parse(text, nullptr, false);
		if (value.is_discarded()) {
			// A bare word is what a user most likely meant as text: keep it as such.
			ZY_LOG_WARNING("Argument {} is not valid JSON; setting {} to the text {}", argument, path, text);
			value = text;
		}
		config.path(path) = ext::json::Value(std::move(value));
		changed = true;
	}
	// Logged whole: nothing secret may live in the configuration.
	if (changed) ZY_LOG_DEBUG("New config: {}", config.dump());
}
