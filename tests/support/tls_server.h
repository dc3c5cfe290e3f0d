#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test {
	// Writes a throwaway self-signed certificate for 127.0.0.1 (and its key, when keyPath is not
	// empty) as PEM files. False when OpenSSL refused.
	bool makeCertificate(const std::string& certificatePath, const std::string& keyPath);

	// An https server on 127.0.0.1 for tests: fixed answers by path, one request per connection,
	// a count of the requests per path. Its certificate is made at start; point the client at
	// caFile() to trust it. Stops (and joins) in its destructor.
	class TlsServer {
	public:
		struct Answer {
			Answer(int status = 200, std::string body = {}, std::string location = {}, bool truncated = false, int stallSeconds = 0)
				: status(status), body(std::move(body)), location(std::move(location)), truncated(truncated), stallSeconds(stallSeconds) {}
			int status = 200;
			std::string body;
			// Sent as a Location header when not empty.
			std::string location;
			// Announces twice the body's length, sends the body and hangs up.
			bool truncated = false;
			// After the body, sends nothing more for this long (or until the client hangs up or the
			// server stops), then hangs up: a stalled server, when the body announced is longer.
			int stallSeconds = 0;
		};

		// Certificate and key files are written into folder.
		explicit TlsServer(const std::string& folder);
		~TlsServer();
		TlsServer(const TlsServer&) = delete;
		TlsServer& operator=(const TlsServer&) = delete;

		bool started() const { return listening >= 0; }
		void answer(const std::string& path, Answer answer);
		std::string url(const std::string& path) const;
		std::string origin() const;
		const std::string& caFile() const { return certificate; }
		// Requests made for the path so far (any answer, even 404 for unknown paths).
		int requests(const std::string& path) const;

	private:
		void serve();
		void handle(int client);

		std::string certificate;
		std::string key;
		void* context = nullptr;
		int listening = -1;
		std::uint16_t port = 0;
		std::atomic<bool> stopping{false};
		mutable std::mutex mutex;
		std::map<std::string, Answer> answers;
		std::map<std::string, int> counts;
		std::thread thread;
	};
}
