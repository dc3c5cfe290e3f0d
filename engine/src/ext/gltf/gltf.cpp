#include <zy/ext/gltf/gltf.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include <zy/engine/graph/file.h>
#include <zy/engine/graph/settings.h>
#include <zy/ext/json/encoding.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include "import.h"

namespace {
	using ext::gltf::detail::field;

	bool flag(const ext::json::Value& value, bool fallback) { return value.is_boolean() ? value.get<bool>() : fallback; }
	bool truthy(const ext::json::Value& value) { return value.as<bool>(false); }

	std::string resolvedFolder(const std::string& path) {
		std::error_code ec;
		auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
		return ec ? std::string() : full.string();
	}

	// The JSON text of a model: the whole ".gltf" file, or the first chunk of a ".glb" container
	// (empty when the container holds none; the parser then says what is wrong).
	std::string_view documentText(const zy::stl::vector<std::uint8_t>& bytes, bool binary) {
		const auto* data = reinterpret_cast<const char*>(bytes.data());
		if (!binary) return {data, bytes.size()};
		if (bytes.size() < 20 || std::memcmp(data + 16, "JSON", 4) != 0) return {};
		std::uint32_t length = 0;
		std::memcpy(&length, data + 12, 4);
		return {data + 20, std::min<std::size_t>(length, bytes.size() - 20)};
	}

	// How deep arrays and objects nest in JSON text, counted outside strings. The parser recurses
	// once per level, so a small file of brackets would otherwise use up the thread's stack.
	bool nestsWithin(std::string_view text, std::size_t limit) {
		std::size_t depth = 0;
		bool quoted = false;
		for (std::size_t i = 0; i < text.size(); ++i) {
			const char c = text[i];
			if (quoted) {
				if (c == '\\') ++i;
				else if (c == '"') quoted = false;
			} else if (c == '"') {
				quoted = true;
			} else if (c == '[' || c == '{') {
				if (++depth > limit) return false;
			} else if ((c == ']' || c == '}') && depth > 0) {
				--depth;
			}
		}
		return true;
	}

	// The parser says that a buffer of a ".gltf" model has no "uri" without saying which, then
	// looks for a file without a name: both lines give way to one that names the buffers.
	void nameBuffersWithoutUri(std::string_view text, std::string& error) {
		static constexpr std::string_view missing = "'uri' is missing from non binary glTF file buffer.\n", nameless = "File not found : \n";
		if (error.find(missing) == std::string::npos) return;
		const auto document = nlohmann::json::parse(text, nullptr, false);
		const auto buffers = document.is_object() ? document.find("buffers") : document.end();
		std::string without;
		if (buffers != document.end() && buffers->is_array())
			for (std::size_t i = 0; i < buffers->size(); ++i)
				if (!(*buffers)[i].is_object() || !(*buffers)[i].contains("uri")) without += (without.empty() ? "" : ", ") + std::to_string(i);
		if (without.empty()) return;
		for (const auto line : {missing, nameless})
			for (auto at = error.find(line); at != std::string::npos; at = error.find(line)) error.erase(at, line.size());
		error += fmt::format("buffer {} has no \"uri\": a \".gltf\" model keeps its buffers in files or in data URIs (only a \".glb\" holds one "
			"within itself)\n", without);
	}

	// The parse, with the warning and error texts logged whatever its outcome; the images'
	// pixels come back in `decoded`.
	bool parse(const std::string& filename, bool binary, bool flip, tinygltf::Model& model, ext::gltf::detail::DecodedImages& decoded) {
		ext::gltf::detail::Reading reading;
		reading.model = filename;
		reading.flip = flip;
		reading.state = ext::gltf::detail::fileState(filename);
		// A bare file name lies in the current folder.
		const auto parent = std::filesystem::path(filename).parent_path();
		reading.folder = resolvedFolder(parent.empty() ? std::string(".") : parent.string());
		reading.root = resolvedFolder(zy::io::root);
		reading.parsed = &model;
		reading.limit = zy::graph::maxBufferSize;

		tinygltf::TinyGLTF loader;
		ext::gltf::detail::install(loader, reading);
		std::string error, warning;
		bool parsed = false;
		try {
			// The model's bytes are read here into the engine's own storage, where a large model
			// lands on huge pages, and parsed where they lie; its folder resolves its URIs.
			zy::stl::vector<std::uint8_t> bytes;
			std::string readError;
			const auto slash = filename.find_last_of("/\\");
			const std::string folder = slash == std::string::npos ? std::string() : filename.substr(0, slash);
			if (!ext::gltf::detail::readFile(reading, filename, bytes, readError)) {
				error = readError;
			} else if (!nestsWithin(documentText(bytes, binary), ext::json::maxDepth)) {
				error = fmt::format("the document nests deeper than {} levels", ext::json::maxDepth);
			} else if (binary) {
				parsed = loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned int>(bytes.size()), folder, tinygltf::REQUIRE_VERSION);
			} else {
				parsed = loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
					folder, tinygltf::REQUIRE_VERSION);
				nameBuffersWithoutUri(documentText(bytes, false), error);
			}
		} catch (const std::exception& e) {
			error += e.what();
			parsed = false;
		}
		// The reader ends each of its messages with a line feed. Its reasons go into one line with
		// the model's name: one failed model, one ERROR.
		if (!warning.empty()) ZY_LOG_LINES("WARNING", "glTF warning: {}", warning);
		std::string reason = error;
		while (!reason.empty() && reason.back() == '\n') reason.pop_back();
		for (auto at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at)) reason.replace(at, 1, "; ");
		if (!parsed) ZY_LOG_ERROR("glTF error: failed to parse file: {}{}", filename, reason.empty() ? "" : ": " + reason);
		else if (!reason.empty()) ZY_LOG_ERROR("glTF error: {}: {}", filename, reason);
		decoded = std::move(reading.decoded);
		return parsed;
	}

}

