#include <zy/ext/lua/usertypes/object.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/object/behaviors/lua.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/utils/io/iostream.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/table.h>
#include <zy/ext/lua/bind/usertype.h>
#include <zy/ext/oal/audio.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <lua.hpp>

#include "../bind/bulk_call.h"
#include "../runtime.h"
#include "values.h"

// The components scripts reach through Object, and the read-only table that names them.
namespace binds::enums {
	enum class Components { Metadata = 0, Transform = 1, Audio = 2, Camera = 3, Physics = 4, PhysicsState = 5 };

	int refuseAssignment(lua_State* L) { return ext::lua::stack::raise(L, "Components is read-only"); }

	// An empty table whose reads go to the values and whose writes raise.
	void declareComponents() {
		lua_State* L = ext::lua::state.get();
		lua_newtable(L);
		lua_newtable(L);
		lua_newtable(L);
		const std::pair<const char*, Components> values[] = {
			{"Metadata", Components::Metadata}, {"Transform", Components::Transform}, {"Audio", Components::Audio},
			{"Camera", Components::Camera}, {"Physics", Components::Physics}, {"PhysicsState", Components::PhysicsState},
		};
		for (const auto& [name, value] : values) {
			lua_pushinteger(L, static_cast<int>(value));
			lua_setfield(L, -2, name);
		}
		lua_setfield(L, -2, "__index");
		lua_pushcfunction(L, refuseAssignment);
		lua_setfield(L, -2, "__newindex");
		lua_pushboolean(L, 0);
		lua_setfield(L, -2, "__metatable");
		lua_setmetatable(L, -2);
		lua_setglobal(L, "Components");
	}

	// The component a name or a number stands for; none for anything else.
	std::optional<Components> componentAt(lua_State* L, int index) {
		if (lua_type(L, index) == LUA_TNUMBER) {
			const std::int64_t value = ext::lua::stack::truncate(lua_tonumber(L, index));
			if (value >= 0 && value <= 5) return static_cast<Components>(value);
			return std::nullopt;
		}
		if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
		const std::string name = lua_tostring(L, index);
		if (name == "Metadata") return Components::Metadata;
		if (name == ext::lua::sanitize("pod::Transform<>")) return Components::Transform;
		if (name == ext::lua::sanitize("zy::Audio")) return Components::Audio;
		if (name == ext::lua::sanitize("zy::Camera")) return Components::Camera;
		if (name == ext::lua::sanitize("pod::Physics")) return Components::Physics;
		if (name == ext::lua::sanitize("pod::PhysicsState")) return Components::PhysicsState;
		return std::nullopt;
	}
}

namespace {
	// A script may keep an Object (or a view of one of its components) across frames; the engine's
	// entities are named by uid there, so the value stops working once its entity is gone instead
	// of reaching freed storage.
	bool entityLives(const void*, std::uint64_t uid) { return zy::instantiator::find(uid) != nullptr; }
	// For an entity already known to be one of the engine's.
	void guardByLivingEntity(pod::LuaBox& box, const zy::Entity& entity) {
		box.token = entity.getUid();
		box.alive = entityLives;
	}
	void guardByEntity(pod::LuaBox& box, const zy::Entity& entity) {
		if (entity.getUid() == 0 || !zy::instantiator::valid(&entity)) return;
		guardByLivingEntity(box, entity);
	}

	int objectUid(lua_State* L) {
		lua_pushnumber(L, static_cast<lua_Number>(ext::lua::object::check(L, 1).getUid()));
		return 1;
	}

	int objectName(lua_State* L) {
		ext::lua::stack::push(L, ext::lua::object::check(L, 1).getName());
		return 1;
	}

	int objectToString(lua_State* L) {
		const zy::Entity& entity = ext::lua::object::check(L, 1);
		ext::lua::stack::push(L, fmt::format("{}: {}", entity.getName(), entity.getUid()));
		return 1;
	}

	// A view of an entity the script owns lives no longer than the entity, which it pins: the guard
	// only tells whose storage the view is.
	bool ownedEntityLives(const void*, std::uint64_t) { return true; }

