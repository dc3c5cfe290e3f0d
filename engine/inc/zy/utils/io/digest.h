#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::io {
	// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
	std::string sha256(const void* data, std::uint64_t size);
	std::string sha256(std::string_view bytes);
}
