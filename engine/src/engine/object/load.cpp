/*
 * Turns JSON documents into entity state, and child documents into attached entities. Loading by
 * path reads and stamps the file, then hands it to the document overload, which fills the Metadata
 * component and keeps the document under "system" in the entity's serializer. A later reload
 * depends on the source path recorded that way: a hard one repeats the whole load, a soft one
 * merges metadata and transform into what is there.
 */
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/transform/json.h>

// What loading a document does so far: where it came from, its "system" defaults, name,
// transform, bound behaviors and metadata document. Imports, physics and assets are not read yet.

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	// Where a document read from a file came from, as the loader records it.
	void stampSource(zy::Serializer& document, const std::string& filename) {
		document["source"] = filename;
		document["root"] = zy::io::directory(filename);
		document["hot reload"]["mtime"] = zy::io::mtime(filename) + 10;
	}
}

bool zy::Entity::load(const zy::Serializer& source) {
	auto& metadata = getComponent<Metadata>();
	auto& stored = getComponent<zy::Serializer>();
	zy::Serializer document = source;
	if (!document.is_object()) document = ext::json::Value::object();
	// Reads never add members to the document.
	const auto& read = std::as_const(document);

	if (read["source"].is_string()) {
		metadata.source = read["source"].get<std::string>();
		metadata.root = zy::io::directory(metadata.source);
		metadata.mtime = zy::io::mtime(metadata.source) + 10;
	} else if (read["root"].is_string()) {
		metadata.root = read["root"].get<std::string>();
	}

	// Defaults fill only members that are null: with "name" A at the top and "system" holding name
	// B and type T, the name stays A and the type becomes T. The source was read above, so one
	// given only here does not reach metadata.source.
	if (read["system"].is_object())
		for (const auto& [key, value] : read["system"].items())
			if (read[key].is_null()) document[key] = value;
	metadata.hotReload = read["system"]["hot reload"]["enabled"].as<bool>();

	if (read["name"].is_string()) setName(read["name"].get<std::string>());
	else if (read["type"].is_string()) setName(read["type"].get<std::string>());
	else setName("");

	if (read["transform"].is_object()) {
		const bool placed = hasComponent<pod::Transform<float>>();
		auto& transform = getComponent<pod::Transform<float>>();
		// A transform already placed away from the origin wins over the document's; one at exactly
		// 0, 0, 0 is decoded over, whatever its rotation.
		if (!placed || transform.position == pod::Vector3f{0, 0, 0}) zy::transform::decode(read["transform"], transform);
	}

	if (read["type"].is_string()) zy::instantiator::bind(read["type"].get<std::string>(), *this);
	// Still what an earlier load left in the serializer: a behaviors array there takes precedence
	// over this document's list.
	const auto& bound = std::as_const(stored)["system"]["behaviors"];
	const auto& behaviors = bound.is_array() ? bound : read["behaviors"];
	if (behaviors.is_array())
		for (const auto& name : behaviors) zy::instantiator::bind(name.is_string() ? name.get<std::string>() : "", *this);

	const auto& given = read["metadata"];
	if (given.is_string()) {
		zy::Serializer file;
		// Needs metadata.root from above. On failure the name, transform and behaviors are already
		// applied.
		if (!file.readFromFile(zy::io::resolveURI(given.get<std::string>(), metadata.root))) return false;
		stored = file;
	} else if (!given.is_null()) {
		stored = zy::Serializer(given);
	}
	document.erase("metadata");
	// Comes after stored may have been replaced, which would drop "system".
	stored["system"] = static_cast<const ext::json::Value&>(document);
	return true;
}

bool zy::Entity::load(const std::string& path, bool inheritRoot) {
	const std::string root = inheritRoot && hasParent() ? getParent().getComponent<Metadata>().root : "";
	const std::string filename = zy::io::resolveURI(path, root);
	zy::Serializer document;
	if (!document.readFromFile(filename)) return false;
	stampSource(document, filename);
	return load(document);
}

bool zy::Entity::reload(bool hard) {
	const std::string source = getComponent<Metadata>().source;
	if (source.empty()) return false;
	zy::Serializer document;
	// Read before anything changes, so an unreadable file leaves the entity as it was, for a hard
	// reload too.
	if (!document.readFromFile(source)) return false;
	if (hard) return load(source, false);

	auto& stored = getComponent<zy::Serializer>();
	const auto& read = std::as_const(document);
	// Merges top-level keys only: hp 5 and speed 2, reloaded with hp 9, give hp 9 and speed 2,
	// while a nested object is replaced whole.
	if (read["metadata"].is_object())
		for (const auto& [key, value] : read["metadata"].items()) stored[key] = value;
	if (read["transform"].is_object()) {
		auto& transform = getComponent<pod::Transform<float>>();
		auto* reference = transform.reference;
		zy::transform::decode(read["transform"], transform);
		transform.reference = reference;
	}
	queueHook("object:Reload.%UID%", stored, 0.0f);
	return true;
}

zy::Entity& zy::Entity::loadChild(const zy::Serializer& document, bool initialize) {
	const auto& type = std::as_const(document)["type"];
	// Only the top-level type counts here, as "system" defaults are applied later, in load.
	const std::string name = type.is_string() && !type.get<std::string>().empty() ? type.get<std::string>() : "Object";
	zy::Entity& child = *zy::instantiator::instantiate(name);
	addChild(child);
	if (std::as_const(document)["ignore"].as<bool>()) return child;
	if (!child.load(document)) {
		if (assertionLoad) ZY_LOG_ERROR("Failed to load JSON: {}", document.serialize());
		else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
		// A failed child stays attached and is still initialized on request, so callers get a
		// valid reference either way.
		child.getComponent<Metadata>().loadFailed = true;
	}
	if (initialize) child.initialize();
	return child;
}

zy::Entity::uid_t zy::Entity::loadChildUid(const zy::Serializer& document, bool initialize) {
	return loadChild(document, initialize).getUid();
}
