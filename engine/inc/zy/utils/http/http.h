#pragma once

#include <cstdint>
#include <string>

namespace zy::http {
	// The outcome of one GET: the final status code (0 when no complete response came back)
	// and the whole body.
	struct Response {
		std::int32_t status = 0;
		std::string body;
	};

	namespace settings {
		// Largest body accepted; a longer response is cut off and counts as failed. 0: no cap.
		extern std::uint64_t maxBodyBytes;
		// Seconds a whole request (connect, redirects, body) may take. 0: no limit.
		extern std::uint32_t timeoutSeconds;
		// Certificate authorities to trust instead of the system's (a PEM file). Empty for the
		// system store. Tests point it at a certificate of their own; documents never set it.
		extern std::string caFile;
	}

	// One GET over https only: the peer's certificate and host name are always checked,
	// redirects are followed only to https addresses, and the size and time caps above hold.
	// A refused address, a failed transfer or a cut-off body give status 0 and no body,
	// after a WARNING line that says why.
	Response get(const std::string& url);

	namespace detail {
		// Tests only: replaces the transport behind get (null restores libcurl).
		using transport_t = Response (*)(const std::string& url);
		void setTransport(transport_t transport);
	}
}
