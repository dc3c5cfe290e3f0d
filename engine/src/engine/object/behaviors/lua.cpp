#include <zy/engine/object/behaviors/lua.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/utils/static/initialization.h>

#include <lua.hpp>

namespace {
	zy::StaticInitialization luaBehaviorRegistration([] { zy::instantiator::registerBehavior<zy::LuaBehavior>(); });

	// Where the loader left the script: the bound entity's component, or the asset map, whose
	// entry then moves into this entity.
	pod::LuaScript& scriptOf(zy::Entity& entity, const zy::asset::Payload& payload) {
		if (payload.component) {
			// By uid: the request may have outlived the entity its pointer named. Only a request
			// made before its entity had a uid goes by the pointer.
			if (payload.uid) {
				zy::Entity* owner = zy::instantiator::find(payload.uid);
				return (owner ? *owner : zy::Entity::null).getComponent<pod::LuaScript>();
			}
			if (payload.entity) return payload.entity->getComponent<pod::LuaScript>();
			return zy::asset::get<pod::LuaScript>(payload.filename);
		}
		zy::asset::get<pod::LuaScript>(payload.filename);
		entity.moveComponent(zy::asset::get(payload.filename));
		zy::asset::remove(payload.filename);
		return entity.getComponent<pod::LuaScript>();
	}

	// Every entity script sees its entity as the global name "ent" of its own environment.
	void runScript(zy::Entity& entity, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::LUA)) return;
		if (!zy::asset::has(payload) && zy::asset::load(payload).empty()) return;
		pod::LuaScript& script = scriptOf(entity, payload);
		if (script.file.empty()) script.file = payload.path.empty() ? payload.filename : payload.path;
		{
			ext::lua::Lock lock = script.env.lock();
			if (lua_State* L = script.env.state()) {
				script.env.push(L);
				ext::lua::object::push(L, entity);
				lua_setfield(L, -2, "ent");
				lua_pop(L, 1);
			}
		}
		ext::lua::run(script, true);
	}
}

void zy::LuaBehavior::initialize(zy::Entity& entity) {
	if (!ext::lua::enabled) return;
	zy::Entity* self = &entity;
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { runScript(*self, payload); });
}
