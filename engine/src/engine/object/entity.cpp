#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/time/frame_clock.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "instantiator/storage.h"

namespace {
	// Never torn down, like the other pools: entities may be released while the process exits.
	zy::StaticMemoryPool entityPool;

	void replaceAll(std::string& text, std::string_view pattern, const std::string& replacement) {
		for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + replacement.size()))
			text.replace(at, pattern.size(), replacement);
	}

	using Metadata = zy::ObjectBehavior::Metadata;

	// placeInParent's answer for an entity its parent does not list.
	constexpr std::size_t notListed = static_cast<std::size_t>(-1);
}

std::atomic<zy::Entity::uid_t> zy::Entity::uids{0};
zy::MemoryPool& zy::Entity::memoryPool = entityPool.pool;
bool zy::Entity::assertionLoad = true;
std::uint64_t zy::Entity::maxDocumentChildren = 16384;
bool zy::Entity::deferLazyCalls = true;
bool zy::Entity::deleteChildrenOnDestroy = false;
bool zy::Entity::deleteComponentsOnDestroy = false;
zy::Entity zy::Entity::null;

zy::Entity::Entity() {
	zy::ObjectBehavior::attach(*this);
	zy::instantiator::storage::constructed(this);
}

zy::Entity::~Entity() {
	zy::instantiator::storage::destructed(this);
	if (isValid()) destroy();
	zy::transformLink::ended(this);
	// Nothing keeps pointing here: the parent forgets this entity, and children left behind
	// lose their parent and are marked, so the next collection takes them.
	if (m_parent) {
		m_parent->removeChild(*this);
		m_parent = nullptr;
	}
	for (Entity* child : m_children) {
		if (!child || child->m_parent != this) continue;
		child->m_parent = nullptr;
		child->mark();
	}
}

void* zy::Entity::operator new(std::size_t size, const std::string& type) {
	if (!type.empty()) ZY_LOG_WARNING("Entity storage does not construct object types; ignoring type {}", type);
	return zy::instantiator::alloc(size);
}

void zy::Entity::operator delete(void* pointer) {
	zy::instantiator::deallocate(pointer);
}

void zy::Entity::operator delete(void* pointer, const std::string&) {
	zy::instantiator::deallocate(pointer);
}

void zy::Entity::setUid() {
	zy::scene::invalidateGraphs();
	m_uid = ++uids;
	zy::instantiator::storage::named(this, m_uid);
	m_state.fetch_or(Initialized);
}

void zy::Entity::unsetUid() {
	zy::scene::invalidateGraphs();
	m_uid = 0;
	zy::instantiator::storage::named(this, 0);
}

bool zy::Entity::isValid() const {
	if (m_uid == 0 || m_uid > uids.load(std::memory_order_relaxed)) return false;
	// By uid, not by address: the storage must hold this very entity.
	return !zy::memoryPool::size(memoryPool) || zy::instantiator::valid(this, m_uid);
}

void zy::Entity::setParent() {
	m_parent = nullptr;
}

void zy::Entity::setParent(Entity& parent) {
	m_parent = &parent == &null ? nullptr : &parent;
}

namespace {
	// Whether `entity` lies in the subtree of `top` (top included). The walk up from the entity
	// and the walk down the subtree go one entity a step, and the first to end answers: a check
	// costs the shorter of the two, so a leaf, a fresh entity or a shallow one is answered at once
	// however large the other side is.
	bool inSubtree(const zy::Entity& entity, const zy::Entity& top) {
		if (&entity == &top) return true;
		if (top.getChildren().empty()) return false;
		// Pre-order, one entity a step: each level keeps the position of its next child.
		struct Level {
			const zy::Entity* entity;
			std::size_t at;
		};
		zy::stl::vector<Level> levels{{&top, 0}};
		const auto nextBelow = [&levels]() -> const zy::Entity* {
			while (!levels.empty()) {
				auto& level = levels.back();
				const auto& children = level.entity->getChildren();
				if (level.at == children.size()) {
					levels.pop_back();
					continue;
				}
				const zy::Entity* child = children[level.at++];
				if (!child) continue;
				levels.push_back({child, 0});
				return child;
			}
			return nullptr;
		};
		for (const zy::Entity* up = &entity;;) {
			up = up->getParentPointer();
			if (!up) return false;
			if (up == &top) return true;
			const zy::Entity* below = nextBelow();
			if (!below) return false;
			if (below == &entity) return true;
		}
	}
}

