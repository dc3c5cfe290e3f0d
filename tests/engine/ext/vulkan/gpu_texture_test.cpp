// Textures on lavapipe: uploads with their mip chains, cubes and volumes read back, refused
// uploads, the fallback textures and the sampler cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/gpu.h"
#include "support/log_capture.h"

using ext::vulkan::Sampler;
using ext::vulkan::Texture;
using ext::vulkan::Texture2D;
using ext::vulkan::Texture3D;
using ext::vulkan::TextureCube;

namespace {
	// Every test starts from the setup of the shared GPU fixture and cleans up what the textures
	// leave in global state: the deferred-release list and the fallback textures with their
	// sampler cache. The helpers make host-side bytes and cut or copy them into vectors, so a
	// read-back can be compared whole, size and content at once.
	class GpuTexture : public test::GpuFixture {
	protected:
		// googletest runs this even when a failed ASSERT ends a test early, so textures queued or
		// created by that test do not reach the next one. Both releases come before the base
		// teardown. Emptying the sampler cache here also matters to the test that counts cached
		// samplers from one.
		void TearDown() override {
			ext::vulkan::gc::destroyTextures();
			ext::vulkan::texture::destroyFallbacks();
			test::GpuFixture::TearDown();
		}

		// RGBA texels that differ from texel to texel and from layer to layer.
		static std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t layers, std::uint8_t seed = 0) {
			// Widening w first makes the whole product a size_t computation instead of a 32-bit
			// one.
			std::vector<std::uint8_t> bytes(std::size_t{w} * h * layers * 4);
			// The cast keeps the low byte of the sum: byte 300 with seed 0 gives 2100 mod 256 =
			// 52. A seed shifts every byte by the same amount, so seeds 0 and 99 give pictures
			// that differ in every byte.
			for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4099 + seed);
			return bytes;
		}
		// Takes the half-open range from index * size to (index + 1) * size, so index 2 of size
		// 1024 is bytes 2048 to 3071. There is no bounds check: the caller keeps the range inside
		// the vector.
		static std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t index, std::size_t size) {
			return {bytes.begin() + static_cast<std::ptrdiff_t>(index * size), bytes.begin() + static_cast<std::ptrdiff_t>((index + 1) * size)};
		}
		// Copies the bytes out, so the image passed in may be a temporary such as the result of
		// screenshot().
		static std::vector<std::uint8_t> pixels(const zy::Image& image) {
			return {image.getPixels().begin(), image.getPixels().end()};
		}
	};
}

TEST_F(GpuTexture, UploadBuildsTheMipChainAndReadsBackTheBytes) {
	const auto bytes = pattern(300, 200, 1);
	Texture2D texture;
	ASSERT_TRUE(texture.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, 300, 200));
	// The chain halves the longer side, rounding down, until it reaches 1: 300, 150, 75, 37, 18,
	// 9, 4, 2, 1 makes nine levels. The sampler's maxLod below follows this count.
	EXPECT_EQ(texture.mips, 9u);
	EXPECT_EQ(texture.type, VK_IMAGE_TYPE_2D);
	EXPECT_EQ(texture.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	EXPECT_EQ(texture.descriptor.imageView, texture.view);
	EXPECT_EQ(texture.descriptor.sampler, texture.sampler.sampler);
	EXPECT_EQ(texture.sampler.descriptor.maxLod, 9.0f);
	EXPECT_EQ(texture.sampler.device, nullptr) << "the cache owns the sampler";

	auto shot = texture.screenshot();
	EXPECT_EQ(shot.getDimensions().x, 300u);
	EXPECT_EQ(shot.getDimensions().y, 200u);
	// Equal vectors also mean the rows come back tightly packed, 1200 bytes each, with no row
	// padding.
	EXPECT_EQ(pixels(shot), bytes);

	// A second layer-sized upload replaces the picture; the layout stays.
	const auto other = pattern(300, 200, 1, 99);
	ASSERT_TRUE(texture.update(other.data(), other.size()));
	EXPECT_EQ(pixels(texture.screenshot()), other);
	EXPECT_EQ(texture.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

	Texture2D single;
	// Zero, set before the upload, asks for no mip chain; the texture then reports the single
	// level it has.
	single.mips = 0;
	ASSERT_TRUE(single.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, 300, 200));
	EXPECT_EQ(single.mips, 1u);
	EXPECT_EQ(pixels(single.screenshot()), bytes);

	// With false the image is released at once and its handle cleared, whereas true queues it, as
	// the cube test shows.
	texture.destroy(false);
	single.destroy(false);
	EXPECT_EQ(texture.image, VK_NULL_HANDLE);
}

