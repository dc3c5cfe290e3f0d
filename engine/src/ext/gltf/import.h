#pragma once

// What the phases of one glTF import share: the parsed model, the graph and storage being
// filled, the name prefix and the settings read from the graph's metadata.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tiny_gltf.h>

#include <zy/engine/graph/graph.h>
#include <zy/utils/image/image.h>

namespace ext::gltf::detail {
	struct Settings {
		bool flipTextures = true;   // "renderer"."flip textures"
		bool skinned = true;        // "renderer"."skinned"
		bool invert = true;         // "renderer"."invert": mirror along X
		bool invertOff = false;     // "renderer"."invert" is the boolean false (the winding report)
		bool atlas = false;         // "renderer"."atlas"
		bool exporter = false;      // "exporter"."enabled"
		std::optional<std::string> alphaMode; // "renderer"."alpha mode" overriding every material's
		struct {
			bool images = false, samplers = false, textures = false, materials = false;
			bool meshes = false, skins = false, animations = false, lights = false;
		} print; // "debug"."print".*

		static Settings read(const ext::json::Value& metadata);
	};

	// The model's images by image index, decoded (8-bit RGBA, flipped as the settings say) and
	// kept apart from the parsed model so that the image records take them over instead of
	// copying them. An image decoded from the same model as it stands is shared with every other
	// import of it while any holds its pixels.
	using DecodedImages = zy::stl::vector<zy::Image>;

	struct Import {
		tinygltf::Model& model;
		pod::Graph& graph;
		pod::Graph::Storage& storage;
		const std::string& path; // the model file
		std::string key;         // "key" + ":", or empty
		Settings settings;
		DecodedImages decoded;

		// The glTF name N of an object, or for an unnamed one its kind and index ("mesh#2"),
		// so that unnamed objects never share a record.
		static std::string own(const std::string& name, std::string_view kind, std::size_t index);
		// The storage name: the key prefix and the object's own name.
		std::string stored(const std::string& name, std::string_view kind, std::size_t index) const {
			return key + own(name, kind, index);
		}
	};

	// Member access that reads null for anything missing or of another kind.
	const ext::json::Value& field(const ext::json::Value& object, std::string_view key);

	void images(Import& in);
	void samplers(Import& in);
	void textures(Import& in);
	void materials(Import& in);
	void atlas(Import& in);
	void meshes(Import& in);
	void skins(Import& in);
	void animations(Import& in);
	void lights(Import& in);
	void nodes(Import& in);
	// Every phase above in order (the atlas when asked for), then the checks a graph file gets.
	void convert(Import& in);

	// Where tinygltf may read files from and how it decodes images: only the model's own
	// folder and the data root are read, and embedded images are checked against their buffer.
	struct Reading {
		std::string model;  // the model file, as the caller named it
		std::string folder; // its folder, resolved
		std::string root;   // the data root, resolved
		const tinygltf::Model* parsed = nullptr; // the model being parsed, for embedded images
		std::uint64_t limit = 0; // largest file read, in bytes
		bool flip = true;        // "renderer"."flip textures"
		std::string state;       // the model file as it stands, for its images to be shared
		DecodedImages decoded;   // what the images decoded to; the parsed images hold no pixels
	};
	void install(tinygltf::TinyGLTF& loader, Reading& reading);
	// A file as it stands (its device, inode, size, modification and change times); empty when
	// it cannot be looked at.
	std::string fileState(const std::string& path);
	// Reads a whole file the parser asks for (or the model itself) when `reading` allows it;
	// false with the reason appended to `error` otherwise.
	template <typename Bytes>
	bool readFile(const Reading& reading, const std::string& path, Bytes& out, std::string& error);
}
