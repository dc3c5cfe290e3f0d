#include <zy/utils/http/http.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace zy::http::settings {
	std::uint64_t maxBodyBytes = 1ull << 30;
	std::uint32_t timeoutSeconds = 600;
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
		if (transfer.cap && transfer.body.size() + bytes > transfer.cap) {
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

	zy::http::Response curlGet(const std::string& url) {
		zy::http::Response response;
		if (!url.starts_with("https://")) {
			ZY_LOG_WARNING("Refused GET {}: only https addresses are fetched", url);
			return response;
		}
		if (!initializeCurl()) {
			ZY_LOG_WARNING("GET {} failed: the HTTP client could not be set up", url);
			return response;
		}
		CURL* curl = curl_easy_init();
		if (!curl) {
			ZY_LOG_WARNING("GET {} failed: the HTTP client could not be set up", url);
			return response;
		}
		Transfer transfer;
		transfer.cap = zy::http::settings::maxBodyBytes;
		curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
		// https only, also where a redirect points: no plain http, no file:// or other schemes.
		curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
		curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
		curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
		curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
		curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
		curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
		if (!zy::http::settings::caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, zy::http::settings::caFile.c_str());
		curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(zy::http::settings::timeoutSeconds));
		if (transfer.cap) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.cap));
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

		if (result != CURLE_OK) {
			if (result == CURLE_ABORTED_BY_CALLBACK)
				ZY_LOG_DEBUG("GET {} stopped: the engine is stopping", url);
			else if (transfer.overflowed || result == CURLE_FILESIZE_EXCEEDED)
				ZY_LOG_WARNING("GET {} failed: the body is larger than the cap of {} bytes", url, transfer.cap);
			else
				ZY_LOG_WARNING("GET {} failed: {}", url, curl_easy_strerror(result));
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