zy::Entity& zy::Entity::addChild(Entity& child) {
	if (&child == this || &child == &null) return child;
	// A child that is this entity's ancestor would close a loop in the tree, which every walk over
	// it would follow without end.
	if (this != &null && inSubtree(*this, child)) {
		ZY_LOG_ERROR("{} ({}) cannot become a child of {} ({}): it is that entity's ancestor", child.getName(), child.getUid(), getName(), getUid());
		return child;
	}
	// One parent at a time: the former one lets go first.
	if (child.m_parent) child.m_parent->removeChild(child);
	// The null entity holds no children: adding to it only detaches.
	if (this == &null) return child;
	child.m_slot = m_children.size();
	m_children.push_back(&child);
	child.m_parent = this;
	// A transform that follows its parent follows the new one.
	zy::transformLink::moved(child, *this);
	return child;
}

void zy::Entity::addChild(Entity* child) {
	if (child) addChild(*child);
}

void zy::Entity::removeChild(Entity& child) {
	const std::size_t place = child.placeInParent(*this);
	if (place == notListed) return;
	vacate(place);
	if (child.m_parent == this) child.m_parent = nullptr;
	// The subtree left the tree the scene lists and the renderer records: neither may go on using
	// it, since the collection ends a subtree left without a parent.
	zy::scene::invalidateGraphs();
	ext::vulkan::states::rebuild = true;
}

bool zy::Entity::isListedByParent() const {
	return m_parent && placeInParent(*m_parent) != notListed;
}

std::size_t zy::Entity::placeInParent(const Entity& parent) const {
	const auto& siblings = parent.m_children;
	if (m_parent == &parent && m_slot < siblings.size() && siblings[m_slot] == this) return m_slot;
	// Listed by a parent it does not name (setParent alone moved it), or not at all.
	const auto it = std::find(siblings.begin(), siblings.end(), this);
	return it == siblings.end() ? notListed : static_cast<std::size_t>(it - siblings.begin());
}

// A child let go leaves its place empty (null) while many children follow it, and the list closes
// up once half of it is empty: letting go of every child one by one, from either end, so costs each
// a bounded share, where closing up every time would cost the square of their number. A place
// with few children after it closes up at once, so a small family never shows an empty place.
void zy::Entity::vacate(std::size_t place) {
	constexpr std::size_t closedAtOnce = 32;
	if (m_children.size() - place <= closedAtOnce) {
		m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(place));
		for (std::size_t i = place; i < m_children.size(); ++i)
			if (Entity* child = m_children[i]; child && child->m_parent == this) child->m_slot = i;
	} else {
		m_children[place] = nullptr;
		++m_vacant;
	}
	if (m_vacant && m_vacant * 2 >= m_children.size()) closeUp();
}

void zy::Entity::closeUp() {
	std::size_t kept = 0;
	for (Entity* child : m_children) {
		if (!child) continue;
		if (child->m_parent == this) child->m_slot = kept;
		m_children[kept++] = child;
	}
	m_children.resize(kept);
	m_vacant = 0;
}

void zy::Entity::moveChild(Entity& child) {
	if (!child.hasParent()) return;
	addChild(child);
}

