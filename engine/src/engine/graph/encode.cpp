/*
 * Turns a graph and the storage records it names into a JSON document, with mesh buffers in files
 * of their own. Depending on the exporter settings in the graph's metadata, the output is either a
 * folder around "graph.json", with separate image and animation files, or a single ".graph"
 * document with the buffers beside it. Both save functions end in one Writer, whose run() fills
 * the shared document section by section, looking up each listed name in the storage. The first
 * failure sets a flag that stops later lookups and keeps the document from being written. The
 * document goes out last, after the files it refers to.
 */
#include <zy/engine/graph/file.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/matrix/json.h>
#include <zy/utils/math/transform/json.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/string/base64.h>

#include <mutex>
#include <string_view>

namespace {
	using json = nlohmann::json;

	// The exporter's settings; the first five fields are the math encoders' settings.
	struct EncodingSettings : ext::json::EncodingSettings {
		// True gives one ".graph" document with images and animations inside it; false gives the
		// folder form.
		bool combined = false;
		// Matters only in the folder form: false moves each mesh record into a JSON file of its
		// own, leaving just the file name in the graph document.
		bool encodeBuffers = true;
		bool unwrap = true;
		std::string filename;
		std::string conversion;
	};

	// Reads the "exporter" object of the metadata into settings. A missing object or key is
	// answered with a shared null value, so each setting can be read without first testing that it
	// is there.
	EncodingSettings settingsOf(const zy::Serializer& metadata) {
		// The lambda below hands this out by reference for absent keys, so it has to outlive the
		// call to that lambda.
		static const ext::json::Value none;
		const ext::json::Value& exporter = metadata.is_object() && metadata.contains("exporter") ? static_cast<const ext::json::Value&>(metadata.at("exporter")) : none;
		auto member = [&](const char* key) -> const ext::json::Value& {
			if (!exporter.is_object() || !exporter.contains(key)) return none;
			return static_cast<const ext::json::Value&>(exporter.at(key));
		};
		EncodingSettings settings;
		settings.encoding = member("encoding").as<std::string>("auto");
		settings.compression = member("compression").as<std::string>("auto");
		settings.pretty = member("pretty").as<bool>(false);
		settings.quantize = member("quantize").as<bool>(false);
		// Floating-point and integer values take separate conversions, and the result is narrowed
		// to eight bits, so only 0 to 255 pass unchanged. Anything that is not a number leaves the
		// field at its initial value.
		const auto& precision = member("precision");
		if (precision.is_number_float()) settings.precision = static_cast<std::uint8_t>(precision.as<std::int64_t>(0));
		else if (precision.is_number()) settings.precision = static_cast<std::uint8_t>(precision.as<unsigned long long>(0));
		settings.combined = member("combined").as<bool>(false);
		// Only a real JSON boolean changes these two; a 0 or a "false" string leaves them at true.
		if (member("encode buffers").is_boolean()) settings.encodeBuffers = member("encode buffers").get<bool>();
		if (member("unwrap").is_boolean()) settings.unwrap = member("unwrap").get<bool>();
		settings.conversion = member("conversion").as<std::string>("");
		// "auto" is replaced before the compression check below, so the preferred compression has
		// to pass that check as well.
		if (settings.encoding == "auto") settings.encoding = ext::json::PREFERRED_ENCODING;
		if (settings.compression == "auto") settings.compression = ext::json::PREFERRED_COMPRESSION;
		// The compression becomes part of every buffer file's name: only the names the file
		// layer knows are taken, never a path.
		if (settings.compression != "" && settings.compression != "gz" && settings.compression != "lz4") {
			ZY_LOG_ERROR("Unknown exporter compression \"{}\"; the buffers are written uncompressed", settings.compression);
			// With an empty compression, mesh() names its buffer files ".bin", and writeBytes()
			// then stores them as they are.
			settings.compression.clear();
		}
		return settings;
	}

	// Lists that may be empty are stored as null.
	json list(std::size_t count) {
		if (count == 0) return nullptr;
		json array = json::array();
		// The JSON type has no reserve of its own, so the array inside it is reached directly to
		// avoid regrowing during the appends.
		array.get_ref<json::array_t&>().reserve(count);
		return array;
	}

	// These three helpers fix the kind of JSON number that is stored, whatever the width of the
	// C++ field: zero is an integer through the first two and 0.0 through the third.
	json unsignedNumber(std::uint64_t value) { return value; }
	json signedNumber(std::int64_t value) { return value; }
	// Widening to double is exact, so 0.1f appears in the text as 0.10000000149011612 rather than
	// 0.1.
	json floatNumber(float value) { return static_cast<double>(value); }

