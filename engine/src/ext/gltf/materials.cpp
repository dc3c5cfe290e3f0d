// Images, samplers, textures and materials of a glTF model, and the atlas that packs its images.
#include "import.h"

#include <utility>

#include <zy/utils/io/log.h>
#include <zy/utils/string/helpers.h>

namespace {
	using ext::gltf::detail::Import;

	// Looks the name up without adding a record, so that atlas() can ask for images and textures
	// that may not be there; a miss gives null.
	template <typename T>
	T* find(zy::stl::KeyMap<T>& map, const std::string& name) {
		auto found = map.map.find(name);
		return found == map.map.end() ? nullptr : &found->second;
	}

	// Whether the decoded pixels are as many bytes as the image declares (8 bits per channel);
	// an ERROR says why not.
	bool wellFormed(const std::string& model, const tinygltf::Image& image, std::size_t index, const zy::Image::container_t& pixels) {
		// A negative size counts as 0 and is refused below; cast directly, it would turn into a
		// huge unsigned number.
		const std::uint64_t width = image.width > 0 ? std::uint64_t(image.width) : 0, height = image.height > 0 ? std::uint64_t(image.height) : 0;
		const std::uint64_t channels = image.component > 0 ? std::uint64_t(image.component) : 0;
		// A 4x2 image of 4 channels must hold exactly 32 bytes. Refusing more than 4 channels
		// before multiplying also keeps the product within 64 bits, even for the largest int width
		// and height.
		if (!width || !height || !channels || channels > 4 || image.bits != 8 || pixels.size() != width * height * channels) {
			ZY_LOG_ERROR("glTF: {}: image {} \"{}\" holds {} bytes for {}x{} pixels of {} channels of {} bits; it stays empty", model, index, image.name,
				pixels.size(), image.width, image.height, image.component, image.bits);
			return false;
		}
		return true;
	}

	VkFilter filter(int gl) {
		return gl == TINYGLTF_TEXTURE_FILTER_NEAREST || gl == TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST
			|| gl == TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
	}

	// Any other value, an unset one included, means repeat, which is also glTF's default.
	VkSamplerAddressMode wrap(int gl) {
		if (gl == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE) return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
		if (gl == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT) return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
		return VK_SAMPLER_ADDRESS_MODE_REPEAT;
	}

	// Up to N values of a factor list; the rest keep what `into` holds.
	template <std::size_t N>
	void factors(const std::vector<double>& values, pod::Vector<float, N>& into) {
		// Stops at the shorter of the two: three values leave the fourth component as the caller
		// set it, and values beyond N are ignored.
		for (std::size_t i = 0; i < N && i < values.size(); ++i) into[i] = static_cast<float>(values[i]);
	}

	// A material's texture index, or -1 (after an ERROR) when it names no texture of the model.
	std::int32_t textureIndex(const Import& in, int index, const std::string& material, const char* slot) {
		// A negative index is how tinygltf marks an unused slot, so it passes without a report. It
		// has to be caught before the unsigned cast below.
		if (index < 0) return -1;
		if (static_cast<std::size_t>(index) < in.model.textures.size()) return index;
		ZY_LOG_ERROR("glTF: material {} uses texture {} of {} as its {} map; it has none", material, index, in.model.textures.size(), slot);
		return -1;
	}
}

void ext::gltf::detail::images(Import& in) {
	auto& list = in.model.images;
	in.graph.images.reserve(list.size());
	in.storage.images.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		auto& source = list[i];
		const std::string name = in.stored(source.name, "image", i);
		if (in.settings.print.images) ZY_LOG_DEBUG("Image: {}", Import::own(source.name, "image", i));
		auto& image = in.storage.images[name];
		// The name is listed before the pixels are checked, so that image i of the model stays
		// entry i here even when it is left empty. Texture sources and the loops in atlas() count
		// on matching positions.
		in.graph.images.push_back(name);
		// An image that could not be read (a missing file, undecodable bytes) has no pixels and
		// was reported then.
		if (i >= in.decoded.size() || std::as_const(in.decoded[i]).getPixels().empty()) continue;
		// Reached only with pixels present, so an image that failed to decode gets no second
		// report here.
		if (!wellFormed(in.path, source, i, std::as_const(in.decoded[i]).getPixels())) continue;
		// The decoded image becomes the record: no copy (flipped, when asked, as it was decoded).
		image = std::move(in.decoded[i]);
	}
}

