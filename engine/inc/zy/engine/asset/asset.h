#pragma once

#include <cstdint>
#include <string>

#include <zy/engine/asset/settings.h>
#include <zy/engine/object/document_chain.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/userdata/pointered.h>

namespace zy {
	class Entity;
}

namespace zy::asset {
	// Asset kinds, chosen from the file name.
	enum class Type : std::uint32_t {
		UNKNOWN = 0,
		IMAGE = 1,
		AUDIO = 2,
		LUA = 3,
		SERIALIZER = 4, // documents in any of the serializer's encodings
		GRAPH = 5,
	};

	// One asset request. It travels as a hook payload from the requesting entity to the loader
	// and back.
	struct Payload {
		Type type = Type::UNKNOWN;
		// What to load: a path under the data root or an "https" address. It stays the request's
		// name: the asset map stores and finds the loaded asset under it.
		std::string filename;
		std::string mime;
		// Expected SHA-256, lower-case hexadecimal; empty for none.
		std::string hash;
		// The name as the requester wrote it, before resolution; listeners recognise their asset by it.
		std::string requested;
		// Passed on to the child entity a document becomes.
		bool initialize = true;
		// Load at once on the calling thread instead of on a worker.
		bool singleThreaded = false;
		// Store the result as a component of the bound entity instead of in the asset map.
		bool component = false;
		// Set by the loader when the asset could not be loaded: the request still comes back,
		// so that whoever waits for it can count it as done.
		bool failed = false;
		// The local file that was read (the download cache's copy for an address); empty until loaded.
		std::string path;
		// Settings handed to the loader (a graph's, from its entity's document).
		zy::Serializer metadata;
		// A graph's: the chain of documents its requester is loaded on, which the documents its
		// tags load continue, and the load whose bounds they count on.
		pod::DocumentChain chain;
		std::uint64_t uid = 0;
		zy::Entity* entity = nullptr;
	};

	// A request for that name: the kind from the lower-cased text after the first "." of the
	// file name ("graph.<encoding>", compressed or not, is always a graph). A local ".json"
	// name becomes its preferred encoding when that file exists and is not older.
	Payload resolveToPayload(const std::string& uri, const std::string& mime = "");
	// The kind of a request for that name, from the name alone, as `resolveToPayload` gives it.
	Type typeOf(const std::string& uri);
	// Whether the request names a file of that kind.
	bool isExpected(const Payload& payload, Type type);

	// Loads the asset on the calling thread into the asset map (or the bound entity's component);
	// the path read (also left in `payload.path`), or empty after logging why not. Kinds without
	// a decoder yet are only found and checked.
	std::string load(Payload& payload);
	// Only makes the file available and checks it, without decoding: the path, or empty.
	std::string cache(Payload& payload);

	// The asset job queue. A job loads (or only caches) its request on a loader thread; the
	// result is stored and the hook `callback` called with the request on the main thread,
	// `failed` set when the load did not succeed. A job without a file name or callback does
	// nothing. A job names its entity by uid only: the entity is looked up when the result is
	// stored, and an entity collected in the meantime gets nothing.
	struct Job {
		std::string callback;
		std::string kind; // "load" or "cache"
		Payload payload;
	};
	void load(const std::string& callback, const Payload& payload);
	void cache(const std::string& callback, const Payload& payload);
	// Hands every queued job to the loader threads, without waiting for any.
	void processQueue();
	// At shutdown, once the loader threads have stopped: queued jobs and results not yet handed
	// over are dropped without calling their hooks, and what the results hold is released.
	void terminate();

	// The asset map: loaded assets by file name, in type-tagged boxes, until a behavior takes
	// them into its entity. Every operation takes the map's lock for its own length only.
	bool has(const std::string& name);
	// A request stored into a component counts as present: such assets never enter the map.
	bool has(const Payload& payload);
	// The box under the name; an empty box is stored when there is none. Valid while the entry is.
	pod::PointeredUserdata& get(const std::string& name);
	// The box under the name, made with a default T when absent.
	pod::PointeredUserdata& emplace(const std::string& name, pod::PointeredUserdata (*make)());
	template <typename T>
	T& get(const std::string& name) {
		auto& box = emplace(name, [] { return zy::pointeredUserdata::create<T>(zy::userdata::memoryPool, T{}); });
		return zy::pointeredUserdata::get<T>(box);
	}
	// Frees the entry's value and forgets it; a missing name is left alone.
	void remove(const std::string& name);
	// Forgets the entry and hands its box to the caller (an empty box for a missing name).
	pod::PointeredUserdata release(const std::string& name);
}
