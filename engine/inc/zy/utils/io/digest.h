#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::io {
	// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
	std::string sha256(const void* data, std::uint64_t size);
	std::string sha256(std::string_view bytes);

	// The same digest taken a piece at a time, for content that is never held whole.
	class Sha256 {
	public:
		Sha256();
		~Sha256();
		Sha256(const Sha256&) = delete;
		Sha256& operator=(const Sha256&) = delete;

		void add(const void* data, std::uint64_t size);
		// The digest of everything added; empty when the library failed.
		std::string finish();

	private:
		void* context;
		bool failed = false;
	};
}
