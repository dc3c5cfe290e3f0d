/*
 * Builds one small glTF model covering the image, sampler, texture and material cases, imports it
 * under different settings and checks what reaches the graph and the storage. The graph's name
 * lists fix the order of the records, and the storage holds each record under its name, so a check
 * usually compares the list first and then looks the record up. Links between records are
 * positions: a material holds texture indices, a texture holds image and sampler indices. The last
 * test writes the same model twice to one path, so there the order of the imports and the rewrite
 * matters.
 */
#include "model.h"
#include "../../../support/log_capture.h"

#include <chrono>
#include <thread>

namespace gltftest {
namespace {
	// A model whose meshes, images, textures and materials are unnamed but for those given,
	// with the images as PNGs: a 1x2 red-over-blue image, a 2x1 one, and a 16-bit 1x1 one.
	Model surfaces() {
		Model m = triangle();
		m.add("images", {{"uri", dataUri("image/png", png(1, 2, 4, {255, 0, 0, 255, 0, 0, 255, 255}))}});
		// In the binary buffer, as a binary container keeps its images.
		m.add("images", {{"name", "Paint"}, {"bufferView", m.view(png(2, 1, 3, {1, 2, 3, 4, 5, 6}))}, {"mimeType", "image/png"}});
		// The four samples are picked for the scaling check: 0x00FF is small enough that rounding
		// and dropping the low byte give different results.
		m.add("images", {{"uri", dataUri("image/png", png16(1, 1, {0x1234, 0x8080, 0xFFFF, 0x00FF}))}});
		m.add("samplers", {{"minFilter", 9985}, {"magFilter", 9728}, {"wrapS", 33648}, {"wrapT", 33071}});
		m.add("samplers", {{"name", "Smooth"}, {"minFilter", 9987}});
		m.add("textures", {{"source", 0}, {"sampler", 0}});
		// No sampler here, so the import has to record that absence instead of pointing at sampler
		// 0.
		m.add("textures", {{"source", 1}});
		m.add("textures", {{"name", "Named"}, {"source", 2}, {"sampler", 1}});
		// Texture 1 serves both normal and occlusion, and texture 2 both metallic-roughness and
		// emissive, so the slots must be read independently.
		m.add("materials", {{"name", "Opaque"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 1, 1}}, {"metallicFactor", 0.5},
			{"roughnessFactor", 0.75}, {"baseColorTexture", {{"index", 0}}}, {"metallicRoughnessTexture", {{"index", 2}}}}},
			{"normalTexture", {{"index", 1}}}, {"occlusionTexture", {{"index", 1}, {"strength", 0.5}}}, {"emissiveTexture", {{"index", 2}}},
			{"emissiveFactor", {1, 0.5, 0}}});
		m.add("materials", {{"alphaMode", "BLEND"}});
		// "Mask" is deliberately not in glTF's upper case; the import is expected to read it
		// regardless of case.
		m.add("materials", {{"name", "Leaf"}, {"alphaMode", "Mask"}, {"alphaCutoff", 0.25}, {"doubleSided", true}});
		// The triangle's primitive has no material of its own; pointing it at Leaf gives the
		// materialID check a value other than 0.
		m.doc["meshes"][0]["primitives"][0]["material"] = 2;
		return m;
	}
}

