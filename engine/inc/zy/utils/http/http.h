#pragma once

#include <cstdint>
#include <string>

namespace zy::http {
	// The outcome of one GET: the final status code and the whole body; or, when no complete
	// response came back (status 0), why not.
	struct Response {
		std::int32_t status = 0;
		std::string body;
		// The transfer's own reason ("Timeout was reached", "the body is larger than ..."); empty
		// when a response came, or when the engine's stop ended the transfer.
		std::string failure;
		// The engine's stop ended the transfer: nothing is wrong with the address.
		bool stopped = false;
	};

	namespace settings {
		// Largest body accepted; a longer response is cut off and counts as failed. 0 accepts
		// only an empty body.
		extern std::uint64_t maxBodyBytes;
		// Seconds a whole request (connect, redirects, body) may take; 0 lets no request start.
		extern std::uint32_t timeoutSeconds;
		// Seconds a transfer may go without a byte (connecting, or waiting on a stalled server)
		// before it is given up. Tests shorten it.
		extern std::uint32_t stallSeconds;
		// Certificate authorities to trust instead of the system's (a PEM file). Empty for the
		// system store. Tests point it at a certificate of their own; documents never set it.
		extern std::string caFile;
	}

	// One GET over https only: the peer's certificate and host name are always checked,
	// redirects are followed only to https addresses, and the size and time caps above hold.
	// A refused address, a failed transfer or a cut-off body give status 0, no body and the
	// reason; nothing is logged here, the caller says what failed in its one line.
	Response get(const std::string& url);

	namespace detail {
		// Tests only: replaces the transport behind get (null restores libcurl).
		using transport_t = Response (*)(const std::string& url);
		void setTransport(transport_t transport);
	}
}