void ext::gltf::detail::samplers(Import& in) {
	const auto& list = in.model.samplers;
	in.storage.samplers.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		const std::string name = in.stored(source.name, "sampler", i);
		if (in.settings.print.samplers) ZY_LOG_DEBUG("Sampler: {}", Import::own(source.name, "sampler", i));
		in.graph.samplers.push_back(name);
		auto& descriptor = in.storage.samplers[name].descriptor;
		descriptor.minFilter = filter(source.minFilter);
		descriptor.magFilter = filter(source.magFilter);
		descriptor.addressModeU = wrap(source.wrapS);
		descriptor.addressModeV = wrap(source.wrapT);
		// glTF wraps in S and T only; the third axis repeats the choice made for T.
		descriptor.addressModeW = wrap(source.wrapT);
	}
}

// Must run after images() and samplers(), whose name lists give the bounds for the source and
// sampler indices, and before atlas() appends an image of its own.
void ext::gltf::detail::textures(Import& in) {
	const auto& list = in.model.textures;
	in.graph.textures.reserve(list.size());
	in.storage.textures.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		const bool hasImage = source.source >= 0 && static_cast<std::size_t>(source.source) < in.graph.images.size();
		// An unnamed texture shares its image's name, so that the atlas finds it.
		const std::string name = !source.name.empty() || !hasImage ? in.stored(source.name, "texture", i) : in.graph.images[static_cast<std::size_t>(source.source)];
		// Both kinds of name start with the key prefix, since image names came from stored() too,
		// so cutting its length leaves the bare name.
		if (in.settings.print.textures) ZY_LOG_DEBUG("Texture: {}", name.substr(in.key.size()));
		in.graph.textures.push_back(name);
		auto& texture = in.storage.textures[name];
		texture.index = source.source;
		texture.sampler = source.sampler;
		// A source of -1 is a texture without an image and stays -1 quietly. Only an index past
		// the end is reported: source 5 of 3 images ends up as -1.
		if (source.source >= 0 && !hasImage) {
			ZY_LOG_ERROR("glTF: texture {} samples image {} of {}; it samples none", name, source.source, in.graph.images.size());
			texture.index = -1;
		}
		if (source.sampler >= 0 && static_cast<std::size_t>(source.sampler) >= in.graph.samplers.size()) {
			ZY_LOG_ERROR("glTF: texture {} uses sampler {} of {}; it takes the default one", name, source.sampler, in.graph.samplers.size());
			texture.sampler = -1;
		}
	}
}

