#include "document.h"

#include <zy/engine/asset/asset.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>

#include <set>

namespace {
	// Far beyond any hand-written chain; only a runaway chain reaches it.
	constexpr int maximumDepth = 32;

	const ext::json::Value& nextImport(const ext::json::Value& document) {
		const auto& import = zy::document::member(document, "import");
		return import.is_string() ? import : zy::document::member(document, "include");
	}

	// An imported asset entry, its path taken from the imported file's folder.
	ext::json::Value relocate(const ext::json::Value& entry, const std::string& folder) {
		ext::json::Value moved = entry;
		if (entry.is_string()) {
			moved = zy::io::resolveURI(entry.get<std::string>(), folder);
		} else if (entry.is_object() && zy::document::member(entry, "filename").is_string()) {
			moved["filename"] = zy::io::resolveURI(entry["filename"].get<std::string>(), folder);
		}
		return moved;
	}

	// The category an imported entry goes to when the including document sorts its assets by kind.
	const char* categoryOf(const ext::json::Value& entry) {
		const auto& name = entry.is_string() ? entry : zy::document::member(entry, "filename");
		if (!name.is_string()) return nullptr;
		switch (zy::asset::resolveToPayload(name.get<std::string>()).type) {
			case zy::asset::Type::LUA: return "lua";
			case zy::asset::Type::GRAPH: return "graph";
			case zy::asset::Type::IMAGE: return "image";
			case zy::asset::Type::AUDIO: return "audio";
			case zy::asset::Type::SERIALIZER: return "json";
			default: return nullptr;
		}
	}
}

// Each file of the chain fills only what the including document leaves open, so the
// includer's values win; asset and behavior lists are joined instead, the includer's first.
// The chain ends with an ERROR line at a file that cannot be read, at a file already read in
// this chain (the document's own file included) and beyond a fixed depth.
void zy::document::applyImports(ext::json::Value& document, const std::string& root, const std::string& source) {
	ext::json::Value assets = ext::json::Value::array();
	ext::json::Value behaviors = ext::json::Value::array();
	if (member(document, "assets").is_array()) assets = document["assets"];
	if (member(document, "behaviors").is_array()) behaviors = document["behaviors"];

	std::set<std::string> visited;
	if (!source.empty()) visited.insert(zy::io::absolute(source));
	std::string folder = root;
	zy::Serializer current(static_cast<const ext::json::Value&>(document));
	for (int depth = 0; nextImport(current).is_string(); ++depth) {
		const std::string name = nextImport(current).get<std::string>();
		if (depth == maximumDepth) {
			ZY_LOG_ERROR("Import chain stopped at {}: more than {} files deep", name, maximumDepth);
			break;
		}
		const std::string filename = zy::io::resolveURI(name, folder);
		if (filename.empty()) {
			ZY_LOG_ERROR("Import chain stopped: {} lies outside the data root", name);
			break;
		}
		if (!visited.insert(zy::io::absolute(filename)).second) {
			ZY_LOG_ERROR("Import chain stopped: {} was already imported (an import cycle)", filename);
			break;
		}
		zy::Serializer imported;
		if (!imported.readFromFile(filename) || !imported.is_object()) {
			ZY_LOG_ERROR("Import chain stopped: {} cannot be read as a document", filename);
			break;
		}
		folder = zy::io::directory(filename);

		const auto& ownAssets = member(imported, "assets");
		if (ownAssets.is_array()) {
			for (const auto& entry : ownAssets) assets.push_back(relocate(entry, folder));
		} else if (!ownAssets.is_null()) {
			ZY_LOG_WARNING("Imported document {}: \"assets\" is not an array; ignored", filename);
		}
		const auto& ownBehaviors = member(imported, "behaviors");
		if (ownBehaviors.is_array()) {
			for (const auto& entry : ownBehaviors) behaviors.push_back(entry);
		} else if (!ownBehaviors.is_null()) {
			ZY_LOG_WARNING("Imported document {}: \"behaviors\" is not an array; ignored", filename);
		}
		imported["assets"] = nullptr;
		imported["behaviors"] = nullptr;

		zy::Serializer merged(static_cast<const ext::json::Value&>(document));
		merged.import(imported);
		document = static_cast<const ext::json::Value&>(merged);
		current = std::move(imported);
	}

	document["import"] = nullptr;
	document["include"] = nullptr;
	// The includer's assets sorted by kind keep that form: the imported entries join their lists.
	if (member(document, "assets").is_object()) {
		for (const auto& entry : assets) {
			const char* category = categoryOf(entry);
			if (!category) continue;
			auto& list = document["assets"][category];
			if (list.is_null() || list.is_array()) list.push_back(entry);
		}
	} else if (!assets.empty() || member(document, "assets").is_array()) {
		// Left absent when nothing was listed: "system" defaults and per-kind lists still apply.
		if (!member(document, "assets").is_null() && !member(document, "assets").is_array()) warnType("assets", document["assets"], "an array or an object of lists");
		document["assets"] = assets;
	}
	if (!behaviors.empty() || member(document, "behaviors").is_array()) {
		if (!member(document, "behaviors").is_null() && !member(document, "behaviors").is_array()) warnType("behaviors", document["behaviors"], "an array");
		document["behaviors"] = behaviors;
	}
}
