#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/userdata/operations.h>
#include <zy/utils/userdata/pointered.h>
#include <zy/utils/userdata/type.h>

namespace pod {
	// One stored component: the key it was added under (0 for one moved in) and its box.
	struct Component {
		std::uint64_t type = 0;
		pod::PointeredUserdata userdata;
	};
}

namespace zy {
	// A stored component has no Base64 form: its box may hold anything. Always a null document.
	template <>
	Serializer Serializer::toBase64<pod::Component>(const pod::Component& component);

	namespace component {
		// Type keys are already well-spread hashes: a key is its own bucket hash.
		struct IdentityHash {
			std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }
		};
	}

	// An entity's components: at most one value of each type, found by the type's key, each in a
	// box of its own. Typed access adds a default-constructed value when the type is missing;
	// only `hasComponent` and the const `getComponent` look without adding. Components stay until
	// the store is emptied as a whole, which runs each value's destructor and returns its block
	// to the pool it came from.
	//
	// The store has its own lock, so one thread may look components up while another adds one:
	// lookups share it, adding and exchanging take it alone, and a component's address never
	// changes while it is stored. What a component holds is guarded by its users.
	class Component {
	public:
		using container_t = std::unordered_map<std::uint64_t, pod::Component, component::IdentityHash, std::equal_to<std::uint64_t>,
			zy::Allocator<std::pair<const std::uint64_t, pod::Component>>>;

		Component() = default;
		~Component();
		Component(const Component&) = delete;
		Component& operator=(const Component&) = delete;

		template <typename T>
		bool hasComponent() const {
			std::shared_lock lock(m_mutex);
			return !m_container.empty() && m_container.find(zy::typeKey<T>()) != m_container.end();
		}

		// Which of the types are stored, looked up under one lock: bit i for the i-th type. For a
		// check made on every entity every frame, where a lock per type costs more than the lookups.
		template <typename... Ts>
		std::uint32_t presentComponents() const {
			static_assert(sizeof...(Ts) <= 32, "one bit per type");
			std::shared_lock lock(m_mutex);
			if (m_container.empty()) return 0;
			std::uint32_t bits = 0, bit = 1;
			((bits |= m_container.find(zy::typeKey<Ts>()) != m_container.end() ? bit : 0u, bit <<= 1), ...);
			return bits;
		}

		template <typename T>
		T* getComponentPointer() {
			pod::PointeredUserdata box;
			if (find(zy::typeKey<T>(), box)) return &zy::pointeredUserdata::get<T>(box, zy::userdata::autoValidate);
			return &emplace<T>();
		}

		template <typename T>
		T& getComponent() {
			return *getComponentPointer<T>();
		}

		// Never adds: a missing component reads as a shared default value.
		template <typename T>
		const T& getComponent() const {
			static const T null{};
			pod::PointeredUserdata box;
			if (!find(zy::typeKey<T>(), box) || !zy::pointeredUserdata::fits<T>(box, zy::userdata::autoValidate)) return null;
			return zy::pointeredUserdata::get<T>(box, false);
		}

		// Stores a copy of the value unless a T is present; returns the stored T either way.
		template <typename T>
		T& addComponent(const T& value) {
			pod::PointeredUserdata box;
			if (find(zy::typeKey<T>(), box)) return zy::pointeredUserdata::get<T>(box, zy::userdata::autoValidate);
			return emplace<T>(value);
		}

		// Stores a copy of the box under its own key, releasing a present entry's value first.
		pod::PointeredUserdata addComponent(const pod::PointeredUserdata& box);
		// Exchanges the box with the entry under its key: the store takes the block as it is,
		// the caller gets what the entry held (the empty box for a new entry) and owns it.
		pod::PointeredUserdata moveComponent(pod::PointeredUserdata& box);
		// Releases every component; the store stays usable.
		void destroyComponents();

		// The map itself, without the lock: only while no other thread uses the store.
		const container_t& getContainer() const { return m_container; }

	private:
		// Copies out the box stored under the key; false when there is none.
		bool find(std::uint64_t key, pod::PointeredUserdata& box) const;
		// Stores the box unless the key holds one already; the box that ends up stored.
		// The caller releases its own box when it was not taken.
		pod::PointeredUserdata insert(std::uint64_t key, const pod::PointeredUserdata& box, bool& taken);

		template <typename T, typename... Args>
		T& emplace(Args&&... args) {
			static_assert(!std::is_reference_v<T> && !std::is_const_v<T>, "components are plain values");
			constexpr std::uint64_t key = zy::typeKey<T>();
			zy::typeOperations::ensure<T>();
			pod::MemoryPool& pool = zy::memoryPool::size(zy::component::memoryPool) ? static_cast<pod::MemoryPool&>(zy::component::memoryPool)
				: static_cast<pod::MemoryPool&>(zy::memoryPool::global);
			void* block = zy::memoryPool::alloc(pool, sizeof(T), zy::memoryPool::alignmentFor<T>(zy::memoryPool::alignment));
			// Built outside the lock: a constructor may look at stores itself.
			T* object = nullptr;
			try {
				object = ::new (block) T(std::forward<Args>(args)...);
			} catch (...) {
				zy::memoryPool::release(pool, block, sizeof(T));
				throw;
			}
			bool taken = false;
			pod::PointeredUserdata stored;
			try {
				stored = insert(key, {sizeof(T), key, block}, taken);
			} catch (...) {
				object->~T();
				zy::memoryPool::release(pool, block, sizeof(T));
				throw;
			}
			if (taken) return *object;
			// Another thread added one first: that one stays.
			object->~T();
			zy::memoryPool::release(pool, block, sizeof(T));
			return zy::pointeredUserdata::get<T>(stored, zy::userdata::autoValidate);
		}

		mutable std::shared_mutex m_mutex;
		container_t m_container;
	};
}
