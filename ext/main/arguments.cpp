#include <ext/main/configuration.h>

#include <string_view>
#include <vector>

#include <zy/ext/json/encoding.h>
#include <zy/utils/io/log.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/string/regex.h>

namespace {
	// An override's keys and value text, or why the argument sets nothing.
	struct Override {
		std::vector<std::string> keys;
		std::string text;
		std::string refusal;
	};

	// The text after "--" of an override whose key holds quotes. A key in double quotes is the
	// text inside them, dots, spaces and '=' included, so that keys such as "log lines" can be
	// named; a quote inside an unquoted key is an ordinary character.
	Override quotedOverride(std::string_view rest) {
		Override result;
		std::size_t at = 0;
		for (;;) {
			if (at < rest.size() && rest[at] == '"') {
				const auto close = rest.find('"', at + 1);
				if (close == std::string_view::npos) {
					result.refusal = "a quote in its key is not closed";
					return result;
				}
				result.keys.emplace_back(rest.substr(at + 1, close - at - 1));
				at = close + 1;
			} else {
				const auto end = std::min(rest.find_first_of(".=", at), rest.size());
				// Empty pieces are dropped, as in any dotted path.
				if (end > at) result.keys.emplace_back(rest.substr(at, end - at));
				at = end;
			}
			if (at >= rest.size() || (rest[at] != '.' && rest[at] != '=')) {
				result.refusal = "a key in quotes must be followed by '.' or '='";
				return result;
			}
			if (rest[at] == '=') break;
			++at;
		}
		result.text = rest.substr(at + 1);
		if (result.text.empty()) result.refusal = "it gives no value";
		return result;
	}

	// The member at those keys, or null when the document does not hold it.
	const ext::json::Value* heldAt(const ext::json::Value& document, const std::vector<std::string>& keys) {
		const ext::json::Value* at = &document;
		for (const auto& key : keys) {
			if (!at->is_object()) return nullptr;
			const auto it = at->find(key);
			if (it == at->end()) return nullptr;
			at = &static_cast<const ext::json::Value&>(*it);
		}
		return at;
	}
}

void ext::configuration::applyArguments(zy::Serializer& config, const zy::stl::vector<std::string>& arguments) {
	std::vector<std::pair<std::vector<std::string>, std::string>> applied;
	for (const auto& argument : arguments) {
		// A configuration whose "arguments" is not an array keeps it: the append is refused and logged.
		config["arguments"].push_back(argument);
		const auto match = zy::string::match(argument, "/^--(.+?)=(.+?)$/");
		if (match.size() < 3) continue;
		const bool quoted = match[1].find('"') != std::string::npos;
		Override given;
		if (!quoted) {
			const auto pieces = zy::string::split(match[1], ".");
			given = {{pieces.begin(), pieces.end()}, match[2], {}};
		} else {
			given = quotedOverride(std::string_view(argument).substr(2));
		}
		if (!given.refusal.empty()) {
			ZY_LOG_WARNING("Argument {} sets nothing: {}", argument, given.refusal);
			continue;
		}
		const auto& text = given.text;
		// The key as written, up to the '=' before the value.
		const auto path = quoted ? argument.substr(2, argument.size() - 3 - text.size()) : match[1];
		// Read like any document, with its bounds on depth and size.
		ext::json::Value value;
		std::string failure;
		if (!ext::json::decodeBytes(value, text, {}, failure)) {
			// A bare word is what a user most likely meant as text: keep it as such.
			ZY_LOG_WARNING("Argument {} is not valid JSON ({}); setting {} to the text {}", argument, failure, path, text);
			value = text;
		}
		config.path(given.keys, path) = std::move(value);
		applied.emplace_back(std::move(given.keys), path);
	}
	if (applied.empty()) return;
	// What the command line set, as the configuration now holds it: the whole document may be
	// as large as any file read whole, far too much for one line.
	zy::Serializer changes = ext::json::Value::object();
	for (const auto& [keys, path] : applied)
		if (const auto* value = heldAt(config, keys)) changes.path(keys, path) = *value;
	ZY_LOG_DEBUG("New config: {}", ext::json::printable(changes));
}
