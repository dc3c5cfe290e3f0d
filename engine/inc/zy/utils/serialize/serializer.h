#pragma once

#include <string>
#include <vector>

#include <zy/ext/json/json.h>
#include <zy/ext/lua/bind/table.h>

namespace zy {
	// The engine's document: a JSON value that reads and writes itself in any of the six
	// encodings, optionally gzip-compressed, keeping the preferred variant of every ".json"
	// file in step. Adds no data members: a document is exactly a JSON value.
	class Serializer : public ext::json::Value {
	public:
		Serializer() = default;
		Serializer(const Serializer&) = default;
		Serializer(Serializer&&) = default;
		Serializer(const ext::json::Value& value);
		Serializer(const nlohmann::json& value);
		// JSON text (comments allowed); malformed text leaves the document null.
		Serializer(const std::string& text);
		// A script table, through its JSON text (the script function json.encode).
		Serializer(const ext::lua::Table& table);

		Serializer& operator=(const Serializer&) = default;
		Serializer& operator=(Serializer&&) = default;
		Serializer& operator=(const ext::json::Value& value);
		Serializer& operator=(const nlohmann::json& value);
		// Decodes JSON text; malformed text leaves the document as it was.
		Serializer& operator=(const std::string& text);
		Serializer& operator=(const ext::lua::Table& table);
		Serializer& operator<<(const std::string& text);

		std::string serialize(const ext::json::EncodingSettings& settings = {}) const;
		// The compact JSON text.
		operator std::string() const;
		Serializer& operator>>(std::string& text);
		const Serializer& operator>>(std::string& text) const;

		// Replaces the document by the file's content. A ".json" name reads its preferred
		// variant when that is at least as new, unless a digest is expected: the named file
		// itself is then read and verified. Every failure is logged and leaves the document
		// as it was.
		bool readFromFile(const std::string& filename, const std::string& hash = "");
		// The same without the ERROR line: a failure leaves its reason in `failure` ("does not
		// exist", "permission denied", "a folder, not a file", a parse error's line and column).
		bool readFromFile(const std::string& filename, const std::string& hash, std::string& failure);
		// Writes the document; the encoding and compression of the settings name the file
		// (a.json with cbor and gz is a.cbor.gz). False, after an ERROR line, when nothing
		// was written.
		bool writeToFile(const std::string& filename, const ext::json::EncodingSettings& settings = {}) const;

		// The sibling of filename for an encoding and compression; with check, that sibling
		// only when it exists and is not older than filename, else filename.
		static std::string resolveFilename(const std::string& filename, const ext::json::EncodingSettings& settings, bool check);
		// The same for the engine's preferred encoding and compression.
		static std::string resolveFilename(const std::string& filename, bool check);

		// A value's Base64 form as a document: each type that has one defines its own.
		template <typename T>
		static Serializer toBase64(const T& value);

		// Merges other's members into this object: without priority other's values replace
		// these (nested objects whole); with priority objects on both sides merge, members
		// this side lacks (or holds as null) are taken from other, and the rest stay.
		void merge(const Serializer& other, bool priority);
		// Fills what this object lacks (missing or null members) from other, recursively.
		void import(const Serializer& other);
		// The member at a dot-separated key path, created on the way. A path through a member
		// that is neither null nor an object is an error: logged, and a scratch value comes
		// back so that nothing in the document changes.
		ext::json::Value& path(const std::string& text);
		// The same for keys already apart (a key may then hold dots); `text` names the path in
		// the error lines.
		ext::json::Value& path(const std::vector<std::string>& keys, const std::string& text);
	};
}
