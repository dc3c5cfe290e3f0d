#include "document.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include <set>
#include <utility>

namespace {
	using Type = zy::asset::Type;

	struct Category {
		const char* name;
		Type type;
	};
	// In the order their requests are queued.
	constexpr Category categories[] = {{"lua", Type::LUA}, {"graph", Type::GRAPH}, {"image", Type::IMAGE}, {"audio", Type::AUDIO}};

	// "assets" when it is an array; else its member of that name; else the top-level member.
	const ext::json::Value& listOf(const ext::json::Value& document, const char* category) {
		if (document.is_array()) return document;
		const auto& assets = zy::document::member(document, "assets");
		if (assets.is_array()) return assets;
		const auto& list = !zy::document::member(assets, category).is_null() ? zy::document::member(assets, category) : zy::document::member(document, category);
		if (list.is_array() || list.is_null()) return list;
		zy::document::warnType(category, list, "an array of assets");
		return zy::document::none();
	}

	// The entry's path as written ("filename" of an object entry); empty for entries that are neither.
	std::string filenameOf(const ext::json::Value& entry) {
		if (entry.is_string()) return entry.get<std::string>();
		const auto& filename = zy::document::member(entry, "filename");
		return filename.is_string() ? filename.get<std::string>() : "";
	}

	// One WARNING per entry that names no file, or a file of no kind the engine loads, however
	// many lists it appears in.
	void warnSkipped(const ext::json::Value& list, std::set<const ext::json::Value*>& warned) {
		if (!list.is_array()) return;
		for (const auto& element : list) {
			const auto& entry = zy::document::view(element);
			const std::string filename = filenameOf(entry);
			if (filename.empty() && warned.insert(&entry).second) ZY_LOG_WARNING("Entity document: asset entry {} names no file; skipped", ext::json::printable(entry));
			else if (!filename.empty() && zy::asset::typeOf(filename) == Type::UNKNOWN && warned.insert(&entry).second)
				ZY_LOG_WARNING("Entity document: asset entry {} is of no kind the engine loads (by its name's extension); skipped", ext::json::printable(entry));
		}
	}

	std::string textOf(const ext::json::Value& entry, const char* key) {
		const auto& value = zy::document::member(entry, key);
		return value.is_string() ? value.get<std::string>() : "";
	}

	bool flagOf(const ext::json::Value& entry, const char* key, bool fallback) {
		const auto& value = zy::document::member(entry, key);
		return value.is_boolean() ? value.get<bool>() : fallback;
	}

	float delayOf(const ext::json::Value& entry) {
		const auto& value = zy::document::member(entry, "delay");
		return value.is_number() ? value.get<float>() : 0.0f;
	}

	// The request for an entry, when it names a file of that kind inside the data root. The kind
	// comes from the name as written: an entry is resolved (and a refused one reported) only
	// for the one list of its kind, not for every kind it is tried for.
	bool request(zy::Entity& entity, const ext::json::Value& entry, Type type, zy::asset::Payload& payload) {
		const std::string written = filenameOf(entry);
		if (written.empty() || zy::asset::typeOf(written) != type) return false;
		const std::string filename = entity.resolveURI(written);
		if (filename.empty()) return false; // outside the data root: resolveURI said so
		payload = zy::asset::resolveToPayload(filename, textOf(entry, "mime"));
		if (payload.type != type) return false;
		payload.hash = textOf(entry, "hash");
		// A script runs with the engine's rights: one from elsewhere must be the one expected.
		if (type == Type::LUA && filename.starts_with("https") && payload.hash.empty()) {
			ZY_LOG_ERROR("Refusing remote script {}: a script from an https address needs its SHA-256 \"hash\"", filename);
			return false;
		}
		return true;
	}

	// A graph's settings come from the document's "metadata"."graph"; its own assets and
	// background music go to the current scene.
	void prepareGraph(const ext::json::Value& document, zy::asset::Payload& payload) {
		const auto& settings = zy::document::member(zy::document::member(document, "metadata"), "graph");
		payload.metadata = settings.is_object() ? settings : ext::json::Value(ext::json::Value::object());
		payload.metadata["root"] = zy::document::member(document, "root");
		if (!settings.is_object()) return;

		zy::Entity& scene = zy::scene::getCurrentScene();
		const auto& assets = zy::document::member(settings, "assets");
		if (assets.is_object() || assets.is_array()) scene.loadAssets(zy::Serializer(settings));
		const auto& bgm = zy::document::member(settings, "bgm");
		if (!bgm.is_object() && !bgm.is_string()) return;
		auto& sceneMetadata = scene.getComponent<zy::Serializer>();
		if (!sceneMetadata.is_object()) sceneMetadata = ext::json::Value::object();
		if (bgm.is_object()) sceneMetadata["bgm"] = bgm;
		else if (sceneMetadata["bgm"].is_object() || sceneMetadata["bgm"].is_null()) sceneMetadata["bgm"]["load"] = bgm;
	}
}

void zy::Entity::loadAssets(const zy::Serializer& document) {
	const auto& assets = zy::document::member(document, "assets");
	if (!assets.is_null() && !assets.is_array() && !assets.is_object()) zy::document::warnType("assets", assets, "an array or an object of lists");
	std::set<const ext::json::Value*> warned;
	for (const auto& [name, type] : categories) {
		const auto& list = listOf(document, name);
		warnSkipped(list, warned);
		for (const auto& element : list) {
			const auto& entry = zy::document::view(element);
			zy::asset::Payload payload;
			if (!request(*this, entry, type, payload)) continue;
			payload.uid = getUid();
			payload.entity = this;
			payload.singleThreaded = !flagOf(entry, "multithreaded", true);
			payload.component = flagOf(entry, "component", true);
			const bool bind = flagOf(entry, "bind", true);
			if (type == Type::LUA && bind) zy::instantiator::bind("LuaBehavior", *this);
			if (type == Type::GRAPH) {
				if (bind) zy::instantiator::bind("GraphBehavior", *this);
				prepareGraph(document, payload);
				payload.chain = zy::document::chainOf(*this);
			}
			queueHook("asset:QueueLoad.%UID%", payload, delayOf(entry));
		}
	}
}

namespace zy::document {
	// Document assets: plain paths become initialized children now; object entries are queued
	// as "asset:Load.%UID%" unless their "delay" is -1 or less.
	void loadDocumentAssets(zy::Entity& entity, const ext::json::Value& document) {
		const auto& assets = member(document, "assets");
		const auto& list = assets.is_array() ? assets : member(assets, "json");
		if (!list.is_array()) return;
		for (const auto& element : list) {
			const auto& entry = view(element);
			zy::asset::Payload payload;
			if (!request(entity, entry, zy::asset::Type::SERIALIZER, payload)) continue;
			const std::string local = zy::asset::cache(payload);
			if (local.empty()) continue;
			const auto& delay = member(entry, "delay");
			if (entry.is_object() && !(delay.is_number() && delay.get<double>() <= -1)) {
				payload.requested = local;
				entity.queueHook("asset:Load.%UID%", payload, delayOf(entry));
				continue;
			}
			if (!admitAssetChild(entity, local)) continue;
			zy::Serializer child;
			// The request's digest was accepted in any case of its letters; the reader wants lower case.
			// A download's copy was just checked as the bytes it came as, which for a compressed
			// document are not the ones the reader checks.
			const std::string digest = zy::io::isRemote(payload.filename) ? "" : zy::string::lowercase(payload.hash);
			if (!child.readFromFile(local, digest)) continue;
			stampSource(child, local);
			loadAssetChild(entity, child, true);
		}
	}
}