TEST_F(GpuTexture, CubesAndVolumesUploadEveryLayerAndSlice) {
	const std::uint32_t side = 16;
	const std::size_t face = std::size_t{side} * side * 4;
	const auto faces = pattern(side, side, 6);
	TextureCube cube;
	// The last two arguments are a depth of 1 and six layers; the data holds the six faces back to
	// back, 1024 bytes each.
	ASSERT_TRUE(cube.fromBuffers(faces.data(), faces.size(), VK_FORMAT_R8G8B8A8_UNORM, side, side, 1, 6));
	EXPECT_EQ(cube.viewType, VK_IMAGE_VIEW_TYPE_CUBE);
	EXPECT_EQ(cube.mips, 5u);
	// A cube is read back face by face through the 2-D read-back of its layers.
	Texture2D faceReader;
	// The alias borrows the cube's image, so it must be used only while that image lives.
	faceReader.aliasTexture(cube);
	for (std::uint32_t layer = 0; layer < 6; ++layer) EXPECT_EQ(pixels(faceReader.screenshot(layer)), slice(faces, layer, face)) << layer;

	const std::uint32_t w = 8, h = 4, d = 5;
	const auto volume = pattern(w, h, d, 3);
	Texture3D texture;
	ASSERT_TRUE(texture.fromBuffers(volume.data(), volume.size(), VK_FORMAT_R8G8B8A8_UNORM, w, h, d));
	EXPECT_EQ(texture.type, VK_IMAGE_TYPE_3D);
	// The longest of the three sides decides: 8, 4, 2, 1 makes four levels, even though the depth
	// is 5.
	EXPECT_EQ(texture.mips, 4u);
	// For a volume the argument of screenshot picks a depth slice, where for a layered 2-D image
	// it picks a layer. Each slice here is 8 * 4 * 4 = 128 bytes.
	for (std::uint32_t z = 0; z < d; ++z) EXPECT_EQ(pixels(texture.screenshot(z)), slice(volume, z, std::size_t{w} * h * 4)) << z;

	// A texel-sized cube is a flat image with six layers: a volume cannot have layers.
	const auto tiny = pattern(1, 1, 6);
	TextureCube small;
	ASSERT_TRUE(small.fromBuffers(tiny.data(), tiny.size(), VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 6));
	EXPECT_EQ(small.type, VK_IMAGE_TYPE_2D);
	EXPECT_EQ(small.viewType, VK_IMAGE_VIEW_TYPE_CUBE);

	// A cube released with deferral stays intact until the scene storage's release.
	cube.destroy(true);
	// The handle stays set because the release is only queued: the image goes when destroyTextures
	// empties the list.
	EXPECT_NE(cube.image, VK_NULL_HANDLE);
	ASSERT_EQ(ext::vulkan::gc::textures.size(), 1u);
	faceReader.destroy(false);  // an alias: nothing happens
	ext::vulkan::gc::destroyTextures();
	EXPECT_TRUE(ext::vulkan::gc::textures.empty());
	texture.destroy(false);
	small.destroy(false);
}

