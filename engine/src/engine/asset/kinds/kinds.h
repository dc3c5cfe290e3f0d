#pragma once

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

// Loading by kind. Each kind has one decoder, in a file of its own; decoding may run on a
// loader thread, so it only builds a value. Putting that value where the request asks (the
// asset map, or a component of the bound entity) is done by the returned store function, on
// a thread that may touch the target: the caller for a load at once, the main thread for a job.
namespace zy::asset::kinds {
	using Store = std::function<void(Payload&)>;

	// A store that puts nothing anywhere: the file was only found and checked.
	inline Store nothing() {
		return [](Payload&) {};
	}

	// The decoder of the request's kind. An empty Store means the file could not be decoded
	// (the decoder said why) and the load fails.
	Store decode(const Payload& payload, const std::string& path);

	Store image(const Payload& payload, const std::string& path);
	Store audio(const Payload& payload, const std::string& path);
	Store lua(const Payload& payload, const std::string& path);
	Store document(const Payload& payload, const std::string& path);
	Store graph(const Payload& payload, const std::string& path);

	// Where a request bound to an entity stores: the entity itself when the request carries
	// its pointer (set by whoever vouches for it: the caller of a load at once, or the job's
	// store after looking the uid up), else the entity of its uid when that still exists.
	struct Target {
		zy::Entity* entity = nullptr;
		// The request names an entity that is gone: the asset is dropped.
		bool gone = false;
	};
	Target target(const Payload& payload);

	// Two loads of one name store one after the other, never into each other.
	std::mutex& storeLock();

	// Moves the value into the request's target: the bound entity's T component, or the asset
	// map's T entry under the request's name.
	template <typename T>
	void put(const Payload& payload, T&& value) {
		const Target where = target(payload);
		if (where.gone) return;
		std::lock_guard lock(storeLock());
		if (where.entity) where.entity->getComponent<T>() = std::forward<T>(value);
		else zy::asset::get<T>(payload.filename) = std::forward<T>(value);
	}

	// A store that moves a decoded value into the request's target once.
	template <typename T>
	Store putting(T&& value) {
		auto held = std::make_shared<T>(std::forward<T>(value));
		return [held](Payload& payload) { put<T>(payload, std::move(*held)); };
	}
}
