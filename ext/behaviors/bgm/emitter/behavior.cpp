#include "behavior.h"

#include "../../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "../../../../engine/src/engine/object/load/document.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/settings.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/stl/key_map.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::BgmEmitterBehavior>(); });

	using Json = ext::json::Value;
	using Metadata = ext::BgmEmitterBehavior::Metadata;
	using Track = Metadata::BGM;


	zy::Audio& soundOf(Track& track) {
		return zy::pointeredUserdata::get<zy::Audio>(track.sound);
	}

	void release(Track& track) {
		if (zy::pointeredUserdata::fits<zy::Audio>(track.sound)) {
			zy::Audio& sound = soundOf(track);
			sound.stop();
			sound.destroy();
		}
		zy::pointeredUserdata::destroy(track.sound);
		track.active = false;
	}

	// A request bound to the entity, found by the name as written.
	void queueLoad(zy::Entity& entity, const std::string& name) {
		const std::string resolved = entity.resolveURI(name);
		if (resolved.empty()) return; // outside the data root: resolveURI said so
		zy::asset::Payload payload = zy::asset::resolveToPayload(resolved, "");
		payload.requested = name;
		payload.uid = entity.getUid();
		payload.entity = &entity;
		entity.callHook("asset:QueueLoad.%UID%", payload);
	}

	// The fade-in, then (where `fadeOut`) the fade-out, else the full channel volume. A track
	// past its length (an old intro that ended) would get a negative gain, which the device
	// refuses: it stays silent instead.
	float volumeAt(const Track& track, float t, float d, float channel, bool fadeOut) {
		if (track.fade[0] > t) return t / track.fade[0] * channel;
		if (fadeOut && track.fade[1] > d - t) return std::max(0.0f, (d - t) / track.fade[1] * channel);
		return channel;
	}

	void play(zy::Entity& entity, Metadata& metadata, const Json& payload) {
		std::string name;
		{
			std::lock_guard guard(metadata.lock.mutex);
			name = zy::document::member(payload, "filename").as<std::string>();
			if (name.empty() && !metadata.tracks.empty())
				name = zy::stl::random_it(metadata.tracks.begin(), metadata.tracks.end())->first;
			if (name.empty()) return;
			const Track& track = metadata.tracks[name];
			if (!track.intro.empty()) name = track.intro;
		}
		// Outside the lock: a load at once comes straight back into arrive().
		queueLoad(entity, name);
	}

	void arrive(Metadata& metadata, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::AUDIO)) return;
		pod::PointeredUserdata box = zy::asset::release(payload.filename);
		std::lock_guard guard(metadata.lock.mutex);
		Track& track = metadata.tracks[payload.requested];
		if (!zy::pointeredUserdata::fits<zy::Audio>(box)) {
			zy::pointeredUserdata::destroy(box);
			// Another arrival of the same name already took the sound: keep what plays.
			if (track.active) return;
			// Muted, or no device: nothing was opened, and the track gets a silent handle.
			box = zy::pointeredUserdata::create<zy::Audio>(zy::userdata::memoryPool, zy::Audio{});
		}
		if (metadata.pending == payload.requested) metadata.pending.clear();
		if (track.active) release(track);
		track.sound = box;
		zy::Audio& sound = soundOf(track);
		sound.setVolume(track.fade[0] > 0 ? 0.0f : zy::audio::volumes::bgm);
		sound.loop(payload.requested != track.intro);
		sound.play();
		metadata.current = payload.requested;
		track.active = true;
	}
}

void Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	std::lock_guard guard(lock.mutex);
	const Json& bgm = zy::document::member(document, "bgm");
	const Json& list = zy::document::member(bgm, "tracks");
	if (list.is_object()) {
		for (auto it = list.begin(); it != list.end(); ++it) {
			const Json& value = static_cast<const Json&>(it.value());
			Track& track = tracks[it.key()];
			track.filename = it.key();
			if (const Json& intro = zy::document::member(value, "intro"); intro.is_string()) track.intro = intro.get<std::string>();
			if (const Json& epsilon = zy::document::member(value, "epsilon"); epsilon.is_number()) track.epsilon = epsilon.as<float>();
			const Json& fade = zy::document::member(value, "fade");
			if (fade.is_boolean()) track.fade = {track.epsilon, track.epsilon};
			else if (fade.is_number()) track.fade = {fade.as<float>(), fade.as<float>()};
			else zy::vector::decode(fade, track.fade);
			if (track.intro.empty()) continue;
			// The intro's entry takes the settings only: its sound and active mark stay its own,
			// so two entries never own one playing sound.
			Track& intro = tracks[track.intro];
			intro.filename = track.filename;
			intro.intro = track.intro;
			intro.epsilon = track.epsilon;
			intro.fade = track.fade;
		}
	}
	if (const Json& load = zy::document::member(bgm, "load"); load.is_string()) current = load.get<std::string>();
}

void Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	std::lock_guard guard(lock.mutex);
	if (!document.is_object()) document = Json::object();
	for (const auto& [name, track] : tracks) {
		Json entry = Json::object();
		entry["filename"] = name;
		entry["intro"] = track.intro;
		entry["epsilon"] = track.epsilon;
		entry["fade"] = zy::vector::encode(track.fade);
		document["bgm"]["tracks"][name] = entry;
	}
	document["bgm"]["load"] = current;
}

void ext::BgmEmitterBehavior::initialize(zy::Entity& entity) {
	zy::Entity* self = &entity;
	auto metadata = [self]() -> Metadata& { return self->getComponent<Metadata>(); };
	Metadata& own = metadata();
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	own.deserialize(entity, entity.getComponent<zy::Serializer>());
	entity.addHook("asset:Load.%UID%", [metadata](zy::asset::Payload& payload) { arrive(metadata(), payload); });
	entity.addHook("bgm:Play.%UID%", [self, metadata](ext::json::Value& payload) { play(*self, metadata(), payload); });

	std::lock_guard guard(own.lock.mutex);
	if (!own.tracks.empty() || !own.current.empty()) {
		Json request = Json::object();
		request["filename"] = own.current;
		entity.queueHook("bgm:Play.%UID%", request, 0.0f);
	}
}

void ext::BgmEmitterBehavior::tick(zy::Entity& entity) {
	const float channel = zy::audio::volumes::bgm;
	Metadata& metadata = entity.getComponent<Metadata>();
	std::string introEnded;
	{
		std::lock_guard guard(metadata.lock.mutex);
		auto found = metadata.tracks.find(metadata.current);
		if (found != metadata.tracks.end() && found->second.active) {
			Track& track = found->second;
			zy::Audio& sound = soundOf(track);
			const float t = sound.getTime();
			const float d = sound.getDuration();
			sound.setVolume(volumeAt(track, t, d, channel, !sound.loops()));
			if (sound.loops()) {
				if (!sound.playing()) sound.play();
			} else if (metadata.current == track.intro && d > 0 && (t + track.epsilon >= d || !sound.playing()) && metadata.pending != track.filename) {
				// Asked once: every further load would open the file again, and two arrivals of
				// one name would take each other's sound out of the asset map.
				introEnded = metadata.pending = track.filename;
			}
		}
		for (auto& [name, track] : metadata.tracks) {
			if (!track.active) continue;
			zy::Audio& sound = soundOf(track);
			if (sound.playing()) sound.update();
			if (name == metadata.current) continue;
			const float t = sound.getTime();
			const float d = sound.getDuration();
			if (t >= d && sound.playing()) release(track);
			else sound.setVolume(volumeAt(track, t, d, channel, true));
		}
	}
	// Outside the lock, like every request: the loader may call back into this behavior.
	if (!introEnded.empty()) queueLoad(entity, introEnded);
}

void ext::BgmEmitterBehavior::destroy(zy::Entity& entity) {
	Metadata& metadata = entity.getComponent<Metadata>();
	std::lock_guard guard(metadata.lock.mutex);
	for (auto& [name, track] : metadata.tracks)
		if (track.active) release(track);
}
