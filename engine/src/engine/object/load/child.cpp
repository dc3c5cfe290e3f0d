#include "document.h"

#include <zy/engine/object/instantiator.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	std::string typeOf(const ext::json::Value& document) {
		const auto& type = zy::document::member(document, "type");
		return type.is_string() && !type.get<std::string>().empty() ? type.get<std::string>() : "Object";
	}
}

zy::Entity& zy::Entity::loadChild(const zy::Serializer& document, bool initialize) {
	zy::Entity& child = *zy::instantiator::instantiate(typeOf(document));
	addChild(child);
	if (zy::document::member(document, "ignore").as<bool>()) return child;
	if (!child.load(document)) {
		if (assertionLoad) ZY_LOG_ERROR("Failed to load JSON: {}", document.serialize());
		else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
		child.getComponent<Metadata>().loadFailed = true;
	}
	if (initialize) child.initialize();
	return child;
}

// A file that cannot be read still gives one child: an empty "Object", marked as failed.
zy::Entity& zy::Entity::loadChild(const std::string& path, bool initialize) {
	const std::string filename = resolveURI(path);
	zy::Serializer document;
	if (!filename.empty() && document.readFromFile(filename)) {
		zy::document::stampSource(document, filename);
		return loadChild(document, initialize);
	}
	if (assertionLoad) ZY_LOG_ERROR("Failed to load file: {}", filename.empty() ? path : filename);
	else ZY_LOG_ERROR("assertionLoad is unset, loading empty entity");
	zy::Entity& child = *zy::instantiator::instantiate("Object");
	addChild(child);
	child.getComponent<Metadata>().loadFailed = true;
	if (initialize) child.initialize();
	return child;
}

zy::Entity* zy::Entity::loadChildPointer(const zy::Serializer& document, bool initialize) {
	return &loadChild(document, initialize);
}

zy::Entity* zy::Entity::loadChildPointer(const std::string& path, bool initialize) {
	return &loadChild(path, initialize);
}

zy::Entity::uid_t zy::Entity::loadChildUid(const zy::Serializer& document, bool initialize) {
	return loadChild(document, initialize).getUid();
}

zy::Entity::uid_t zy::Entity::loadChildUid(const std::string& path, bool initialize) {
	return loadChild(path, initialize).getUid();
}
