#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include <zy/engine/object/behavior.h>
#include <zy/engine/object/entity.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/userdata/type.h>

namespace pod {
	// A registered object type: how to construct it (empty for a name that only received
	// behavior names) and the names of the behaviors bound to it, in order.
	struct Instantiator {
		std::function<zy::Entity*()> function;
		zy::stl::vector<std::string> behaviors;
	};

	// Records by name, and the name each registering type went under.
	template <typename T>
	struct NamedTypes {
		zy::stl::unordered_map<zy::TypeKey, std::string> names;
		zy::stl::unordered_map<std::string, T> map;

		template <typename U>
		void add(const std::string& name, const T& record) {
			names[zy::typeKey<U>()] = name;
			map[name] = record;
		}
		// `resolve`: whether a type was registered under the name, else whether the name has a record.
		bool has(const std::string& name, bool resolve = true) const {
			if (!resolve) return map.count(name) > 0;
			for (const auto& [key, registered] : names)
				if (registered == name) return true;
			return false;
		}
		T& get(const std::string& name) { return map[name]; }
		// The name the type registered under, or empty.
		template <typename U>
		std::string nameOf() const {
			auto it = names.find(zy::typeKey<U>());
			return it == names.end() ? std::string{} : it->second;
		}
	};
}

// The behavior and object-type registries, creating entities, and their storage and collection.
// The registries are made by their first use and filled while the library loads.
namespace zy::instantiator {
	zy::stl::unordered_map<std::string, pod::Behavior>& behaviors();
	pod::NamedTypes<pod::Instantiator>& objects();

	// A later registration under the same name replaces the record.
	void registerBehavior(const std::string& name, const pod::Behavior& behavior);
	// Replaces the whole entry of the name, bindings included.
	template <typename T> void registerObject(const std::string& name);
	// Appends the behavior name to the object type's list, creating the entry without a constructor.
	void registerBinding(const std::string& object, const std::string& behavior);

	// Registers a behavior scope under its registration name ("zy::GraphBehavior" -> "GraphBehavior").
	template <typename B>
	void registerBehavior() {
		registerBehavior(zy::behavior::registrationName(zy::typeName<B>()), zy::behavior::record<B>());
	}

	// A new entity of the registered object type with its behaviors bound, or a plain entity.
	zy::Entity* instantiate(const std::string& name);
	// A new T with the behaviors registered for T's name attached.
	template <typename T> T& instantiate();
	// The constructor registerObject stores.
	template <typename T> T* _instantiate();

	// Attaches the behaviors of an object type, or the one behavior of that name.
	void bind(const std::string& name, zy::Entity& entity);
	void unbind(const std::string& name, zy::Entity& entity);

	// Raw entity storage from the entity pool, tracked for the collection; not constructed.
	zy::Entity* alloc(std::size_t size);
	// Ends an entity made on storage from `alloc`: destroy phase when valid, destructor, storage back.
	void free(zy::Entity* entity);
	// Returns storage from `alloc` without running anything.
	void deallocate(void* pointer);
	// Whether the address is live storage from `alloc`. Says nothing about which entity lives
	// there: a freed entity's storage may hold a new one. Name entities by uid instead.
	bool valid(const zy::Entity* entity);
	// Whether the entity with that uid lives, at that address.
	bool valid(const zy::Entity* entity, std::uint64_t uid);
	// The living entity with that uid, from storage of `alloc`, or null. The answer holds on the
	// main thread until it collects; another thread uses a Hold instead.
	zy::Entity* find(std::uint64_t uid);

	// Keeps the entity with that uid from being destroyed while held: its collection waits until
	// every hold is let go. Empty when no such entity lives (or it is being destroyed). Hold it
	// only briefly, and never while waiting for the main thread.
	class Hold {
	public:
		explicit Hold(std::uint64_t uid);
		~Hold();
		Hold(const Hold&) = delete;
		Hold& operator=(const Hold&) = delete;
		explicit operator bool() const { return m_entity != nullptr; }
		zy::Entity* get() const { return m_entity; }
		zy::Entity* operator->() const { return m_entity; }
		zy::Entity& operator*() const { return *m_entity; }
	private:
		zy::Entity* m_entity = nullptr;
	};
	// How many entities live on storage from `alloc`.
	std::size_t count();

	// Destroys every entity that was queued for deletion, or that was initialized and has no
	// parent, except the scenes on the scene stack; ordinary entities go before scene roots.
	// Entities never given a uid and never queued for deletion are still being built and stay.
	// Returns how many it destroyed. `mode` is not used.
	std::size_t collect(std::uint8_t mode = 0);
	// Storage of a collectable entity of that size (or the last larger one), or null.
	zy::Entity* reuse(std::size_t size);
}

template <typename T>
T* zy::instantiator::_instantiate() {
	static_assert(std::is_base_of_v<zy::Entity, T>, "object types are entities");
	void* storage = alloc(sizeof(T));
	try {
		return ::new (storage) T();
	} catch (...) {
		deallocate(storage);
		throw;
	}
}

template <typename T>
void zy::instantiator::registerObject(const std::string& name) {
	pod::Instantiator record;
	record.function = [] { return static_cast<zy::Entity*>(_instantiate<T>()); };
	objects().template add<T>(name, record);
}

template <typename T>
T& zy::instantiator::instantiate() {
	T* object = _instantiate<T>();
	auto& registry = objects();
	const std::string name = registry.template nameOf<T>();
	if (!name.empty() && registry.has(name, false)) zy::instantiator::bind(name, *object);
	return *object;
}
