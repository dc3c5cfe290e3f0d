#include "behavior.h"

#include "../../../../engine/src/engine/object/load/document.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/oal/emitter.h>
#include <zy/ext/oal/settings.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/static/initialization.h>

#include <cstddef>
#include <string>

// The tick walks the emitter on a worker while requests arrive on the main thread (queued
// ones inside the object behavior's tick, which also refills the same emitter), and while the
// main thread reads and edits the entity's document (scripts, the object behavior's hooks).
// Every walk and every change of the emitter and of its "sounds" list holds the document's
// lock, then the emitter's own.

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::SoundEmitterBehavior>(); });

	using Json = ext::json::Value;

	// Request settings that the metadata's "audio" object supplies when a request lacks them.
	const char* const defaultedSettings[] = {"volume", "pitch", "gain", "rolloffFactor", "maxDistance", "epsilon", "loop", "streamed", "unique"};


	// The entity's metadata document as an object: a fresh entity's is still null.
	Json& metadataOf(zy::Entity& entity) {
		Json& document = entity.getComponent<zy::Serializer>();
		if (!document.is_object()) document = Json::object();
		return document;
	}

	// The request defaults. A document that made "audio" something else than an object has none.
	Json* defaultsOf(Json& metadata) {
		Json& audio = metadata["audio"];
		if (audio.is_null()) audio = Json::object();
		return audio.is_object() ? &audio : nullptr;
	}

	// The requests beside the sounds: kept by this behavior, so anything else there is replaced.
	Json& requestsOf(Json& metadata) {
		Json& sounds = metadata["sounds"];
		if (!sounds.is_array()) sounds = Json::array();
		return sounds;
	}

	void fillDefaults(Json& metadata, Json& request) {
		Json* defaults = defaultsOf(metadata);
		for (const char* key : defaultedSettings) {
			if (!zy::document::member(request, key).is_null()) continue;
			if (!defaults) {
				request[key] = nullptr;
				continue;
			}
			// The defaults gain a null member of each name they lack.
			request[key] = (*defaults)[key];
		}
	}

	float volumeOf(const Json& volume) {
		if (volume.is_number()) return volume.as<float>();
		const std::string channel = volume.as<std::string>();
		if (channel == "bgm") return zy::audio::volumes::bgm;
		if (channel == "sfx") return zy::audio::volumes::sfx;
		if (channel == "voice") return zy::audio::volumes::voice;
		return 1.0f;
	}

	void configure(zy::Audio& sound, const Json& request) {
		if (const auto& pitch = zy::document::member(request, "pitch"); pitch.is_number()) sound.setPitch(pitch.as<float>());
		if (const auto& gain = zy::document::member(request, "gain"); gain.is_number()) sound.setGain(gain.as<float>());
		if (const auto& rolloff = zy::document::member(request, "rolloffFactor"); rolloff.is_number()) sound.setRolloffFactor(rolloff.as<float>());
		if (const auto& distance = zy::document::member(request, "maxDistance"); distance.is_number()) sound.setMaxDistance(distance.as<float>());
		if (const auto& loop = zy::document::member(request, "loop"); loop.is_boolean()) sound.loop(loop.get<bool>());
		sound.setVolume(volumeOf(zy::document::member(request, "volume")));
	}

	// Index of the first sound of that file, or the emitter's size.
	std::size_t indexOf(const zy::SoundEmitter::container_t& sounds, const std::string& filename) {
		std::size_t i = 0;
		while (i < sounds.size() && sounds[i].getFilename() != filename) ++i;
		return i;
	}

	void padTo(Json& requests, std::size_t size) {
		while (requests.size() < size) requests.push_back(Json());
	}

	// Exactly `size` entries: a list that ran ahead of its sounds would shift every later entry.
	void fitTo(Json& requests, std::size_t size) {
		padTo(requests, size);
		while (requests.size() > size) requests.erase(requests.size() - 1);
	}

	void emit(zy::Entity& entity, const Json& payload) {
		Json request = payload.is_object() ? payload : Json(Json::object());
		auto& emitter = entity.getComponent<zy::SoundEmitter>();
		const auto documentLock = zy::document::lock(entity);
		auto guard = emitter.lock();
		Json& metadata = metadataOf(entity);
		fillDefaults(metadata, request);
		const std::string filename = zy::document::member(request, "filename").as<std::string>();

		auto& sounds = emitter.get();
		Json& requests = requestsOf(metadata);
		const std::size_t existing = indexOf(sounds, filename);
		zy::Audio* sound = nullptr;
		if (zy::document::member(request, "unique").as<bool>() && existing < sounds.size()) {
			// The reused sound's entry takes the new request, so "spatial" follows the latest one.
			sound = &sounds[existing];
			padTo(requests, existing + 1);
			requests[existing] = request;
		} else {
			sound = &emitter.add();
			fitTo(requests, sounds.size() - 1);
			requests.push_back(request);
			sound->open(filename, zy::document::member(request, "streamed").as<bool>());
		}
		configure(*sound, request);
		sound->play();
	}

	void remove(zy::SoundEmitter::container_t& sounds, Json& requests, std::size_t i) {
		sounds[i].destroy();
		sounds.erase(sounds.begin() + static_cast<std::ptrdiff_t>(i));
		if (i < requests.size()) requests.erase(i);
	}

	void stop(zy::Entity& entity, const Json& payload) {
		const std::string filename = zy::document::member(payload, "filename").as<std::string>();
		auto& emitter = entity.getComponent<zy::SoundEmitter>();
		const auto documentLock = zy::document::lock(entity);
		auto guard = emitter.lock();
		auto& sounds = emitter.get();
		Json& requests = requestsOf(metadataOf(entity));
		for (std::size_t i = 0; i < sounds.size();) {
			if (sounds[i].getFilename() == filename) remove(sounds, requests, i);
			else ++i;
		}
	}

	void assetLoaded(zy::Entity& entity, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::AUDIO)) return;
		if (!zy::asset::has(payload)) zy::asset::load(payload);
		Json request;
		{
			const auto documentLock = zy::document::lock(entity);
			const Json* defaults = defaultsOf(metadataOf(entity));
			request = defaults ? *defaults : Json(Json::object());
		}
		request["filename"] = payload.filename;
		entity.lazyCallHook("sound:Emit.%UID%", request);
	}
}

