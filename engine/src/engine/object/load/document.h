#pragma once

#include <zy/engine/object/entity.h>
#include <zy/ext/json/json.h>

#include <string>

// Reading entity documents without trusting their shape: a member of a value that is not an
// object reads as null, and keys holding the wrong kind are reported once and treated as absent.
namespace zy::document {
	// The elements of a JSON value are stored as the library's type; a Value adds no members,
	// so each is read as one in place instead of through a copy.
	inline const ext::json::Value& view(const nlohmann::json& element) { return static_cast<const ext::json::Value&>(element); }

	// The shared null value that absent members read as.
	const ext::json::Value& none();
	// The member, or null when `value` is no object or lacks it.
	const ext::json::Value& member(const ext::json::Value& value, const char* key);
	// The member when it is of the expected kind (null is absent, quietly); else null, after a
	// WARNING naming the key and what it held.
	const ext::json::Value& object(const ext::json::Value& value, const char* key);
	const ext::json::Value& array(const ext::json::Value& value, const char* key);
	const ext::json::Value& string(const ext::json::Value& value, const char* key);
	// Logs the WARNING for a key whose value has the wrong kind.
	void warnType(const char* key, const ext::json::Value& value, const char* expected);

	// Records where a document read from a file came from: "source", "root", "hot reload"."mtime".
	void stampSource(ext::json::Value& document, const std::string& filename);

	// Whether `parent` may get one more child from a document asset: not when the document is
	// already being loaded on the chain of document assets `parent` belongs to (a cycle), nor
	// when that chain is nested too deep, nor when the load that began it has made its most
	// document children (one ERROR for that load and reason; for cycles, per document). Counts
	// the child when it may.
	bool admitAssetChild(zy::Entity& parent, const std::string& filename);
	// The child a document asset becomes, one link deeper in its chain than `parent`.
	zy::Entity& loadAssetChild(zy::Entity& parent, const zy::Serializer& document, bool initialize);

	// Follows the document's "import" (or "include") chain, merging each file in.
	void applyImports(ext::json::Value& document, const std::string& root, const std::string& source);
}
