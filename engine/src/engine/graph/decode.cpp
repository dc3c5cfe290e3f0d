#include <zy/engine/graph/file.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/matrix/json.h>
#include <zy/utils/math/quant.h>
#include <zy/utils/math/transform/json.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/mesh/float16.h>
#include <zy/utils/string/base64.h>
#include <zy/utils/string/helpers.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "names.h"
#include "runtime.h"

namespace {
	using Value = ext::json::Value;
	using vec3 = pod::Vector<float, 3>;
	using vec4 = pod::Vector<float, 4>;
	using mat4 = pod::Matrix<float, 4, 4>;

	const Value& nothing() {
		static const Value value;
		return value;
	}

	// A member of an object; null for a missing member and for anything that is no object, so
	// that a record of the wrong kind reads as defaults.
	const Value& field(const Value& object, std::string_view key) {
		if (!object.is_object()) return nothing();
		const auto found = object.find(key);
		return found != object.end() ? static_cast<const Value&>(*found) : nothing();
	}

	using zy::graph::runtime::text;

	// Numbers of any kind, converted to T (fractions cut toward zero, integers out of range
	// saturating when they are floating, wrapping when they are integers); the fallback otherwise.
	template <typename T>
	T number(const Value& value, T fallback) {
		return value.is_number() ? value.as<T>(fallback) : fallback;
	}

	// A Vulkan enumeration value; negative numbers are no value of any and read as 0.
	template <typename E>
	E enumeration(const Value& value) {
		const auto raw = number<std::int32_t>(value, 0);
		return static_cast<E>(raw < 0 ? 0 : raw);
	}

	// Entries of a list: nothing for null, an array's elements, an object's member values in key
	// order, any other value as the only entry.
	std::uint64_t countOf(const Value& list) {
		if (list.is_null()) return 0;
		if (list.is_array() || list.is_object()) return list.size();
		return 1;
	}
	template <typename F>
	void each(const Value& list, F&& visit) {
		if (list.is_null()) return;
		if (list.is_array() || list.is_object()) {
			for (const auto& entry : list) visit(static_cast<const Value&>(entry));
			return;
		}
		visit(list);
	}