	// Made for a single run(): the document and the failure flag are not reset afterwards. It
	// keeps references to the graph and the storage, so both must outlive it and stay unchanged
	// while it works.
	class Writer {
	public:
		// Members are initialised in the order they are declared, so folder must stay below
		// directory and base, which it is built from. With directory "models/" and base "car",
		// folder becomes "models//car/".
		Writer(const pod::Graph& graph, const pod::Graph::Storage& storage, const std::string& path)
			: graph(graph), storage(storage), settings(settingsOf(graph.metadata)),
			  directory(zy::io::directory(path)), base(zy::io::basename(path)), folder(directory + "/" + base + "/") {
			settings.filename = folder + "/graph.json";
		}

		// Returns the path of the written document, or an empty string on failure. The folder must
		// come first because meshes(), images() and animations() write into it. Files written
		// before a failure stay on disk.
		std::string run() {
			// A failed mkdir is accepted when the path already exists, so a graph can be saved
			// again over its earlier folder. The combined form needs no folder.
			if (!settings.combined && !zy::io::mkdir(folder) && !zy::io::exists(folder)) {
				ZY_LOG_ERROR("Cannot save graph {}: the folder {} cannot be made", graph.name, folder);
				return "";
			}
			document["metadata"] = static_cast<const json&>(graph.metadata);
			instances();
			primitives();
			drawCommands();
			meshes();
			images();
			textures();
			samplers();
			materials();
			lights();
			animations();
			skins();
			nodes();
			// The sections return nothing and keep being called after a failure, so this one test
			// decides whether the document may be written.
			if (!ok) return "";

			const std::string result = settings.combined ? directory + "/" + base + ".graph" : folder + "/graph.json";
			if (!document.writeToFile(result, {})) return fail("the graph document {} cannot be written", result);
			return result;
		}

	private:
		const pod::Graph& graph;
		const pod::Graph::Storage& storage;
		EncodingSettings settings;
		std::string directory; // the model's folder, ending in "/"
		std::string base;      // the model's file name without its extension
		std::string folder;    // the graph folder of the folder form
		// Written as it is built: a document of a large graph is costly to copy.
		zy::Serializer document = zy::Serializer(json::object());
		// Once false it stays false, and record() then refuses every further lookup.
		bool ok = true;

		// Logs only the first failure, since later ones may just follow from it. The empty string
		// it returns lets run() report and return in one statement.
		template <typename... Args>
		std::string fail(fmt::format_string<Args...> format, Args&&... args) {
			if (ok) ZY_LOG_ERROR("Cannot save graph {}: {}", graph.name, fmt::format(format, std::forward<Args>(args)...));
			ok = false;
			return "";
		}

		// The record stored under a listed name; every name the graph lists must have one.
		template <typename Map>
		auto record(const Map& map, const std::string& name, std::string_view kind) -> decltype(map.find(name)) {
			// Callers take null as the signal to stop, so after a failure the remaining lists end
			// at their first name without a search.
			if (!ok) return nullptr;
			if (const auto* found = map.find(name)) return found;
			fail("the storage holds no {} named {}", kind, name);
			return nullptr;
		}

		// Writes every listed record of a kind through `encode`, each with its name.
		template <typename Map, typename Encode>
		void writeList(const char* key, const pod::Graph::names_t& names, const Map& map, std::string_view kind, Encode&& encode) {
			// This reference into the document stays valid through the loop because the encoders
			// build separate values and add no keys to the document.
			json& entries = document[key] = list(names.size());
			for (std::size_t i = 0; i < names.size(); ++i) {
				const auto* value = record(map, names[i], kind);
				if (!value) return;
				// The encoder also gets the position in the list, which names files: the third
				// mesh uses "mesh.2", the third image "image.2.png".
				json entry = encode(*value, i);
				// Setting a key by name requires the encoder to have returned an object; an array
				// here would throw.
				entry["name"] = names[i];
				entries.push_back(std::move(entry));
			}
		}

		json vector(const auto& v) const { return zy::vector::detail::write(v, settings.quantize); }
		json matrix(const pod::Matrix<float, 4, 4>& m) const { return zy::matrix::detail::write(m, settings.quantize); }

		json instance(const pod::Instance& instance) const {
			json out = json::object();
			out["model"] = matrix(instance.model);
			out["color"] = vector(instance.color);
			out["materialID"] = unsignedNumber(instance.materialID);
			out["primitiveID"] = unsignedNumber(instance.primitiveID);
			out["meshID"] = unsignedNumber(instance.meshID);
			out["auxID"] = unsignedNumber(instance.auxID);
			out["objectID"] = unsignedNumber(instance.objectID);
			out["bounds"] = {{"min", vector(instance.bounds.min)}, {"max", vector(instance.bounds.max)}};
			return out;
		}

