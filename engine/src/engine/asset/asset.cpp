#include <zy/engine/asset/asset.h>
#include <zy/engine/object/hooks.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/thread/thread.h>

#include <array>
#include <utility>

zy::asset::Payload zy::asset::resolveToPayload(const std::string& uri, const std::string& mime) {
	Payload payload;
	payload.filename = uri;
	payload.mime = mime;

	std::string name = zy::string::lowercase(uri);
	for (std::string_view suffix : {".gz", ".lz4", ".lz"}) {
		if (name.ends_with(suffix)) {
			name.resize(name.size() - suffix.size());
			break;
		}
	}
	const auto dot = name.rfind('.');
	const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
	static const std::array<std::pair<std::string_view, Type>, 14> types{{
		{"png", Type::IMAGE}, {"jpg", Type::IMAGE}, {"jpeg", Type::IMAGE},
		{"ogg", Type::AUDIO},
		{"lua", Type::LUA},
		{"json", Type::JSON}, {"bson", Type::JSON}, {"cbor", Type::JSON}, {"msgpack", Type::JSON}, {"ubjson", Type::JSON}, {"bjdata", Type::JSON},
		{"graph", Type::GRAPH}, {"gltf", Type::GRAPH}, {"glb", Type::GRAPH},
	}};
	for (const auto& [known, type] : types)
		if (extension == known) payload.type = type;
	return payload;
}

bool zy::asset::isExpected(const Payload& payload, Type type) {
	return !payload.filename.empty() && payload.type == type;
}

// No asset map yet: nothing is kept once loaded, so nothing counts as loaded already.
bool zy::asset::has(const Payload&) {
	return false;
}

// No loaders yet: a local file is "loaded" when it exists, and the caller reads it itself.
std::string zy::asset::load(Payload& payload) {
	if (payload.filename.empty() || !zy::io::exists(payload.filename)) {
		ZY_LOG_ERROR("Failed to load asset: {}", payload.filename);
		return "";
	}
	return payload.filename;
}

void zy::asset::load(const std::string& callback, const Payload& payload) {
	zy::thread::queue([callback, payload] {
		Payload request = payload;
		request.failed = zy::asset::load(request).empty();
		zy::hooks.call(callback, request);
	});
}
