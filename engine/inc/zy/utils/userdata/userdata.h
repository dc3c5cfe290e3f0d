#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zy/utils/memory/pool.h>
#include <zy/utils/userdata/pointered.h>
#include <zy/utils/userdata/type.h>

namespace pod {
	// A box in one block: the header, then the data bytes from byte 16 on.
	// A block for n data bytes is n + 23 bytes long; every allocation and release uses that size.
	struct Userdata {
		std::uint64_t len = 0;
		zy::TypeKey type = zy::typeKey<void>();
		std::uint8_t data[1] = {};
	};
	static_assert(offsetof(Userdata, data) == 16 && sizeof(Userdata) == 24);
}

// Raw bytes only: the engine carries typed values in pointered boxes.
// Blocks come from the box pool unless a pool is given, and go back to where they came from.
namespace zy::userdata {
	// A block for `size` bytes copied from `source` (or zeros), key of void; size 0 gives null.
	pod::Userdata* create(std::uint64_t size, const void* source = nullptr);
	pod::Userdata* create(pod::MemoryPool& pool, std::uint64_t size, const void* source);
	// Releases the block; false for null or when the pool refuses it.
	bool destroy(pod::Userdata* block);
	bool destroy(pod::MemoryPool& pool, pod::Userdata* block);
	// A new block with a copy of the data under the same key; null or an empty block gives null.
	pod::Userdata* copy(const pod::Userdata* block);
	pod::Userdata* copy(pod::MemoryPool& pool, const pod::Userdata* block);
	// The size of the block for `length` data bytes.
	std::uint64_t size(std::uint64_t length, std::uint64_t = 0);
	std::string toBase64(const pod::Userdata* block);
	pod::Userdata* fromBase64(const std::string& text);
}

namespace zy {
	// Owning handle of one inline block.
	struct Userdata {
		bool autoDestruct = zy::userdata::autoDestruct;
		pod::Userdata* userdata = nullptr;

		// A copy of `size` bytes from `source`, key of void; empty without a source.
		Userdata(std::uint64_t size = 0, const void* source = nullptr);
		// Adopts the block (no copy).
		Userdata(pod::Userdata* block);
		Userdata(Userdata&& other) noexcept;
		// A copy of the other's data, key of void, with the other's flag.
		Userdata(const Userdata& other);
		~Userdata();

		// Size 0: null and nothing changes. Else releases the current block for a new one of raw bytes.
		pod::Userdata* create(std::uint64_t size, const void* source = nullptr);
		// Releases the current block and takes over the other's; the other is left empty.
		pod::Userdata* move(Userdata& other);
		pod::Userdata* move(Userdata&& other);
		// Releases the current block for a copy of the other's data (key of void); an empty other changes nothing.
		pod::Userdata* copy(const Userdata& other);
		// Releases the block whatever the flag.
		void destroy();

		// The block, or an empty record (length 0, key of void) when the handle is empty.
		pod::Userdata* data();
		const pod::Userdata* data() const;
		std::uint64_t size() const { return data()->len; }
		zy::TypeKey type() const { return data()->type; }
		bool initialized() const { return userdata != nullptr; }
		explicit operator bool() const { return initialized(); }
		// The data bytes (byte 16 of the block), null when empty.
		operator void*();
		operator const void*() const;

		// Adopts the block, releasing the one held so far.
		Userdata& operator=(pod::Userdata* block);
		// Releases the own block and takes over the other's; the other is left empty.
		Userdata& operator=(Userdata&& other) noexcept;
		// Releases the own block for a copy of the other's data (empty when it is).
		Userdata& operator=(const Userdata& other);
	};
}
