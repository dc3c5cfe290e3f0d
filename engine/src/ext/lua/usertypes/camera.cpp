#include <zy/ext/lua/lua.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Camera: a transform and six eyes with a view and a projection each.
namespace binds::camera {
	using Camera = zy::Camera;
	using Matrix = pod::Matrix4f;
	using ext::lua::values::give;
	using ext::lua::usertype::check;

	int make(lua_State* L) { return give(L, Camera{}); }

	// The eye argument at `index`: its low 8 bits, or `absent` without one.
	std::uint8_t eyeAt(lua_State* L, int index, std::uint8_t absent) {
		if (lua_isnoneornil(L, index)) return absent;
		return static_cast<std::uint8_t>(static_cast<std::uint64_t>(ext::lua::stack::integer(L, index)));
	}

	int update(lua_State* L) {
		check<Camera>(L, 1).update(ext::lua::stack::boolean(L, 2));
		return 0;
	}
	int getTransform(lua_State* L) { return ext::lua::values::viewOfFirst(L, check<Camera>(L, 1).getTransform()); }
	int getProjection(lua_State* L) { return give(L, check<Camera>(L, 1).getProjection(eyeAt(L, 2, 0))); }
	int getView(lua_State* L) { return give(L, check<Camera>(L, 1).getView(eyeAt(L, 2, 0))); }
	// No eye, or one above 5, sets all six.
	int setProjection(lua_State* L) {
		check<Camera>(L, 1).setProjection(check<Matrix>(L, 2), eyeAt(L, 3, 255));
		return 0;
	}
	int setView(lua_State* L) {
		check<Camera>(L, 1).setView(check<Matrix>(L, 2), eyeAt(L, 3, 255));
		return 0;
	}

	void declare() {
		ext::lua::Usertype::of<Camera>(ext::lua::state.get(), ext::lua::sanitize("zy::Camera"))
			.method("new", make)
			.method("update", update)
			.method("getTransform", getTransform)
			.method("getProjection", getProjection)
			.method("getView", getView)
			.method("setProjection", setProjection)
			.method("setView", setView);
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::camera::declare); });
