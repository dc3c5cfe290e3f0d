#include "fetch.h"
#include "name_lock.h"

#include <zy/utils/image/image.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/said.h>

namespace {
	using Mode = zy::asset::detail::Mode;
	using Type = zy::asset::Type;

	// The digest of a file is taken within the bound its kind is read under: a file past it is
	// refused by its size, not read through first.
	pod::ReadBound boundOf(Type type) { return type == Type::IMAGE ? zy::Image::fileBound() : zy::io::wholeFileBound(); }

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
	// A missing file is said once however many requests name it (a document listed ten times),
	// until it has been found again.
	zy::io::SaidOnce missingSaid;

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
		std::string failure;
		auto body = zy::asset::detail::retrieve(payload.filename, failure);
		if (!body) {
			// A transfer the engine's stop ended failed at nothing: it is not said.
			if (failure.empty()) return false;
			if (mode == Mode::CACHE) ZY_LOG_ERROR("Failed to preload {} ({}): {}", payload.filename, path, failure);
			else ZY_LOG_ERROR("Failed to load {} ({}): {}", payload.filename, path, failure);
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
		// A second request for the address waits for the first download and then finds the cache file.
		detail::NameLock lock(path);
		if (!download(payload, path, mode, verified)) return "";
	}
	// What is there but cannot be read (a loop of links, a pipe) is refused by its reader, which says why.
	if (path.empty() || zy::io::missing(path)) {
		if (!missingSaid.first(path)) return "";
		if (mode == Mode::CACHE) ZY_LOG_ERROR("Failed to preload {}, does not exist", path);
		else ZY_LOG_ERROR("Failed to load {}: does not exist", path);
		return "";
	}
	missingSaid.forget(path);
	if (payload.hash.empty() || verified) return path;
	// A file that could not be read for its digest was named by the file layer. A download is
	// checked as it came (a compressed document as its compressed bytes), a local file as the
	// reader takes it.
	const std::string digest = isRemote(payload.filename) ? zy::io::storedHash(path, boundOf(payload.type)) : zy::io::hash(path, boundOf(payload.type));
	if (digest.empty() || !digestMatches(payload, path, digest, mode)) return "";
	return path;
}