		// vertexID is the one field stored as signed; the others are unsigned.
		static json drawCommand(const pod::DrawCommand& command) {
			return {
				{"indices", unsignedNumber(command.indices)}, {"instances", unsignedNumber(command.instances)},
				{"indexID", unsignedNumber(command.indexID)}, {"vertexID", signedNumber(command.vertexID)},
				{"instanceID", unsignedNumber(command.instanceID)}, {"auxID", unsignedNumber(command.auxID)},
				{"materialID", unsignedNumber(command.materialID)}, {"vertices", unsignedNumber(command.vertices)},
			};
		}

		void instances() {
			writeList("instances", graph.instances, storage.instances, "instance", [&](const pod::Instance& value, std::size_t) { return instance(value); });
		}

		void primitives() {
			writeList("primitives", graph.primitives, storage.primitives, "primitive list", [&](const zy::stl::vector<pod::Primitive>& primitives, std::size_t) {
				// Starting from an object lets an empty list still take its name. It then has no
				// "primitives" key at all, because that array only comes into being with the first
				// push_back.
				json group = json::object();
				for (const auto& primitive : primitives)
					group["primitives"].push_back({{"drawCommand", drawCommand(primitive.drawCommand)}, {"instance", instance(primitive.instance)}});
				return group;
			});
		}

		void drawCommands() {
			writeList("drawCommands", graph.drawCommands, storage.drawCommands, "draw-command list", [&](const zy::stl::vector<pod::DrawCommand>& commands, std::size_t) {
				json group = json::object();
				for (const auto& command : commands) group["drawCommands"].push_back(drawCommand(command));
				return group;
			});
		}

		// Mesh buffers go to files named `stem` + ".buffer." + j + "." + the compression (or "bin").
		json mesh(const zy::Mesh& mesh, const std::string& stem) {
			// Describes the four inputs and writes each buffer to a file. If a write fails, the
			// partly filled object is returned, and the failure flag keeps it out of any saved
			// document.
			json out = json::object();
			json& inputs = out["inputs"] = json::object();
			const std::pair<const char*, const zy::Mesh::Input*> named[] = {
				{"vertex", &mesh.vertex}, {"index", &mesh.index}, {"instance", &mesh.instance}, {"indirect", &mesh.indirect}};
			for (const auto& [key, input] : named) {
				json& record = inputs[key] = {
					{"count", unsignedNumber(input->count)}, {"first", unsignedNumber(input->first)},
					{"size", unsignedNumber(input->size)}, {"offset", unsignedNumber(input->offset)},
					{"interleaved", signedNumber(input->interleaved)},
				};
				json& attributes = record["attributes"] = list(input->attributes.size());
				for (const auto& attribute : input->attributes) {
					const auto& descriptor = attribute.descriptor;
					attributes.push_back({
						{"descriptor", {
							{"offset", unsignedNumber(descriptor.offset)}, {"size", unsignedNumber(descriptor.size)},
							{"format", signedNumber(descriptor.format)}, {"name", descriptor.name},
							{"type", unsignedNumber(descriptor.type)}, {"components", unsignedNumber(descriptor.components)},
						}},
						{"buffer", signedNumber(attribute.buffer)},
						{"offset", unsignedNumber(attribute.offset)}, {"stride", unsignedNumber(attribute.stride)},
						{"length", unsignedNumber(attribute.length)},
					});
				}
			}
			json& buffers = out["buffers"] = list(mesh.buffers.size());
			// The extension does more than name the file: writeBytes() reads it back to decide
			// whether to compress.
			const std::string extension = settings.compression.empty() ? "bin" : settings.compression;
			for (std::size_t j = 0; j < mesh.buffers.size(); ++j) {
				// With stem "out/mesh.0", the second buffer under "gz" becomes
				// "out/mesh.0.buffer.1.gz".
				const auto path = fmt::format("{}.buffer.{}.{}", stem, j, extension);
				if (!writeBytes(path, mesh.buffers[j])) return out;
				// Only the bare file name is recorded, so the document and its buffers can be
				// moved together.
				buffers.push_back(zy::io::filename(path));
			}
			return out;
		}