// Integer images (the voxel counts and ids) cannot be blitted into 8-bit RGBA: each 32-bit texel
// comes back as the four bytes of one RGBA texel, word for word, from a plane and from a volume
// slice kept in GENERAL as the voxel images are.
TEST_F(GpuTexture, IntegerImagesReadBackWordForWord) {
	const std::uint32_t w = 5, h = 3, d = 4;
	std::vector<std::uint32_t> words(std::size_t{w} * h * d);
	// Multiplication binds tighter than the exclusive or, and the unsigned product wraps. The odd
	// factor keeps all 60 words distinct; the first is 0x01000193 ^ 0xA5A5A5A5 = 0xA4A5A436, so a
	// read-back that converted or narrowed the value would show.
	for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x01000193u * static_cast<std::uint32_t>(i + 1) ^ 0xA5A5A5A5u;
	// Counts in words, not bytes, and keeps the host's byte order, the same order in which the
	// words are uploaded.
	const auto bytesOf = [](const std::uint32_t* first, std::size_t count) {
		std::vector<std::uint8_t> bytes(count * 4);
		std::memcpy(bytes.data(), first, bytes.size());
		return bytes;
	};
	const std::size_t plane = std::size_t{w} * h;

	Texture2D flat;
	flat.mips = 0;
	// Only the first 15 words, 60 bytes, go into the plane; the volume below takes all 60 words.
	ASSERT_TRUE(flat.fromBuffers(words.data(), plane * 4, VK_FORMAT_R32_UINT, w, h));
	EXPECT_EQ(pixels(flat.screenshot()), bytesOf(words.data(), plane));

	Texture3D volume;
	volume.mips = 0;
	ASSERT_TRUE(volume.fromBuffers(words.data(), words.size() * 4, VK_FORMAT_R32_UINT, w, h, d, 1,
		VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_LAYOUT_GENERAL));
	for (std::uint32_t z = 0; z < d; ++z) EXPECT_EQ(pixels(volume.screenshot(z)), bytesOf(words.data() + z * plane, plane)) << "slice " << z;
	// The read-backs must put the image back into the layout it was created with, not into the
	// shader-read one.
	EXPECT_EQ(volume.imageLayout, VK_IMAGE_LAYOUT_GENERAL);

	flat.destroy(false);
	volume.destroy(false);
}

TEST_F(GpuTexture, ShortDataIsRefusedAndNothingIsUploaded) {
	const auto bytes = pattern(32, 32, 1);
	Texture2D texture;
	ASSERT_TRUE(texture.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, 32, 32));

	test::LogCapture log;
	// One byte short of 32 * 32 * 4 = 4096. The refusal has to come before any copy, since the
	// earlier picture is compared again below.
	EXPECT_FALSE(texture.update(bytes.data(), bytes.size() - 1));
	EXPECT_TRUE(log.has("Texture update of 4095 bytes is short of the 4096 bytes of one 32x32x1 layer in format 37; nothing uploaded"));
	EXPECT_EQ(pixels(texture.screenshot()), bytes);

	// Six layers need six layers' worth of data.
	Texture2D layered;
	// A 16x16 layer takes 1024 bytes, so these 4096 bytes would fill four of the six layers.
	EXPECT_FALSE(layered.fromBuffers(bytes.data(), bytes.size(), VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 1, 6));
	EXPECT_TRUE(log.has("Texture data of 4096 bytes is short of the 6144 bytes of 6 layers of 16x16x1 in format 37; nothing uploaded"));

	Texture2D impossible;
	// A depth of 4 makes this a volume, and Vulkan allows a 3-D image just one array layer, so two
	// cannot be created. The update that follows then meets a texture with no image and must
	// return false.
	EXPECT_FALSE(impossible.fromBuffers(nullptr, 0, VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 4, 2));
	EXPECT_FALSE(impossible.generated());
	EXPECT_FALSE(impossible.update(bytes.data(), bytes.size()));

	texture.destroy(false);
	layered.destroy(false);
}

TEST_F(GpuTexture, ImagesPickTheirFormatAndThreeChannelsAreWidened) {
	zy::Image rgb;
	const std::uint8_t texels[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
	rgb.loadFromBuffer(texels, {2, 2}, 8, 3);
	Texture2D texture;
	ASSERT_TRUE(texture.loadFromImage(rgb));
	EXPECT_EQ(texture.format, VK_FORMAT_R8G8B8A8_UNORM);
	// Each RGB triple gains an opaque alpha of 255, so 12 bytes become 16.
	const std::vector<std::uint8_t> widened = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};
	EXPECT_EQ(pixels(texture.screenshot()), widened);
	texture.destroy(false);

	zy::Image gray;
	// Reads the first four of the same bytes as one channel; a single channel keeps its own format
	// and is not widened.
	gray.loadFromBuffer(texels, {2, 2}, 8, 1);
	Texture2D single;
	ASSERT_TRUE(single.loadFromImage(gray));
	EXPECT_EQ(single.format, VK_FORMAT_R8_UNORM);
	single.destroy(false);

	test::LogCapture log;
	zy::Image odd;
	// One pixel of five channels matches no format, so loading must fail before an image is made.
	odd.loadFromBuffer(texels, {1, 1}, 8, 5);
	Texture2D refused;
	EXPECT_FALSE(refused.loadFromImage(odd));
	EXPECT_TRUE(log.has("Vulkan error: unsupported channels of 5"));
	EXPECT_FALSE(refused.generated());
}

