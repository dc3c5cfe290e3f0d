/*
 * Builds what a sweep of the cataloged settings needs: a data root on disk, a configuration
 * document to start from, and the values to put into it. configuration lays the fixture's values
 * over the catalog's fallbacks through at, which also serves to set one swept value at its dotted
 * path. keptAtStart and namedEnd are lookups in fixed tables, keyed by a setting's path and, for
 * the latter, the sweep's name as well. warnings picks lines out of a log text afterwards.
 */
#include "support/settings_sweep.h"

#include "support/ogg_tone.h"

#include <filesystem>
#include <fstream>

namespace {
	using ext::configuration::Kind;

	// Makes the parent folders first, since an output stream creates a file but not the folder it
	// lies in.
	void put(const std::filesystem::path& path, const std::string& bytes) {
		std::filesystem::create_directories(path.parent_path());
		std::ofstream(path, std::ios::binary) << bytes;
	}
}

// The order matters: the five value rounds come first, so that valueRounds can cut off the two
// boolean ones. The names are also keys, since namedEnds refers to a round by the same text, such
// as "1e308"; a name changed here has to change there.
std::array<test::settingsSweep::Sweep, test::settingsSweep::rounds> test::settingsSweep::sweeps(const Setting& setting) {
	// A text where anything else is expected; an object where a text is.
	nlohmann::json other = setting.kind == Kind::text ? nlohmann::json{{"a", 1}} : nlohmann::json("wrong kind");
	const bool boolean = setting.kind == Kind::boolean;
	return {{{"0", 0}, {"-1", -1}, {"1", 1}, {"1e308", 1e308}, {"another kind", other}, {"true", boolean ? nlohmann::json(true) : nlohmann::json()},
		{"false", boolean ? nlohmann::json(false) : nlohmann::json()}}};
}

// The folder named by data has to exist already and hold none of these files: the recursive copy
// makes just the last folder of its target, and both it and copy_file throw when a file is already
// there.
void test::settingsSweep::putRoot(const std::string& data) {
	const std::filesystem::path sample = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
	const std::filesystem::path root(data);
	for (const char* folder : {"shaders", "textures", "models", "audio", "fonts", "entities"})
		std::filesystem::copy(sample / folder, root / folder, std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(root / "logs");
	std::filesystem::create_directories(root / "scripts");
	for (const char* script : {"chime.lua", "crate.lua", "json.lua"}) std::filesystem::copy_file(sample / "scripts" / script, root / "scripts" / script);
	put(root / "scripts/main.lua", "");
	// The count goes up before it is compared, so the first tick is frame 1. The two prints, at 3
	// and 8, show from the log alone that the scene kept ticking for five frames after the first
	// message.
	put(root / "scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 3 or frames == 8 then io.print("Sweep frame " .. frames) end
end)
)");

	// The scene mixes entities copied unchanged from the sample's start scene with a lamp and a
	// hum written here. An entity added to this list is loaded by the scene itself only if the
	// assets of scene.json below name it too.
	const auto scene = root / "scenes/sweep";
	std::filesystem::create_directories(scene);
	for (const char* entity : {"player.json", "floor.json", "crate.json", "chime.json", "cubes.json", "swing.json", "gui.json", "gui-panel.json",
			 "gui-label.json"})
		std::filesystem::copy_file(sample / "scenes/start" / entity, scene / entity);
	// A shadow map of a few texels: the lamp's six faces cost next to nothing to draw.
	put(scene / "lamp.json", R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [-2, 3, 2]},
		"metadata": {"light": {"color": [1, 0.9, 0.8], "power": 10, "shadows": true, "resolution": 16}}})");
	// Streamed, as listed among the entity's assets; longer than the stream's buffers hold.
	put(root / "audio/hum.ogg", test::oggTone(2, 44100, 2.0));
	put(scene / "hum.json", R"({"name": "Hum", "transform": {"position": [2, 1, 2]}, "behaviors": ["SoundEmitterBehavior"],
		"assets": ["/hum.ogg"], "metadata": {"audio": {"volume": "sfx"}}})");
	// The director is the scene's own script, not a document it loads: no count of documents keeps it out.
	put(scene / "scene.json", R"({"name": "Sweep", "behaviors": ["ExtSceneBehavior"],
		"assets": ["/director.lua", "player.json", "floor.json", "crate.json", "lamp.json", "chime.json", "hum.json", "cubes.json", "swing.json", "gui.json"],
		"renderer": {"clear values": [[0.1, 0.3, 0.5, 1.0]]}, "metadata": {}})");
}

