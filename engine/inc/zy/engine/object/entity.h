#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include <zy/engine/object/behavior.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/behaviors/object.h>
#include <zy/ext/json/json.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/serialize/serializer.h>

namespace zy {
	// The engine object: a node of a scene tree with its components and behaviors, a parent,
	// ordered children, a uid (0: not valid) and a name. Entities live in the entity pool and
	// are destroyed only by the garbage collection (zy::instantiator::collect).
	class Entity : public Behaviors {
	public:
		using uid_t = std::uint64_t;
		using container_t = zy::stl::vector<Entity*>;

		// Stands for "no entity": never in a tree, never valid.
		static Entity null;
		// Issued uids; the first is 1.
		static std::atomic<uid_t> uids;
		// Where entity storage comes from (the global pool while it has no block).
		static zy::MemoryPool& memoryPool;
		static bool assertionLoad;
		// Most document children one load may make through document assets, nested and queued
		// ones included (a setting): a document that lists itself twice would otherwise double
		// its descendants at every level.
		static std::uint64_t maxDocumentChildren;
		// Lazy calls wait in the entity's queue for its next tick instead of running at once.
		static bool deferLazyCalls;
		static bool deleteChildrenOnDestroy;
		static bool deleteComponentsOnDestroy;

		// Uid 0, named "Entity", with the object behavior attached.
		Entity();
		// Runs the destroy phase of a valid entity, then unlinks it from its parent and children,
		// which are marked for collection, and releases its components last.
		~Entity();
		Entity(const Entity&) = delete;
		Entity& operator=(const Entity&) = delete;

		// Storage from the entity pool; the type name is not used.
		static void* operator new(std::size_t size, const std::string& type = "");
		// Returns the storage only; zy::instantiator::free is what ends an entity's life.
		static void operator delete(void* pointer);
		static void operator delete(void* pointer, const std::string& type);

		uid_t getUid() const { return m_uid; }
		void setUid();
		void unsetUid();
		// A uid this process issued, on an entity the instantiator made while the entity pool is in use.
		bool isValid() const;

		const std::string& getName() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		bool hasParent() const { return m_parent != nullptr; }
		Entity& getParent() { return m_parent ? *m_parent : null; }
		const Entity& getParent() const { return m_parent ? *m_parent : null; }
		Entity* getParentPointer() const { return m_parent; }
		void setParent();
		void setParent(Entity& parent);

		// Appends the child (taking it from its former parent first) and becomes its parent.
		Entity& addChild(Entity& child);
		void addChild(Entity* child);
		// Removes the child from the children; a non-child is left alone. Costs no search, and
		// letting go of every child of a parent one by one costs a bounded share each: see `vacate`.
		void removeChild(Entity& child);
		// Takes the entity from its parent to here; an entity without a parent is left alone.
		void moveChild(Entity& child);
		// In order. Null entries are places of children let go, which every walk skips.
		container_t& getChildren() { return m_children; }
		const container_t& getChildren() const { return m_children; }
		// Whether the parent lists this entity among its children (`setParent` alone does not).
		bool isListedByParent() const;

		// Depth first, pre-order, over the descendants (never this entity).
		Entity* findByName(const std::string& name);
		const Entity* findByName(const std::string& name) const;
		Entity* findByUid(uid_t uid);
		const Entity* findByUid(uid_t uid) const;
		// Over the current scene's entity list.
		static Entity* globalFindByName(const std::string& name);
		static Entity* globalFindByUid(uid_t uid);

		// This entity, then each child's subtree in order; by a walk of its own, so a tree may be
		// as deep as memory allows.
		void process(const std::function<void(Entity*)>& function);
		void process(const std::function<void(Entity*, int)>& function, int depth = 0);

		// Detaches this entity and its subtree and marks them for collection.
		void queueDeletion();
		// Whether the entity was queued for deletion (or orphaned by its parent's end).
		bool isMarked() const;
		// Whether the entity was ever given a uid: until then a worker may still be building it.
		bool wasInitialized() const;

		// "%UID%" becomes the uid, "%P-UID%" the parent's uid (this one's without a parent).
		std::string formatHookName(const std::string& name) const;
		// "%UID%" becomes the given uid, or with `lookup` the entity of that uid formats the name.
		static std::string formatHookName(const std::string& name, uid_t uid, bool lookup = false);

		Hooks::return_t callHook(const std::string& name);
		Hooks::return_t callHook(const std::string& name, const zy::PointeredUserdata& payload);
		template <typename T>
			requires(!std::is_same_v<std::remove_cvref_t<T>, zy::PointeredUserdata>)
		Hooks::return_t callHook(const std::string& name, const T& value) {
			return zy::hooks.call(formatHookName(name), value);
		}

