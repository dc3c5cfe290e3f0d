#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace zy::stl {
	// A KeyMap whose values lie in one array, in the order keys were first inserted: the value of
	// the i-th key is values[i]. For records that reach the GPU whole every frame, which are then
	// copied in one piece instead of gathered from map nodes one by one. A value moves when the
	// array grows: no reference to one is kept across the insertion of another key.
	template <typename T, typename Key = std::string>
	struct KeyVector {
		zy::stl::vector<Key> keys;
		zy::stl::vector<T> values;
		zy::stl::unordered_map<Key, std::uint64_t> indices;

		// A key that the map does not hold is appended with a default value. One lookup either
		// way: a graph's processing appends every one of its instances here.
		T& operator[](const Key& key) {
			const auto [slot, added] = indices.try_emplace(key, keys.size());
			if (!added) return values[slot->second];
			keys.push_back(key);
			return values.emplace_back();
		}

		// The key's value, or null when the map does not hold it.
		T* find(const Key& key) {
			const auto found = indices.find(key);
			return found == indices.end() ? nullptr : &values[found->second];
		}
		const T* find(const Key& key) const { return const_cast<KeyVector&>(*this).find(key); }

		T& at(const Key& key) {
			if (T* found = find(key)) return *found;
			throw std::out_of_range("KeyVector::at: no such key");
		}
		const T& at(const Key& key) const { return const_cast<KeyVector&>(*this).at(key); }

		bool contains(const Key& key) const { return indices.contains(key); }
		std::size_t size() const { return values.size(); }

		// Room for `count` keys. Asked again and again for a few more (each graph's instances
		// appended to a storage's), the room doubles as appending would, rather than growing by
		// those few and moving every value each time.
		void reserve(std::uint64_t count) {
			if (count <= values.capacity()) return;
			count = std::max<std::uint64_t>(count, 2 * values.capacity());
			keys.reserve(count);
			values.reserve(count);
			indices.reserve(count);
		}

		// The values in key order.
		zy::stl::vector<T> flatten() const { return values; }

		// The keys in the given order: each keeps its value, a key new to the map gets a default
		// one, and a key the order leaves out is dropped with its value.
		void reorder(const zy::stl::vector<Key>& order) {
			zy::stl::vector<T> moved;
			moved.reserve(order.size());
			for (const auto& key : order) {
				T* found = find(key);
				moved.push_back(found ? std::move(*found) : T{});
			}
			keys = order;
			values = std::move(moved);
			indices.clear();
			indices.reserve(keys.size());
			for (std::size_t i = 0; i < keys.size(); ++i) indices[keys[i]] = i;
		}
	};
}
