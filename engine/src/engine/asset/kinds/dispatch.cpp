/*
 * Routes a request to the decoder of its type, and later settles where the decoded value belongs.
 * A store that places a value asks for the target first, then writes under one lock shared by
 * every kind.
 */
#include "kinds.h"

#include <zy/engine/object/instantiator.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

zy::asset::kinds::Store zy::asset::kinds::decode(const Payload& payload, const std::string& path) {
	switch (payload.type) {
		case Type::IMAGE: return image(payload, path);
		case Type::AUDIO: return audio(payload, path);
		case Type::LUA: return lua(payload, path);
		case Type::SERIALIZER: return document(payload, path);
		case Type::GRAPH: return graph(payload, path);
		default: break;
	}
	ZY_LOG_ERROR("Failed to parse {}: unimplemented extension: {}", path, zy::string::lowercase(zy::io::extension(payload.filename, -1)));
	return nothing();
}

zy::asset::kinds::Target zy::asset::kinds::target(const Payload& payload) {
	if (!payload.component) return {};
	if (payload.entity) return {payload.entity, false};
	// With neither a pointer nor a uid there is no entity to miss: the value goes to the asset map
	// under its filename.
	if (payload.uid == 0) return {};
	if (zy::Entity* found = zy::instantiator::find(payload.uid)) return {found, false};
	ZY_LOG_INFO("Dropped asset {}: entity {} is gone", payload.filename, payload.uid);
	return {nullptr, true};
}

std::mutex& zy::asset::kinds::storeLock() {
	static std::mutex lock;
	return lock;
}
