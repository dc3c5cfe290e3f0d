#include <zy/utils/io/console.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/json.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/userdata/pointered.h>

#include "console_entity_value.h"
#include "console_parse.h"

namespace {
	namespace parse = zy::console::parse;

	void discard(zy::Hooks::return_t&& results) {
		for (auto& result : results) result.destroy();
	}

	// How many handlers a call ran (one result each); the results are destroyed.
	std::size_t ran(zy::Hooks::return_t&& results) {
		const std::size_t count = results.size();
		discard(std::move(results));
		return count;
	}

	std::string pretty(const ext::json::Value& value) {
		std::string text;
		return ext::json::encode(value, text, {.pretty = true});
	}

	std::string compact(const ext::json::Value& value) {
		std::string text;
		return ext::json::encode(value, text, {});
	}

	std::string setReply(const std::string& key, const ext::json::Value& value) {
		return "Value `" + key + "` set to `" + compact(value) + "`";
	}

	std::string invalidJson(const std::string& text) {
		return "invalid JSON: " + text;
	}

	// A value typed into the console is no outside data: engine.limits."document values" bounds
	// the documents the engine reads, and a limit set too low must not keep the console from
	// setting it back. JSON text holds at most a value a byte, so the line bounds it.
	bool typedValue(const std::string& text, ext::json::Value& value) {
		return ext::json::tryDecode(value, text, ext::json::DecodingSettings{.maxValues = std::max<std::uint64_t>(text.size(), 1)});
	}

	// A document nested deeper than decoding allows could not be copied or written without
	// running out of stack, so a dotted path may not reach below that depth either.
	bool tooDeep(const std::string& path) {
		return zy::string::split(path, ".").size() > ext::json::maxDepth;
	}

	// Whether a value can be set at the dotted path: no member on the way may be anything but
	// an object or null (the document's path refuses those and the value would go nowhere).
	bool settable(const ext::json::Value& document, const std::string& path) {
		const auto pieces = zy::string::split(path, ".");
		if (pieces.size() > ext::json::maxDepth) return false;
		const nlohmann::json* member = &document;
		for (const auto& piece : pieces) {
			if (member->is_null()) return true;
			if (!member->is_object()) return false;
			auto it = member->find(piece);
			if (it == member->end()) return true;
			member = &*it;
		}
		return true;
	}

	std::string invalidPath(const std::string& path) {
		return "invalid key path: " + path;
	}

	// The member at a dotted path of a copy of the document (the whole copy for an empty path),
	// as pretty JSON text: reading never adds members to the document itself.
	std::string show(const zy::Serializer& document, const std::string& path) {
		if (path.empty()) return pretty(document);
		if (tooDeep(path)) return invalidPath(path);
		zy::Serializer copy = document;
		return pretty(copy.path(path));
	}

	std::string clearCommand() {
		zy::console::clear();
		return "";
	}

	std::string quitCommand() {
		// The engine's handler takes a JSON payload; an empty one would not reach it.
		discard(zy::hooks.call("system:Quit", ext::json::Value{{"message", "Termination via console requested."}}));
		return "";
	}

	std::string helpCommand(const std::string& arguments) {
		if (arguments.empty()) {
			std::string reply = "List of commands:";
			for (const auto& [name, command] : zy::console::commands) reply += "\n" + name + ": " + command.description;
			return reply;
		}
		auto it = zy::console::commands.find(arguments);
		if (it == zy::console::commands.end()) return "Unknown command: " + arguments;
		return arguments + ": " + it->second.description;
	}

	std::string callHookCommand(const std::string& arguments) {
		const auto pieces = parse::command(arguments);
		if (!pieces) return "invalid invocation";
		const auto& [name, text] = *pieces;
		std::size_t handlers = 0;
		if (text.empty()) {
			handlers = ran(zy::hooks.call(name, zy::PointeredUserdata{}));
		} else {
			ext::json::Value payload;
			if (!typedValue(text, payload)) return invalidJson(text);
			zy::PointeredUserdata box(zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, payload));
			handlers = ran(zy::hooks.call(name, box));
			box.destroy();
		}
		// A mistyped name, or a payload of a kind its handlers do not take, runs nothing: say so.
		if (!handlers) return "No handler ran for " + name;
		return "Hook executed: " + name;
	}

	std::string jsonCommand(const std::string& arguments) {
		const auto pieces = parse::assignment(arguments);
		if (!pieces) return show(ext::config, arguments);
		const auto& [key, text] = *pieces;
		if (!settable(ext::config, key)) return invalidPath(key);
		ext::json::Value value;
		if (!typedValue(text, value)) return invalidJson(text);
		ext::config.path(key) = value;
		// Settings are applied again from the changed document.
		ext::load(ext::config);
		return setReply(key, value);
	}

	std::string sceneCommand(const std::string&) {
		std::string reply;
		for (zy::Entity* root : zy::scene::scenes) {
			if (!root) continue;
			reply += fmt::format("Scene: {}: {}\n", root->getName(), root->getUid());
			root->process([&](zy::Entity* entity, int depth) {
				reply += zy::console::treeIndent(static_cast<std::size_t>(depth));
				reply += zy::string::toString(*entity) + " ";
				if (entity->hasComponent<pod::Transform<float>>()) {
					const auto flat = zy::transform::flatten(std::as_const(*entity).getComponent<pod::Transform<float>>());
					reply += zy::vector::toString(flat.position) + " " + zy::vector::toString(flat.orientation);
				}
				reply += "\n";
			}, 1);
		}
		return reply;
	}

	std::string entityCommand(const std::string& arguments) {
		const std::size_t digits = parse::leadingDigits(arguments);
		if (!digits) return "invalid invocation";
		const std::string number = arguments.substr(0, digits);
		std::uint64_t uid = 0;
		// Too many digits for a uid name no entity.
		if (std::from_chars(number.data(), number.data() + number.size(), uid).ec != std::errc{}) return "entity not found: " + number;
		zy::Entity* found = zy::Entity::globalFindByUid(uid);
		if (!found) return "entity not found: " + number;

		discard(found->callHook("object:Serialize.%UID%"));
		zy::Serializer& metadata = found->getComponent<zy::Serializer>();

		std::string path;
		if (digits < arguments.size() && arguments[digits] == ' ') {
			const std::string_view rest = std::string_view(arguments).substr(digits + 1);
			if (const auto pieces = parse::assignment(rest)) {
				const auto& [key, text] = *pieces;
				if (!settable(metadata, key)) return invalidPath(key);
				ext::json::Value value;
				if (!typedValue(text, value)) return invalidJson(text);
				// Said set only when the entity took it.
				if (auto why = zy::console::entityValue::set(*found, key, value); !why.empty()) return "Value `" + key + "` not set: " + why;
				return setReply(key, value);
			}
			if (!rest.empty() && !parse::hasLineBreak(rest)) path = rest;
		}
		return show(metadata, path);
	}
}

void zy::console::initialize() {
	registerCommand("clear", "Clears the console of messages", std::function<std::string()>(clearCommand));
	registerCommand("quit", "Quits the game", std::function<std::string()>(quitCommand));
	registerCommand("help", "Prints a list of commands and a description of what they do", Command::callback_t(helpCommand));
	registerCommand("callHook", "Calls a hook, passing the arguments as a JSON object", Command::callback_t(callHookCommand));
	registerCommand("json", "Modifies the gamestate by setting a JSON value", Command::callback_t(jsonCommand));
	registerCommand("scene", "Prints the scene graph", Command::callback_t(sceneCommand));
	registerCommand("entity", "Modifies the gamestate by setting a JSON value for an entity", Command::callback_t(entityCommand));
}
