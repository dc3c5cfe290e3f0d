/*
 * Copies the JSON and Lua settings of the configuration document into those modules' globals; a
 * missing or wrongly typed encoding, compression, switch or main script leaves its global as it
 * was.
 */
#include <ext/main/configuration.h>

#include <zy/ext/json/encoding.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/log.h>

void ext::configuration::applyJsonPreference(const ext::json::Value& config) {
	const auto& json = at(config, {"engine", "ext", "json"});
	readString(at(json, {"encoding"}), ext::json::PREFERRED_ENCODING);
	readString(at(json, {"compression"}), ext::json::PREFERRED_COMPRESSION);
	// These are the values now in force, whether the document gave them or not.
	ZY_LOG_DEBUG("Setting JSON implicit preference: {}.{}", ext::json::PREFERRED_ENCODING, ext::json::PREFERRED_COMPRESSION);
}

void ext::configuration::applyLua(const ext::json::Value& config) {
	const auto& lua = at(config, {"engine", "ext", "lua"});
	readBoolean(at(lua, {"enabled"}), ext::lua::enabled);
	readString(at(lua, {"main"}), ext::lua::main);
	const auto& modules = at(lua, {"modules"});
	if (!modules.is_object()) return;
	// An entry that is not a string still registers its name, with empty text; names set earlier
	// and not listed here stay.
	for (const auto& [name, source] : modules.items())
		ext::lua::modules[name] = source.is_string() ? source.get<std::string>() : std::string{};
}
