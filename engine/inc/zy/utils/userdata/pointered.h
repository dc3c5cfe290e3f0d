#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <zy/utils/io/log.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/userdata/operations.h>
#include <zy/utils/userdata/type.h>

namespace pod {
	// A type-tagged box: `len` bytes at `data`, holding a value of the type whose key is `type`.
	// The empty box is (0, key of void, null); the key of void marks raw bytes.
	struct PointeredUserdata {
		std::uint64_t len = 0;
		zy::TypeKey type = zy::typeKey<void>();
		void* data = nullptr;
	};
}

namespace zy::userdata {
	// The flag every new handle starts with: the handle releases its block when it goes away.
	extern bool autoDestruct;
	// The check flag callers pass to typed access. Only internal component access may follow it;
	// payloads from hooks, scripts and the console are always checked.
	extern bool autoValidate;
}

// Boxes come from the box pool (the userdata pool when it has a block, else the global pool)
// unless a pool is given. A box made from a value (typed `create`) remembers how to copy and
// destroy it through its type key: copies are deep and keep the key, releasing runs the destructor.
namespace zy::pointeredUserdata {
	// Raw bytes, key of void: a copy of `size` bytes from `source`, or zeros. Size 0 gives the empty box.
	pod::PointeredUserdata create(std::uint64_t size, const void* source = nullptr);
	pod::PointeredUserdata create(pod::MemoryPool& pool, std::uint64_t size, const void* source);
	// Destroys the value (when its type registered a destructor), releases the block to where it came
	// from, then `len` 0 and `data` null; the key stays.
	void destroy(pod::PointeredUserdata& box);
	void destroy(pod::MemoryPool& pool, pod::PointeredUserdata& box);
	// A new box with a copy of the value under the same key; an empty source gives the empty box.
	pod::PointeredUserdata copy(const pod::PointeredUserdata& box);
	pod::PointeredUserdata copy(pod::MemoryPool& pool, const pod::PointeredUserdata& box);
	// Bytes a box of that length occupies.
	std::uint64_t size(std::uint64_t length, std::uint64_t = 0);
	// The data bytes as Base64 (the key is not written); back as raw bytes with the key of void.
	std::string toBase64(const pod::PointeredUserdata& box);
	pod::PointeredUserdata fromBase64(const std::string& text);

	// Whether typed access may hand out the box's data as a T. Data shorter than T never is.
	// Checked: the length is sizeof(T) and the key is T's, or void for a type whose bytes are its value.
	template <typename T>
	bool fits(const pod::PointeredUserdata& box, bool check = true) {
		if (!box.data || box.len < sizeof(T)) return false;
		if (!check) return true;
		if (box.len != sizeof(T)) return false;
		if (box.type == zy::typeKey<T>()) return true;
		return std::is_trivially_copyable_v<T> && box.type == zy::typeKey<void>();
	}

	// What a failed typed access gets: a fresh default value, one per type and thread.
	template <typename T>
	T& mismatchValue() {
		static_assert(std::is_default_constructible_v<T>, "typed access needs a default value for mismatched boxes");
		thread_local std::optional<T> value;
		value.emplace();
		return *value;
	}

	// The box's value as a T. A box that does not fit logs "PointeredUserdata size|type mismatch"
	// and yields a default T instead of its bytes.
	template <typename T>
	T& get(pod::PointeredUserdata& box, bool check = true) {
		if (fits<T>(box, check)) [[likely]] return *std::launder(static_cast<T*>(box.data));
		ZY_LOG_ERROR("PointeredUserdata size|type mismatch");
		return mismatchValue<T>();
	}
	template <typename T>
	const T& get(const pod::PointeredUserdata& box, bool check = true) {
		if (fits<T>(box, check)) [[likely]] return *std::launder(static_cast<const T*>(box.data));
		ZY_LOG_ERROR("PointeredUserdata size|type mismatch");
		return mismatchValue<T>();
	}

