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

	// The chain of document assets an entity is loaded on: its files as `fileKey` gives them
	// (the entity's own first, then those above it up to where its chain began, then the chain
	// that one continues), the entity's depth below its load's first document, and that load.
	using Chain = pod::DocumentChain;
	// What the chain compares a document's file by, the same for every name of the one file.
	std::string fileKey(const std::string& filename);
	// The chain `entity` belongs to (walked up only while it is one, so a loader thread may ask
	// it of the entities it is making).
	Chain chainOf(zy::Entity& entity);
	// Whether the file is already being loaded on the chain (which has a load): a document cycle,
	// refused with one ERROR per document and load, beginning with `document`, which names the
	// document and who asked for it.
	bool refusedAsCycle(const Chain& chain, const std::string& filename, const std::string& document);
	// A graph's tag loads a document into `entity`, or attaches it as a new child, for the
	// document that asked for the graph: that entity's chain continues the asker's, one link
	// deeper and on the asker's load, so that the document can neither bring in the asker (or
	// itself) again through its own graph's tags nor escape the load's bounds.
	void continueChain(zy::Entity& entity, const Chain& chain);
	// A new, not initialized child of `parent` from the file, beginning a chain that continues
	// `chain` (failing as `Entity::loadChild` does).
	zy::Entity& loadChainedChild(zy::Entity& parent, const std::string& filename, const Chain& chain);
	// Whether a graph's tag may bring one more document into the load of `chain` (which has
	// one), one link below the asker: not when that nests it too deep, nor when the load has
	// made its most document children (one ERROR for that load and reason, beginning with
	// `document`, which names the document and the tag). Counts the document when it may.
	bool admitChained(const Chain& chain, const std::string& document);

	// Whether `parent` may get one more child from a document asset: not when the document is
	// already being loaded on the chain of document assets `parent` belongs to (a cycle), nor
	// when that chain is nested too deep, nor when its load has made its most document
	// children (one ERROR for that load and reason; for cycles, per document). Counts the
	// child when it may.
	bool admitAssetChild(zy::Entity& parent, const std::string& filename);
	// The child a document asset becomes, one link deeper in its chain than `parent`.
	zy::Entity& loadAssetChild(zy::Entity& parent, const zy::Serializer& document, bool initialize);

	// Follows the document's "import" (or "include") chain, merging each file in.
	void applyImports(ext::json::Value& document, const std::string& root, const std::string& source);
}
