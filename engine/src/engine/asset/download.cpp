#include "fetch.h"

#include <zy/utils/http/http.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {
	using Mode = zy::asset::detail::Mode;

	// The address's extension names the cache file only when it is a plain one: text from an
	// address (queries, odd characters, long runs) never reaches the file name.
	std::string cacheExtension(const std::string& extension) {
		if (extension.empty() || extension.size() > 16) return "";
		for (char c : extension)
			if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')) return "";
		return extension;
	}
}

bool zy::asset::detail::sameDigest(const std::string& expected, const std::string& actual) {
	return zy::string::lowercase(expected) == zy::string::lowercase(actual);
}

std::string zy::asset::detail::cachePath(const std::string& url, Mode mode) {
	const std::string extension = mode == Mode::CACHE ? zy::io::extension(url) : zy::string::lowercase(zy::io::extension(url, -1));
	const std::string suffix = cacheExtension(extension);
	// One spelling of the path for the existence check, the write and the read.
	return zy::io::sanitize(zy::io::inRoot("cache/http/") + zy::io::sha256(url) + (suffix.empty() ? "" : "." + suffix), "");
}

std::optional<std::string> zy::asset::detail::retrieve(const std::string& url, std::string& failure) {
	zy::http::Response response = zy::http::get(url);
	failure.clear();
	if (response.stopped) return std::nullopt;
	if (response.status == 0) {
		failure = response.failure.empty() ? std::string("no response") : response.failure;
		return std::nullopt;
	}
	if (response.status < 200 || response.status > 299) {
		ZY_LOG_ERROR("HTTP Error {} on GET {}", response.status, url);
		failure = "HTTP error";
		return std::nullopt;
	}
	return std::move(response.body);
}

bool zy::asset::detail::keep(const std::string& path, const std::string& body) {
	// Made only inside the data root (a cache folder that links out of it takes nothing); the
	// refusal says why.
	if (!zy::io::makeFolders(path)) return false;
	// Written beside the target and renamed: the cache never holds half a file.
	return zy::io::replaceFile(path, body.data(), body.size());
}
