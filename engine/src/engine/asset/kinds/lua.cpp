#include "kinds.h"

#include <zy/ext/lua/lua.h>

#include <memory>
#include <utility>

zy::asset::kinds::Store zy::asset::kinds::lua(const Payload&, const std::string& path) {
	// The record and its environment are made now; the script runs when its listener gets it.
	auto held = std::make_shared<pod::LuaScript>(ext::lua::script(path));
	return [held](Payload& payload) {
		const Target where = target(payload);
		if (where.gone) return;
		// The record it replaces is released outside the lock: that takes the script state's lock.
		pod::LuaScript replaced;
		std::lock_guard lock(storeLock());
		pod::LuaScript& slot = where.entity ? where.entity->getComponent<pod::LuaScript>() : zy::asset::get<pod::LuaScript>(payload.filename);
		replaced = std::exchange(slot, std::move(*held));
	};
}