	// A view of a component of the entity at index 1: it pins an entity the script owns, and
	// stops working with an engine entity that is gone.
	template <typename T>
	void viewComponent(lua_State* L, const zy::Entity& entity, T& component) {
		const pod::LuaBox* self = ext::lua::usertype::to(L, 1, zy::typeKey<zy::Entity>());
		const bool owned = self && self->destroy;
		pod::LuaBox& box = ext::lua::usertype::pushView(L, component, owned ? 1 : 0);
		if (!owned) return guardByEntity(box, entity);
		box.token = reinterpret_cast<std::uintptr_t>(&entity);
		box.alive = ownedEntityLives;
	}

	// Metadata is a copy (a table of the entity's document as its behaviors write it); the other
	// components are views of the entity's own, made on first use.
	int objectGetComponent(lua_State* L) {
		using binds::enums::Components;
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const auto component = binds::enums::componentAt(L, 2);
		if (!component) {
			const char* requested = lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : luaL_typename(L, 2);
			ZY_LOG_ERROR("Invalid component of {} requested for {}: {}", requested, entity.getName(), entity.getUid());
			lua_pushnil(L);
			return 1;
		}
		switch (*component) {
			case Components::Metadata: {
				entity.callHook("object:Serialize.%UID%");
				std::string text;
				{
					// Threaded ticks may be changing the document.
					const auto documentLock = zy::document::lock(entity);
					text = static_cast<const nlohmann::json&>(entity.getComponent<zy::Serializer>()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
				}
				std::string error;
				if (!ext::lua::decodeOnto(L, text, error)) {
					ZY_LOG_LINES("ERROR", "{}", error);
					lua_newtable(L);
				} else if (!lua_istable(L, -1)) {
					// An entity without a document yet: an empty table, never nil.
					lua_pop(L, 1);
					lua_newtable(L);
				}
				return 1;
			}
			case Components::Transform: viewComponent(L, entity, entity.getComponent<pod::Transform<float>>()); return 1;
			case Components::Audio: viewComponent(L, entity, entity.getComponent<zy::Audio>()); return 1;
			case Components::Camera: viewComponent(L, entity, entity.getComponent<zy::Camera>()); return 1;
			case Components::Physics:
			case Components::PhysicsState: viewComponent(L, entity, entity.getComponent<pod::Physics>()); return 1;
		}
		return 0;
	}

	// Copies a value into the entity's component. Records that own something outside themselves
	// (a rigid body, an open sound) give only their plain values: two owners would both release it.
	int objectSetComponent(lua_State* L) {
		using binds::enums::Components;
		zy::Entity& entity = ext::lua::object::check(L, 1);
		if (lua_type(L, 2) != LUA_TSTRING) return 0;
		const auto component = binds::enums::componentAt(L, 2);
		if (!component) return 0;
		switch (*component) {
			case Components::Metadata: {
				ext::lua::stack::table(L, 3);
				const ext::lua::Table table(L, 3);
				return ext::lua::stack::guard(L, [&] {
					const ext::json::Value payload = zy::Serializer(table);
					entity.callHook("object:Deserialize.%UID%", payload);
					return 0;
				});
			}
			case Components::Transform: {
				const auto& value = ext::lua::usertype::check<pod::Transform<float>>(L, 3);
				auto& target = entity.getComponent<pod::Transform<float>>();
				target = value;
				ext::lua::values::copyReferencePin(value, target);
				zy::transformLink::copied(value, &entity, target);
				return 0;
			}
			case Components::Audio: ext::lua::usertype::check<zy::Audio>(L, 3); return 0;
			case Components::Camera: {
				const auto& value = ext::lua::usertype::check<zy::Camera>(L, 3);
				auto& target = entity.getComponent<zy::Camera>();
				target = value;
				ext::lua::values::copyReferencePin(value.getTransform(), target.getTransform());
				zy::transformLink::copied(value.getTransform(), &entity, target.getTransform());
				return 0;
			}
			case Components::Physics:
			case Components::PhysicsState: {
				const auto& value = ext::lua::usertype::check<pod::Physics>(L, 3);
				auto& target = entity.getComponent<pod::Physics>();
				target.linear = value.linear;
				target.rotational = value.rotational;
				target.mass = value.mass;
				target.inertia = value.inertia;
				target.gravity = value.gravity;
				return 0;
			}
		}
		return 0;
	}

	// What the finders give when they find nothing: an entity of their own, never in a tree.
	template <int Finder>
	zy::Entity& placeholder() {
		static zy::Entity entity;
		return entity;
	}
	int pushFound(lua_State* L, zy::Entity* found, zy::Entity& otherwise) {
		ext::lua::object::push(L, found ? *found : otherwise);
		return 1;
	}
	zy::Entity::uid_t uidAt(lua_State* L, int index) {
		return static_cast<zy::Entity::uid_t>(ext::lua::stack::truncate(ext::lua::stack::number(L, index)));
	}

	int objectFormatHookName(lua_State* L) {
		ext::lua::stack::push(L, ext::lua::object::check(L, 1).formatHookName(ext::lua::stack::text(L, 2)));
		return 1;
	}
	int objectFindByUid(lua_State* L) { return pushFound(L, ext::lua::object::check(L, 1).findByUid(uidAt(L, 2)), placeholder<0>()); }
	int objectFindByName(lua_State* L) { return pushFound(L, ext::lua::object::check(L, 1).findByName(ext::lua::stack::text(L, 2)), placeholder<1>()); }
	int objectGlobalFindByUid(lua_State* L) {
		ext::lua::object::check(L, 1);
		return pushFound(L, zy::Entity::globalFindByUid(uidAt(L, 2)), placeholder<2>());
	}
	int objectGlobalFindByName(lua_State* L) {
		ext::lua::object::check(L, 1);
		return pushFound(L, zy::Entity::globalFindByName(ext::lua::stack::text(L, 2)), placeholder<3>());
	}

	// Entities a script made with Object(...) live in their script value. Attached to a tree they
	// must outlive that value: the value is kept (in a registry table, by entity) for as long
	// as the entity hangs in its parent's children, and let go once it no longer does.
	// addChild and removeChild settle the entity they move at once. Entities let go in other ways
	// (the engine's removeChild, a parent's end) are found by a sweep of the whole table, made once
	// the calls since the last sweep outnumber the entries that sweep left: each call so pays a
	// bounded share, however many entities hang.
	const char attachedOwnedKey = 0;
	// Entries of that table: while none, pushes need not look.
	std::size_t attachedOwnedCount = 0;
	std::size_t callsSinceSweep = 0;

	void pushAttachedOwned(lua_State* L) {
		lua_pushlightuserdata(L, const_cast<char*>(&attachedOwnedKey));
		lua_rawget(L, LUA_REGISTRYINDEX);
		if (lua_istable(L, -1)) return;
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushlightuserdata(L, const_cast<char*>(&attachedOwnedKey));
		lua_pushvalue(L, -2);
		lua_rawset(L, LUA_REGISTRYINDEX);
	}
	// Drops the entries of entities no longer attached.
	void sweepAttachedOwned(lua_State* L, int table) {
		std::vector<void*> detached;
		std::size_t entries = 0;
		lua_pushnil(L);
		while (lua_next(L, table)) {
			++entries;
			if (!static_cast<zy::Entity*>(lua_touserdata(L, -2))->isListedByParent()) detached.push_back(lua_touserdata(L, -2));
			lua_pop(L, 1);
		}
		for (void* entity : detached) {
			lua_pushlightuserdata(L, entity);
			lua_pushnil(L);
			lua_rawset(L, table);
		}
		attachedOwnedCount = entries - detached.size();
		callsSinceSweep = 0;
	}
	// Keeps the owned value at `candidate` while its entity is attached, drops it once it is not.
	void updateAttachedOwned(lua_State* L, int candidate) {
		candidate = lua_gettop(L) + 1 + candidate;
		pushAttachedOwned(L);
		const int table = lua_gettop(L);
		if (++callsSinceSweep > std::max<std::size_t>(attachedOwnedCount, 64)) sweepAttachedOwned(L, table);
		if (const pod::LuaBox* box = ext::lua::usertype::to(L, candidate, zy::typeKey<zy::Entity>()); box && box->destroy) {
			const bool attached = static_cast<const zy::Entity*>(box->object)->isListedByParent();
			lua_pushlightuserdata(L, box->object);
			lua_rawget(L, table);
			const bool kept = !lua_isnil(L, -1);
			lua_pop(L, 1);
			if (attached != kept) {
				lua_pushlightuserdata(L, box->object);
				if (attached) lua_pushvalue(L, candidate);
				else lua_pushnil(L);
				lua_rawset(L, table);
				if (attached) ++attachedOwnedCount;
				else --attachedOwnedCount;
			}
		}
		lua_pop(L, 1);
	}

	bool foundNothing(const zy::Entity& entity) {
		return &entity == &placeholder<0>() || &entity == &placeholder<1>() || &entity == &placeholder<2>() || &entity == &placeholder<3>() ||
			&entity == &placeholder<4>();
	}

	int objectAddChild(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		zy::Entity& child = ext::lua::object::check(L, 2);
		// What a search gives when it finds nothing stays out of every tree: as a parent it would
		// take the child out of its scene for good.
		if (foundNothing(entity) || foundNothing(child)) {
			ZY_LOG_ERROR("addChild: {} ({}) cannot become a child of {} ({}): a search found nothing there", child.getName(), child.getUid(),
				entity.getName(), entity.getUid());
			lua_pushvalue(L, 1);
			return 1;
		}
		entity.addChild(child);
		lua_pushvalue(L, 2);
		updateAttachedOwned(L, -1);
		lua_pop(L, 1);
		lua_pushvalue(L, 1);
		return 1;
	}
	int objectRemoveChild(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		entity.removeChild(ext::lua::object::check(L, 2));
		lua_pushvalue(L, 2);
		updateAttachedOwned(L, -1);
		lua_pop(L, 1);
		lua_pushvalue(L, 1);
		return 1;
	}
	int objectLoadChild(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string path = ext::lua::stack::text(L, 2);
		const bool initialize = ext::lua::stack::boolean(L, 3);
		zy::Entity* child = ext::lua::stack::guard(L, [&] { return entity.loadChildPointer(path, initialize); });
		return pushFound(L, child, placeholder<4>());
	}
	int objectGetChildren(lua_State* L) {
		const auto& children = ext::lua::object::check(L, 1).getChildren();
		lua_createtable(L, static_cast<int>(children.size()), 0);
		int at = 0;
		for (zy::Entity* child : children) {
			if (!child) continue;
			ext::lua::object::push(L, *child);
			lua_rawseti(L, -2, ++at);
		}
		return 1;
	}
	int objectGetParent(lua_State* L) {
		ext::lua::object::push(L, ext::lua::object::check(L, 1).getParent());
		return 1;
	}

	// Script code the engine calls (phases, hooks) never throws back into it: its errors go
	// to the terminal, and the frame goes on.

	int objectBind(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string phase = ext::lua::stack::text(L, 2);
		luaL_checktype(L, 3, LUA_TFUNCTION);
		if (phase != "initialize" && phase != "tick" && phase != "render" && phase != "destroy") {
			lua_pushboolean(L, 0);
			return 1;
		}
		constexpr zy::TypeKey luaBehavior = zy::hashTypeName(zy::typeName<zy::LuaBehavior::Metadata>());
		const auto entry = [&]() -> pod::Behavior* {
			for (auto& behavior : entity.getBehaviors())
				if (zy::behavior::identity(behavior) == luaBehavior) return &behavior;
			return nullptr;
		};
		if (!entry()) zy::instantiator::bind("LuaBehavior", entity);
		pod::Behavior* behavior = entry();
		if (!behavior) {
			lua_pushboolean(L, 0);
			return 1;
		}
		auto bound = std::make_shared<ext::lua::object::Phase>(ext::lua::Reference(L, 3));
		pod::Behavior::function_t call = [bound](zy::Entity& self) { bound->call(self); };
		if (phase == "initialize") {
			behavior->initialize = call;
		} else if (phase == "tick") {
			behavior->traits.ticks = true;
			behavior->traits.multithread = false;
			behavior->tick = call;
		} else if (phase == "render") {
			behavior->traits.renders = true;
			behavior->render = call;
		} else {
			behavior->destroy = call;
		}
		entity.generateGraph();
		lua_pushboolean(L, 1);
		return 1;
	}

	int objectAddHook(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string name = ext::lua::stack::text(L, 2);
		luaL_checktype(L, 3, LUA_TFUNCTION);
		auto callback = std::make_shared<const ext::lua::Reference>(L, 3);
		const std::string expanded = entity.formatHookName(name);
		return ext::lua::stack::guard(L, [&] {
			entity.addHook(name, [expanded, callback](const zy::PointeredUserdata& payload) {
				return ext::lua::deliverJson(expanded, *callback, payload, ext::lua::HandlerErrors::TERMINAL);
			}, pod::Hook::Type{zy::typeKey<ext::json::Value>(), sizeof(ext::json::Value)});
			return 0;
		});
	}

	// The payload table as a JSON value; a table the module cannot write raises.
	ext::json::Value payloadAt(lua_State* L, int index) {
		ext::lua::stack::table(L, index);
		const ext::lua::Table table(L, index);
		return ext::lua::stack::guard(L, [&] { return ext::json::Value(zy::Serializer(table)); });
	}
	int objectCallHook(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string name = ext::lua::stack::text(L, 2);
		const ext::json::Value payload = payloadAt(L, 3);
		const bool refused = ext::lua::stack::guard(L, [&] {
			const zy::Hooks::RefusalWatch watch;
			entity.callHook(name, payload);
			return watch.refused();
		});
		return refused ? ext::lua::refusedHookCall(L, entity.formatHookName(name)) : 0;
	}
	int objectLazyCallHook(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string name = ext::lua::stack::text(L, 2);
		const ext::json::Value payload = payloadAt(L, 3);
		const bool refused = ext::lua::stack::guard(L, [&] {
			const zy::Hooks::RefusalWatch watch;
			entity.lazyCallHook(name, payload);
			return watch.refused();
		});
		return refused ? ext::lua::refusedHookCall(L, entity.formatHookName(name)) : 0;
	}
	int objectQueueHook(lua_State* L) {
		zy::Entity& entity = ext::lua::object::check(L, 1);
		const std::string name = ext::lua::stack::text(L, 2);
		const ext::json::Value payload = payloadAt(L, 3);
		const float delay = static_cast<float>(ext::lua::stack::number(L, 4));
		return ext::lua::stack::guard(L, [&] {
			entity.queueHook(name, payload, delay);
			return 0;
		});
	}

	// An entity the script owns: its behaviors' destroy phase runs (it removes their hooks)
	// even where the engine would not count it as one of its own, then it ends.
	void destroyOwnedEntity(void* object) {
		auto* entity = static_cast<zy::Entity*>(object);
		if (entity->wasInitialized() && !entity->isValid()) {
			const auto functions = entity->getGraph().destroy;
			for (const auto& function : functions) function(*entity);
		}
		entity->~Entity();
	}

	// Object(source, initialize): a new entity owned by the script, loaded from a document path
	// or a table, and initialized when asked.
	int objectConstruct(lua_State* L) {
		if (ext::lua::values::argumentsAfterFirst(L) != 2) return ext::lua::values::noMatchingCall(L);
		luaL_checktype(L, 3, LUA_TBOOLEAN);
		std::optional<zy::Serializer> document;
		if (lua_istable(L, 2)) {
			const ext::lua::Table table(L, 2);
			document = ext::lua::stack::guard(L, [&] { return zy::Serializer(table); });
		}
		pod::LuaBox& box = ext::lua::usertype::pushOwned(L, zy::typeKey<zy::Entity>(), sizeof(zy::Entity), alignof(zy::Entity));
		auto* entity = ::new (box.object) zy::Entity();
		box.destroy = destroyOwnedEntity;
		const bool initialize = lua_toboolean(L, 3);
		std::string failure;
		try {
			if (lua_type(L, 2) == LUA_TSTRING) entity->load(std::string(lua_tostring(L, 2)), false);
			else if (document) entity->load(*document);
			if (initialize) entity->initialize();
		} catch (const std::exception& exception) {
			failure = exception.what();
		}
		if (!failure.empty()) return ext::lua::stack::raise(L, failure);
		return 1;
	}

	void declareObject() {
		ext::lua::Usertype::of<zy::Entity>(ext::lua::state.get(), ext::lua::sanitize("zy::Object", -1))
			.call(objectConstruct)
			.method("uid", objectUid)
			.method("name", objectName)
			.method("formatHookName", objectFormatHookName)
			.method("getComponent", objectGetComponent)
			.method("setComponent", objectSetComponent)
			.method("bind", objectBind)
			.method("findByUid", objectFindByUid)
			.method("findByName", objectFindByName)
			.method("globalFindByUid", objectGlobalFindByUid)
			.method("globalFindByName", objectGlobalFindByName)
			.method("addChild", objectAddChild)
			.method("removeChild", objectRemoveChild)
			.method("loadChild", objectLoadChild)
			.method("getChildren", objectGetChildren)
			.method("getParent", objectGetParent)
			.method("addHook", objectAddHook)
			.method("callHook", objectCallHook)
			.method("lazyCallHook", objectLazyCallHook)
			.method("queueHook", objectQueueHook)
			.meta("__tostring", objectToString);
	}
}

ZY_STATIC_INITIALIZATION([] {
	ext::lua::onInitialization(binds::enums::declareComponents);
	ext::lua::onInitialization(declareObject);
});

namespace {
	// Pushes the Object value of the entity; true when it is an engine entity's, which names its
	// entity by uid and so stays right for as long as that entity has the uid.
	bool pushObject(lua_State* L, zy::Entity& entity) {
		if (entity.getUid() != 0 && zy::instantiator::valid(&entity)) {
			guardByLivingEntity(ext::lua::usertype::pushView(L, entity), entity);
			return true;
		}
		// An entity a script made, reached through its tree: the view pins the value that owns it,
		// so it stays usable after the entity is detached.
		if (attachedOwnedCount == 0) {
			ext::lua::usertype::pushView(L, entity);
			return false;
		}
		pushAttachedOwned(L);
		lua_pushlightuserdata(L, &entity);
		lua_rawget(L, -2);
		lua_remove(L, -2);
		const bool owned = !lua_isnil(L, -1);
		ext::lua::usertype::pushView(L, entity, owned ? -1 : 0);
		lua_remove(L, -2);
		return false;
	}