void ext::SoundEmitterBehavior::initialize(zy::Entity& entity) {
	entity.getComponent<zy::SoundEmitter>();
	{
		const auto documentLock = zy::document::lock(entity);
		if (Json* defaults = defaultsOf(metadataOf(entity)); defaults && !(*defaults)["epsilon"].is_number()) (*defaults)["epsilon"] = 0.001f;
	}
	zy::Entity* self = &entity;
	entity.addHook("sound:Stop.%UID%", [self](ext::json::Value& payload) { stop(*self, payload); });
	entity.addHook("sound:Emit.%UID%", [self](ext::json::Value& payload) { emit(*self, payload); });
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { assetLoaded(*self, payload); });
}

void ext::SoundEmitterBehavior::tick(zy::Entity& entity) {
	const auto flat = zy::transform::flatten(entity.getComponent<pod::Transform<float>>());
	auto& emitter = entity.getComponent<zy::SoundEmitter>();
	const auto documentLock = zy::document::lock(entity);
	auto guard = emitter.lock();
	auto& sounds = emitter.get();
	if (sounds.empty()) return;
	Json& requests = requestsOf(metadataOf(entity));
	for (std::size_t i = 0; i < sounds.size();) {
		padTo(requests, i + 1);
		zy::Audio& sound = sounds[i];
		if (sound.playing()) sound.update();
		if (sound.playing() && zy::document::member(requests[i], "spatial").as<bool>()) {
			sound.setPosition(flat.position);
			sound.setOrientation(flat.orientation);
		}
		if (sound.loops() && !sound.playing()) {
			remove(sounds, requests, i);
			continue;
		}
		++i;
	}
}