void ext::gltf::detail::convert(Import& in) {
	images(in);
	samplers(in);
	textures(in);
	materials(in);
	meshes(in);
	skins(in);
	animations(in);
	lights(in);
	nodes(in);
	if (in.settings.atlas) atlas(in);
	// What the phases let through is checked once more as the graph reader checks a graph file.
	zy::graph::validate(in.graph, in.storage);
}

const ext::json::Value& ext::gltf::detail::field(const ext::json::Value& object, std::string_view key) {
	static const ext::json::Value nothing;
	if (!object.is_object()) return nothing;
	const auto found = object.find(key);
	return found != object.end() ? static_cast<const ext::json::Value&>(*found) : nothing;
}

std::string ext::gltf::detail::Import::own(const std::string& name, std::string_view kind, std::size_t index) {
	return name.empty() ? fmt::format("{}#{}", kind, index) : name;
}

ext::gltf::detail::Settings ext::gltf::detail::Settings::read(const ext::json::Value& metadata) {
	Settings settings;
	const auto& renderer = field(metadata, "renderer");
	settings.flipTextures = flag(field(renderer, "flip textures"), true);
	settings.skinned = flag(field(renderer, "skinned"), true);
	settings.invert = flag(field(renderer, "invert"), true);
	settings.invertOff = !settings.invert;
	settings.atlas = truthy(field(renderer, "atlas"));
	if (const auto& mode = field(renderer, "alpha mode"); mode.is_string()) settings.alphaMode = mode.get<std::string>();
	settings.exporter = truthy(field(field(metadata, "exporter"), "enabled"));
	const auto& print = field(field(metadata, "debug"), "print");
	settings.print.images = truthy(field(print, "images"));
	settings.print.samplers = truthy(field(print, "samplers"));
	settings.print.textures = truthy(field(print, "textures"));
	settings.print.materials = truthy(field(print, "materials"));
	settings.print.meshes = truthy(field(print, "meshes"));
	settings.print.skins = truthy(field(print, "skins"));
	settings.print.animations = truthy(field(print, "animations"));
	settings.print.lights = truthy(field(print, "lights"));
	return settings;
}

bool ext::gltf::import(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, pod::Graph::Storage& storage) {
	graph = pod::Graph{};
	graph.name = filename;
	graph.metadata = metadata;
	const std::string extension = zy::io::extension(filename);
	if (extension != "glb" && extension != "gltf") {
		ZY_LOG_ERROR("glTF error: {} is no glTF model (\"glb\" or \"gltf\")", filename);
		return false;
	}

	tinygltf::Model model;
	detail::DecodedImages decoded;
	if (!parse(filename, extension == "glb", detail::Settings::read(metadata).flipTextures, model, decoded)) return false;

	// What the import chose, so that processing and drawing read the same layout.
	if (auto& renderer = graph.metadata["renderer"]; renderer.is_object() || renderer.is_null())
		renderer["skinned"] = detail::Settings::read(graph.metadata).skinned;
	const auto& key = field(graph.metadata, "key");
	detail::Import in{model, graph, storage, filename, key.is_string() && !key.get_ref<const std::string&>().empty() ? key.get<std::string>() + ":" : "",
		detail::Settings::read(graph.metadata), std::move(decoded)};
	try {
		detail::convert(in);
	} catch (const std::exception& e) {
		// Only running out of memory gets here; nothing half-made is kept.
		ZY_LOG_ERROR("glTF error: failed to import {}: {}", filename, e.what());
		graph = pod::Graph{};
		graph.name = filename;
		graph.metadata = metadata;
		storage = pod::Graph::Storage{};
		return false;
	}

	if (in.settings.exporter) {
		const auto saved = zy::graph::save(graph, filename, storage);
		if (!saved.empty()) {
			graph.name = saved;
			graph.metadata["lights"]["lightmapped"] = false;
		}
	}
	return true;
}

pod::Graph ext::gltf::load(const std::string& filename, const zy::Serializer& metadata) {
	return zy::graph::load(filename, metadata);
}