// Walks the path one key at a time: "engine.threads.workers" visits engine, then threads, and
// returns workers. A missing key is created as null and becomes an object when the walk goes on
// through it. Any other value that is not an object is replaced in the same way, so setting a path
// below a number or a text discards that value.
nlohmann::json& test::settingsSweep::at(nlohmann::json& document, std::string_view path) {
	nlohmann::json* member = &document;
	std::size_t begin = 0;
	while (true) {
		const auto dot = path.find('.', begin);
		// Only dots separate keys, so a key with a space, as in "engine.limits.document values",
		// stays in one piece.
		const std::string key(path.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
		if (!member->is_object()) *member = nlohmann::json::object();
		member = &(*member)[key];
		if (dot == std::string_view::npos) return *member;
		begin = dot + 1;
	}
}

nlohmann::json test::settingsSweep::configuration() {
	nlohmann::json document = nlohmann::json::object();
	// Each fallback is JSON text; one that does not parse throws here.
	for (const auto& setting : ext::configuration::catalog()) at(document, setting.path) = nlohmann::json::parse(setting.fallback);
	const std::pair<const char*, nlohmann::json> own[] = {
		{"window.title", "Sweep"},
		{"window.size", {64, 48}},
		{"window.visible", true},
		{"engine.scenes.start", "Sweep"},
		{"engine.scenes.textures.max.2D", 8},
		{"engine.scenes.textures.max.cube", 2},
		{"engine.scenes.textures.max.3D", 11},
		{"engine.scenes.lights.ambient", {0.3, 0.32, 0.36}},
		{"engine.scenes.vxgi.cascades", 1},
		{"engine.scenes.vxgi.size", 8},
		{"engine.scenes.vxgi.voxelizeScale", 0.5},
		{"engine.scenes.vxgi.traceStartOffsetFactor", 2},
		{"engine.scenes.vxgi.extents.min", {-8, -8, -8}},
		{"engine.scenes.vxgi.extents.max", {8, 8, 8}},
		{"engine.ext.vulkan.formats.color", "B8G8R8A8_UNORM"},
		{"engine.ext.vulkan.versions", nlohmann::json::parse(R"({
			"1.0": {"features": ["geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"]},
			"1.2": {"featureChain": ["bufferDeviceAddress"]}})")},
		{"engine.ext.vulkan.validation.enabled", true},
		{"engine.ext.lua.modules", {{"json", "/json.lua"}}},
		{"engine.threads.workers", 1},
		{"engine.threads.loaders", 2},
	};
	// Comes after the fallbacks, so that the fixture's values win; the other way round they would
	// be overwritten.
	for (const auto& [path, value] : own) at(document, path) = value;
	return document;
}

// Paths are compared whole, so an entry does not cover settings below or above it. The reasons are
// string literals, so the returned pointer stays valid after the local table is gone.
const char* test::settingsSweep::keptAtStart(const Setting& setting) {
	const std::pair<std::string_view, const char*> kept[] = {
		// The client's window-size cases cover each value: all but 1 give the screen's size, where
		// a frame under the sanitizers takes seconds.
		{"window.size", "the window sizes are the client's own cases (ext_test, x11_start_test)"},
		{"window.visible", "the sweep watches the window's frames"},
		{"engine.scenes.start", "every value is no scene's name: a named end of its own"},
		{"engine.ext.vulkan.validation.enabled", "the sweep runs under the validation layer"},
	};
	for (const auto& [path, why] : kept)
		if (setting.path == path) return why;
	return nullptr;
}

// A round missing from this table has no named end: the two limits are listed at 0 and 1 but not
// at -1. The table is static, so the pointers namedEnd returns into it, and the views it holds of
// literals, last for the whole run.
const std::vector<test::settingsSweep::NamedEnd>& test::settingsSweep::namedEnds() {
	static const std::vector<NamedEnd> ends = {
		{"engine.scenes.start", "0", "No start scene: engine.scenes.start in "},
		{"engine.scenes.start", "-1", "No start scene: engine.scenes.start in "},
		{"engine.scenes.start", "1", "No start scene: engine.scenes.start in "},
		{"engine.scenes.start", "1e308", "No start scene: engine.scenes.start in "},
		{"engine.scenes.start", "another kind", "No start scene: engine.scenes.start in "},
		// The start scene's document is past the bound.
		{"engine.limits.document values", "0", "The start scene Sweep cannot be read: "},
		{"engine.limits.document values", "1", "The start scene Sweep cannot be read: "},
		{"engine.limits.decompressed size", "0", "The start scene Sweep cannot be read: "},
		{"engine.limits.decompressed size", "1", "The start scene Sweep cannot be read: "},
	};
	return ends;
}

// Both the path and the round's name have to match; null means that this value is not expected to
// end the run.
const test::settingsSweep::NamedEnd* test::settingsSweep::namedEnd(const Setting& setting, std::string_view sweep) {
	for (const auto& end : namedEnds())
		if (end.path == setting.path && end.sweep == sweep) return &end;
	return nullptr;
}

// Copies each matching line out without its newline, so the result does not depend on the log text
// staying alive.
std::vector<std::string> test::settingsSweep::warnings(std::string_view log) {
	std::vector<std::string> found;
	std::size_t begin = 0;
	while (begin < log.size()) {
		auto end = log.find('\n', begin);
		// A last line without a newline still counts; begin then moves past the end and the loop
		// stops.
		if (end == std::string_view::npos) end = log.size();
		const auto line = log.substr(begin, end - begin);
		if (line.find("[WARNING]") != std::string_view::npos) found.emplace_back(line);
		begin = end + 1;
	}
	return found;
}