TEST_F(GpuTexture, SamplersAreSharedAndFollowTheFormat) {
	Sampler::Descriptor descriptor;
	descriptor.maxLod = 4;
	auto first = Sampler::retrieve(descriptor);
	// The image layout belongs to the descriptor info, not to the sampler state, so changing it
	// must still find the same cached sampler. Changing maxLod below does alter the state and adds
	// a second entry.
	descriptor.info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
	auto second = Sampler::retrieve(descriptor);
	EXPECT_EQ(first.sampler, second.sampler);
	EXPECT_EQ(first.device, nullptr);
	EXPECT_EQ(Sampler::cached(), 1u);
	// The request leaves anisotropy alone; retrieve sets it from what the device has enabled.
	EXPECT_EQ(second.descriptor.anisotropyEnable, bool(ext::vulkan::device.enabledFeatures.samplerAnisotropy));

	descriptor.maxLod = 5;
	EXPECT_NE(Sampler::retrieve(descriptor).sampler, first.sampler);
	EXPECT_EQ(Sampler::cached(), 2u);

	// Formats the driver cannot filter linearly sample with nearest filtering; integer formats always.
	struct Row {
		VkFormat format;
		VkFilter expected;
	};
	const Row rows[] = {
		{VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR},
		{VK_FORMAT_R32_UINT, VK_FILTER_NEAREST},
		{VK_FORMAT_R16G16_SINT, VK_FILTER_NEAREST},
		{VK_FORMAT_R32_SFLOAT, VK_FILTER_LINEAR},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.format);
		// 1024 bytes are more than the 256 that an 8x8 image needs at four bytes a texel: surplus
		// data is accepted, only short data is refused.
		std::vector<std::uint8_t> zeros(64 * 16, 0);
		Texture2D texture;
		ASSERT_TRUE(texture.fromBuffers(zeros.data(), zeros.size(), row.format, 8, 8));
		EXPECT_EQ(texture.sampler.descriptor.minFilter, row.expected);
		EXPECT_EQ(texture.sampler.descriptor.magFilter, row.expected);
		texture.destroy(false);
	}
	for (auto depth : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D16_UNORM}) {
		VkFormatProperties properties{};
		vkGetPhysicalDeviceFormatProperties(ext::vulkan::device.physicalDevice, depth, &properties);
		Sampler::Descriptor sampled;
		// Works on a bare descriptor, so no depth texture is needed. The last argument says
		// whether the driver reports linear filtering for the format.
		ext::vulkan::texture::enforceFilterFromFormat(sampled, depth,
			properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
		EXPECT_EQ(sampled.minFilter, VK_FILTER_NEAREST) << depth << ": lavapipe filters no depth format linearly";
	}
}

