#include "fetch.h"

#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <mutex>
#include <unordered_map>

namespace {
	using Mode = zy::asset::detail::Mode;
	using Type = zy::asset::Type;

	// One lock per name being fetched, made on demand and dropped by its last user: a second
	// request for an address waits for the first download and then finds the cache file.
	class NameLock {
	public:
		explicit NameLock(const std::string& name) : name(name) {
			{
				std::lock_guard lock(table().mutex);
				entry = &table().entries[name];
				++entry->users;
			}
			entry->mutex.lock();
		}
		~NameLock() {
			entry->mutex.unlock();
			std::lock_guard lock(table().mutex);
			if (--entry->users == 0) table().entries.erase(name);
		}
		NameLock(const NameLock&) = delete;
		NameLock& operator=(const NameLock&) = delete;

	private:
		struct Entry {
			std::mutex mutex;
			std::uint32_t users = 0;
		};
		struct Table {
			std::mutex mutex;
			// Node-based: an entry stays where it is while others come and go.
			std::unordered_map<std::string, Entry> entries;
		};
		static Table& table() {
			static Table instance;
			return instance;
		}

		std::string name;
		Entry* entry = nullptr;
	};

	bool isRemote(const std::string& name) {
		return name.starts_with("https");
	}

	// Scripts run with the engine's rights, and documents bind behaviors and queue scripts:
	// from elsewhere, only the very file expected is taken.
	const char* needsDigest(Type type) {
		switch (type) {
			case Type::LUA: return "script";
			case Type::SERIALIZER: return "document";
			default: return nullptr;
		}
	}
}

namespace {
	bool digestMatches(const zy::asset::Payload& payload, const std::string& path, const std::string& digest, Mode mode) {
		if (zy::asset::detail::sameDigest(payload.hash, digest)) return true;
		if (mode == Mode::CACHE) ZY_LOG_ERROR("Failed to preload {}: Hash mismatch; expected {}, got {}", path, payload.hash, digest);
		else ZY_LOG_ERROR("Failed to load {}: Hash mismatch; expected {}, got {}", path, payload.hash, digest);
		return false;
	}

	// Downloads the address into the cache unless it is there already; false after ERROR lines.
	// `verified` tells whether the digest was checked on the way.
	bool download(const zy::asset::Payload& payload, const std::string& path, Mode mode, bool& verified) {
		if (zy::io::exists(path)) return true;
		auto body = zy::asset::detail::retrieve(payload.filename);
		if (!body) {
			if (mode == Mode::CACHE) ZY_LOG_ERROR("Failed to preload {} ({}): HTTP error", payload.filename, path);
			else ZY_LOG_ERROR("Failed to load {} ({}): HTTP error", payload.filename, path);
			return false;
		}
		// A body that is not the one expected never enters the cache, where it would pass for
		// a good download from then on.
		if (!payload.hash.empty() && !digestMatches(payload, path, zy::io::sha256(*body), mode)) return false;
		verified = true;
		return zy::asset::detail::keep(path, *body);
	}
}

std::string zy::asset::detail::fetch(const Payload& payload, Mode mode) {
	std::string path = payload.filename;
	bool verified = false;
	if (isRemote(payload.filename)) {
		if (const char* what = needsDigest(payload.type); what && payload.hash.empty()) {
			ZY_LOG_ERROR("Refusing remote {} {}: a {} from an https address needs its SHA-256 \"hash\"", what, payload.filename, what);
			return "";
		}
		path = cachePath(payload.filename, mode);
		NameLock lock(path);
		if (!download(payload, path, mode, verified)) return "";
	}
	if (path.empty() || !zy::io::exists(path)) {
		if (mode == Mode::CACHE) ZY_LOG_ERROR("Failed to preload {}, does not exist", path);
		else ZY_LOG_ERROR("Failed to load {}: does not exist", path);
		return "";
	}
	if (!payload.hash.empty() && !verified && !digestMatches(payload, path, zy::io::hash(path), mode)) return "";
	return path;
}
