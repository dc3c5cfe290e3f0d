#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/userdata/pointered.h>

namespace zy {
	// The results of a hook call, one box per handler that ran, in the order they ran; the caller
	// owns the list and its boxes. Almost every call runs one or two handlers, so that many
	// results live inside the list itself: a call makes no allocation for its answer. More spill
	// to storage from the engine allocator.
	//
	// Laid out so that no store the compiler merges into one vector store (the count with the
	// capacity, or a result's length with its key) straddles two cache lines wherever the list
	// lands on the stack: such a store cannot be forwarded to the loads that follow it at once,
	// and a call whose list happened to sit there ran half again as long.
	class alignas(32) HookResults {
	public:
		using value_type = zy::PointeredUserdata;
		using size_type = std::size_t;
		using reference = value_type&;
		using const_reference = const value_type&;
		using iterator = value_type*;
		using const_iterator = const value_type*;
		static constexpr size_type inlineRoom = 2;

		HookResults() noexcept : m_data(inlineSlots()) {}
		// Delegates, so that the copies made so far are released when a later one throws.
		HookResults(const HookResults& other) : HookResults() {
			reserve(other.m_size);
			for (const value_type& result : other) push_back(result);
		}
		HookResults(HookResults&& other) noexcept : m_data(inlineSlots()) { take(other); }
		HookResults& operator=(const HookResults& other) {
			if (this != &other) {
				HookResults copy(other);
				*this = std::move(copy);
			}
			return *this;
		}
		HookResults& operator=(HookResults&& other) noexcept {
			if (this != &other) {
				release();
				take(other);
			}
			return *this;
		}
		~HookResults() {
			std::destroy_n(m_data, m_size);
			if (spilled()) zy::Allocator<value_type>{}.deallocate(m_data, m_capacity);
		}

		size_type size() const { return m_size; }
		bool empty() const { return m_size == 0; }
		size_type capacity() const { return m_capacity; }

		value_type* data() { return m_data; }
		const value_type* data() const { return m_data; }
		iterator begin() { return data(); }
		iterator end() { return data() + m_size; }
		const_iterator begin() const { return data(); }
		const_iterator end() const { return data() + m_size; }
		reference operator[](size_type i) { return data()[i]; }
		const_reference operator[](size_type i) const { return data()[i]; }
		reference front() { return data()[0]; }
		const_reference front() const { return data()[0]; }
		reference back() { return data()[m_size - 1]; }
		const_reference back() const { return data()[m_size - 1]; }

		void reserve(size_type wanted) {
			if (wanted <= capacity()) return;
			using Allocator = zy::Allocator<value_type>;
			value_type* grown = Allocator{}.allocate(wanted);
			for (size_type i = 0; i < m_size; ++i) {
				::new (grown + i) value_type(std::move(m_data[i]));
				m_data[i].~value_type();
			}
			if (spilled()) Allocator{}.deallocate(m_data, m_capacity);
			m_data = grown;
			m_capacity = wanted;
		}
		template <typename... Args>
		reference emplace_back(Args&&... args) {
			if (m_size == m_capacity) [[unlikely]] {
				// The arguments may name one of this list's results, which growing moves away.
				value_type result(std::forward<Args>(args)...);
				reserve(m_size * 2);
				return *::new (m_data + m_size++) value_type(std::move(result));
			}
			value_type* slot = ::new (m_data + m_size) value_type(std::forward<Args>(args)...);
			++m_size;
			return *slot;
		}
		// Constructs the result in place from what `make` returns: a handler's answer goes
		// straight into the list, without a box moved in and an empty one dropped.
		template <typename Make>
		reference emplace_back_from(Make&& make) {
			if (m_size == m_capacity) [[unlikely]] reserve(m_size * 2);
			value_type* slot = ::new (m_data + m_size) value_type(std::forward<Make>(make)());
			++m_size;
			return *slot;
		}
		void push_back(const value_type& result) { emplace_back(result); }
		void push_back(value_type&& result) { emplace_back(std::move(result)); }
		void pop_back() { m_data[--m_size].~value_type(); }
		void clear() {
			std::destroy_n(m_data, m_size);
			m_size = 0;
		}

	private:
		value_type* inlineSlots() { return reinterpret_cast<value_type*>(m_inline); }
		bool spilled() const { return m_capacity > inlineRoom; }

		// Leaves `other` empty, with its own inline room; this list is empty and inline.
		void take(HookResults& other) noexcept {
			if (other.spilled()) {
				m_data = std::exchange(other.m_data, other.inlineSlots());
				m_capacity = std::exchange(other.m_capacity, inlineRoom);
				m_size = std::exchange(other.m_size, 0);
				return;
			}
			for (size_type i = 0; i < other.m_size; ++i) {
				::new (m_data + i) value_type(std::move(other.m_data[i]));
				other.m_data[i].~value_type();
			}
			m_size = std::exchange(other.m_size, 0);
		}
		void release() noexcept {
			clear();
			if (spilled()) zy::Allocator<value_type>{}.deallocate(m_data, m_capacity);
			m_data = inlineSlots();
			m_capacity = inlineRoom;
		}

		size_type m_size = 0;
		size_type m_capacity = inlineRoom;
		// The inline room until more is needed, then storage of `m_capacity` from the engine allocator.
		value_type* m_data;
		static_assert(sizeof(value_type) == 32, "results fill whole halves of a cache line");
		alignas(32) std::byte m_inline[sizeof(value_type) * inlineRoom];
	};
}