TEST_F(GpuTexture, FallbacksAreCheckersAndShutdownEmptiesTheCache) {
	ext::vulkan::texture::createFallbacks(ext::vulkan::device);
	// Two by two texels, row by row: magenta, black, then black, magenta.
	const std::vector<std::uint8_t> checker = {255, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255, 255};
	ASSERT_TRUE(Texture2D::empty.generated());
	EXPECT_EQ(Texture2D::empty.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
	EXPECT_EQ(Texture2D::empty.sampler.descriptor.minFilter, VK_FILTER_NEAREST);
	EXPECT_EQ(pixels(Texture2D::empty.screenshot()), checker);
	EXPECT_EQ(pixels(Texture3D::empty.screenshot(1)), checker);
	EXPECT_EQ(TextureCube::empty.viewType, VK_IMAGE_VIEW_TYPE_CUBE);
	EXPECT_GT(Sampler::cached(), 0u);

	ext::vulkan::texture::destroyFallbacks();
	// Releasing the fallbacks also empties the shared sampler cache, so a sampler retrieved
	// earlier must not be used after this.
	EXPECT_EQ(Sampler::cached(), 0u);
	EXPECT_FALSE(Texture2D::empty.generated());
	EXPECT_FALSE(TextureCube::empty.generated());

	// A second start-up finds fresh records and creates its samplers anew.
	ext::vulkan::texture::createFallbacks(ext::vulkan::device);
	EXPECT_TRUE(Texture2D::empty.generated());
	EXPECT_EQ(pixels(Texture2D::empty.screenshot()), checker);
}

// The volume and cube fallbacks are made like the 2-D one, with its format, usage and layout: from
// the built-in checker all three are also storage images, in the general layout; from the data
// root's picture they are sampled only.
TEST_F(GpuTexture, VolumeAndCubeFallbacksAreMadeLikeThePlaneOne) {
	struct Case {
		bool picture;
		VkImageLayout layout;
	};
	// The checker case has to run first: once the picture is saved into the data root, later calls
	// of createFallbacks find it.
	for (const Case& c : {Case{false, VK_IMAGE_LAYOUT_GENERAL}, Case{true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}}) {
		SCOPED_TRACE(c.picture ? "picture" : "checker");
		if (c.picture) {
			std::filesystem::create_directories(root.file("textures"));
			const std::vector<std::uint8_t> white(2 * 2 * 4, 255);
			zy::Image image;
			image.loadFromBuffer(white.data(), {2, 2}, 8, 4);
			ASSERT_TRUE(image.save(root.file("textures/missing.png")));
		}
		ext::vulkan::texture::createFallbacks(device);
		// The fallbacks are static objects filled in place, so pointers to them serve for all the
		// checks of this round.
		const Texture* fallbacks[] = {&Texture2D::empty, &Texture3D::empty, &TextureCube::empty};
		for (const Texture* fallback : fallbacks) {
			ASSERT_TRUE(fallback->generated());
			EXPECT_EQ(fallback->imageLayout, c.layout);
			EXPECT_EQ(fallback->descriptor.imageLayout, c.layout);
			EXPECT_EQ(fallback->format, Texture2D::empty.format);
		}
		if (!c.picture) {
			// Written as storage images: the validation layer checks each view's usage and layout.
			VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 3, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
			auto layoutInfo = ext::vulkan::structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
			layoutInfo.bindingCount = 1;
			layoutInfo.pBindings = &binding;
			VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
			ASSERT_EQ(vkCreateDescriptorSetLayout(device.logicalDevice, &layoutInfo, nullptr, &setLayout), VK_SUCCESS);
			// Three descriptors for the one set, matching the binding's array of three; a smaller
			// pool could not be relied on to hold it.
			const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 3};
			auto poolInfo = ext::vulkan::structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
			poolInfo.maxSets = 1;
			poolInfo.poolSizeCount = 1;
			poolInfo.pPoolSizes = &poolSize;
			VkDescriptorPool pool = VK_NULL_HANDLE;
			ASSERT_EQ(vkCreateDescriptorPool(device.logicalDevice, &poolInfo, nullptr, &pool), VK_SUCCESS);
			auto allocateInfo = ext::vulkan::structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
			allocateInfo.descriptorPool = pool;
			allocateInfo.descriptorSetCount = 1;
			allocateInfo.pSetLayouts = &setLayout;
			VkDescriptorSet set = VK_NULL_HANDLE;
			ASSERT_EQ(vkAllocateDescriptorSets(device.logicalDevice, &allocateInfo, &set), VK_SUCCESS);
			// The write reads its image infos from one contiguous array, so the three descriptors
			// are copied side by side.
			const VkDescriptorImageInfo images[] = {fallbacks[0]->descriptor, fallbacks[1]->descriptor, fallbacks[2]->descriptor};
			auto write = ext::vulkan::structure<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			write.dstSet = set;
			write.descriptorCount = 3;
			write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
			write.pImageInfo = images;
			// This call returns no result, so a wrong usage or layout shows only through the
			// validation layer.
			vkUpdateDescriptorSets(device.logicalDevice, 1, &write, 0, nullptr);
			// Destroying the pool frees the set allocated from it, so the set needs no release of
			// its own.
			vkDestroyDescriptorPool(device.logicalDevice, pool, nullptr);
			vkDestroyDescriptorSetLayout(device.logicalDevice, setLayout, nullptr);
		}
		ext::vulkan::texture::destroyFallbacks();
	}
}
