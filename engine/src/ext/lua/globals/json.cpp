#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>

#include "../runtime.h"
#include "globals.h"

// Added to the json module's own table. Files are named like every other document, so they
// stay inside the data root.
namespace binds::json {
	using namespace ext::lua;

	int pretty(lua_State* L) {
		const zy::Serializer document(stack::text(L, 1));
		stack::push(L, document.serialize({}));
		return 1;
	}

	int readFromFile(lua_State* L) {
		const std::string path = zy::io::resolveURI(stack::text(L, 1), "");
		// A file that cannot be read (or a refused path) leaves the document null, logged by the reader.
		zy::Serializer document;
		if (!path.empty()) document.readFromFile(path);
		std::string error;
		if (!decodeOnto(L, document.serialize({}), error)) {
			ZY_LOG_LINES("ERROR", "{}", error);
			lua_newtable(L);
		}
		return 1;
	}

	int writeToFile(lua_State* L) {
		stack::table(L, 1);
		const std::string requested = stack::text(L, 2);
		if (zy::io::extension(requested) != "json") {
			lua_pushboolean(L, 0);
			return 1;
		}
		const Table payload(L, 1);
		return stack::guard(L, [&] {
			const std::string path = zy::io::resolveURI(requested, "");
			const zy::Serializer document(*encode(payload));
			// The write's own outcome: a file that could not be written is not reported as saved.
			// A save may name folders the data root does not have yet.
			lua_pushboolean(L, !path.empty() && zy::io::makeFolders(path) && document.writeToFile(path, {}));
			return 1;
		});
	}
}

const luaL_Reg ext::lua::globals::json[] = {
	{"pretty", binds::json::pretty}, {"readFromFile", binds::json::readFromFile}, {"writeToFile", binds::json::writeToFile}, {nullptr, nullptr},
};
