#pragma once

#include <cstdint>
#include <string>

#include <zy/engine/asset/settings.h>
#include <zy/utils/serialize/serializer.h>

namespace zy {
	class Entity;
}

namespace zy::asset {
	// Asset kinds, chosen from the file extension.
	enum class Type : std::uint8_t {
		UNKNOWN = 0,
		IMAGE = 1,
		AUDIO = 2,
		LUA = 3,
		JSON = 4, // documents in any of the serializer's encodings
		GRAPH = 5,
	};

	// One asset request. It travels as a hook payload from the requesting entity to the loader
	// and back.
	struct Payload {
		Type type = Type::UNKNOWN;
		std::string filename;
		std::string mime;
		// Expected SHA-256, lower-case hexadecimal; empty for none.
		std::string hash;
		// The path as the requester wrote it; behaviors key loaded assets by it.
		std::string name;
		// Passed on to the child entity a document becomes.
		bool initialize = true;
		// Load at once on the calling thread instead of on a worker.
		bool singleThreaded = false;
		// Store the result as a component of the bound entity instead of in the asset map.
		bool asComponent = false;
		// Set by the loader when the asset could not be loaded: the request still comes back,
		// so that whoever waits for it can count it as done.
		bool failed = false;
		zy::Serializer metadata;
		std::uint64_t uid = 0;
		zy::Entity* pointer = nullptr;
	};

	// A request for that file, its type from the extension (a ".gz" or ".lz4" suffix ignored).
	Payload resolveToPayload(const std::string& uri, const std::string& mime = "");
	// Whether the request names a file of that type.
	bool isExpected(const Payload& payload, Type type);
	// Whether the requested asset is already loaded.
	bool has(const Payload& payload);
	// Loads the asset on the calling thread; the local file name, or empty after logging why not.
	std::string load(Payload& payload);
	// Loads the asset on a worker, which then calls the hook `callback` with the request,
	// `failed` set when the load did not succeed.
	void load(const std::string& callback, const Payload& payload);
}
