/*
 * Turns an asset URI into a payload whose type is judged from the name alone, not from the
 * content. resolveToPayload fills the payload and gets the type from typeOf, which tries whole
 * graph document names before the extension table. A caller can then test the result with
 * isExpected.
 */
#include <zy/engine/asset/asset.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include <string_view>
#include <unordered_map>

namespace {
	using Type = zy::asset::Type;

	const std::unordered_map<std::string, Type>& extensions() {
		// Built on first use; a function-local static is initialised once, safely across threads.
		static const std::unordered_map<std::string, Type> table{
			{"jpg", Type::IMAGE}, {"jpeg", Type::IMAGE}, {"png", Type::IMAGE},
			{"ogg", Type::AUDIO},
			{"lua", Type::LUA},
			{"json", Type::SERIALIZER}, {"bson", Type::SERIALIZER}, {"cbor", Type::SERIALIZER}, {"msgpack", Type::SERIALIZER},
			{"ubjson", Type::SERIALIZER}, {"bjdata", Type::SERIALIZER}, {"toml", Type::SERIALIZER},
			{"glb", Type::GRAPH}, {"gltf", Type::GRAPH}, {"mdl", Type::GRAPH}, {"graph", Type::GRAPH},
		};
		return table;
	}

	// "graph.json.gz" -> "graph.json": a compressed graph file still names a graph.
	std::string withoutCompression(std::string name) {
		// At most one suffix comes off, so "graph.json.gz.lz4" becomes "graph.json.gz".
		for (std::string_view suffix : {".gz", ".lz4", ".lz"}) {
			if (name.ends_with(suffix)) {
				name.resize(name.size() - suffix.size());
				break;
			}
		}
		return name;
	}

	// Matches the whole lowercase name: "level.json" is no graph and falls through to the
	// extension table.
	bool isGraphDocument(const std::string& base) {
		for (std::string_view name : {"graph.json", "graph.bson", "graph.cbor", "graph.msgpack", "graph.ubjson", "graph.bjdata", "graph.toml"})
			if (base == name) return true;
		return false;
	}
}

zy::asset::Payload zy::asset::resolveToPayload(const std::string& uri, const std::string& mime) {
	Payload payload;
	payload.filename = uri;
	payload.requested = uri;
	payload.mime = mime;
	if (!uri.starts_with("https") && zy::string::lowercase(zy::io::extension(uri, -1)) == "json")
		payload.filename = zy::Serializer::resolveFilename(payload.filename, true);
	// Typed from the URI as requested, so a filename resolved above does not change the type.
	payload.type = typeOf(uri);
	return payload;
}

zy::asset::Type zy::asset::typeOf(const std::string& uri) {
	// Must precede the table, where "json" would make "graph.json" a SERIALIZER.
	if (isGraphDocument(withoutCompression(zy::string::lowercase(zy::io::filename(uri))))) return Type::GRAPH;
	const auto& table = extensions();
	const std::string extension = zy::string::lowercase(zy::io::extension(uri, -1));
	const auto found = table.find(extension);
	if (found != table.end()) return found->second;
	// A document read through gzip ("level.json.gz") is a document: the reader inflates it.
	if (extension.ends_with(".gz")) {
		// Dropping three characters turns "json.gz" into "json"; "png.gz" finds IMAGE and still
		// ends as UNKNOWN.
		const auto inner = table.find(extension.substr(0, extension.size() - 3));
		if (inner != table.end() && inner->second == Type::SERIALIZER) return Type::SERIALIZER;
	}
	return Type::UNKNOWN;
}

// An empty filename fails even when the type matches.
bool zy::asset::isExpected(const Payload& payload, Type type) {
	return !payload.filename.empty() && payload.type == type;
}
