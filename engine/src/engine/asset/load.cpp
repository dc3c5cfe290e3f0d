#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/file.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/thread/thread.h>

#include <mutex>
#include <utility>

namespace {
	using Type = zy::asset::Type;

	bool isRemote(const std::string& name) {
		return name.starts_with("https");
	}

	// The entity a component-bound request stores into: its pointer, else the entity of its uid
	// in the current scene, else the null entity (the asset is then dropped). Null without either.
	zy::Entity* boundEntity(const zy::asset::Payload& payload) {
		if (!payload.component) return nullptr;
		if (payload.entity) return payload.entity;
		if (payload.uid == 0) return nullptr;
		zy::Entity* found = zy::Entity::globalFindByUid(payload.uid);
		return found ? found : &zy::Entity::null;
	}

	// The local file that stands for the request, checked against its digest; empty after an ERROR line.
	std::string fetch(const zy::asset::Payload& payload) {
		std::string path = payload.filename;
		if (isRemote(payload.filename)) {
			// A script runs with the engine's rights: one from elsewhere must be the one expected.
			if (payload.type == Type::LUA && payload.hash.empty()) {
				ZY_LOG_ERROR("Refusing remote script {}: a script from an https address needs its SHA-256 \"hash\"", payload.filename);
				return "";
			}
			const std::string extension = zy::string::lowercase(zy::io::extension(payload.filename, -1));
			path = zy::io::root + "/cache/http/" + zy::io::sha256(payload.filename) + "." + extension;
			// Downloads are not made here yet: only what is already in the download cache is found.
			if (!zy::io::exists(path)) {
				ZY_LOG_ERROR("Failed to load {} ({}): HTTP error", payload.filename, path);
				return "";
			}
		}
		if (path.empty() || !zy::io::exists(path)) {
			ZY_LOG_ERROR("Failed to load {}: does not exist", path);
			return "";
		}
		if (!payload.hash.empty()) {
			const std::string digest = zy::io::hash(path);
			if (digest != payload.hash) {
				ZY_LOG_ERROR("Failed to load {}: Hash mismatch; expected {}, got {}", path, payload.hash, digest);
				return "";
			}
		}
		return path;
	}

	template <typename T>
	T& target(const zy::asset::Payload& payload) {
		if (zy::Entity* entity = boundEntity(payload)) return entity->getComponent<T>();
		return zy::asset::get<T>(payload.filename);
	}
}

std::string zy::asset::load(Payload& payload) {
	const std::string path = fetch(payload);
	if (path.empty()) return "";
	switch (payload.type) {
		case Type::SERIALIZER: {
			// The document reader logs its own failures; a document that cannot be read is a
			// failed load, so nothing is stored and the request counts as failed.
			zy::Serializer document;
			if (!document.readFromFile(path, "")) return "";
			// Two loads of one name store one after the other, never into each other.
			static std::mutex storing;
			std::lock_guard lock(storing);
			target<zy::Serializer>(payload) = std::move(document);
			break;
		}
		case Type::GRAPH: {
			// A graph that could not be read is a failed load, like a document.
			pod::Graph graph;
			if (!zy::graph::load(path, payload.metadata, graph)) return "";
			zy::graph::process(graph);
			const auto& debug = std::as_const(graph.metadata)["debug"]["print"];
			if (debug["stats"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::stats(graph).as<std::string>());
			if (debug["tree"].as<bool>()) ZY_LOG_INFO("{}", zy::graph::print(graph));
			static std::mutex storing;
			std::lock_guard lock(storing);
			target<pod::Graph>(payload) = std::move(graph);
			break;
		}
		// Images, sounds and scripts are decoded by their own subsystems, not here yet: the file
		// is only found and checked, and the listener takes a default record.
		case Type::IMAGE:
		case Type::AUDIO:
		case Type::LUA: break;
		default: ZY_LOG_ERROR("Failed to parse {}: unimplemented extension: {}", path, zy::string::lowercase(zy::io::extension(payload.filename, -1))); break;
	}
	payload.filename = path;
	return path;
}

std::string zy::asset::cache(Payload& payload) {
	const std::string path = fetch(payload);
	if (!path.empty()) payload.filename = path;
	return path;
}

void zy::asset::load(const std::string& callback, const Payload& payload) {
	zy::thread::queue([callback, payload] {
		Payload request = payload;
		request.failed = zy::asset::load(request).empty();
		zy::hooks.call(callback, request);
	});
}
