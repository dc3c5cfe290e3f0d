/*
 * Applies the JSON and Lua parts of a configuration directly, without a full load, and puts the
 * process-wide settings back afterwards by hand.
 */
#include <gtest/gtest.h>

#include <ext/main/configuration.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/iostream.h>

TEST(JsonPreference, TakesEncodingAndCompressionAndSaysSo) {
	const auto encoding = ext::json::PREFERRED_ENCODING;
	const auto compression = ext::json::PREFERRED_COMPRESSION;

	ext::configuration::applyJsonPreference(ext::json::Value::parse(R"({"engine": {"ext": {"json": {"encoding": "cbor", "compression": "gz"}}}})"));
	EXPECT_EQ(ext::json::PREFERRED_ENCODING, "cbor");
	EXPECT_EQ(ext::json::PREFERRED_COMPRESSION, "gz");
	// The message is looked for in the newest history line only, so nothing else may be logged
	// between applying the preference and this check.
	EXPECT_NE(zy::IoStream::getHistory().back().find("Setting JSON implicit preference: cbor.gz"), std::string::npos);

	ext::configuration::applyJsonPreference(ext::json::Value::parse(R"({"engine": {"ext": {"json": {"encoding": 1}}}})"));
	EXPECT_EQ(ext::json::PREFERRED_ENCODING, "cbor") << "a key of another kind keeps the preference";

	ext::json::PREFERRED_ENCODING = encoding;
	ext::json::PREFERRED_COMPRESSION = compression;
}

TEST(LuaSettings, MainScriptAndModules) {
	const auto enabled = ext::lua::enabled;
	const auto main = ext::lua::main;
	// One module is registered beforehand to show that the document's modules are added to the
	// existing ones and do not replace them: "kept", "a" and "b" make the 3 expected below, as "b"
	// is entered even though its value is a number.
	ext::lua::modules = {{"kept", "kept.lua"}};

	ext::configuration::applyLua(ext::json::Value::parse(
		R"({"engine": {"ext": {"lua": {"enabled": false, "main": "/scripts/other.lua", "modules": {"a": "a.lua", "b": 5}}}}})"));
	EXPECT_FALSE(ext::lua::enabled);
	EXPECT_EQ(ext::lua::main, "/scripts/other.lua");
	EXPECT_EQ(ext::lua::modules.size(), 3u);
	EXPECT_EQ(ext::lua::modules["a"], "a.lua");
	EXPECT_EQ(ext::lua::modules["b"], "") << "a module that is not text gets no source";
	EXPECT_EQ(ext::lua::modules["kept"], "kept.lua");

	ext::lua::enabled = enabled;
	ext::lua::main = main;
	ext::lua::modules.clear();
}
