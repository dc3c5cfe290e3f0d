// A main script that tries to read scripts outside the data root, by every way a script names a
// file: the client reads none of them (a watch on the folder they lie in sees no open), says why
// once for each name that leads out, and still draws its scene and ends cleanly.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

#include "support/client_process.h"

namespace {
	class X11ScriptRoot : public test::ClientProcess {
	protected:
		// A script of the system's script library, named by its absolute path (any name does
		// when there is none: only the name is tried).
		static std::string systemScript() {
			std::error_code ec;
			for (const auto& entry : std::filesystem::directory_iterator("/usr/share", ec))
				if (entry.path().filename().string().starts_with("luajit") && std::filesystem::exists(entry.path() / "jit/bcsave.lua", ec))
					return (entry.path() / "jit/bcsave.lua").string();
			return "/usr/share/luajit-2.1/jit/bcsave.lua";
		}
	};
}

TEST_F(X11ScriptRoot, AScriptReadsNothingOutsideTheDataRootAndTheClientDrawsOn) {
	root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
	std::filesystem::create_directories(root.file("data/scenes/start"));
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
	root.put("data/scripts/inside.lua", "return 'inside'");
	// Code outside the data root that would say it ran.
	std::filesystem::create_directories(root.file("outside"));
	const std::string marker = root.put("outside/marker.lua", "io.print('Outside script ran') return 'outside'");
	root.put("outside/module.lua", "io.print('Outside module ran') return 'outside'");
	std::filesystem::create_symlink(marker, root.file("data/scripts/linked.lua"));
	root.put("data/scripts/main.lua", R"(local got = {}
local function note(name, ok, value) if ok and value then got[#got + 1] = name end end
note("loadfile absolute", pcall(loadfile, ")" + marker + R"("))
note("dofile absolute", pcall(dofile, ")" + marker + R"("))
note("dofile up", pcall(dofile, "../../outside/marker.lua"))
note("loadfile link", pcall(loadfile, "linked.lua"))
note("loadfile system", pcall(loadfile, ")" + systemScript() + R"("))
local found, failure = pcall(require, "jit.bcsave")
note("require jit.bcsave", true, found or not tostring(failure):find("module 'jit.bcsave' not found", 1, true))
note("loadlib", pcall(function() return package.loadlib("libc.so.6", "*") end))
note("require inside", pcall(require, "inside"))
package.path = "../../outside/?.lua;" .. package.path
note("require up", pcall(require, "module"))
io.print("Script reads: " .. table.concat(got, ", "))
)");
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(::inotify_add_watch(watch, root.file("outside").c_str(), IN_OPEN | IN_ACCESS), 0);

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Script reads: ")) << output();
	const std::array<int, 3> blue{0, 0, 255};
	const zy::Image image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 80, 60) == blue; });
	EXPECT_EQ(rgbAt(image, 80, 60), blue) << output();
	closeAndExpectNaturalEnd(*window);

	char events[4096];
	const auto seen = ::read(watch, events, sizeof events);
	::close(watch);
	EXPECT_LT(seen, 0) << "a file outside the data root was opened";
	const auto text = output();
	EXPECT_NE(text.find("Script reads: require inside\n"), std::string::npos) << text;
	for (const char* said : {"Outside script ran", "Outside module ran"}) EXPECT_EQ(text.find(said), std::string::npos) << text;
	// One WARNING for each name that leads out of the root; an absolute name is the root's.
	EXPECT_EQ(count(text, "Refused path"), 3u) << text;
	for (const char* name : {"(named ../../outside/marker.lua)", "(named linked.lua)", "(named ../../outside/module.lua)"})
		EXPECT_EQ(count(text, name), 1u) << name << "\n" << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
