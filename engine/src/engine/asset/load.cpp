#include "fetch.h"
#include "kinds/kinds.h"
#include "load_shared.h"

std::string zy::asset::load(Payload& payload) {
	kinds::Store store;
	const std::string path = detail::loadShared(payload, store);
	if (!store) return "";
	// The caller holds the bound entity: its pointer, when set, is the target.
	store(payload);
	payload.path = path;
	return path;
}

std::string zy::asset::cache(Payload& payload) {
	const std::string path = detail::fetch(payload, detail::Mode::CACHE);
	if (!path.empty()) payload.path = path;
	return path;
}