namespace {
	// Pre-order from the entity, which stands at `depth`, by a path of its own rather than by
	// recursion: a tree may be as deep as a script makes it. Children are read by index as the walk
	// reaches them, so `visit` may change them meanwhile. `visit(entity, depth)` returns false to
	// end the walk.
	template <typename E, typename Visit>
	void walk(E& root, int depth, const Visit& visit) {
		struct Step {
			E* entity;
			std::size_t next;
		};
		if (!visit(root, depth)) return;
		std::vector<Step> path{{&root, 0}};
		while (!path.empty()) {
			Step& step = path.back();
			const auto& children = step.entity->getChildren();
			if (step.next >= children.size()) {
				path.pop_back();
				continue;
			}
			E* child = children[step.next++];
			if (!child) continue;
			if (!visit(*child, depth + static_cast<int>(path.size()))) return;
			path.push_back({child, 0});
		}
	}

	template <typename E, typename Match>
	E* findDescendant(E& entity, const Match& match) {
		E* found = nullptr;
		walk(entity, 0, [&](E& each, int) {
			if (&each != &entity && match(each)) found = &each;
			return !found;
		});
		return found;
	}

	// The current scene's entities as the scene lists them.
	zy::Entity* findInScene(const std::function<bool(const zy::Entity&)>& match) {
		zy::Entity& scene = zy::scene::getCurrentScene();
		if (&scene == &zy::Entity::null) return nullptr;
		for (zy::Entity* entity : zy::scene::getGraph(scene))
			if (match(*entity)) return entity;
		return nullptr;
	}
}

zy::Entity* zy::Entity::findByName(const std::string& name) {
	return findDescendant(*this, [&](const Entity& entity) { return entity.m_name == name; });
}

const zy::Entity* zy::Entity::findByName(const std::string& name) const {
	return findDescendant(*this, [&](const Entity& entity) { return entity.m_name == name; });
}

zy::Entity* zy::Entity::findByUid(uid_t uid) {
	return findDescendant(*this, [&](const Entity& entity) { return entity.m_uid == uid; });
}

const zy::Entity* zy::Entity::findByUid(uid_t uid) const {
	return findDescendant(*this, [&](const Entity& entity) { return entity.m_uid == uid; });
}

zy::Entity* zy::Entity::globalFindByName(const std::string& name) {
	return findInScene([&](const Entity& entity) { return entity.getName() == name; });
}

zy::Entity* zy::Entity::globalFindByUid(uid_t uid) {
	return findInScene([&](const Entity& entity) { return entity.getUid() == uid; });
}

void zy::Entity::process(const std::function<void(Entity*)>& function) {
	walk(*this, 0, [&](Entity& entity, int) {
		function(&entity);
		return true;
	});
}

void zy::Entity::process(const std::function<void(Entity*, int)>& function, int depth) {
	walk(*this, depth, [&](Entity& entity, int at) {
		function(&entity, at);
		return true;
	});
}

void zy::Entity::queueDeletion() {
	if (this == &null) return;
	zy::scene::invalidateGraphs();
	ext::vulkan::states::rebuild = true;
	if (m_parent) m_parent->removeChild(*this);
	// The subtree by a list of its own, as deep as it is. Each entity lets go of its children all
	// at once rather than one by one.
	std::vector<Entity*> pending{this};
	while (!pending.empty()) {
		Entity* entity = pending.back();
		pending.pop_back();
		container_t children;
		children.swap(entity->m_children);
		entity->m_vacant = 0;
		for (Entity* child : children) {
			if (!child) continue;
			if (child->m_parent == entity) child->m_parent = nullptr;
			else if (child->m_parent) child->m_parent->removeChild(*child);
			pending.push_back(child);
		}
		entity->getComponent<Metadata>().deleted = true;
		entity->mark();
	}
}

void zy::Entity::mark() {
	m_state.fetch_or(Marked);
}

bool zy::Entity::isMarked() const {
	if (m_state.load() & Marked) return true;
	// Only an entity that was given a uid belongs to the main thread and may be looked into.
	if (!wasInitialized()) return false;
	return hasComponent<Metadata>() && getComponent<Metadata>().deleted;
}