	// Script code the engine calls (phases, hooks) never throws back into it: its errors go to
	// the terminal, and the frame goes on. `pushSelf` pushes the entity's value onto the thread
	// it is given.
	template <typename PushSelf>
	void callWithObject(const ext::lua::Reference& function, PushSelf&& pushSelf) {
		ext::lua::Lock lock = function.lock();
		ext::lua::Anchor* anchor = function.openAnchor();
		if (!anchor) return;
		const ext::lua::BulkCall bulk = ext::lua::beginBulkCall(*anchor);
		lua_rawgeti(bulk.L, LUA_REGISTRYINDEX, function.slot());
		pushSelf(bulk.L);
		std::string error;
		if (!ext::lua::endBulkCall(*anchor, bulk, 1, error)) zy::iostream << error << "\n";
	}
}

zy::Entity* ext::lua::object::viewed(const pod::LuaBox& box) {
	if (box.alive == entityLives) return zy::instantiator::find(box.token);
	if (box.alive == ownedEntityLives) return reinterpret_cast<zy::Entity*>(static_cast<std::uintptr_t>(box.token));
	return nullptr;
}

void ext::lua::object::push(lua_State* L, zy::Entity& entity) {
	pushObject(L, entity);
}

void ext::lua::object::call(const Reference& function, zy::Entity& entity) {
	callWithObject(function, [&](lua_State* L) { pushObject(L, entity); });
}

void ext::lua::object::Phase::call(zy::Entity& entity) {
	callWithObject(m_function, [&](lua_State* L) {
		// Uids are never reused: the same entity at the same address with the same uid is still
		// the engine entity the value was made for. While no uid has been issued since that was
		// last seen, the entity there has that uid still, or none any more (it was destroyed, and
		// its value already reads as gone): its memory need not be touched again. The value
		// lives in the function's state.
		const zy::Entity::uid_t issued = zy::Entity::uids.load(std::memory_order_relaxed);
		if (m_self.slot() != LUA_NOREF && &entity == m_entity && (issued == m_issued || entity.getUid() == m_uid)) {
			m_issued = issued;
			lua_rawgeti(L, LUA_REGISTRYINDEX, m_self.slot());
		} else if (pushObject(L, entity)) {
			m_self = Reference(L, -1);
			m_entity = &entity;
			m_uid = entity.getUid();
			m_issued = issued;
		}
	});
}

zy::Entity& ext::lua::object::check(lua_State* L, int index) {
	return usertype::check<zy::Entity>(L, index);
}
