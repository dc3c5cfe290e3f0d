/*
 * Runs a small HTTPS server on the loopback address in a background thread, with a certificate it
 * signs itself. The constructor writes and loads the certificate and key, binds a port and only
 * then starts the thread. From there serve() accepts connections one at a time, and handle() takes
 * each through handshake, request, reply and hang-up. Tests register replies and read counts while
 * that thread looks them up, so one mutex guards both maps.
 */
#include "tls_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {
	template <typename T, void (*Free)(T*)>
	struct Freer {
		void operator()(T* p) const { Free(p); }
	};
	using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
	using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

	// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
	// stores a copy, so the extension is freed here whether or not adding worked.
	bool addExtension(X509* certificate, int nid, const char* value) {
		X509V3_CTX ctx;
		X509V3_set_ctx_nodb(&ctx);
		X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
		X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
		if (!extension) return false;
		const bool added = X509_add_ext(certificate, extension, -1) == 1;
		X509_EXTENSION_free(extension);
		return added;
	}

	bool writePem(const std::string& path, auto write) {
		FILE* file = std::fopen(path.c_str(), "wb");
		if (!file) return false;
		const bool ok = write(file) == 1;
		// fclose comes first so the file is closed even after a failed write; its result counts
		// because buffered bytes may reach the disk only now.
		return std::fclose(file) == 0 && ok;
	}

	std::string statusText(int status) {
		switch (status) {
			case 200: return "OK";
			case 300: return "Multiple Choices";
			case 301: return "Moved Permanently";
			case 302: return "Found";
			case 404: return "Not Found";
			case 500: return "Internal Server Error";
			default: return "Status";
		}
	}
}

bool test::makeCertificate(const std::string& certificatePath, const std::string& keyPath) {
	Key key(EVP_EC_gen("P-256"));
	Certificate certificate(X509_new());
	if (!key || !certificate) return false;
	X509* x = certificate.get();
	// The version field counts from zero: 2 means X.509 v3, which extensions require.
	X509_set_version(x, 2);
	// All certificates made here share one issuer name, so the serial number tells them apart
	// within a run.
	static std::atomic<long> serial{1};
	ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
	// Valid from an hour ago until a day ahead, which tolerates a small clock difference.
	X509_gmtime_adj(X509_getm_notBefore(x), -3600);
	X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
	X509_NAME* name = X509_get_subject_name(x);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
	X509_set_issuer_name(x, name);
	X509_set_pubkey(x, key.get());
	// CA:TRUE lets a client load this certificate as its own trust root; the IP entry matches the
	// host in origin().
	if (!addExtension(x, NID_basic_constraints, "critical,CA:TRUE") || !addExtension(x, NID_subject_alt_name, "IP:127.0.0.1")) return false;
	// Signing comes last, since the signature covers every field set above.
	if (X509_sign(x, key.get(), EVP_sha256()) == 0) return false;
	if (!writePem(certificatePath, [&](FILE* f) { return PEM_write_X509(f, x); })) return false;
	if (keyPath.empty()) return true;
	return writePem(keyPath, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

test::TlsServer::TlsServer(const std::string& folder) : certificate(folder + "/server.pem"), key(folder + "/server.key") {
	if (!makeCertificate(certificate, key)) return;
	SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
	if (!ctx) return;
	// Stored before the files are loaded, so the destructor frees it after an early return too.
	context = ctx;
	if (SSL_CTX_use_certificate_file(ctx, certificate.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) return;

	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0) return;
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = 0; // any free port
	socklen_t length = sizeof(address);
	if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
		::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
		::close(fd);
		return;
	}
	port = ntohs(address.sin_port);
	// Set only once the socket listens, so started() stays false after any failure, and before the
	// thread starts, because serve() polls it.
	listening = fd;
	thread = std::thread([this] { serve(); });
}

test::TlsServer::~TlsServer() {
	// The thread uses the socket and context, so it must be joined before either is released.
	stopping = true;
	if (thread.joinable()) thread.join();
	if (listening >= 0) ::close(listening);
	if (context) SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void test::TlsServer::answer(const std::string& path, Answer answer) {
	std::lock_guard lock(mutex);
	answers[path] = std::move(answer);
}

std::string test::TlsServer::origin() const {
	return "https://127.0.0.1:" + std::to_string(port);
}

std::string test::TlsServer::url(const std::string& path) const {
	return origin() + path;
}

int test::TlsServer::requests(const std::string& path) const {
	std::lock_guard lock(mutex);
	auto found = counts.find(path);
	return found == counts.end() ? 0 : found->second;
}

void test::TlsServer::serve() {
	while (!stopping) {
		pollfd waiting{listening, POLLIN, 0};
		// Waking every 50 ms lets the loop notice stopping when no client connects.
		if (::poll(&waiting, 1, 50) <= 0) continue;
		const int client = ::accept(listening, nullptr, nullptr);
		if (client < 0) continue;
		// A client that stalls cannot hold the test up.
		timeval timeout{2, 0};
		::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
		::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
		handle(client);
		::close(client);
	}
}

void test::TlsServer::handle(int client) {
	SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
	if (!ssl) return;
	SSL_set_fd(ssl, client);
	if (SSL_accept(ssl) != 1) {
		// An untrusting client hangs up during the handshake.
		SSL_free(ssl);
		return;
	}
	std::string request;
	char buffer[4096];
	while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
		const int got = SSL_read(ssl, buffer, sizeof(buffer));
		if (got <= 0) break;
		request.append(buffer, static_cast<std::size_t>(got));
	}
	// "GET /path HTTP/1.1"
	const auto first = request.find(' ');
	const auto second = first == std::string::npos ? std::string::npos : request.find(' ', first + 1);
	// For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2) = "/a"; a request
	// without two spaces counts under the empty path.
	const std::string path = second == std::string::npos ? "" : request.substr(first + 1, second - first - 1);

	Answer reply{404, "not found", "", false};
	{
		// The reply is copied out so the lock is not held while sending or stalling, which would
		// block answer() and requests().
		std::lock_guard lock(mutex);
		++counts[path];
		if (auto found = answers.find(path); found != answers.end()) reply = found->second;
	}
	// A truncated 10-byte body announces 21; the extra one keeps the promise unmet even for an
	// empty body (1 announced, 0 sent).
	const std::size_t announced = reply.truncated ? reply.body.size() * 2 + 1 : reply.body.size();
	std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + statusText(reply.status) + "\r\n";
	head += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n";
	if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
	head += "\r\n";
	const std::string message = head + reply.body;
	SSL_write(ssl, message.data(), static_cast<int>(message.size()));
	// Until the client hangs up (the socket turns readable), the time is up or the server stops.
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(reply.stallSeconds);
	// With stallSeconds 0 the deadline has already passed and the loop is skipped.
	while (!stopping && std::chrono::steady_clock::now() < until) {
		pollfd hangUp{client, POLLIN, 0};
		if (::poll(&hangUp, 1, 20) > 0) break;
	}
	SSL_shutdown(ssl);
	SSL_free(ssl);
}
