#pragma once

#include <zy/engine/asset/asset.h>

#include <optional>
#include <string>

// Finding an asset's file: local paths as they are, "https" addresses through the download cache.
namespace zy::asset::detail {
	// `load` and `cache` name their cache files and word their log lines differently.
	enum class Mode { LOAD, CACHE };

	// The local file that stands for the request, checked against its digest; empty after an
	// ERROR line. Two fetches of one name never overlap, so an address is downloaded once.
	std::string fetch(const Payload& payload, Mode mode);

	// Digests are hexadecimal: the case of the letters does not matter.
	bool sameDigest(const std::string& expected, const std::string& actual);

	// Where the download cache keeps the file of an address, inside the data root.
	std::string cachePath(const std::string& url, Mode mode);
	// The body of a complete 2xx response to a GET of the address. Without one, `failure` says
	// why for the caller's line: "HTTP error" after a line naming the status, or the transfer's
	// own reason; it stays empty when the engine's stop ended the transfer, which is no failure.
	std::optional<std::string> retrieve(const std::string& url, std::string& failure);
	// Puts a checked download into the cache, whole or not at all; false after an ERROR line.
	bool keep(const std::string& path, const std::string& body);
}
