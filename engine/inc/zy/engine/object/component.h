#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>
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
	// to the pool it came from. One store must not be used from two threads at once.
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
			return !m_container.empty() && m_container.find(zy::typeKey<T>()) != m_container.end();
		}

		template <typename T>
		T* getComponentPointer() {
			auto it = m_container.find(zy::typeKey<T>());
			if (it == m_container.end()) return &emplace<T>();
			return &zy::pointeredUserdata::get<T>(it->second.userdata, zy::userdata::autoValidate);
		}

		template <typename T>
		T& getComponent() {
			return *getComponentPointer<T>();
		}

		// Never adds: a missing component reads as a shared default value.
		template <typename T>
		const T& getComponent() const {
			static const T null{};
			auto it = m_container.find(zy::typeKey<T>());
			if (it == m_container.end()) return null;
			const pod::PointeredUserdata& box = it->second.userdata;
			if (!zy::pointeredUserdata::fits<T>(box, zy::userdata::autoValidate)) return null;
			return zy::pointeredUserdata::get<T>(box, false);
		}

		// Stores a copy of the value unless a T is present; returns the stored T either way.
		template <typename T>
		T& addComponent(const T& value) {
			auto it = m_container.find(zy::typeKey<T>());
			if (it != m_container.end()) return zy::pointeredUserdata::get<T>(it->second.userdata, zy::userdata::autoValidate);
			return emplace<T>(value);
		}

		// Stores a copy of the box under its own key, releasing a present entry's value first.
		pod::PointeredUserdata addComponent(const pod::PointeredUserdata& box);
		// Exchanges the box with the entry under its key: the store takes the block as it is,
		// the caller gets what the entry held (the empty box for a new entry) and owns it.
		pod::PointeredUserdata moveComponent(pod::PointeredUserdata& box);
		// Releases every component; the store stays usable.
		void destroyComponents();

		const container_t& getContainer() const { return m_container; }

	private:
		template <typename T, typename... Args>
		T& emplace(Args&&... args) {
			static_assert(!std::is_reference_v<T> && !std::is_const_v<T>, "components are plain values");
			constexpr std::uint64_t key = zy::typeKey<T>();
			zy::typeOperations::ensure<T>();
			pod::MemoryPool& pool = zy::memoryPool::size(zy::component::memoryPool) ? static_cast<pod::MemoryPool&>(zy::component::memoryPool)
				: static_cast<pod::MemoryPool&>(zy::memoryPool::global);
			void* block = zy::memoryPool::alloc(pool, sizeof(T), zy::memoryPool::alignmentFor<T>(zy::memoryPool::alignment));
			T* object = nullptr;
			try {
				object = ::new (block) T(std::forward<Args>(args)...);
				pod::Component& entry = m_container[key];
				entry.type = key;
				entry.userdata = {sizeof(T), key, block};
			} catch (...) {
				if (object) object->~T();
				zy::memoryPool::release(pool, block, sizeof(T));
				throw;
			}
			return *object;
		}

		container_t m_container;
	};
}
