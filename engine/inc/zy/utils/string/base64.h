#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace zy::base64 {
	// Standard Base64 (A-Z a-z 0-9 + /) with "=" padding.
	std::string encode(const std::uint8_t* data, std::uint64_t length);
	// Lenient: also takes the URL-safe letters, works without padding, never fails;
	// a character outside the alphabet counts as 0.
	zy::stl::vector<std::uint8_t> decode(const std::string& text);
}

namespace zy::string::base64 {
	std::string encode(const std::string& text);
	std::string decode(const std::string& text);
}
