#include "fetch.h"
#include "kinds/kinds.h"

std::string zy::asset::load(Payload& payload) {
	const std::string path = detail::fetch(payload, detail::Mode::LOAD);
	if (path.empty()) return "";
	const kinds::Store store = kinds::decode(payload, path);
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