bool zy::Entity::wasInitialized() const {
	return m_state.load() & Initialized;
}

std::string zy::Entity::formatHookName(const std::string& name) const {
	if (name.find('%') == std::string::npos) return name;
	std::string formatted = name;
	replaceAll(formatted, "%P-UID%", std::to_string(m_parent ? m_parent->m_uid : m_uid));
	replaceAll(formatted, "%UID%", std::to_string(m_uid));
	return formatted;
}

std::string zy::Entity::formatHookName(const std::string& name, uid_t uid, bool lookup) {
	if (lookup)
		if (const Entity* entity = globalFindByUid(uid)) return entity->formatHookName(name);
	std::string formatted = name;
	replaceAll(formatted, "%UID%", std::to_string(uid));
	return formatted;
}

zy::Hooks::return_t zy::Entity::callHook(const std::string& name) {
	return zy::hooks.call(formatHookName(name));
}

zy::Hooks::return_t zy::Entity::callHook(const std::string& name, const zy::PointeredUserdata& payload) {
	return zy::hooks.call(formatHookName(name), payload);
}

zy::Hooks::return_t zy::Entity::lazyCallHook(const std::string& name) {
	if (!deferLazyCalls) return callHook(name);
	queueHook(name, 0.0f);
	return {};
}

zy::Hooks::return_t zy::Entity::lazyCallHook(const std::string& name, const zy::PointeredUserdata& payload) {
	if (!deferLazyCalls) return callHook(name, payload);
	queueHook(name, payload, 0.0f);
	return {};
}

namespace {
	void enqueue(zy::Entity& entity, Metadata::Queued&& entry, float delay) {
		entry.due = zy::time::current.load() + static_cast<double>(delay);
		auto& metadata = entity.getComponent<Metadata>();
		std::lock_guard lock(metadata.queueLock.mutex);
		metadata.queue.push_back(std::move(entry));
	}
}

void zy::Entity::queueHook(const std::string& name, float delay) {
	if (this == &null) return;
	Metadata::Queued entry;
	entry.name = name;
	entry.kind = 0;
	enqueue(*this, std::move(entry), delay);
}

void zy::Entity::queueHook(const std::string& name, const ext::json::Value& json, float delay) {
	if (this == &null) return;
	Metadata::Queued entry;
	entry.name = name;
	entry.kind = -1;
	entry.json = json;
	enqueue(*this, std::move(entry), delay);
}

void zy::Entity::queueHook(const std::string& name, const zy::PointeredUserdata& payload, float delay) {
	if (this == &null) return;
	queueBoxed(name, zy::pointeredUserdata::copy(payload.data()), delay);
}

void zy::Entity::queueBoxed(const std::string& name, const pod::PointeredUserdata& box, float delay) {
	Metadata::Queued entry;
	entry.userdata = box; // the entry owns the box from here on
	entry.userdata.autoDestruct = true;
	if (this == &null) return;
	entry.name = name;
	entry.kind = 1;
	enqueue(*this, std::move(entry), delay);
}

std::uint64_t zy::Entity::addHook(const std::string& name, const Hooks::function_t& callback, const pod::Hook::Type& type) {
	const std::string expanded = formatHookName(name);
	const std::uint64_t uid = zy::hooks.addHook(expanded, callback, type);
	recordHook(expanded, uid);
	return uid;
}

void zy::Entity::recordHook(const std::string& name, std::uint64_t uid) {
	getComponent<Metadata>().hooks[name].push_back(uid);
}

std::string zy::Entity::resolveURI(const std::string& path, const std::string& root) const {
	return zy::io::resolveURI(path, root.empty() ? getComponent<Metadata>().root : root);
}

std::string zy::string::toString(const zy::Entity& entity) {
	return fmt::format("{} ({}): {}", entity.getName(), entity.getUid(), fmt::ptr(&entity));
}
