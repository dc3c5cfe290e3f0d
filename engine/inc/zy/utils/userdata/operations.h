#pragma once

#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>

#include <zy/utils/userdata/type.h>

namespace pod {
	// How to copy and destroy a value that sits in a box, registered under its type key.
	// Types whose bytes are their value (trivially copyable ones) need none.
	struct TypeOperations {
		zy::TypeKey key = 0;
		std::uint64_t size = 0;
		std::uint64_t alignment = 0;
		std::string_view name;
		void (*copy)(void* to, const void* from) = nullptr; // copy-constructs into raw storage; null when T cannot be copied
		void (*destroy)(void* object) = nullptr;
	};
}

namespace zy::typeOperations {
	// Registers operations under their key; the first registration of a key stays.
	void add(const pod::TypeOperations& operations);
	// The operations registered under a key, or null.
	const pod::TypeOperations* find(zy::TypeKey key);

	template <typename T>
	pod::TypeOperations describe() {
		pod::TypeOperations operations;
		operations.key = zy::typeKey<T>();
		operations.size = sizeof(T);
		operations.alignment = alignof(T);
		operations.name = zy::typeName<T>();
		if constexpr (std::is_copy_constructible_v<T>)
			operations.copy = [](void* to, const void* from) { ::new (to) T(*static_cast<const T*>(from)); };
		operations.destroy = [](void* object) { static_cast<T*>(object)->~T(); };
		return operations;
	}

	// Makes sure T's operations are registered (once per type); trivially copyable types need none.
	template <typename T>
	void ensure() {
		if constexpr (!std::is_trivially_copyable_v<T>) {
			static const bool registered = (zy::typeOperations::add(describe<T>()), true);
			(void) registered;
		}
	}

	// Copies a value of `length` bytes keyed `key` into raw storage: copy-constructs it when its
	// type registered operations for that length, else copies the bytes.
	// False (and nothing written) when the type is registered but cannot be copied.
	bool copy(zy::TypeKey key, std::uint64_t length, void* to, const void* from);
	// Runs the destructor of a value keyed `key` when its type registered operations for that length.
	void destroy(zy::TypeKey key, std::uint64_t length, void* object);
}
