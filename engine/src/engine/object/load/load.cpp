/*
 * Turns a JSON document into the state of an entity and refreshes that state later. Loading by
 * path reads and stamps the file, then hands it to the load that takes a document; that one merges
 * imports, fills gaps from "system", and applies name, transform, physics, assets, behaviors and
 * metadata in turn. What is left of the document is moved under "system" in the entity's own
 * serializer, and document assets follow last. A soft reload skips all this and merges only
 * metadata and transform into the living entity.
 */
#include "document.h"

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/transform/json.h>
#include <zy/utils/math/vector/json.h>

#include <utility>

namespace zy::document {
	void loadDocumentAssets(zy::Entity& entity, const ext::json::Value& document);
}

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;
	using zy::document::member;

	// A transform set before loading (any position but the origin) wins over the document's.
	void applyTransform(zy::Entity& entity, const ext::json::Value& json) {
		if (json.is_null()) return;
		// Asked before `getComponent`, which makes a missing component and would hide whether one
		// was there.
		const bool placed = entity.hasComponent<pod::Transform<float>>();
		auto& transform = entity.getComponent<pod::Transform<float>>();
		// An entity already placed at (1, 0, 0) keeps its whole transform, rotation included; one
		// whose component sits at the origin takes the document's.
		if (placed && transform.position != pod::Vector3f{0, 0, 0}) return;
		zy::transform::decode(json, transform);
		const auto& reference = member(json, "reference");
		if (reference.is_string() && reference.get<std::string>() == "parent") {
			zy::Entity& parent = entity.getParent();
			// The last argument marks this as a parent link, so `transformLink::moved` can point
			// it at the new parent when the entity changes hands.
			zy::transformLink::point(&entity, transform, &parent, parent.getComponent<pod::Transform<float>>(), true);
		}
	}

	// Only the initial motion; the rigid body is built from the metadata when the entity starts.
	void applyPhysics(zy::Entity& entity, const ext::json::Value& json) {
		// An existing physics component is left as it is, so loading again does not reset a motion
		// under way.
		if (json.is_null() || entity.hasComponent<pod::Physics>()) return;
		auto& physics = entity.getComponent<pod::Physics>();
		const auto& linear = member(json, "linear");
		const auto& rotational = member(json, "rotational");
		zy::vector::decode(member(linear, "velocity"), physics.linear.velocity);
		zy::vector::decode(member(linear, "acceleration"), physics.linear.acceleration);
		zy::vector::decode(member(rotational, "velocity"), physics.rotational.velocity);
		zy::vector::decode(member(rotational, "acceleration"), physics.rotational.acceleration);
	}

	void bindBehaviors(zy::Entity& entity, const ext::json::Value& document) {
		const auto& type = member(document, "type");
		if (type.is_string()) zy::instantiator::bind(type.get<std::string>(), entity);
		// Behaviors bound by an earlier load are the ones kept.
		const auto& bound = member(member(std::as_const(entity.getComponent<zy::Serializer>()), "system"), "behaviors");
		// The stored list replaces the document's instead of joining it; "type" above is bound
		// from the document in either case.
		const auto& behaviors = bound.is_array() ? bound : zy::document::array(document, "behaviors");
		for (const auto& name : behaviors) zy::instantiator::bind(name.is_string() ? name.get<std::string>() : "", entity);
	}

	// False when the "metadata" file cannot be read. An inline "metadata" object is moved into
	// the entity's document: the loaded document drops it right after.
	bool applyMetadata(zy::Entity& entity, ext::json::Value& document, const std::string& root) {
		auto& stored = entity.getComponent<zy::Serializer>();
		const auto& given = member(std::as_const(document), "metadata");
		if (given.is_string()) {
			zy::Serializer file;
			const std::string filename = zy::io::resolveURI(given.get<std::string>(), root);
			if (filename.empty() || !file.readFromFile(filename)) return false;
			if (!file.is_object()) {
				ZY_LOG_WARNING("Metadata file {} holds {}, not an object; ignored", filename, file.type_name());
				file = ext::json::Value::object();
			}
			stored = std::move(file);
		} else if (given.is_object()) {
			// Moved as the library's type, so a large object changes owner without a copy; `given`
			// refers to the emptied value afterwards and must not be read again.
			static_cast<nlohmann::json&>(stored) = std::move(static_cast<nlohmann::json&>(document["metadata"]));
		} else if (!given.is_null()) {
			zy::document::warnType("metadata", given, "an object or a file name");
		}
		// Covers an entity without any metadata yet: the caller next sets "system" in it, which
		// needs an object.
		if (!stored.is_object()) stored = ext::json::Value::object();
		return true;
	}
}

