/*
 * Looks members up in a JSON value and returns references to them in place, with one shared null
 * standing in for whatever is absent. `object`, `array` and `string` go through `typed`, which
 * takes its value from `member` and adds the kind check. `stampSource` stands apart from these: it
 * writes into the document.
 */
#include "document.h"

#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

const ext::json::Value& zy::document::none() {
	static const ext::json::Value value;
	return value;
}

namespace {
	template <typename Check>
	const ext::json::Value& typed(const ext::json::Value& value, const char* key, const char* expected, Check check) {
		// With "assets": 5, `array` finds the 5 here, the check fails, and the caller gets null
		// after the warning.
		const auto& found = zy::document::member(value, key);
		if (found.is_null() || check(found)) return found;
		zy::document::warnType(key, found, expected);
		return zy::document::none();
	}
}

const ext::json::Value& zy::document::member(const ext::json::Value& value, const char* key) {
	// Null is no object either, so lookups nest without checks between them: a missing outer key
	// makes the inner lookup null too.
	if (!value.is_object()) return none();
	const auto found = value.find(key);
	return found == value.end() ? none() : static_cast<const ext::json::Value&>(*found);
}

void zy::document::warnType(const char* key, const ext::json::Value& value, const char* expected) {
	ZY_LOG_WARNING("Entity document: \"{}\" holds {} {}, not {}; ignored", key, value.is_array() || value.is_object() ? "an" : "a", value.type_name(), expected);
}

const ext::json::Value& zy::document::object(const ext::json::Value& value, const char* key) {
	return typed(value, key, "an object", [](const ext::json::Value& v) { return v.is_object(); });
}

const ext::json::Value& zy::document::array(const ext::json::Value& value, const char* key) {
	return typed(value, key, "an array", [](const ext::json::Value& v) { return v.is_array(); });
}

const ext::json::Value& zy::document::string(const ext::json::Value& value, const char* key) {
	return typed(value, key, "a string", [](const ext::json::Value& v) { return v.is_string(); });
}

void zy::document::stampSource(ext::json::Value& document, const std::string& filename) {
	if (!document.is_object()) {
		ZY_LOG_WARNING("Entity document {} holds {} {}, not an object; loaded as an empty one", filename, document.is_array() || document.is_object() ? "an" : "a", document.type_name());
		// Must come before the writes below: `operator[]` with a key throws on an array, a string
		// or a number.
		document = ext::json::Value::object();
	}
	document["source"] = filename;
	document["root"] = zy::io::directory(filename);
	document["hot reload"]["mtime"] = zy::io::mtime(filename) + 10;
}
