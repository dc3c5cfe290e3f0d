#include <zy/utils/io/digest.h>

#include <openssl/evp.h>

std::string zy::io::sha256(const void* data, std::uint64_t size) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (EVP_Digest(data, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr) != 1) return "";
	static constexpr char hex[] = "0123456789abcdef";
	std::string text(length * 2, '0');
	for (unsigned int i = 0; i < length; ++i) {
		text[2 * i] = hex[digest[i] >> 4];
		text[2 * i + 1] = hex[digest[i] & 0x0f];
	}
	return text;
}

std::string zy::io::sha256(std::string_view bytes) {
	return sha256(bytes.data(), bytes.size());
}
