#include <zy/utils/http/http.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace zy::http::settings {
	std::uint64_t maxBodyBytes = 1ull << 30;
	std::uint32_t timeoutSeconds = 600;
	std::uint32_t stallSeconds = 30;
	std::string caFile;
}

namespace {
	std::atomic<zy::http::detail::transport_t> override{nullptr};

	struct Transfer {
		std::string body;
		std::uint64_t cap = 0;
		bool overflowed = false;
	};

	std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
		auto& transfer = *static_cast<Transfer*>(user);
		const std::size_t bytes = size * count;
		if (transfer.body.size() + bytes > transfer.cap) {
			transfer.overflowed = true;
			return 0; // makes libcurl abort the transfer
		}
		transfer.body.append(data, bytes);
		return bytes;
	}

	// A transfer under way when the engine stops ends there, rather than holding the stop up to
	// its time-out.
	int stopWhenAsked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return zy::thread::stopping() ? 1 : 0; }

	bool initializeCurl() {
		// Process-wide set-up, once; libcurl wants it done before any thread uses a handle.
		static std::once_flag once;
		static bool ready = false;
		std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
		return ready;
	}

	zy::http::Response failed(std::string reason) {
		zy::http::Response response;
		response.failure = std::move(reason);
		return response;
	}

	std::string capText(std::uint64_t cap) {
		return "the body is larger than the cap of " + std::to_string(cap) + " bytes (engine.http \"max body bytes\")";
	}

	zy::http::Response curlGet(const std::string& url) {
		namespace settings = zy::http::settings;
		if (!url.starts_with("https://")) return failed("only https addresses are fetched");
		// A bound of 0 is a bound: no transfer fits in no time.
		if (settings::timeoutSeconds == 0) return failed("no transfer fits in engine.http \"timeout\" 0 s");
		if (!initializeCurl()) return failed("the HTTP client could not be set up");
		CURL* curl = curl_easy_init();
		if (!curl) return failed("the HTTP client could not be set up");
		Transfer transfer;
		transfer.cap = settings::maxBodyBytes;
		char reason[CURL_ERROR_SIZE] = "";
		curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
		curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
		// https only, also where a redirect points: no plain http, no file:// or other schemes.
		curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
		curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
		curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
		curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
		curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
		curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
		if (!settings::caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings::caFile.c_str());
		curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings::timeoutSeconds));
		// A server that stops sending is given up once it has sent nothing for a while, not at
		// the end of the whole request's time; so is one that never finishes connecting.
		const long stall = static_cast<long>(std::max<std::uint32_t>(settings::stallSeconds, 1));
		curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
		curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall);
		curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, stall);
		// libcurl takes 0 as no cap: there the write callback alone holds it.
		if (transfer.cap) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(transfer.cap, INT64_MAX)));
		// Loads run on worker threads: no signals for time-outs.
		curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
		curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
		curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
		curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
		curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

		const CURLcode result = curl_easy_perform(curl);
		long status = 0;
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
		curl_easy_cleanup(curl);

		zy::http::Response response;
		if (result != CURLE_OK) {
			if (result == CURLE_ABORTED_BY_CALLBACK) {
				response.stopped = true;
				ZY_LOG_DEBUG("GET {} stopped: the engine is stopping", url);
			} else if (transfer.overflowed || result == CURLE_FILESIZE_EXCEEDED) {
				response.failure = capText(transfer.cap);
			} else {
				response.failure = *reason ? std::string(reason) : std::string(curl_easy_strerror(result));
			}
			return response;
		}
		response.status = static_cast<std::int32_t>(status);
		response.body = std::move(transfer.body);
		return response;
	}
}

zy::http::Response zy::http::get(const std::string& url) {
	if (auto transport = override.load()) return transport(url);
	return curlGet(url);
}

void zy::http::detail::setTransport(transport_t transport) {
	override.store(transport);
}