		bool writeBytes(const std::string& path, const zy::Mesh::buffer_t& bytes) {
			const std::string file = zy::io::sanitize(path, "");
			// The two writers report differently: compress() gives a size-like result where 0
			// means failure, replaceFile() a plain truth value.
			const bool written = zy::io::extension(file) == "gz" || zy::io::extension(file) == "lz4"
				? zy::io::compress(file, bytes.data(), bytes.size()) != 0
				: zy::io::replaceFile(file, bytes.data(), bytes.size());
			if (!written) fail("the buffer file {} cannot be written", file);
			return written;
		}

		void meshes() {
			writeList("meshes", graph.meshes, storage.meshes, "mesh", [&](const zy::Mesh& value, std::size_t i) -> json {
				// Combined graphs keep their buffers beside the ".graph" document, named after it.
				if (settings.combined) return mesh(value, fmt::format("{}/{}.mesh.{}", directory, base, i));
				if (settings.encodeBuffers) return mesh(value, fmt::format("{}/mesh.{}", folder, i));
				const auto path = fmt::format("{}/mesh.{}.json", folder, i);
				// The stem here is the whole document path, so the buffers are called
				// "mesh.0.json.buffer.0.bin" and so on.
				json record = mesh(value, path);
				// When a buffer has already failed, ok is false and the incomplete record is not
				// written.
				if (ok && !zy::Serializer(record).writeToFile(path, {})) fail("the mesh document {} cannot be written", path);
				return {{"filename", zy::io::filename(path)}};
			});
		}

		// The dimensions are written with quantizing off, whatever the settings say, because they
		// must match the pixel data.
		static json inlineImage(const zy::Image& image) {
			// The stored "bpp" is per channel: 32 bits over 4 channels gives 8. Zero channels
			// would divide by zero, so that case stores 0.
			const auto channels = image.getChannels();
			const auto& pixels = image.getPixels();
			return {
				{"size", zy::vector::detail::write(image.getDimensions(), false)},
				{"bpp", unsignedNumber(channels ? image.getBpp() / channels : 0)},
				{"channels", unsignedNumber(channels)},
				{"data", zy::base64::encode(pixels.data(), pixels.size())},
			};
		}

		void images() {
			writeList("images", graph.images, storage.images, "image", [&](const zy::Image& image, std::size_t i) -> json {
				// An image without pixels has no PNG form: it is kept inline, as it is.
				if (settings.combined || image.getPixels().empty()) return inlineImage(image);
				const auto file = fmt::format("image.{}.png", i);
				if (!image.save(folder + "/" + file, false)) fail("the image file {} cannot be written", folder + "/" + file);
				return {{"filename", file}};
			});
		}

		void textures() {
			writeList("textures", graph.textures, storage.textures, "texture", [&](const pod::Texture& texture, std::size_t) -> json {
				return {
					{"index", signedNumber(texture.index)}, {"sampler", signedNumber(texture.sampler)},
					{"remap", signedNumber(texture.remap)}, {"blend", floatNumber(texture.blend)}, {"lerp", vector(texture.lerp)},
				};
			});
		}

		// Only the two filters and the U and V address modes are kept, as integers; nothing else
		// of the descriptor reaches the document.
		void samplers() {
			writeList("samplers", graph.samplers, storage.samplers, "sampler", [&](const ext::vulkan::Sampler& sampler, std::size_t) -> json {
				const auto& descriptor = sampler.descriptor;
				return {
					{"min", signedNumber(descriptor.minFilter)}, {"mag", signedNumber(descriptor.magFilter)},
					{"u", signedNumber(descriptor.addressModeU)}, {"v", signedNumber(descriptor.addressModeV)},
				};
			});
		}

		void materials() {
			writeList("materials", graph.materials, storage.materials, "material", [&](const pod::Material& material, std::size_t) {
				json out = {
					{"base", vector(material.base)}, {"emissive", vector(material.emissive)},
					{"fMetallic", floatNumber(material.fMetallic)}, {"fRoughness", floatNumber(material.fRoughness)},
					{"fOcclusion", floatNumber(material.fOcclusion)}, {"fAlphaCutoff", floatNumber(material.fAlphaCutoff)},
					{"modeAlpha", signedNumber(material.modeAlpha)},
				};
				// A negative texture index means no texture and is left out.
				const std::pair<const char*, std::int32_t> indices[] = {
					{"iAlbedo", material.iAlbedo}, {"iNormal", material.iNormal}, {"iEmissive", material.iEmissive},
					{"iOcclusion", material.iOcclusion}, {"iMetallicRoughness", material.iMetallicRoughness}};
				// Index 0 is a real texture and is written; for -1 the key is absent.
				for (const auto& [key, index] : indices)
					if (index >= 0) out[key] = signedNumber(index);
				return out;
			});
		}

