/*
 * A constant table describes the configuration's settings, and two functions read it: one hands
 * out a view of all rows in their written order, the other finds one row by its exact dotted path.
 * Both point into the same array, which is built at compile time, so nothing is copied and no call
 * has to come before another. The rows only describe: nothing here reads or changes a
 * configuration document. A new default therefore has to be made in the code that reads the key as
 * well as in its row, or the two will disagree.
 */
#include <ext/main/catalog.h>

#include <algorithm>
#include <array>

namespace {
	using ext::configuration::Setting;

	// Group by group, as docs/subsystems.md describes them.
	constexpr auto catalogTable = [] {
		using enum ext::configuration::Kind;
		using enum ext::configuration::Read;
		// The array's type and length are deduced from the rows, which is why each one spells out
		// Setting and why adding a row needs no count changed. Fields go by position: path, kind,
		// time of reading, fallback. The fallback is JSON inside a C++ string, so a text value
		// carries its own escaped quotes, as "\"json\"" does, while 64 or true stands bare. Choose
		// the kind by the values a key accepts, not by its name: engine.ext.vulkan.gpu is a rate
		// because it takes a number or "auto". Keep each path unique, as a lookup stops at the
		// first match.
		return std::array{
			// The host program and its window.
			Setting{"window.title", text, start, "\"\""},
			Setting{"window.size", list, start, "null"},
			Setting{"window.visible", boolean, start, "false"},
			Setting{"window.icon", text, start, "null"},
			Setting{"window.mode", text, start, "null"},
			Setting{"window.terminal.visible", boolean, start, "false"},
			Setting{"window.terminal.ncurses", boolean, start, "false"},
			Setting{"window.keyboard.repeat", boolean, start, "false"},
			Setting{"window.mouse.visible", boolean, start, "false"},
			Setting{"window.mouse.center", boolean, start, "false"},
			Setting{"window.mouse.sensitivity", list, scene, "null"},
			Setting{"window.mouse.smoothing", list, scene, "null"},
			// Written by the host from its display; what "auto" rates are made of.
			Setting{"window.refresh rate", number, always, "null"},

			// Files and documents.
			Setting{"engine.ext.json.encoding", text, start, "\"json\""},
			Setting{"engine.ext.json.compression", text, start, "\"\""},

			// Memory pools.
			Setting{"engine.memory pool.enabled", boolean, start, "true"},
			Setting{"engine.memory pool.alignment", number, start, "64"},
			Setting{"engine.memory pool.size", size, start, "0"},
			Setting{"engine.memory pool.subPools", boolean, start, "true"},
			Setting{"engine.memory pool.pools.component", size, start, "0"},
			Setting{"engine.memory pool.pools.userdata", size, start, "0"},
			Setting{"engine.memory pool.pools.entity", size, start, "0"},
			Setting{"engine.memory pool.override", boolean, start, "false"},

			// Threads and the frame's pace.
			Setting{"engine.threads.workers", rate, always, "1"},
			Setting{"engine.threads.loaders", number, always, "2"},
			Setting{"engine.threads.frame limiter", rate, always, "0"},
			Setting{"engine.limiters.framerate", rate, always, "0"},
			Setting{"engine.limiters.deltaTime", number, always, "0"},

			// Outside data.
			Setting{"engine.limits.document values", number, always, "16777216"},
			Setting{"engine.limits.log lines", number, always, "4096"},
			Setting{"engine.limits.image size", number, always, "16384"},
			Setting{"engine.limits.document children", number, always, "16384"},
			Setting{"engine.limits.lights", number, always, "1024"},
			Setting{"engine.limits.shadowed lights", number, always, "32"},
			Setting{"engine.limits.decompressed size", size, always, "\"256 MiB\""},
			Setting{"engine.limits.decoded sound", size, always, "57600000"},
			// A quarter of the memory available at start, written into the configuration then.
			Setting{"engine.limits.decoded assets", size, always, "null"},

			// Entities, documents and assets.
			Setting{"engine.debug.garbage collection.enabled", boolean, always, "false"},
			Setting{"engine.debug.garbage collection.every", number, always, "0"},
			Setting{"engine.debug.garbage collection.mode", number, always, "0"},
			Setting{"engine.debug.garbage collection.announce", boolean, always, "false"},
			Setting{"engine.debug.entity.delete children on destroy", boolean, always, "false"},
			Setting{"engine.debug.entity.delete components on destroy", boolean, always, "false"},
			Setting{"engine.debug.loader.assert", boolean, always, "true"},
			Setting{"engine.debug.userdata.auto destruct", boolean, always, "true"},
			Setting{"engine.debug.userdata.auto validate", boolean, always, "true"},
			Setting{"engine.debug.hooks.defer lazy calls", boolean, always, "true"},
			Setting{"engine.debug.scene.print task calls", boolean, always, "false"},
			Setting{"engine.http.max body bytes", number, always, "1073741824"},
			Setting{"engine.http.timeout", number, always, "600"},

			// Logging and the console.
			Setting{"engine.debug.framerate.print", boolean, always, "false"},
			Setting{"engine.debug.framerate.every", number, always, "0"},
			Setting{"engine.ext.imgui.enabled", boolean, always, "false"},

			// The configuration and the engine's entry points.
			Setting{"engine.scenes.start", text, start, "null"},

			// Scene graphs, their storage and meshes.
			Setting{"engine.graph.initial buffer elements", number, always, "1024"},
			Setting{"engine.graph.global storage", boolean, always, "false"},
			Setting{"engine.graph.max image size", number, always, "16384"},
			Setting{"engine.graph.max buffer size", number, always, "1073741824"},
			Setting{"engine.scenes.meshes.interleaved", boolean, always, "false"},
			Setting{"engine.scenes.matrix.reverseInfinite", boolean, always, "true"},

			// Physics.
			Setting{"engine.ext.reactphysics.timescale", number, always, "0.016666666666666666"},
			Setting{"engine.ext.reactphysics.interpolate", boolean, always, "true"},
			Setting{"engine.ext.reactphysics.shared", boolean, always, "true"},
			Setting{"engine.ext.reactphysics.global storage", boolean, always, "true"},
			Setting{"engine.ext.reactphysics.max steps", number, always, "8"},
			Setting{"engine.ext.reactphysics.gravity.mode", text, always, "\"universal\""},
			Setting{"engine.ext.reactphysics.gravity.constant", number, always, "6.67408e-11"},
			Setting{"engine.ext.reactphysics.debug draw.enabled", boolean, always, "false"},
			Setting{"engine.ext.reactphysics.debug draw.rate", number, always, "1"},
			Setting{"engine.ext.reactphysics.debug draw.layer", text, always, "\"\""},
			Setting{"engine.ext.reactphysics.debug draw.line width", number, always, "1"},

			// The Vulkan device.
			Setting{"engine.ext.vulkan.gpu", rate, start, "\"auto\""},
			Setting{"engine.ext.vulkan.version", number, start, "1.3"},
			Setting{"engine.ext.vulkan.versions", object, start, "{}"},
			Setting{"engine.ext.vulkan.formats.color", text, start, "\"R8G8B8A8_UNORM\""},
			Setting{"engine.ext.vulkan.formats.depth", text, start, "\"D32_SFLOAT\""},
			Setting{"engine.ext.vulkan.validation.enabled", boolean, start, "false"},
			Setting{"engine.ext.vulkan.validation.filters", list, start, "[]"},
			Setting{"engine.ext.vulkan.validation.messages", boolean, always, "false"},
			Setting{"engine.ext.vulkan.validation.checkpoints", boolean, always, "false"},
			Setting{"engine.ext.vulkan.experimental.memory budget", boolean, start, "true"},
			Setting{"engine.ext.vulkan.experimental.register render modes", boolean, start, "true"},
			Setting{"engine.ext.vulkan.experimental.rebuild on tick begin", boolean, start, "false"},
			Setting{"engine.ext.vulkan.experimental.batch queue submissions", boolean, always, "true"},
			Setting{"engine.ext.vulkan.experimental.dedicated thread", boolean, always, "false"},
			Setting{"engine.ext.vulkan.invariant.deferred mode", text, start, "\"\""},
			Setting{"engine.ext.vulkan.invariant.default stage buffers", boolean, always, "true"},
			Setting{"engine.ext.vulkan.invariant.default defer buffer destroy", boolean, always, "true"},
			Setting{"engine.ext.vulkan.invariant.default command buffer immediate", boolean, always, "true"},
			Setting{"engine.ext.vulkan.invariant.multithreaded recording", boolean, always, "true"},
			Setting{"engine.ext.vulkan.invariant.wait on render end", boolean, always, "false"},
			Setting{"engine.ext.vulkan.invariant.individual pipelines", boolean, always, "true"},

			// Frames and render modes.
			Setting{"engine.ext.vulkan.framebuffer.size", list, always, "[0, 0]"},
			Setting{"engine.ext.vulkan.framebuffer.msaa", number, start, "1"},
			Setting{"engine.ext.vulkan.pipelines.vsync", boolean, start, "true"},
			Setting{"engine.ext.vulkan.pipelines.culling", boolean, start, "false"},
			Setting{"engine.ext.vulkan.pipelines.deferred", boolean, start, "true"},
			Setting{"engine.ext.vulkan.pipelines.hdr", boolean, start, "true"},
			Setting{"engine.ext.vulkan.pipelines.vxgi", boolean, start, "true"},
			Setting{"engine.ext.vulkan.pipelines.bloom", boolean, start, "false"},
			Setting{"engine.ext.vulkan.pipelines.rt", boolean, start, "false"},
			Setting{"engine.ext.vulkan.pipelines.postProcess", boolean, start, "false"},
			Setting{"engine.scenes.textures.max.2D", number, scene, "null"},
			Setting{"engine.scenes.textures.max.cube", number, scene, "null"},
			Setting{"engine.scenes.textures.max.3D", number, scene, "null"},

			// The scene behavior, lights and shadows: defaults for the scene's "light".
			Setting{"engine.scenes.lights.enabled", boolean, scene, "null"},
			Setting{"engine.scenes.lights.should", boolean, scene, "null"},
			Setting{"engine.scenes.lights.max", number, scene, "null"},
			Setting{"engine.scenes.lights.ambient", list, scene, "null"},
			Setting{"engine.scenes.lights.exposure", number, scene, "null"},
			Setting{"engine.scenes.lights.gamma", number, scene, "null"},
			Setting{"engine.scenes.lights.useLightmaps", boolean, scene, "null"},
			Setting{"engine.scenes.lights.bloom.threshold", number, scene, "null"},
			Setting{"engine.scenes.lights.bloom.size", number, scene, "null"},
			Setting{"engine.scenes.lights.bloom.smoothness", number, scene, "null"},
			Setting{"engine.scenes.lights.shadows.enabled", boolean, scene, "null"},
			Setting{"engine.scenes.lights.shadows.samples", number, scene, "null"},
			Setting{"engine.scenes.lights.shadows.max", number, scene, "null"},
			Setting{"engine.scenes.lights.shadows.update", number, scene, "null"},
			Setting{"engine.scenes.lights.shadows.map type", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.color", list, scene, "null"},
			Setting{"engine.scenes.lights.fog.step scale", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.absorbtion", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.range", list, scene, "null"},
			Setting{"engine.scenes.lights.fog.density.offset", list, scene, "null"},
			Setting{"engine.scenes.lights.fog.density.timescale", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.density.threshold", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.density.multiplier", number, scene, "null"},
			Setting{"engine.scenes.lights.fog.density.scale", number, scene, "null"},

			// Voxel global illumination: defaults for the scene's "vxgi".
			Setting{"engine.scenes.vxgi.cascades", number, scene, "null"},
			Setting{"engine.scenes.vxgi.size", number, scene, "null"},
			Setting{"engine.scenes.vxgi.dispatch", number, scene, "null"},
			Setting{"engine.scenes.vxgi.cascadePower", number, scene, "null"},
			Setting{"engine.scenes.vxgi.granularity", number, scene, "null"},
			Setting{"engine.scenes.vxgi.voxelizeScale", number, scene, "null"},
			Setting{"engine.scenes.vxgi.occlusionFalloff", number, scene, "null"},
			Setting{"engine.scenes.vxgi.traceStartOffsetFactor", number, scene, "null"},
			Setting{"engine.scenes.vxgi.shadows", number, scene, "null"},
			Setting{"engine.scenes.vxgi.limiter", number, scene, "null"},
			Setting{"engine.scenes.vxgi.filtering", text, scene, "null"},
			Setting{"engine.scenes.vxgi.extents.min", list, scene, "null"},
			Setting{"engine.scenes.vxgi.extents.max", list, scene, "null"},

			// Ray tracing: defaults for the scene's "rt".
			Setting{"engine.scenes.rt.filter", text, scene, "null"},
			Setting{"engine.scenes.rt.size", list, scene, "null"},
			Setting{"engine.scenes.rt.full", boolean, scene, "null"},
			Setting{"engine.scenes.rt.rebuild", boolean, scene, "null"},
			Setting{"engine.scenes.rt.ready", boolean, scene, "null"},
			Setting{"engine.scenes.rt.defaultRayBounds", list, scene, "null"},
			Setting{"engine.scenes.rt.alphaTestOffset", number, scene, "null"},
			Setting{"engine.scenes.rt.readyTimer", number, scene, "null"},
			Setting{"engine.scenes.rt.samples", number, scene, "null"},
			Setting{"engine.scenes.rt.paths", number, scene, "null"},
			Setting{"engine.scenes.rt.frameAccumulationMinimum", number, scene, "null"},

			// Sound.
			Setting{"engine.audio.mute", boolean, always, "false"},
			Setting{"engine.audio.streams by default", boolean, always, "true"},
			Setting{"engine.audio.buffers.size", number, always, "16384"},
			Setting{"engine.audio.buffers.count", number, always, "4"},
			Setting{"engine.audio.volumes.bgm", number, always, "1"},
			Setting{"engine.audio.volumes.sfx", number, always, "1"},
			Setting{"engine.audio.volumes.voice", number, always, "1"},

			// Lua scripting.
			Setting{"engine.ext.lua.enabled", boolean, start, "true"},
			Setting{"engine.ext.lua.main", text, start, "null"},
			Setting{"engine.ext.lua.modules", object, start, "{}"},
		};
	}();
}

// The span refers to the table itself and takes its length from the array, so a new row reaches
// callers with no change here. The table lives as long as the program, and so do the string
// literals its rows view; a caller may keep the span or a row's address but cannot write through
// them. Rows come in the order written above, group by group, so moving one changes what a caller
// walking the span sees.
std::span<const ext::configuration::Setting> ext::configuration::catalog() { return catalogTable; }

// Finds a row by its whole path, case and spaces included. For "window.size" the first row fails,
// the second matches, and its address is returned. A prefix such as "window" gives null, and so
// does a member below a cataloged object: "engine.ext.lua.modules" is found, but a name the user
// adds under it is not. A key written with quotes, as a command-line override may have it, matches
// no row either. Callers must test for null before reading the entry.
const ext::configuration::Setting* ext::configuration::cataloged(std::string_view path) {
	// The rows are grouped by subject and not sorted by path, so the search has to be linear; a
	// binary search would miss entries, and sorting the table to allow one would lose the group
	// order that catalog() hands out. Comparing string views compares their characters, so the
	// path may be a slice of a longer string and needs no terminator. It is used only during the
	// call.
	const auto found = std::find_if(catalogTable.begin(), catalogTable.end(), [&](const Setting& setting) { return setting.path == path; });
	// The end iterator refers to no row and must be turned into null before anything is
	// dereferenced. For a match, &* makes a plain pointer from the iterator, whose type the
	// standard library is free to choose. The pointer leads into the constant table: it stays
	// valid for the whole run, and the caller does not own it and must not free it.
	return found == catalogTable.end() ? nullptr : &*found;
}