// Images become 8-bit images (16-bit ones scaled down), flipped unless asked not to;
// samplers, textures and materials take the glTF settings the engine has a place for.
TEST(GltfMaterial, ImagesSamplersTexturesAndMaterials) {
	zy::test::TemporaryFolder folder;
	const std::string path = surfaces().write(folder, "surfaces", true);
	test::LogCapture log;
	const auto in = import(path, {{"key", "car"}, {"renderer", {{"cull mode", "auto"}}}});
	ASSERT_TRUE(in.ok);
	// An import can succeed and still log errors, so the log is checked as well as the result.
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

	EXPECT_EQ(in.graph.images, (pod::Graph::names_t{"car:image#0", "car:Paint", "car:image#2"}));
	// The only image with two rows, hence the only one whose bytes reveal the flip.
	const auto& tall = at(in.storage.images, "car:image#0");
	EXPECT_EQ(tall.getDimensions(), (zy::Image::vec2_t{1, 2}));
	EXPECT_EQ(tall.getChannels(), 4u);
	EXPECT_EQ(tall.getBpp(), 32u);
	EXPECT_EQ(std::vector<unsigned char>(tall.getPixels().begin(), tall.getPixels().end()), (std::vector<unsigned char>{0, 0, 255, 255, 255, 0, 0, 255}))
		<< "flipped: the bottom row comes first";
	// The source has three channels; the import widens it to four with alpha 255. With a single
	// row, flipping changes nothing.
	EXPECT_EQ(std::vector<unsigned char>(at(in.storage.images, "car:Paint").getPixels().begin(), at(in.storage.images, "car:Paint").getPixels().end()),
		(std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255}));
	const auto& deep = at(in.storage.images, "car:image#2");
	// 16-bit samples are scaled by 255/65535 and rounded: 0x00FF is 255 / 257 = 0.99, which
	// becomes 1, where taking the high byte would give 0.
	EXPECT_EQ(std::vector<unsigned char>(deep.getPixels().begin(), deep.getPixels().end()), (std::vector<unsigned char>{0x12, 0x80, 0xFF, 0x01}));

	EXPECT_EQ(in.graph.samplers, (pod::Graph::names_t{"car:sampler#0", "car:Smooth"}));
	const auto& clamped = at(in.storage.samplers, "car:sampler#0").descriptor;
	EXPECT_EQ(clamped.minFilter, VK_FILTER_NEAREST);
	EXPECT_EQ(clamped.magFilter, VK_FILTER_NEAREST);
	EXPECT_EQ(clamped.addressModeU, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
	EXPECT_EQ(clamped.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
	// glTF has only wrapS and wrapT; the third axis is expected to match V.
	EXPECT_EQ(clamped.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
	const auto& smooth = at(in.storage.samplers, "car:Smooth").descriptor;
	// This sampler sets neither magFilter nor wrapping, so linear magnification and repeat are the
	// values for absent settings.
	EXPECT_EQ(smooth.minFilter, VK_FILTER_LINEAR);
	EXPECT_EQ(smooth.magFilter, VK_FILTER_LINEAR);
	EXPECT_EQ(smooth.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);

	// Unnamed textures take their image's name.
	EXPECT_EQ(in.graph.textures, (pod::Graph::names_t{"car:image#0", "car:Paint", "car:Named"}));
	EXPECT_EQ(at(in.storage.textures, "car:Paint").index, 1);
	// -1 marks a texture without a sampler.
	EXPECT_EQ(at(in.storage.textures, "car:Paint").sampler, -1);
	EXPECT_EQ(at(in.storage.textures, "car:Named").sampler, 1);

	EXPECT_EQ(in.graph.materials, (pod::Graph::names_t{"car:Opaque", "car:material#1", "car:Leaf"}));
	const auto& opaque = at(in.storage.materials, "car:Opaque");
	EXPECT_EQ(opaque.base, (pod::Vector<float, 4>{0.5f, 0.25f, 1, 1}));
	EXPECT_EQ(opaque.emissive, (pod::Vector<float, 4>{1, 0.5f, 0, 0}));
	EXPECT_EQ(opaque.fMetallic, 0.5f);
	EXPECT_EQ(opaque.fRoughness, 0.75f);
	EXPECT_EQ(opaque.fOcclusion, 0.5f);
	// The material gives no alphaCutoff, so this is the default, not a value read from the file.
	EXPECT_EQ(opaque.fAlphaCutoff, 0.5f);
	// These are texture indices, not image indices.
	EXPECT_EQ((std::vector<int>{opaque.iAlbedo, opaque.iNormal, opaque.iEmissive, opaque.iOcclusion, opaque.iMetallicRoughness}), (std::vector<int>{0, 1, 2, 1, 2}));
	EXPECT_EQ(opaque.modeAlpha, 0);
	EXPECT_EQ(at(in.storage.materials, "car:material#1").modeAlpha, 1);
	const auto& leaf = at(in.storage.materials, "car:Leaf");
	EXPECT_EQ(leaf.modeAlpha, 2);
	EXPECT_EQ(leaf.fAlphaCutoff, 0.25f);
	EXPECT_EQ(leaf.iAlbedo, -1);
	// Only Leaf is double-sided, yet the setting belongs to the whole graph, so one such material
	// is enough.
	EXPECT_EQ(in.graph.metadata["renderer"]["cull mode"], "none") << "a double-sided material turns \"auto\" culling off";
	EXPECT_EQ(at(in.storage.primitives, "car:Tri").at(0).instance.materialID, 2u);

	// The settings that change what is read.
	struct Case {
		const char* what;
		json renderer;
		// Expected modeAlpha of each material in graph order: 0 opaque, 1 blend, 2 mask, -1 for an
		// unrecognised name.
		int alpha[3];
		bool flipped;
		// Null when the import should leave "cull mode" unset.
		const char* cull;
	};
	// The first case overrides the modes stored in the file, Opaque's and Leaf's included. In the
	// second, the string "false" is ignored and the default flip stays on.
	const Case cases[] = {
		{"all blended, unflipped", {{"alpha mode", "blend"}, {"flip textures", false}, {"cull mode", "back"}}, {1, 1, 1}, false, "back"},
		{"\"false\" is no boolean", {{"alpha mode", "GLASS"}, {"flip textures", "false"}}, {-1, -1, -1}, true, nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		test::LogCapture caseLog;
		const auto other = import(path, {{"renderer", c.renderer}});
		ASSERT_TRUE(other.ok);
		for (int i = 0; i < 3; ++i) EXPECT_EQ(at(other.storage.materials, other.graph.materials[std::size_t(i)]).modeAlpha, c.alpha[i]) << i;
		// The red byte of the first stored pixel: the file's top pixel is red (255), and after a
		// flip the blue one (0) comes first.
		EXPECT_EQ(at(other.storage.images, "image#0").getPixels()[0], c.flipped ? 0 : 255);
		const auto& cull = other.graph.metadata["renderer"]["cull mode"];
		if (c.cull) EXPECT_EQ(cull, c.cull);
		else EXPECT_TRUE(cull.is_null());
		// The warning must appear exactly when the mode is unknown, and it quotes the name in
		// lower case.
		EXPECT_EQ(caseLog.has("Invalid AlphaMode enum string specified: glass"), c.alpha[0] == -1);
	}
}

// With the atlas on, every image is packed into one more image, which the unnamed textures
// sample through their rectangle in it; named textures and material indices stay.
TEST(GltfMaterial, AtlasPacksTheImages) {
	zy::test::TemporaryFolder folder;
	const std::string path = surfaces().write(folder, "surfaces", false);
	const auto in = import(path, {{"renderer", {{"atlas", true}}}});
	ASSERT_TRUE(in.ok);
	// The atlas is named after the model's path.
	const std::string atlas = path + "/atlas";
	EXPECT_EQ(in.graph.images, (pod::Graph::names_t{"image#0", "Paint", "image#2", atlas}));
	EXPECT_EQ(in.graph.textures, (pod::Graph::names_t{"image#0", "Paint", "Named", atlas}));
	EXPECT_TRUE(in.storage.atlases.map.contains(atlas));
	const auto& packed = at(in.storage.images, atlas);
	EXPECT_FALSE(packed.getPixels().empty());
	// Index 3 is the atlas image, appended after the model's three.
	EXPECT_EQ(at(in.storage.textures, atlas).index, 3);
	for (const char* name : {"image#0", "Paint"}) {
		const auto& texture = at(in.storage.textures, name);
		EXPECT_EQ(texture.index, 3) << name;
		const auto& r = texture.lerp;
		// x and y are the rectangle's lower corner, z and w its upper one, as fractions of the
		// atlas; the strict comparisons rule out an empty rectangle.
		EXPECT_TRUE(0 <= r.x && r.x < r.z && r.z <= 1 && 0 <= r.y && r.y < r.w && r.w <= 1) << name << " " << zy::vector::toString(r);
	}
	EXPECT_EQ(at(in.storage.textures, "Named").index, 2);
	EXPECT_EQ(at(in.storage.textures, "Named").lerp, (pod::Vector<float, 4>{0, 0, 1, 1}));
	// Still texture 0: the texture was redirected to the atlas, so the material needs no change.
	EXPECT_EQ(at(in.storage.materials, "Opaque").iAlbedo, 0);
}
}

namespace gltftest {
// Imports of one model as it stands share its decoded images, under any key: their pixels are
// held once; another row order is another decode, and so is the model once rewritten.
TEST(GltfMaterial, ImportsOfOneModelShareItsDecodedImages) {
	zy::test::TemporaryFolder folder;
	const std::string path = surfaces().write(folder, "car", false);
	const auto first = import(path, {{"key", "a"}});
	const auto second = import(path, {{"key", "b"}});
	const auto upright = import(path, {{"key", "c"}, {"renderer", {{"flip textures", false}}}});
	ASSERT_TRUE(first.ok && second.ok && upright.ok);
	for (const char* name : {"image#0", "Paint", "image#2"}) {
		SCOPED_TRACE(name);
		const void* shared = at(first.storage.images, std::string("a:") + name).pixelsIdentity();
		// Without this check, two null identities would pass as shared pixels.
		ASSERT_NE(shared, nullptr);
		EXPECT_EQ(at(second.storage.images, std::string("b:") + name).pixelsIdentity(), shared);
		// Holds for the one-row images too, whose bytes are the same either way up: the flip
		// setting itself separates the decodes.
		EXPECT_NE(at(upright.storage.images, std::string("c:") + name).pixelsIdentity(), shared);
	}
	// Past the file clock's tick: the rewrite's time is another.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// Same name and same content, so reuse cannot be decided by path or bytes alone.
	const std::string rewritten = surfaces().write(folder, "car", false);
	const auto again = import(rewritten, {{"key", "a"}});
	EXPECT_NE(at(again.storage.images, "a:Paint").pixelsIdentity(), at(first.storage.images, "a:Paint").pixelsIdentity());
}
}
