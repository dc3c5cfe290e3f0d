#include "kinds.h"

#include <zy/utils/serialize/serializer.h>

zy::asset::kinds::Store zy::asset::kinds::document(const Payload& payload, const std::string& path) {
	// The reader logs its own failures; a document that cannot be read is a failed load.
	zy::Serializer document;
	if (!document.readFromFile(path, "")) return {};
	// Bound to an entity, a document becomes its child, read from the file by the entity's
	// listener: it must not take the place of the entity's own document.
	if (payload.component) return nothing();
	return putting(std::move(document));
}
