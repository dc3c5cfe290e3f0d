/*
 * Computes SHA-256 digests through OpenSSL and returns them as lowercase hexadecimal text, either
 * in one call over a whole buffer or piece by piece through Sha256, with an empty string standing
 * for failure.
 */
#include <zy/utils/io/digest.h>

#include <openssl/evp.h>

namespace {
	std::string hexadecimal(const unsigned char* digest, unsigned int length) {
		static constexpr char hex[] = "0123456789abcdef";
		std::string text(length * 2, '0');
		for (unsigned int i = 0; i < length; ++i) {
			// High four bits first: the byte 0xa7 becomes "a" and then "7".
			text[2 * i] = hex[digest[i] >> 4];
			text[2 * i + 1] = hex[digest[i] & 0x0f];
		}
		return text;
	}
}

std::string zy::io::sha256(const void* data, std::uint64_t size) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (EVP_Digest(data, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr) != 1) return "";
	return hexadecimal(digest, length);
}

std::string zy::io::sha256(std::string_view bytes) {
	return sha256(bytes.data(), bytes.size());
}

zy::io::Sha256::Sha256() : context(EVP_MD_CTX_new()) {
	failed = !context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context), EVP_sha256(), nullptr) != 1;
}

zy::io::Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

void zy::io::Sha256::add(const void* data, std::uint64_t size) {
	// A failure sticks, so finish() cannot return the digest of an input with a piece left out.
	if (!failed) failed = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), data, static_cast<std::size_t>(size)) != 1;
}

std::string zy::io::Sha256::finish() {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (failed || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context), digest, &length) != 1) return "";
	// The context is finalised now; later add() calls do nothing and another finish() returns "".
	failed = true;
	return hexadecimal(digest, length);
}