	// The half-precision bit pattern that a writer with "quantize" on stores: an integer 0..65535.
	bool halfPattern(const nlohmann::json& value, float& out) {
		std::uint64_t bits = 0;
		if (value.is_number_unsigned()) bits = value.get<std::uint64_t>();
		else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) bits = static_cast<std::uint64_t>(value.get<std::int64_t>());
		else return false;
		if (bits > 0xFFFF) return false;
		out = zy::quant::dequantize_u16f32(static_cast<std::uint16_t>(bits));
		return true;
	}

	// How many entries of a list of records were not objects.
	struct Malformed {
		std::uint64_t count = 0;
		void check(const Value& entry) {
			if (!entry.is_object()) ++count;
		}
	};

	class Reader {
	public:
		Reader(pod::Graph& graph, pod::Graph::Storage& storage, std::string folder, std::string key, bool quantized)
			: graph(graph), storage(storage), folder(std::move(folder)), key(std::move(key)), quantized(quantized) {}

		void read(const Value& document) {
			readList(document, "instances", graph.instances, storage.instances, [&](const Value& entry) { return instance(entry); });
			readList(document, "primitives", graph.primitives, storage.primitives, [&](const Value& entry) { return primitives(field(entry, "primitives")); });
			readList(document, "drawCommands", graph.drawCommands, storage.drawCommands, [&](const Value& entry) { return drawCommands(field(entry, "drawCommands")); });
			readMeshes(field(document, "meshes"));
			readList(document, "images", graph.images, storage.images, [&](const Value& entry) { return image(entry); });
			readList(document, "textures", graph.textures, storage.textures, [&](const Value& entry) { return texture(entry); });
			readList(document, "samplers", graph.samplers, storage.samplers, [&](const Value& entry) { return sampler(entry); });
			readList(document, "materials", graph.materials, storage.materials, [&](const Value& entry) { return material(entry); });
			readLights(field(document, "lights"));
			readAnimations(field(document, "animations"));
			readList(document, "skins", graph.skins, storage.skins, [&](const Value& entry) { return skin(entry); });

			const Value& nodes = field(document, "nodes");
			graph.nodes.reserve(countOf(nodes));
			Malformed malformed;
			each(nodes, [&](const Value& entry) {
				malformed.check(entry);
				graph.nodes.push_back(node(entry));
			});
			report(malformed, "nodes");
			graph.root = node(field(document, "root"));
		}

	private:
		pod::Graph& graph;
		pod::Graph::Storage& storage;
		std::string folder; // the graph document's folder, ending in "/"
		std::string key;    // the prefix of every storage name
		bool quantized;

		std::string storageName(const Value& record) const { return key + text(field(record, "name")); }

		void report(const Malformed& malformed, std::string_view list) const {
			if (malformed.count) ZY_LOG_ERROR("Graph {}: {} entries of \"{}\" are not objects and read as defaults", graph.name, malformed.count, list);
		}

		// Reads every record of a list into the storage under its name, listing the name.
		template <typename Map, typename Decode>
		void readList(const Value& document, std::string_view list, pod::Graph::names_t& names, Map& map, Decode&& decode) {
			const Value& entries = field(document, list);
			const auto count = countOf(entries);
			names.reserve(names.size() + count);
			map.reserve(map.keys.size() + count);
			Malformed malformed;
			each(entries, [&](const Value& entry) {
				malformed.check(entry);
				std::string name = storageName(entry);
				map[name] = decode(entry);
				names.push_back(std::move(name));
			});
			report(malformed, list);
		}

		// ---- numbers and math records

		template <std::size_t N>
		pod::Vector<float, N> vector(const Value& json, const pod::Vector<float, N>& fallback) const {
			auto v = zy::vector::decode(json, fallback);
			if (quantized && json.is_array())
				for (std::size_t i = 0; i < N && i < json.size(); ++i) halfPattern(json[i], v[i]);
			return v;
		}

		mat4 matrix(const Value& json, const mat4& fallback) const {
			auto m = zy::matrix::decode(json, fallback);
			if (quantized && json.is_array())
				for (std::size_t i = 0; i < 16 && i < json.size(); ++i) halfPattern(json[i], m.components[i]);
			return m;
		}

		pod::Transform<float> transform(const Value& json) const {
			auto t = zy::transform::decode(json, pod::Transform<float>{});
			if (quantized) {
				t.position = vector(field(json, "position"), t.position);
				t.orientation = vector(field(json, "orientation"), t.orientation);
				t.scale = vector(field(json, "scale"), t.scale);
				t.model = matrix(field(json, "model"), t.model);
			}
			return t;
		}

		// ---- records

		// Instances are most of a large graph's document: their members are taken in one pass.
		pod::Instance instance(const Value& json) const {
			using namespace std::string_view_literals;
			pod::Instance instance;
			if (!json.is_object()) return instance;
			for (auto member = json.begin(); member != json.end(); ++member) {
				const std::string_view key = member.key();
				const Value& value = static_cast<const Value&>(member.value());
				if (key == "model"sv) instance.model = matrix(value, mat4{});
				else if (key == "color"sv) instance.color = vector(value, instance.color);
				else if (key == "materialID"sv) instance.materialID = number<std::uint32_t>(value, 0);
				else if (key == "primitiveID"sv) instance.primitiveID = number<std::uint32_t>(value, 0);
				else if (key == "meshID"sv) instance.meshID = number<std::uint32_t>(value, 0);
				else if (key == "objectID"sv) instance.objectID = number<std::uint32_t>(value, 0);
				else if (key == "auxID"sv) instance.auxID = number<std::uint32_t>(value, 0);
				else if (key == "bounds"sv) {
					instance.bounds.min = vector(field(value, "min"), instance.bounds.min);
					instance.bounds.max = vector(field(value, "max"), instance.bounds.max);
				}
			}
			return instance;
		}

		static pod::DrawCommand drawCommand(const Value& json) {
			pod::DrawCommand command;
			command.indices = number<std::uint32_t>(field(json, "indices"), 0);
			command.instances = number<std::uint32_t>(field(json, "instances"), 0);
			command.indexID = number<std::uint32_t>(field(json, "indexID"), 0);
			command.vertexID = number<std::int32_t>(field(json, "vertexID"), 0);
			command.instanceID = number<std::uint32_t>(field(json, "instanceID"), 0);
			command.auxID = number<std::uint32_t>(field(json, "auxID"), 0);
			command.materialID = number<std::uint32_t>(field(json, "materialID"), 0);
			command.vertices = number<std::uint32_t>(field(json, "vertices"), 0);
			return command;
		}

		zy::stl::vector<pod::Primitive> primitives(const Value& list) const {
			zy::stl::vector<pod::Primitive> result;
			result.reserve(countOf(list));
			each(list, [&](const Value& entry) {
				result.push_back({drawCommand(field(entry, "drawCommand")), instance(field(entry, "instance"))});
			});
			return result;
		}

		static zy::stl::vector<pod::DrawCommand> drawCommands(const Value& list) {
			zy::stl::vector<pod::DrawCommand> result;
			result.reserve(countOf(list));
			each(list, [&](const Value& entry) { result.push_back(drawCommand(entry)); });
			return result;
		}

		pod::Texture texture(const Value& json) const {
			pod::Texture texture;
			texture.index = number<std::int32_t>(field(json, "index"), -1);
			texture.sampler = number<std::int32_t>(field(json, "sampler"), -1);
			texture.remap = number<std::int32_t>(field(json, "remap"), -1);
			texture.blend = number<float>(field(json, "blend"), 0);
			// Unlike a new record's, the stored rectangle defaults to nothing.
			texture.lerp = vector(field(json, "lerp"), vec4{0, 0, 0, 0});
			return texture;
		}

		// Only the filters and the U and V address modes are stored; W follows V.
		static ext::vulkan::Sampler sampler(const Value& json) {
			ext::vulkan::Sampler sampler;
			auto& descriptor = sampler.descriptor;
			descriptor.minFilter = enumeration<VkFilter>(field(json, "min"));
			descriptor.magFilter = enumeration<VkFilter>(field(json, "mag"));
			descriptor.addressModeU = enumeration<VkSamplerAddressMode>(field(json, "u"));
			descriptor.addressModeV = enumeration<VkSamplerAddressMode>(field(json, "v"));
			descriptor.addressModeW = descriptor.addressModeV;
			descriptor.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
			return sampler;
		}

		pod::Material material(const Value& json) const {
			pod::Material material;
			material.base = vector(field(json, "base"), vec4{0, 0, 0, 0});
			material.emissive = vector(field(json, "emissive"), vec4{0, 0, 0, 0});
			material.fMetallic = number<float>(field(json, "fMetallic"), 0);
			material.fRoughness = number<float>(field(json, "fRoughness"), 0);
			material.fOcclusion = number<float>(field(json, "fOcclusion"), 0);
			material.fAlphaCutoff = number<float>(field(json, "fAlphaCutoff"), 1.0f);
			material.iAlbedo = number<std::int32_t>(field(json, "iAlbedo"), -1);
			material.iNormal = number<std::int32_t>(field(json, "iNormal"), -1);
			material.iEmissive = number<std::int32_t>(field(json, "iEmissive"), -1);
			material.iOcclusion = number<std::int32_t>(field(json, "iOcclusion"), -1);
			material.iMetallicRoughness = number<std::int32_t>(field(json, "iMetallicRoughness"), -1);
			material.modeAlpha = number<std::int32_t>(field(json, "modeAlpha"), -1);
			return material;
		}

		pod::Skin skin(const Value& json) const {
			pod::Skin skin;
			skin.name = text(field(json, "name"));
			const Value& joints = field(json, "joints");
			skin.joints.reserve(countOf(joints));
			each(joints, [&](const Value& joint) { skin.joints.push_back(number<std::int32_t>(joint, 0)); });
			const Value& matrices = field(json, "inverseBindMatrices");
			skin.inverseBindMatrices.reserve(countOf(matrices));
			each(matrices, [&](const Value& entry) { skin.inverseBindMatrices.push_back(matrix(entry, mat4{})); });
			return skin;
		}

		pod::Animation animation(const Value& json) const {
			pod::Animation animation;
			animation.name = text(field(json, "name"));
			animation.start = number<float>(field(json, "start"), animation.start);
			animation.end = number<float>(field(json, "end"), animation.end);
			const Value& samplers = field(json, "samplers");
			animation.samplers.reserve(countOf(samplers));
			each(samplers, [&](const Value& entry) {
				auto& sampler = animation.samplers.emplace_back();
				sampler.interpolator = text(field(entry, "interpolator"));
				const Value& inputs = field(entry, "inputs");
				sampler.inputs.reserve(countOf(inputs));
				each(inputs, [&](const Value& input) { sampler.inputs.push_back(number<float>(input, 0)); });
				const Value& outputs = field(entry, "outputs");
				sampler.outputs.reserve(countOf(outputs));
				each(outputs, [&](const Value& output) { sampler.outputs.push_back(vector(output, vec4{0, 0, 0, 0})); });
			});
			const Value& channels = field(json, "channels");
			animation.channels.reserve(countOf(channels));
			each(channels, [&](const Value& entry) {
				auto& channel = animation.channels.emplace_back();
				channel.path = text(field(entry, "path"));
				channel.node = number<std::int32_t>(field(entry, "node"), 0);
				channel.sampler = static_cast<std::int32_t>(number<std::uint32_t>(field(entry, "sampler"), 0));
			});
			return animation;
		}

		pod::Node node(const Value& json) const {
			pod::Node node;
			node.name = text(field(json, "name"));
			node.index = number<std::int32_t>(field(json, "index"), 0);
			node.parent = number<std::int32_t>(field(json, "parent"), -1);
			node.mesh = number<std::int32_t>(field(json, "mesh"), -1);
			node.skin = number<std::int32_t>(field(json, "skin"), -1);
			node.transform = transform(field(json, "transform"));
			const Value& children = field(json, "children");
			node.children.reserve(countOf(children));
			each(children, [&](const Value& child) { node.children.push_back(number<std::int32_t>(child, 0)); });
			return node;
		}

		// ---- part files

		// The document a record names, or null (after an ERROR) when it cannot be read.
		Value document(const std::string& name, std::string_view what) const {
			if (!zy::graph::names::staysInside(name)) {
				ZY_LOG_ERROR("Graph {}: refusing the {} document \"{}\": part files are named inside the graph's folder", graph.name, what, name);
				return {};
			}
			zy::Serializer document;
			if (!document.readFromFile(folder + name, "")) return {};
			return std::move(static_cast<Value&>(document));
		}

		// The buffer file's bytes; false when it could not be read (the line that says why is
		// written by the file layer, or here for a name outside the graph's folder).
		bool buffer(const std::string& name, const std::string& mesh, zy::io::Buffer& bytes) const {
			if (!zy::graph::names::staysInside(name)) {
				ZY_LOG_ERROR("Graph {}: mesh {} refers to the buffer \"{}\" outside the graph's folder; it stays empty", graph.name, mesh, name);
				return false;
			}
			// Inflated when compressed, and refused past the bound either way by the file layer.
			return zy::io::read(folder + name, "", bytes, {zy::graph::maxBufferSize, "a graph buffer may take (engine.graph \"max buffer size\")"});
		}

		void readMeshes(const Value& entries) {
			const auto count = countOf(entries);
			graph.meshes.reserve(graph.meshes.size() + count);
			storage.meshes.reserve(storage.meshes.keys.size() + count);
			pending.reserve(pending.size() + count);
			Malformed malformed;
			each(entries, [&](const Value& entry) {
				malformed.check(entry);
				std::string name = storageName(entry);
				const Value& filename = field(entry, "filename");
				auto& mesh = storage.meshes[name];
				mesh = zy::Mesh{};
				auto& files = pending.emplace_back(Pending{name, &mesh, {}}).buffers;
				if (filename.is_string()) meshRecord(document(filename.get_ref<const std::string&>(), "mesh"), mesh, files);
				else meshRecord(entry, mesh, files);
				graph.meshes.push_back(std::move(name));
			});
			report(malformed, "meshes");
		}

		// A mesh's inputs, and the names of its buffer files, read later.
		static void meshRecord(const Value& record, zy::Mesh& mesh, zy::stl::vector<std::string>& files) {
			const Value& inputs = field(record, "inputs");
			const std::pair<const char*, zy::Mesh::Input*> named[] = {
				{"vertex", &mesh.vertex}, {"index", &mesh.index}, {"instance", &mesh.instance}, {"indirect", &mesh.indirect}};
			for (const auto& [key, input] : named) readInput(field(inputs, key), *input);
			const Value& buffers = field(record, "buffers");
			files.reserve(countOf(buffers));
			each(buffers, [&](const Value& entry) { files.push_back(text(entry)); });
		}

	public:
		// Reads the buffer files of every mesh read. Called once the graph document is released,
		// so that the buffers take the memory the document held instead of adding to it.
		void readBuffers() {
			// A name listed twice keeps its last record, as the storage does.
			zy::stl::unordered_map<const zy::Mesh*, std::size_t> last;
			for (std::size_t i = 0; i < pending.size(); ++i) last[pending[i].mesh] = i;
			for (std::size_t i = 0; i < pending.size(); ++i) {
				if (last[pending[i].mesh] != i) continue;
				auto& [name, mesh, files] = pending[i];
				mesh->buffers.reserve(files.size());
				bool unread = false;
				for (const auto& file : files) {
					zy::io::Buffer bytes;
					unread = !buffer(file, name, bytes) || unread;
					mesh->buffers.push_back(std::move(bytes));
				}
				// Checked before the derived pointers are made: an offset from the file must not
				// point them outside their buffers. A buffer file that could not be read was said
				// already, so that the mesh goes with it is only a WARNING.
				if (std::string problem; !zy::graph::validate(*mesh, problem)) {
					if (unread) ZY_LOG_WARNING("Graph {}: mesh {} is dropped: a buffer file of it could not be read", graph.name, name);
					else ZY_LOG_ERROR("Graph {}: mesh {} is dropped: {} (its buffer files: {})", graph.name, name, problem, bufferFiles(files));
					*mesh = zy::Mesh{};
					continue;
				}
				mesh->updateDescriptor();
				convert(*mesh);
			}
			pending.clear();
		}

	private:
		std::string bufferFiles(const zy::stl::vector<std::string>& files) const {
			std::string list;
			for (const auto& file : files) list += (list.empty() ? "" : ", ") + zy::io::sanitize(folder + file, "");
			return list.empty() ? "none" : list;
		}

		// Meshes whose buffers are still to be read. The storage's records stay where they are
		// while the reader runs: it adds no mesh after the first.
		struct Pending {
			std::string name;
			zy::Mesh* mesh;
			zy::stl::vector<std::string> buffers;
		};
		zy::stl::vector<Pending> pending;

		static void readInput(const Value& json, zy::Mesh::Input& input) {
			const Value& attributes = field(json, "attributes");
			input.attributes.reserve(countOf(attributes));
			input.count = number<std::uint64_t>(field(json, "count"), 0);
			input.first = number<std::uint64_t>(field(json, "first"), 0);
			input.size = number<std::uint64_t>(field(json, "size"), 0);
			input.offset = number<std::uint64_t>(field(json, "offset"), 0);
			input.interleaved = number<std::int32_t>(field(json, "interleaved"), -1);
			each(attributes, [&](const Value& entry) {
				auto& attribute = input.attributes.emplace_back();
				const Value& descriptor = field(entry, "descriptor");
				attribute.descriptor.offset = number<std::uint64_t>(field(descriptor, "offset"), 0);
				attribute.descriptor.size = number<std::uint64_t>(field(descriptor, "size"), 0);
				attribute.descriptor.format = enumeration<VkFormat>(field(descriptor, "format"));
				attribute.descriptor.name = text(field(descriptor, "name"));
				attribute.descriptor.type = number<std::uint64_t>(field(descriptor, "type"), 0);
				attribute.descriptor.components = number<std::uint64_t>(field(descriptor, "components"), 0);
				attribute.buffer = number<std::int32_t>(field(entry, "buffer"), -1);
				attribute.offset = number<std::uint64_t>(field(entry, "offset"), 0);
				attribute.stride = number<std::uint64_t>(field(entry, "stride"), 0);
				attribute.length = number<std::uint64_t>(field(entry, "length"), 0);
			});
		}

		// Vertex attributes change component type when the graph renders attributes from
		// separate buffers and asks for it ("decode"."conversion").
		void convert(zy::Mesh& mesh) const {
			const Value& metadata = graph.metadata;
			if (!field(field(metadata, "renderer"), "separate").as<bool>(false)) return;
			const std::string conversion = text(field(field(metadata, "decode"), "conversion"));
			if (conversion == "float16") mesh.convert<float, zy::float16>();
			else if (conversion == "bfloat16") mesh.convert<float, zy::bfloat16>();
			else if (conversion == "uint16_t") mesh.convert<float, std::uint16_t>();
			else if (conversion == "float") {
				mesh.convert<zy::float16, float>();
				mesh.convert<zy::bfloat16, float>();
				mesh.convert<std::uint16_t, float>();
			}
			mesh.updateDescriptor();
		}

		zy::Image image(const Value& json) const {
			zy::Image image;
			const Value& filename = field(json, "filename");
			if (filename.is_string()) {
				// Only the last component of the stored name counts.
				const std::string file = zy::io::filename(filename.get_ref<const std::string&>());
				if (file.empty() || file == "." || file == "..") ZY_LOG_ERROR("Graph {}: image {} names no file", graph.name, storageName(json));
				else image.open(folder + file, false);
				return image;
			}
			inlineImage(json, image);
			return image;
		}

		// Pixels stored in the document: the declared shape must be within the limits and the
		// data exactly as long as it says; otherwise the image stays empty.
		void inlineImage(const Value& json, zy::Image& image) const {
			const auto size = zy::vector::decode(field(json, "size"), pod::Vector<unsigned int, 2>{0, 0});
			const auto bits = number<std::uint64_t>(field(json, "bpp"), 0);
			const auto channels = number<std::uint64_t>(field(json, "channels"), 0);
			const auto name = storageName(json);
			// Within what any image may be as well, which the device brings within its own images.
			const std::uint32_t side = std::min(zy::graph::maxImageSize, zy::Image::maxDimension.load(std::memory_order_relaxed));
			if (size.x > side || size.y > side || channels > 4 || bits > 32) {
				ZY_LOG_ERROR("Graph {}: image {} declares {}x{} pixels of {} channels of {} bits, beyond the limits ({} pixels a side, 4 channels, 32 bits); it stays empty",
					graph.name, name, size.x, size.y, channels, bits, side);
				return;
			}
			auto pixels = zy::base64::decode(text(field(json, "data")));
			const std::uint64_t pixelBytes = std::max<std::uint64_t>(channels, (bits * channels + 7) / 8);
			const std::uint64_t expected = std::uint64_t(size.x) * size.y * pixelBytes;
			if (pixels.size() != expected) {
				ZY_LOG_ERROR("Graph {}: image {} holds {} bytes of pixels where {}x{} pixels of {} bytes need {}; it stays empty",
					graph.name, name, pixels.size(), size.x, size.y, pixelBytes, expected);
				return;
			}
			image.move(zy::Image::container_t(pixels.begin(), pixels.end()), size);
			image.getBpp() = bits * channels;
			image.getChannels() = channels;
		}

		void readLights(const Value& entries) {
			graph.lights.reserve(graph.lights.size() + countOf(entries));
			Malformed malformed;
			each(entries, [&](const Value& entry) {
				malformed.check(entry);
				pod::Light light;
				light.color = vector(field(entry, "color"), vec3{0, 0, 0});
				light.intensity = number<float>(field(entry, "intensity"), 0);
				light.range = number<float>(field(entry, "range"), 0);
				graph.lights[storageName(entry)] = light;
			});
			report(malformed, "lights");
		}

		// Entries are documents to read (a name, or an object with "filename") or records.
		void readAnimations(const Value& entries) {
			const auto count = countOf(entries);
			graph.animations.reserve(graph.animations.size() + count);
			storage.animations.reserve(storage.animations.keys.size() + count);
			each(entries, [&](const Value& entry) {
				const Value& filename = field(entry, "filename");
				Value loaded;
				if (entry.is_string()) loaded = document(entry.get_ref<const std::string&>(), "animation");
				else if (filename.is_string()) loaded = document(filename.get_ref<const std::string&>(), "animation");
				const Value& record = entry.is_string() || filename.is_string() ? loaded : entry;
				std::string name = storageName(record);
				storage.animations[name] = animation(record);
				graph.animations.push_back(std::move(name));
			});
		}
	};

	// Links every node's transform to its parent's: the node tree's transforms then chain.
	void linkParents(pod::Graph& graph) {
		const auto count = graph.nodes.size();
		for (auto& node : graph.nodes) {
			if (node.parent >= 0 && static_cast<std::size_t>(node.parent) < count && node.parent != node.index)
				node.transform.reference = &graph.nodes[static_cast<std::size_t>(node.parent)].transform;
		}
	}

	// Names of the vertex attributes a graph's meshes may carry, unless its settings name them.
	void defaultAttributes(zy::Serializer& metadata) {
		if (!metadata.is_object()) return;
		auto& decode = metadata["decode"];
		if (!decode.is_null() && !decode.is_object()) return;
		auto& attributes = decode["attributes"];
		if (!attributes.is_array()) attributes = nlohmann::json{"position", "color", "uv", "st", "tangent", "joints", "weights", "normal", "id"};
	}
}

bool zy::graph::read(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, pod::Graph::Storage& storage) {
	zy::Serializer document;
	const bool readable = document.readFromFile(filename, "");
	graph.name = filename;

	// The caller's settings stand where both have one.
	graph.metadata = metadata;
	if (graph.metadata.is_null()) graph.metadata = nlohmann::json::object();
	const Value& stored = field(document, "metadata");
	graph.metadata.merge(zy::Serializer(stored), true);
	defaultAttributes(graph.metadata);
	if (!readable) return false;
	if (!document.is_object()) {
		ZY_LOG_ERROR("Graph {}: the document is not an object; nothing is read", filename);
		return false;
	}

	const std::string key = text(field(graph.metadata, "key"));
	// Vectors and matrices written as half-precision patterns are turned back into floats.
	const bool quantized = field(field(stored, "exporter"), "quantize").as<bool>(false);
	Reader reader(graph, storage, zy::io::directory(filename), key.empty() ? "" : key + ":", quantized);
	reader.read(document);
	static_cast<Value&>(document) = nullptr;
	reader.readBuffers();

	zy::graph::validate(graph, storage);
	linkParents(graph);
	return true;
}