	// A box of sizeof(T) bytes from `pool` (the global pool when it has no block) holding a copy of
	// `value` under T's key. Name T explicitly: create<T>(pool, value).
	template <typename T>
	pod::PointeredUserdata create(pod::MemoryPool& pool, const std::type_identity_t<T>& value) {
		static_assert(std::is_copy_constructible_v<T>, "boxed values are copy-constructed");
		zy::typeOperations::ensure<T>();
		pod::MemoryPool& from = zy::memoryPool::size(pool) ? pool : zy::memoryPool::global;
		void* block = zy::memoryPool::alloc(from, sizeof(T), zy::memoryPool::alignmentFor<T>(zy::memoryPool::alignment));
		::new (block) T(value);
		return {sizeof(T), zy::typeKey<T>(), block};
	}

	// Releases a box that create<T> made from `pool`, with T's destructor known here rather than
	// looked up by key; the box is left empty.
	template <typename T>
	void destroy(pod::MemoryPool& pool, pod::PointeredUserdata& box) {
		if (!box.data) return;
		std::destroy_at(static_cast<T*>(box.data));
		zy::memoryPool::release(zy::memoryPool::size(pool) ? pool : zy::memoryPool::global, box.data, sizeof(T));
		box.len = 0;
		box.data = nullptr;
	}
}

namespace zy {
	// Owning handle of a box: the argument and result of every hook handler.
	struct PointeredUserdata {
		bool autoDestruct = zy::userdata::autoDestruct;
		pod::PointeredUserdata userdata;

		// Raw bytes: a copy of `size` bytes from `source`, key of void; empty without a source.
		// The empty box, moves and the end are inline: every hook call makes and drops some.
		PointeredUserdata(std::uint64_t size = 0, const void* source = nullptr) {
			if (size && source) [[unlikely]] userdata = zy::pointeredUserdata::create(size, source);
		}
		// Adopts the box as it is (no copy).
		PointeredUserdata(const pod::PointeredUserdata& box);
		PointeredUserdata(PointeredUserdata&& other) noexcept : autoDestruct(other.autoDestruct), userdata(other.userdata) {
			other.userdata.len = 0;
			other.userdata.data = nullptr;
		}
		// A deep copy under the same key, with the other's flag.
		PointeredUserdata(const PointeredUserdata& other);
		~PointeredUserdata() {
			if (autoDestruct && userdata.data) zy::pointeredUserdata::destroy(userdata);
		}

		// Releases the current block, then `size` raw bytes from `source` (or zeros), key of void. Size 0: nothing.
		pod::PointeredUserdata& create(std::uint64_t size, const void* source = nullptr);
		// Releases the current block and takes over the other's box; the other keeps its key, without data.
		pod::PointeredUserdata& move(PointeredUserdata& other);
		pod::PointeredUserdata& move(PointeredUserdata&& other);
		// Releases the current block and holds a deep copy of the other's value; an empty other changes nothing.
		pod::PointeredUserdata& copy(const PointeredUserdata& other);
		// Releases the block whatever the flag.
		void destroy();

		pod::PointeredUserdata& data() { return userdata; }
		const pod::PointeredUserdata& data() const { return userdata; }
		std::uint64_t size() const { return userdata.len; }
		zy::TypeKey type() const { return userdata.type; }
		bool initialized() const { return userdata.len && userdata.data; }
		explicit operator bool() const { return initialized(); }
		operator void*() { return userdata.data; }
		operator const void*() const { return userdata.data; }

		// Adopts the box, releasing the block held so far.
		PointeredUserdata& operator=(const pod::PointeredUserdata& box);
		// Releases the own block, takes over the other's box; the other becomes the empty box.
		PointeredUserdata& operator=(PointeredUserdata&& other) noexcept;
		// Releases the own block, then a deep copy of the other's value under its key (empty when it is).
		PointeredUserdata& operator=(const PointeredUserdata& other);
	};
}