		// Queued on this entity when deferLazyCalls is set (returning no results), else called now.
		Hooks::return_t lazyCallHook(const std::string& name);
		Hooks::return_t lazyCallHook(const std::string& name, const zy::PointeredUserdata& payload);
		template <typename T>
			requires(!std::is_same_v<std::remove_cvref_t<T>, zy::PointeredUserdata>)
		Hooks::return_t lazyCallHook(const std::string& name, const T& value) {
			if (!deferLazyCalls) return callHook(name, value);
			queueHook<T>(name, value, 0.0f);
			return {};
		}

		// Calls that fire from the entity's object-behavior tick once `delay` seconds have passed;
		// the name is expanded then. Queued on the null entity, which never ticks, they are dropped.
		void queueHook(const std::string& name, float delay = 0.0f);
		void queueHook(const std::string& name, const ext::json::Value& json, float delay = 0.0f);
		void queueHook(const std::string& name, const zy::PointeredUserdata& payload, float delay = 0.0f);
		// Numbers are delays, never payloads.
		template <typename T>
			requires(!std::is_same_v<std::remove_cvref_t<T>, zy::PointeredUserdata> && !std::is_arithmetic_v<T>)
		void queueHook(const std::string& name, const T& value, float delay = 0.0f) {
			if constexpr (std::is_base_of_v<ext::json::Value, T>) {
				// Documents travel as their JSON value, so JSON handlers receive them.
				queueBoxed(name, zy::pointeredUserdata::create<ext::json::Value>(zy::userdata::memoryPool, value), delay);
			} else {
				queueBoxed(name, zy::pointeredUserdata::create<T>(zy::userdata::memoryPool, value), delay);
			}
		}

		// Registers the handler under the expanded name and records it, so the entity's end removes it.
		std::uint64_t addHook(const std::string& name, const Hooks::function_t& callback, const pod::Hook::Type& type);
		template <typename Function>
		std::uint64_t addHook(const std::string& name, Function&& function) {
			const std::string expanded = formatHookName(name);
			const std::uint64_t uid = zy::hooks.addHook(expanded, std::forward<Function>(function));
			recordHook(expanded, uid);
			return uid;
		}

		// A path resolved against the entity's document folder when `root` is empty.
		std::string resolveURI(const std::string& path, const std::string& root = "") const;

		// Applies an entity document; false when its "metadata" file cannot be read.
		bool load(const zy::Serializer& document);
		// Reads the document at the path (resolved against the parent's folder with
		// `inheritRoot`) and applies it; false when it cannot be read.
		bool load(const std::string& path, bool inheritRoot = false);
		// Reads the source file again: hard applies the whole document, soft only its
		// "metadata" and "transform", then queues "object:Reload.%UID%" with the metadata.
		bool reload(bool hard = false);
		// Queues the document's asset requests ("lua", "graph", "image", "audio", in that order)
		// on this entity as "asset:QueueLoad.%UID%", binding the script and graph behaviors.
		void loadAssets(const zy::Serializer& document);
		// A new child of the document's "type" ("Object" by default), loaded, and initialized
		// when asked. A truthy "ignore" attaches it without loading or initializing it; a failed
		// load leaves it marked as failed to load.
		Entity& loadChild(const zy::Serializer& document, bool initialize = true);
		// The same from a file resolved against this entity's folder; an unreadable file gives
		// one empty "Object" child marked as failed to load.
		Entity& loadChild(const std::string& path, bool initialize = true);
		Entity* loadChildPointer(const zy::Serializer& document, bool initialize = true);
		Entity* loadChildPointer(const std::string& path, bool initialize = true);
		// The child's uid, 0 while it is not initialized.
		uid_t loadChildUid(const zy::Serializer& document, bool initialize = true);
		uid_t loadChildUid(const std::string& path, bool initialize = true);

	protected:
		void queueBoxed(const std::string& name, const pod::PointeredUserdata& box, float delay);
		void recordHook(const std::string& name, std::uint64_t uid);
		void mark();

		Entity* m_parent = nullptr;
		container_t m_children;
		// Where this entity stands in its parent's children, so that leaving them needs no search.
		std::size_t m_slot = 0;
		// Null entries in m_children.
		std::size_t m_vacant = 0;
		uid_t m_uid = 0;
		std::string m_name = "Entity";

	private:
		// The place of this entity in the parent's children; -1 (as size_t) when it is not listed.
		std::size_t placeInParent(const Entity& parent) const;
		// Lets go of the child at the place: see entity.cpp.
		void vacate(std::size_t place);
		void closeUp();

		// What the garbage collection may read without touching an entity a worker is still
		// building: whether it was ever given a uid, and whether it was marked.
		enum State : std::uint8_t { Initialized = 1, Marked = 2 };
		std::atomic<std::uint8_t> m_state{0};
	};
}

namespace zy::string {
	// "name (uid): address"
	std::string toString(const zy::Entity& entity);
}
