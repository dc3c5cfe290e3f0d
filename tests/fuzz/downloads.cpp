// Downloads: what a server sends for an "https" asset, through the download cache (status
// check, digest check, the cache file) into the decoder of the asset's kind, then the same
// request again, which must be served by the cache alone.
//
// Input: one selector byte, then the response body. The selector's low three bits pick the
// status (200, 203, 299, 300, 301, 404, 500, or no response); bits 3 to 5 the address's
// extension (png, jpg, JPEG, json, cbor, graph, bin, lua); bit 6 gives the request
// the body's digest (upper-case when bit 7 is set too), otherwise bit 7 gives it a wrong one.
// Seed tests: AssetDownload|GraphFile
// Max length: 131072
#include "support/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/utils/http/http.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/path.h>
#include <zy/utils/image/image.h>
#include <zy/utils/string/helpers.h>

namespace {
	constexpr int statuses[] = {200, 203, 299, 300, 301, 404, 500, 0};
	const char* const extensions[] = {"png", "jpg", "JPEG", "json", "cbor", "graph", "bin", "lua"};

	// What the fake server answers, and how often it was asked.
	zy::http::Response answer;
	int requests = 0;

	zy::http::Response serve(const std::string&) {
		++requests;
		return answer;
	}

	void finding(const char* what) {
		std::fprintf(stderr, "==FUZZ== %s\n", what);
		std::abort();
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	zy::Image::maxDimension = 2048;
	zy::http::detail::setTransport(serve);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const std::uint8_t selector = data[0];
	const int status = statuses[selector & 7];
	const std::string url = std::string("https://assets.example/item.") + extensions[(selector >> 3) & 7];
	answer = {};
	answer.status = status;
	answer.body = std::string(zy::fuzz::text(data + 1, size - 1));
	requests = 0;

	auto payload = zy::asset::resolveToPayload(url);
	const std::string digest = zy::io::sha256(answer.body);
	if (selector & 0x40) payload.hash = selector & 0x80 ? zy::string::uppercase(digest) : digest;
	else if (selector & 0x80) payload.hash = zy::io::sha256(url);

	zy::fuzz::watchOpens(true);
	const std::string path = zy::asset::load(payload);
	const std::string cacheFolder = zy::io::root + "cache/http/";
	std::error_code ec;
	const bool cached = std::filesystem::exists(cacheFolder, ec) && !std::filesystem::is_empty(cacheFolder, ec);

	// Scripts and documents from elsewhere are taken only with their digest: not even asked for.
	const bool refused = (payload.type == zy::asset::Type::LUA || payload.type == zy::asset::Type::SERIALIZER) && payload.hash.empty();
	// Only a whole 2xx body that matches its digest (when one is given) may enter the cache.
	const bool good = !refused && status >= 200 && status <= 299 && (payload.hash.empty() || (selector & 0x40));
	if (cached != good) finding(good ? "a good download was not kept" : "a refused download was kept");
	if (requests != (refused ? 0 : 1)) finding("one GET per new address");
	if (!path.empty() && !path.starts_with(cacheFolder)) finding("a download was read from outside the cache");

	// Asked again, the cache answers: no second GET, whatever the first load made of the file.
	auto again = zy::asset::resolveToPayload(url);
	again.hash = payload.hash;
	zy::asset::load(again);
	if (requests != (refused ? 0 : cached ? 1 : 2)) finding("the cache was not used for a kept download");
	zy::fuzz::watchOpens(false);

	zy::asset::remove(url);
	std::filesystem::remove_all(cacheFolder, ec);
	// A graph leaves entities and storage records behind.
	zy::fuzz::reset();
	return 0;
}