bool zy::Entity::load(const zy::Serializer& source) {
	auto& metadata = getComponent<Metadata>();
	getComponent<zy::Serializer>();
	// The one copy of the source a load makes: what is applied is moved into the entity's document.
	zy::Serializer document = source;
	if (!document.is_object()) {
		if (!document.is_null()) ZY_LOG_WARNING("Entity document holds {} {}, not an object; loaded as an empty one", document.is_array() ? "an" : "a", document.type_name());
		document = ext::json::Value::object();
	}

	// Both references point into `document`, which `applyImports` may assign over, so they are
	// read only before that call.
	const auto& sourceFile = zy::document::string(document, "source");
	const auto& rootFolder = zy::document::string(document, "root");
	if (sourceFile.is_string()) {
		metadata.source = sourceFile.get<std::string>();
		metadata.root = zy::io::directory(metadata.source);
		metadata.mtime = zy::io::mtime(metadata.source) + 10;
	} else if (rootFolder.is_string()) {
		metadata.root = rootFolder.get<std::string>();
	}

	// Needs the root and source set just above: relative names resolve against the root, and the
	// source lets a document that imports itself be recognized as a cycle.
	if (member(document, "import").is_string() || member(document, "include").is_string()) zy::document::applyImports(document, metadata.root, metadata.source);

	const auto& system = zy::document::object(document, "system");
	// The document's own values win: with "name": "a" outside and "name": "b", "type": "c" inside
	// "system", the result is name a and type c.
	for (const auto& [key, value] : system.items())
		if (member(document, key.c_str()).is_null()) document[key] = value;
	// Read from "system" itself: `stampSource` gives a document from a file its own "hot reload"
	// object, so the loop above does not copy this one over.
	metadata.hotReload = member(member(system, "hot reload"), "enabled").as<bool>();

	if (member(document, "name").is_string()) setName(document["name"].get<std::string>());
	else if (member(document, "type").is_string()) setName(document["type"].get<std::string>());
	else setName("");

	applyTransform(*this, zy::document::object(document, "transform"));
	applyPhysics(*this, zy::document::object(document, "physics"));
	loadAssets(document);
	// Must run before `applyMetadata`, which can replace the stored document and with it the
	// "system" list of behaviors bound earlier.
	bindBehaviors(*this, document);
	// A failure here leaves the name, transform, physics, assets and behaviors already applied,
	// but the document is not stored under "system".
	if (!applyMetadata(*this, document, metadata.root)) return false;

	// Document assets read only "assets", kept aside as the document itself goes into "system".
	ext::json::Value assets;
	// Stays null when the document lists no assets, which skips the call at the end. It has to be
	// copied before the document is moved away.
	if (const auto& listed = member(std::as_const(document), "assets"); !listed.is_null()) assets["assets"] = listed;
	document.erase("metadata");
	getComponent<zy::Serializer>()["system"] = static_cast<ext::json::Value&&>(std::move(document));

	if (!assets.is_null()) zy::document::loadDocumentAssets(*this, assets);
	return true;
}

bool zy::Entity::load(const std::string& path, bool inheritRoot) {
	// Without a parent, or when not asked to inherit, the path is resolved against an empty root.
	const std::string root = inheritRoot && hasParent() ? getParent().getComponent<Metadata>().root : "";
	const std::string filename = zy::io::resolveURI(path, root);
	zy::Serializer document;
	if (filename.empty() || !document.readFromFile(filename)) return false;
	zy::document::stampSource(document, filename);
	return load(document);
}

bool zy::Entity::reload(bool hard) {
	// A copy, since a hard reload writes the metadata this string comes from.
	const std::string source = getComponent<Metadata>().source;
	if (source.empty()) return false;
	if (hard) return load(source, false);
	zy::Serializer document;
	if (!document.readFromFile(source)) return false;

	ext::json::Value reloaded;
	{
		// Threaded ticks of behaviors may be changing the stored document.
		const auto documentLock = zy::document::lock(*this);
		auto& stored = getComponent<zy::Serializer>();
		if (!stored.is_object()) stored = ext::json::Value::object();
		// Merged by top-level key: stored {hp: 5, ammo: 2} with {hp: 9} from the file gives {hp:
		// 9, ammo: 2}. Keys the file lacks, "system" among them, survive, while a nested object is
		// replaced whole.
		for (const auto& [key, value] : zy::document::object(document, "metadata").items()) stored[key] = value;
		reloaded = stored;
	}
	const auto& transform = zy::document::object(document, "transform");
	if (transform.is_object()) {
		auto& current = getComponent<pod::Transform<float>>();
		// The pointer is put back after decoding, so it still matches the target `transformLink`
		// has recorded for this transform.
		auto* reference = current.reference;
		zy::transform::decode(transform, current);
		current.reference = reference;
	}
	// Queued after the lock is released, with the snapshot taken under it, so handlers do not
	// depend on the stored document staying unchanged.
	queueHook("object:Reload.%UID%", reloaded, 0.0f);
	return true;
}
