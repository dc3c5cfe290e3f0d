#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace zy::stl {
	// A map that remembers the order keys were first inserted in and gives each key a
	// stable position, so that flatten() yields an array indexed by those positions.
	template <typename T, typename Key = std::string>
	struct KeyMap {
		zy::stl::vector<Key> keys;
		zy::stl::unordered_map<Key, T> map;
		zy::stl::unordered_map<Key, std::uint64_t> indices;

		// A key that map does not hold is appended with a default value.
		T& operator[](const Key& key) {
			auto found = map.find(key);
			if (found != map.end()) return found->second;
			indices[key] = keys.size();
			keys.push_back(key);
			return map[key];
		}

		// The key's value, or null when map does not hold it.
		T* find(const Key& key) {
			const auto found = map.find(key);
			return found == map.end() ? nullptr : &found->second;
		}
		const T* find(const Key& key) const { return const_cast<KeyMap&>(*this).find(key); }

		// Room for `count` keys. Asked again and again for a few more (each graph's records
		// merged into a storage), the room doubles as appending would, rather than growing by
		// those few and moving every key each time.
		void reserve(std::uint64_t count) {
			if (count <= keys.capacity()) return;
			count = std::max<std::uint64_t>(count, 2 * keys.capacity());
			keys.reserve(count);
			indices.reserve(count);
			map.reserve(count);
		}

		// The values in key order; a key missing from map gets a default value in its slot.
		zy::stl::vector<T> flatten() const {
			zy::stl::vector<T> values;
			values.reserve(keys.size());
			for (const auto& key : keys) {
				auto found = map.find(key);
				if (found != map.end()) values.push_back(found->second);
				else values.emplace_back();
			}
			return values;
		}
	};

	// A random iterator of the range (from the C runtime's rand()); last for an empty range.
	template <typename Iterator>
	Iterator random_it(Iterator first, Iterator last) {
		zy::stl::vector<Iterator> all;
		for (; first != last; ++first) all.push_back(first);
		if (all.empty()) return last;
		return all[static_cast<std::size_t>(std::rand()) % all.size()];
	}
}