		// Lights live in the graph itself rather than in the storage, so there is no lookup that
		// could fail.
		void lights() {
			json& entries = document["lights"] = list(graph.lights.size());
			for (const auto& [name, light] : graph.lights) {
				entries.push_back({
					{"color", vector(light.color)}, {"intensity", floatNumber(light.intensity)},
					{"range", floatNumber(light.range)}, {"name", name},
				});
			}
		}

		json animation(const pod::Animation& animation) const {
			json out = {{"name", animation.name}, {"start", floatNumber(animation.start)}, {"end", floatNumber(animation.end)}};
			json& samplers = out["samplers"] = list(animation.samplers.size());
			for (const auto& sampler : animation.samplers) {
				json record = {{"interpolator", sampler.interpolator}};
				// A sampler without inputs or outputs lacks that key entirely, unlike the lists
				// made by list(), which are stored as null.
				for (float input : sampler.inputs) record["inputs"].push_back(floatNumber(input));
				for (const auto& output : sampler.outputs) record["outputs"].push_back(vector(output));
				samplers.push_back(std::move(record));
			}
			json& channels = out["channels"] = list(animation.channels.size());
			for (const auto& channel : animation.channels) {
				channels.push_back({
					{"path", channel.path}, {"node", signedNumber(channel.node)},
					{"sampler", unsignedNumber(static_cast<std::uint32_t>(channel.sampler))},
				});
			}
			return out;
		}

		// Does not go through writeList() because its entries are not objects with a name added:
		// the combined form is an object keyed by animation name, the folder form an array of file
		// names.
		void animations() {
			// The combined form starts as null because null turns into an object at the first
			// string key, whereas an array would throw.
			json& entries = document["animations"] = settings.combined ? json(nullptr) : list(graph.animations.size());
			for (std::size_t i = 0; i < graph.animations.size(); ++i) {
				const auto* value = record(storage.animations, graph.animations[i], "animation");
				if (!value) return;
				if (settings.combined) {
					entries[graph.animations[i]] = animation(*value);
					continue;
				}
				const auto file = fmt::format("animation.{}.json", i);
				if (!zy::Serializer(animation(*value)).writeToFile(folder + "/" + file, {})) {
					fail("the animation document {} cannot be written", folder + "/" + file);
					return;
				}
				// The entry is just the file name; the animation's own name is inside that file.
				entries.push_back(file);
			}
		}

		void skins() {
			writeList("skins", graph.skins, storage.skins, "skin", [&](const pod::Skin& skin, std::size_t) {
				json out = json::object();
				json& joints = out["joints"] = list(skin.joints.size());
				for (auto joint : skin.joints) joints.push_back(signedNumber(joint));
				json& matrices = out["inverseBindMatrices"] = list(skin.inverseBindMatrices.size());
				for (const auto& m : skin.inverseBindMatrices) matrices.push_back(matrix(m));
				return out;
			});
		}

		// Negative skin, mesh and parent indices are left out, while 0 is a valid index and is
		// written.
		json node(const pod::Node& node) const {
			json out = {{"name", node.name}, {"index", signedNumber(node.index)}};
			if (node.skin >= 0) out["skin"] = signedNumber(node.skin);
			if (node.mesh >= 0) out["mesh"] = signedNumber(node.mesh);
			if (node.parent >= 0) out["parent"] = signedNumber(node.parent);
			json& children = out["children"] = list(node.children.size());
			for (auto child : node.children) children.push_back(signedNumber(child));
			out["transform"] = static_cast<const json&>(zy::transform::encode(node.transform, false, settings));
			return out;
		}

		void nodes() {
			// The order of graph.nodes is kept because children refer to nodes by their position
			// in it.
			json& entries = document["nodes"] = list(graph.nodes.size());
			for (const auto& value : graph.nodes) entries.push_back(node(value));
			// The root is held apart from graph.nodes, so it gets a key of its own.
			document["root"] = node(graph.root);
		}
	};
}

// Takes no lock: the caller must keep the storage from changing until this returns. The result is
// the document's path, or empty on failure.
std::string zy::graph::save(const pod::Graph& graph, const std::string& path, const pod::Graph::Storage& storage) {
	std::string result = Writer(graph, storage, path).run();
	if (!result.empty()) ZY_LOG_DEBUG("Saved graph to {}", result);
	return result;
}

std::string zy::graph::save(const pod::Graph& graph, const std::string& path) {
	// Taken before the shared storage is fetched and held through all the file writing, since the
	// Writer reads records by reference; anyone else waiting for this mutex waits for the whole
	// save.
	std::lock_guard lock(zy::graph::storageMutex());
	return zy::graph::save(graph, path, zy::graph::targetStorage());
}