void ext::gltf::detail::materials(Import& in) {
	const auto& list = in.model.materials;
	in.graph.materials.reserve(list.size());
	in.storage.materials.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		const std::string name = in.stored(source.name, "material", i);
		const std::string own = Import::own(source.name, "material", i);
		if (in.settings.print.materials) ZY_LOG_DEBUG("Material: {}", own);
		in.graph.materials.push_back(name);
		auto& material = in.storage.materials[name];
		const auto& pbr = source.pbrMetallicRoughness;
		// The defaults go in first because factors() leaves missing components alone: with no base
		// colour factor the material stays opaque white.
		material.base = {1, 1, 1, 1};
		factors(pbr.baseColorFactor, material.base);
		material.emissive = {0, 0, 0, 0};
		factors(source.emissiveFactor, material.emissive);
		// The emissive factor has three components; a fourth value in the list would otherwise
		// have landed in w.
		material.emissive.w = 0;
		material.fMetallic = static_cast<float>(pbr.metallicFactor);
		material.fRoughness = static_cast<float>(pbr.roughnessFactor);
		material.fOcclusion = static_cast<float>(source.occlusionTexture.strength);
		material.fAlphaCutoff = static_cast<float>(source.alphaCutoff);
		// The indices are positions in the model's texture list. They hold for graph.textures as
		// well, where textures() adds one name per texture in the same order.
		material.iAlbedo = textureIndex(in, pbr.baseColorTexture.index, own, "base colour");
		material.iNormal = textureIndex(in, source.normalTexture.index, own, "normal");
		material.iEmissive = textureIndex(in, source.emissiveTexture.index, own, "emissive");
		material.iOcclusion = textureIndex(in, source.occlusionTexture.index, own, "occlusion");
		material.iMetallicRoughness = textureIndex(in, pbr.metallicRoughnessTexture.index, own, "metallic-roughness");

		// The setting, when given, beats the material's own mode. Lowercasing lets glTF's "BLEND"
		// and a setting of "blend" both give 1; an unknown mode leaves modeAlpha as it was.
		const std::string mode = zy::string::lowercase(in.settings.alphaMode ? *in.settings.alphaMode : source.alphaMode);
		if (mode == "opaque") material.modeAlpha = 0;
		else if (mode == "blend") material.modeAlpha = 1;
		else if (mode == "mask") material.modeAlpha = 2;
		else ZY_LOG_WARNING("Invalid AlphaMode enum string specified: {}", mode);

		// Culling is set for the whole graph, so one double-sided material turns it off for all of
		// them, but only where the metadata says "auto"; any other cull mode is kept.
		if (source.doubleSided) {
			const auto& renderer = field(in.graph.metadata, "renderer");
			if (const auto& cull = field(renderer, "cull mode"); cull.is_string() && cull.get_ref<const std::string&>() == "auto")
				in.graph.metadata["renderer"]["cull mode"] = "none";
		}
	}
}

// Needs the records of images() and textures() in place: it packs the former and redirects the
// latter.
void ext::gltf::detail::atlas(Import& in) {
	const std::string name = in.path + "/atlas";
	auto& atlas = in.storage.atlases[name];
	// One tile key per image index; an empty key marks an image that was not packed, and its
	// texture is left untouched below.
	zy::stl::vector<std::string> keys(in.graph.images.size());
	for (std::size_t i = 0; i < in.graph.images.size(); ++i) {
		const auto* image = find(in.storage.images, in.graph.images[i]);
		if (image && !image->getPixels().empty()) keys[i] = atlas.addImage(*image, false);
	}
	atlas.generate(1.0f);

	// The position the atlas image gets once its name is appended below: with 3 images, indices 0
	// to 2 are taken and this is 3.
	const auto index = static_cast<std::int32_t>(in.graph.images.size());
	for (std::size_t i = 0; i < in.graph.images.size(); ++i) {
		// The lookup uses the image's name, which textures() also gave to an unnamed texture of
		// that image.
		auto* texture = find(in.storage.textures, in.graph.images[i]);
		if (!texture || texture->index < 0 || keys[i].empty()) continue;
		// The image's two opposite corners, mapped into the atlas, bound its tile; lerp keeps them
		// as low x, low y, high x, high y.
		const auto low = atlas.mapUv(pod::Vector<float, 2>{0, 0}, keys[i]);
		const auto high = atlas.mapUv(pod::Vector<float, 2>{1, 1}, keys[i]);
		texture->lerp = {low.x, low.y, high.x, high.y};
		texture->index = index;
	}
	// Appended only after both loops, which would otherwise take the atlas for one of its own
	// source images.
	in.graph.images.push_back(name);
	// The packed pixels move to the image record rather than being copied: the atlas keeps its
	// tiles and their places, from which generate() draws them again when it is needed.
	in.storage.images[name] = std::move(atlas.getAtlas());
	// Added at the end, so the texture indices already stored in materials still point at the same
	// entries.
	in.graph.textures.push_back(name);
	in.storage.textures[name].index = index;
}
