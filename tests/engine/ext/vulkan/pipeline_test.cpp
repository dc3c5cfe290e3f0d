/*
 * Checks how pipelines choose shaders, derive their layout and plan descriptor writes, with
 * made-up handles instead of a GPU. The first tests work on shaders and limits built by hand:
 * stages are picked by pipeline name, their bindings merged and pooled, and the result held
 * against the limits. The fixture tests fill a graphic, a pipeline and a render mode, run
 * planWrites() to turn them into VkWriteDescriptorSet records and read these back per binding.
 * Planned writes can be kept with an epoch and reused until something they read changes. The last
 * test goes through Pipeline::update() and the retries it queues on the main thread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/pipeline.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/thread/thread.h>

#include "support/fuzz_seeds.h"
#include "support/log_capture.h"
#include "support/vulkan_records.h"

namespace {
	namespace vk = ext::vulkan;

	using test::fakeHandle;
	using test::handBuffer;
	using test::handShader;
	using test::layoutBinding;

	// Declares which view type a binding samples. A slot without a texture is padded with the
	// empty texture of that type, so the padding test depends on this entry.
	void addTexture(vk::Shader& shader, std::uint32_t binding, VkImageViewType type) {
		vk::ShaderDefinition::Texture texture;
		texture.binding = binding;
		texture.type = static_cast<std::uint32_t>(type);
		shader.metadata.definitions.textures[binding] = texture;
	}

	// Copies the selection into a std::vector so that it compares with a literal list. The
	// elements are addresses into `shaders`, so expected ones must be taken after the last
	// push_back, which may move the shaders.
	std::vector<const vk::Shader*> selected(const vk::Pipeline& pipeline, const zy::stl::vector<vk::Shader>& shaders) {
		const auto list = pipeline.getShaders(shaders);
		return {list.begin(), list.end()};
	}
}

TEST(PipelineLayout, ShadersOfAPipelineName) {
	zy::stl::vector<vk::Shader> shaders;
	shaders.push_back(handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "P"));
	shaders.push_back(handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "P"));
	shaders.push_back(handShader(VK_SHADER_STAGE_GEOMETRY_BIT, "geometry", ""));
	shaders.push_back(handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "Q"));
	vk::Pipeline pipeline;
	pipeline.pipelineName = "P";
	// The geometry stage has no pipeline name and so joins "P", while the second vertex stage
	// belongs to "Q" and stays out.
	EXPECT_EQ(selected(pipeline, shaders), (std::vector<const vk::Shader*>{&shaders[0], &shaders[1], &shaders[2]}));

	// A later stage of the same name stands in the earlier one's place.
	shaders.push_back(handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "P"));
	// Index 4 takes the slot of index 1, between vertex and geometry, so the order of the stages
	// does not change.
	EXPECT_EQ(selected(pipeline, shaders), (std::vector<const vk::Shader*>{&shaders[0], &shaders[4], &shaders[2]}));

	// A compute stage makes a compute pipeline of the compute shaders alone.
	shaders.push_back(handShader(VK_SHADER_STAGE_COMPUTE_BIT, "compute", "P"));
	EXPECT_EQ(selected(pipeline, shaders), (std::vector<const vk::Shader*>{&shaders[5]}));
}

TEST(PipelineLayout, BindingsMergedPooledAndBounded) {
	// Zeroed first, so a limit that is not set here reads as 0. The figures are low enough for
	// some of the shaders below to exceed them.
	VkPhysicalDeviceLimits limits{};
	limits.maxPerStageDescriptorSamplers = limits.maxPerStageDescriptorUniformBuffers = limits.maxPerStageDescriptorStorageBuffers = 16;
	limits.maxPerStageDescriptorSampledImages = limits.maxPerStageDescriptorStorageImages = limits.maxPerStageDescriptorInputAttachments = 128;
	limits.maxPerStageResources = 128;
	limits.maxDescriptorSetSamplers = limits.maxDescriptorSetUniformBuffers = limits.maxDescriptorSetStorageBuffers = 96;
	limits.maxDescriptorSetSampledImages = limits.maxDescriptorSetStorageImages = limits.maxDescriptorSetInputAttachments = 768;
	limits.maxPushConstantsSize = 128;

	// One uniform block seen by both stages; a runtime array whose count was never set.
	auto vertex = handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "",
		{layoutBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0), layoutBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0)});
	// Binding 0 is shared with the vertex stage and must come out once, with both stage flags.
	// Binding 5 has a count of 0: it keeps its place in the layout but asks nothing of the pools.
	auto fragment = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "",
		{layoutBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0), layoutBinding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, 0),
			layoutBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2, 0), layoutBinding(5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0, 0)});
	// Twice the 128 bytes allowed, so the layout has to cut it; the fragment stage's 8 bytes pass
	// as they are.
	vertex.pushConstants.emplace_back().create(256);
	fragment.pushConstants.emplace_back().create(8);
	{
		test::LogCapture log;
		const auto layout = vk::pipeline::layoutOf({&vertex, &fragment}, limits, "merged");
		EXPECT_TRUE(layout.valid);
		EXPECT_TRUE(log.messages().empty());
		// The vertex stage brings 0 and 2, the fragment stage 0, 1, 3 and 5. With the shared 0
		// counted once, five are left, and the highest number, 5, comes last.
		ASSERT_EQ(layout.bindings.size(), 5u);
		EXPECT_EQ(layout.bindings[0].binding, 0u);
		EXPECT_EQ(layout.bindings[0].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
		EXPECT_EQ(layout.bindings[4].binding, 5u);

		std::vector<std::pair<VkDescriptorType, std::uint32_t>> pools;
		for (const auto& size : layout.poolSizes) pools.emplace_back(size.type, size.descriptorCount);
		// Counts add up per type over the merged bindings: one uniform buffer although two stages
		// see it, 4 + 0 image samplers from bindings 1 and 5, and 1 + 2 storage buffers from
		// bindings 2 and 3.
		EXPECT_EQ(pools, (std::vector<std::pair<VkDescriptorType, std::uint32_t>>{
							 {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}}));

		// Blocks larger than the device allows are cut to its limit, each at offset 0 of its stage.
		ASSERT_EQ(layout.pushConstants.size(), 2u);
		EXPECT_EQ(layout.pushConstants[0].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT));
		EXPECT_EQ(layout.pushConstants[0].size, 128u);
		EXPECT_EQ(layout.pushConstants[1].offset, 0u);
		EXPECT_EQ(layout.pushConstants[1].size, 8u);
	}
	{
		// The same number with another type cannot be one binding.
		auto clash = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "", {layoutBinding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0)});
		test::LogCapture log;
		// The vertex stage already has binding 2 as a storage buffer, so this uniform buffer
		// cannot be merged with it. The layout comes back invalid with one message that names the
		// binding.
		EXPECT_FALSE(vk::pipeline::layoutOf({&vertex, &clash}, limits, "clash").valid);
		ASSERT_EQ(log.messages().size(), 1u);
		EXPECT_NE(log.messages()[0].find("binding 2"), std::string::npos) << log.messages()[0];
	}
	{
		// More images than a stage may see: refused with the numbers, before any layout exists.
		auto many = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "", {layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 120, 0),
			layoutBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 20, 0)});
		// Combined image samplers count both as samplers and as sampled images. With the stage's
		// sampler limit raised from 16 to 128, the 120 of them pass it, and the excess lies in the
		// images: 120 + 20 = 140 against 128.
		limits.maxPerStageDescriptorSamplers = 128;
		test::LogCapture log;
		EXPECT_FALSE(vk::pipeline::layoutOf({&many}, limits, "many").valid);
		const auto messages = log.messages();
		// Searched for rather than compared as a whole list, since one layout can exceed several
		// limits at once: here images and resources per stage, and also the 96 samplers set above
		// for the whole set.
		EXPECT_NE(std::find(messages.begin(), messages.end(),
					  "Pipeline `many`: the fragment stage uses 140 sampled image descriptors, the device allows 128"),
			messages.end());
		EXPECT_NE(std::find(messages.begin(), messages.end(), "Pipeline `many`: the fragment stage uses 140 resources, the device allows 128"),
			messages.end());
	}
}

TEST(PipelineLayout, AliasNamesTakeBoundedIndices) {
	// `index` is empty when the text has no usable index, and then `name` is the whole text
	// unchanged, brackets included.
	struct Case {
		const char* text;
		const char* name;
		std::optional<std::int32_t> index;
	};
	// Only a bracket pair at the very end counts, after a name that is not empty and with digits
	// that fit std::int32_t. 2147483647 is the largest that does; one more makes the text a plain
	// name again instead of wrapping to a negative index.
	const std::vector<Case> cases{
		{"camera", "camera", std::nullopt},
		{"camera[3]", "camera", 3},
		{"depth[0]", "depth", 0},
		{"a[b][2]", "a[b]", 2},
		{"x[2147483647]", "x", 2147483647},
		{"x[2147483648]", "x[2147483648]", std::nullopt},
		{"x[99999999999999999999999]", "x[99999999999999999999999]", std::nullopt},
		{"x[-1]", "x[-1]", std::nullopt},
		{"x[]", "x[]", std::nullopt},
		{"[3]", "[3]", std::nullopt},
		{"x[3]y", "x[3]y", std::nullopt},
	};
	nlohmann::json texts = nlohmann::json::array();
	for (const auto& c : cases) texts.push_back(c.text);
	zy::test::fuzzSeed("rendermodes", texts.dump());
	for (const auto& c : cases) {
		const auto parsed = vk::pipeline::parseAliasName(c.text);
		EXPECT_EQ(parsed.name, c.name) << c.text;
		EXPECT_EQ(parsed.index, c.index) << c.text;
	}
}

namespace {
	// Descriptor writes planned without a GPU: made-up handles everywhere, the empty textures
	// included, and a device record that only carries limits.
	class PipelineUpdate : public ::testing::Test {
	protected:
		// Stands before `pipeline`, which points at it: members are destroyed in reverse order, so
		// the device outlives its user.
		vk::Device device;
		vk::Graphic graphic;
		vk::Pipeline pipeline;
		vk::RenderMode mode;
		// Planned into repeatedly within a test. Its write records point at buffer and image
		// details, so pointers taken from it must not be used after the next plan().
		vk::pipeline::Writes writes;
		// The empty textures are static and shared by the whole process; their descriptors are
		// held here for TearDown to put back.
		VkDescriptorImageInfo saved2D{}, savedCube{}, saved3D{};

		// Three different values, so a test can tell which of the empty textures filled a slot.
		const VkImageView empty2D = fakeHandle<VkImageView>(0xe2d);
		const VkImageView emptyCube = fakeHandle<VkImageView>(0xecb);
		const VkImageView empty3D = fakeHandle<VkImageView>(0xe3d);

		void SetUp() override {
			saved2D = vk::Texture2D::empty.descriptor;
			savedCube = vk::TextureCube::empty.descriptor;
			saved3D = vk::Texture3D::empty.descriptor;
			const auto layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
			vk::Texture2D::empty.descriptor = {fakeHandle<VkSampler>(0x5a), empty2D, layout};
			vk::Texture2D::empty.imageLayout = layout;
			vk::Texture2D::empty.view = empty2D;
			vk::Texture2D::empty.sampler.sampler = fakeHandle<VkSampler>(0x5a);
			vk::TextureCube::empty.descriptor = {fakeHandle<VkSampler>(0x5a), emptyCube, layout};
			vk::Texture3D::empty.descriptor = {fakeHandle<VkSampler>(0x5a), empty3D, layout};
			// The two alignments differ, so an offset such as 48 is right for storage buffers and
			// wrong for uniform ones, and a check against the wrong limit shows.
			device.properties.limits.minUniformBufferOffsetAlignment = 256;
			device.properties.limits.minStorageBufferOffsetAlignment = 16;
			pipeline.device = &device;
			pipeline.descriptorSet = fakeHandle<VkDescriptorSet>(0x5e7);
		}
		// Undoes SetUp for the static textures. The 2-D texture's layout, view and sampler go back
		// to null values rather than to saved ones. Made-up handles left there would reach
		// whatever test runs next in this process.
		void TearDown() override {
			vk::Texture2D::empty.descriptor = saved2D;
			vk::Texture2D::empty.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			vk::Texture2D::empty.view = VK_NULL_HANDLE;
			vk::Texture2D::empty.sampler.sampler = VK_NULL_HANDLE;
			vk::TextureCube::empty.descriptor = savedCube;
			vk::Texture3D::empty.descriptor = saved3D;
		}

		// Reads the fixture's state as it stands, so a test fills in graphic, pipeline and mode
		// first and then calls this.
		void plan() { vk::pipeline::planWrites(writes, pipeline, graphic, pipeline.descriptor, &mode); }

		// Gives the last write to the binding, or null when none was planned. The result points
		// into `writes` and goes stale with another plan().
		const VkWriteDescriptorSet* write(std::uint32_t binding) const {
			const VkWriteDescriptorSet* found = nullptr;
			for (const auto& each : writes.writes)
				if (each.dstBinding == binding) found = &each;
			return found;
		}
		// Reads pBufferInfo, so it suits buffer bindings alone. A binding without a write gives an
		// empty list, which fails a comparison instead of following a null pointer.
		std::vector<VkBuffer> buffersOf(std::uint32_t binding) const {
			std::vector<VkBuffer> handles;
			if (const auto* w = write(binding))
				for (std::uint32_t i = 0; i < w->descriptorCount; ++i) handles.push_back(w->pBufferInfo[i].buffer);
			return handles;
		}
		// The counterpart for image bindings, whose details lie in pImageInfo; here too no write
		// means an empty list.
		std::vector<VkImageView> viewsOf(std::uint32_t binding) const {
			std::vector<VkImageView> views;
			if (const auto* w = write(binding))
				for (std::uint32_t i = 0; i < w->descriptorCount; ++i) views.push_back(w->pImageInfo[i].imageView);
			return views;
		}
	};
}

TEST_F(PipelineUpdate, BuffersGoOutInSourceOrder) {
	// Aliases first (a mode's buffer by base name, the index ignored), then the shader's own,
	// the pipeline's and the graphic's buffers.
	mode.buffers.push_back(handBuffer(0xca, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
	// The name maps to an index into mode.buffers, so 0 stands for the buffer added just above.
	mode.metadata.buffers["camera"] = 0;
	auto vertex = handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "",
		{layoutBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0), layoutBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0),
			layoutBinding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0), layoutBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0),
			layoutBinding(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0)});
	// 0xbad must not turn up in any write: the mode has a buffer named "camera", and that one goes
	// before the buffer the alias carries.
	vertex.aliasBuffer("camera[2]", handBuffer(0xbad, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
	// The mode knows no such name, so the alias falls back to its own buffer. Its usage is
	// storage, so it lands in binding 3, the first storage binding.
	vertex.aliasBuffer("unknown", handBuffer(0xa1, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
	vertex.buffers.push_back(handBuffer(0x51, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
	// With both usages it serves uniform binding 2 as well as storage binding 4: being used up for
	// one descriptor type does not use it up for the other.
	graphic.buffers.push_back(handBuffer(0x61, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
	// Index usage matches neither descriptor type, so this handle appears in no write.
	graphic.buffers.push_back(handBuffer(0x1d, VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
	graphic.material.shaders.push_back(vertex);
	plan();

	EXPECT_FALSE(writes.misaligned);
	ASSERT_EQ(writes.writes.size(), 5u);
	// The uniform bindings 0 to 2 take 0xca, 0x51 and 0x61 in turn: the mode's buffer through the
	// alias, then the shader's, then the graphic's.
	EXPECT_EQ(buffersOf(0), std::vector<VkBuffer>{fakeHandle<VkBuffer>(0xca)});
	EXPECT_EQ(buffersOf(1), std::vector<VkBuffer>{fakeHandle<VkBuffer>(0x51)});
	EXPECT_EQ(buffersOf(2), std::vector<VkBuffer>{fakeHandle<VkBuffer>(0x61)});
	EXPECT_EQ(buffersOf(3), std::vector<VkBuffer>{fakeHandle<VkBuffer>(0xa1)});
	EXPECT_EQ(buffersOf(4), std::vector<VkBuffer>{fakeHandle<VkBuffer>(0x61)});
	for (const auto& each : writes.writes) EXPECT_EQ(each.dstSet, pipeline.descriptorSet);
}

TEST_F(PipelineUpdate, ImagesArePaddedWithTheEmptyTextures) {
	auto fragment = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "",
		{layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, 0), layoutBinding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 0),
			layoutBinding(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 0), layoutBinding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 0),
			layoutBinding(4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, 0), layoutBinding(5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 0, 0)});
	addTexture(fragment, 0, VK_IMAGE_VIEW_TYPE_2D);
	addTexture(fragment, 1, VK_IMAGE_VIEW_TYPE_CUBE);
	addTexture(fragment, 2, VK_IMAGE_VIEW_TYPE_3D);
	addTexture(fragment, 3, VK_IMAGE_VIEW_TYPE_2D);
	addTexture(fragment, 4, VK_IMAGE_VIEW_TYPE_2D);
	addTexture(fragment, 5, VK_IMAGE_VIEW_TYPE_2D);
	// Aliases of attachments the mode lacks: the empty 2-D texture, in the alias's layout if it names one.
	fragment.aliasAttachment("depth", nullptr, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_FILTER_LINEAR);
	// No layout is named here, so the write uses the empty texture's own, shader read-only.
	fragment.aliasAttachment("albedo[1]", nullptr, VK_IMAGE_LAYOUT_UNDEFINED, VK_FILTER_NEAREST);
	for (std::uintptr_t view : {0x7a, 0x7b}) {
		vk::Texture2D texture;
		texture.descriptor = {fakeHandle<VkSampler>(0x5b), fakeHandle<VkImageView>(view), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
		graphic.material.textures.push_back(texture);
	}
	// A texture without a view is patched to the empty one, its sampler as well.
	vk::Texture2D unset;
	graphic.material.textures.push_back(unset);
	graphic.material.shaders.push_back(fragment);
	plan();

	const auto view = [](std::uintptr_t value) { return fakeHandle<VkImageView>(value); };
	// Four slots: the two aliases come first, each with the empty texture, then the material's
	// textures 0x7a and 0x7b in list order.
	EXPECT_EQ(viewsOf(0), (std::vector<VkImageView>{empty2D, empty2D, view(0x7a), view(0x7b)}));
	const auto* first = write(0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->pImageInfo[0].imageLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
	EXPECT_EQ(first->pImageInfo[1].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	// Binding 0 has used up the textures that have a view, so from here on the empty texture
	// follows the view type declared for each binding.
	EXPECT_EQ(viewsOf(1), std::vector<VkImageView>{emptyCube});
	EXPECT_EQ(viewsOf(2), std::vector<VkImageView>{empty3D});
	EXPECT_EQ(viewsOf(3), std::vector<VkImageView>{empty2D});
	ASSERT_NE(write(3), nullptr);
	// 0x5a is the empty texture's sampler. Replacing the view alone would leave a combined image
	// sampler with a null sampler.
	EXPECT_EQ(write(3)->pImageInfo[0].sampler, fakeHandle<VkSampler>(0x5a));
	EXPECT_EQ(viewsOf(4), std::vector<VkImageView>{empty2D});
	// Nothing is written to a binding that holds no descriptors.
	EXPECT_EQ(write(5), nullptr);
}

TEST_F(PipelineUpdate, ShortfallsAreNotedPerBindingForTheUpdateToSay) {
	auto shader = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "",
		{layoutBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2, 0), layoutBinding(1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, 0),
			layoutBinding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0), layoutBinding(3, VK_DESCRIPTOR_TYPE_SAMPLER, 1, 0),
			layoutBinding(4, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, 0)});
	shader.filename = "/shaders/short.frag.spv";
	// One buffer with both usages leaves binding 0 one short of its two, yet is enough for the
	// uniform binding 2.
	shader.buffers.push_back(handBuffer(0x51, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
	graphic.material.shaders.push_back(shader);
	test::LogCapture log;
	plan();

	// Planning says nothing: the update says it once for the graphic, which it then does not draw.
	EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
	EXPECT_EQ(writes.shortfalls, (zy::stl::vector<std::string>{
									 "/shaders/short.frag.spv binding 0 takes 2 storage buffers and finds 1",
									 "/shaders/short.frag.spv binding 1 takes 1 input attachments and finds 0",
									 "/shaders/short.frag.spv binding 3 takes 1 samplers and finds 0",
								 }));
	// The other bindings are written; texel buffers are never, and are no shortfall.
	ASSERT_EQ(writes.writes.size(), 1u);
	// Binding 0 found one of its two buffers and is left out whole rather than written in part.
	EXPECT_EQ(writes.writes[0].dstBinding, 2u);

	// A plan with every binding's resources there notes none.
	graphic.material.shaders.clear();
	// The same shader now asks for a single storage buffer, which 0x51 covers. Planning into the
	// same `writes` also shows that the earlier shortfalls are dropped.
	shader.descriptorSetLayoutBindings = {layoutBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0)};
	graphic.material.shaders.push_back(shader);
	plan();
	EXPECT_TRUE(writes.shortfalls.empty());
}

TEST_F(PipelineUpdate, EachBufferTypeHasItsOwnAlignment) {
	struct Case {
		VkDescriptorType type;
		VkBufferUsageFlags usage;
		VkDeviceSize offset;
		bool misaligned;
	};
	// 48 is 3 x 16 and fits the storage alignment but not the 256 of uniform buffers; 8 is below
	// 16; 512 is 2 x 256.
	const std::vector<Case> cases{
		{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 48, false},
		{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 8, true},
		{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 512, false},
		{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 48, true},
	};
	for (const auto& c : cases) {
		// Cleared per case, or an earlier buffer with the same usage would be found first and its
		// offset judged instead.
		graphic.material.shaders.clear();
		graphic.buffers.clear();
		graphic.material.shaders.push_back(handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "", {layoutBinding(0, c.type, 1, 0)}));
		graphic.buffers.push_back(handBuffer(0xb0, c.usage, c.offset));
		plan();
		EXPECT_EQ(writes.misaligned.has_value(), c.misaligned) << c.offset;
	}
}

TEST_F(PipelineUpdate, KeptWritesHoldOnlyWhileWhatTheyReadStays) {
	vk::RenderMode other;
	// `apply` changes one source after the writes were kept. `modeAfter` is the mode to check
	// with, null standing for the fixture's own, so that a change of mode needs no change of
	// state.
	struct Case {
		const char* change;
		std::function<void()> apply;
		bool holds;
		const vk::RenderMode* modeAfter = nullptr;
	};
	const auto texture = [](std::uintptr_t view) {
		vk::Texture2D made;
		made.descriptor = {fakeHandle<VkSampler>(0x5b), fakeHandle<VkImageView>(view), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
		return made;
	};
	// The order matters at the end: the last case leaves an attachment alias on the shader, and
	// the code after the loop plans with it.
	const std::vector<Case> cases{
		{"nothing", [] {}, true},
		{"a texture made again", [this] { graphic.material.textures[0].updateDescriptors(); }, false},
		{"a texture assigned over another", [this] { graphic.material.textures[0] = graphic.material.textures[1]; }, false},
		{"a texture added", [&] { graphic.material.textures.push_back(texture(0x7c)); }, false},
		{"a texture put in the room another left", [&] {
			 // The list is as long as before and may use the same storage, so neither its length
			 // nor its address gives the change away.
			 graphic.material.textures.pop_back();
			 graphic.material.textures.push_back(texture(0x7d));
		 }, false},
		{"a buffer made again", [this] { graphic.buffers[0].updateDescriptor(64, 0); }, false},
		{"a shader's buffer added", [this] {
			 graphic.material.shaders[0].buffers.push_back(handBuffer(0x52, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
		 }, false},
		{"the empty texture replaced", [] { vk::Texture2D::empty.descriptor.imageView = fakeHandle<VkImageView>(0xe2e); }, false},
		{"another descriptor set", [this] { pipeline.descriptorSet = fakeHandle<VkDescriptorSet>(0x5e8); }, false},
		{"another render mode", [] {}, false, &other},
		{"an attachment alias read", [this] {
			 graphic.material.shaders[0].aliasAttachment("albedo", nullptr, VK_IMAGE_LAYOUT_UNDEFINED, VK_FILTER_NEAREST);
		 }, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.change);
		auto fragment = handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "",
			{layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, 0), layoutBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0)});
		addTexture(fragment, 0, VK_IMAGE_VIEW_TYPE_2D);
		// What the plan reads from the graphic is assigned anew, so a case does not start from its
		// predecessor's change. The replaced view of the empty texture is not reset here and stays
		// until TearDown.
		graphic.material.shaders = {fragment};
		graphic.material.textures = {texture(0x7a), texture(0x7b)};
		graphic.buffers = {handBuffer(0x61, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)};
		pipeline.descriptorSet = fakeHandle<VkDescriptorSet>(0x5e7);

		// Read before planning, so that a source changed while the plan is being made counts as
		// newer than the writes. Taken afterwards, the epoch would cover a change the plan never
		// saw.
		const auto epoch = vk::descriptorSources::current();
		plan();
		vk::pipeline::keepWrites(writes, pipeline, graphic, pipeline.descriptor, &mode, epoch);
		// Confirms that the writes were kept at all; otherwise a false after the change would
		// prove nothing.
		ASSERT_TRUE(vk::pipeline::keptWritesHold(writes, pipeline, graphic, pipeline.descriptor, &mode));
		c.apply();
		// Planning again into the same lists is what a failed check leads to: the new plan holds.
		const vk::RenderMode* after = c.modeAfter ? c.modeAfter : &mode;
		EXPECT_EQ(vk::pipeline::keptWritesHold(writes, pipeline, graphic, pipeline.descriptor, after), c.holds);
	}

	// Writes planned from a mode's attachments are never kept; a copied pipeline's writes point
	// into the original's lists.
	const auto epoch = vk::descriptorSources::current();
	// The shader still carries the alias from the last case, so this plan reads an attachment and
	// keeping its writes has no effect.
	plan();
	vk::pipeline::keepWrites(writes, pipeline, graphic, pipeline.descriptor, &mode, epoch);
	EXPECT_FALSE(vk::pipeline::keptWritesHold(writes, pipeline, graphic, pipeline.descriptor, &mode));
	// With the aliases gone the same graphic gives writes that can be kept, which pins the refusal
	// above on them.
	graphic.material.shaders[0].metadata.attachments.clear();
	plan();
	vk::pipeline::keepWrites(writes, pipeline, graphic, pipeline.descriptor, &mode, vk::descriptorSources::current());
	EXPECT_TRUE(vk::pipeline::keptWritesHold(writes, pipeline, graphic, pipeline.descriptor, &mode));
	const vk::Pipeline copy = pipeline;
	EXPECT_FALSE(vk::pipeline::keptWritesHold(writes, copy, graphic, pipeline.descriptor, &mode));
}

TEST_F(PipelineUpdate, AMisalignedSetIsRetriedQuietlyUntilItsGraphicIsGone) {
	// The offset of 64 given to the buffer below is no multiple of the uniform alignment of 256,
	// so the set cannot be written.
	graphic.material.shaders.push_back(handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "", {layoutBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, 0)}));
	graphic.buffers.push_back(handBuffer(0xb0, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 64));
	auto& main = zy::thread::get(zy::thread::mainThreadName);
	// The test works on the entry in the graphic's own map, filed under its descriptor's hash, and
	// not on the fixture's separate `pipeline`.
	vk::Pipeline& stored = graphic.pipelines[pipeline.descriptor.hash()];
	stored = pipeline;

	test::LogCapture log;
	// Nothing is written (no Vulkan call is made: the device record has no device) and one
	// retry is queued however often the update runs before "Main" does.
	stored.update(graphic);
	// The first call already queued a retry, so this one adds no second.
	stored.update(graphic);
	EXPECT_FALSE(stored.updated);
	EXPECT_TRUE(stored.retryQueued);
	// Runs the queued retry. The offset is still wrong, so the attempt fails the same way and
	// leaves the next one in the queue.
	zy::thread::process(main);
	EXPECT_TRUE(stored.retryQueued) << "the retry tried again and queued the next one";
	// Three attempts so far, two direct calls and one retry, and a single message between them.
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_NE(log.messages()[0].find("not a multiple of 256"), std::string::npos) << log.messages()[0];

	// The queued retry finds the graphic where it moved to, and nothing once it is gone.
	const auto id = graphic.id();
	{
		// The id travels with the content: `moved` takes it over and the source gets a new one. A
		// lookup by id therefore finds the graphic at its present address, where a stored pointer
		// would still lead to the old one.
		vk::Graphic moved = std::move(graphic);
		EXPECT_EQ(vk::Graphic::find(id), &moved);
		EXPECT_NE(graphic.id(), id);
	}
	// `moved` ended with the block above, and its id no longer finds anything.
	EXPECT_EQ(vk::Graphic::find(id), nullptr);
	// The retry queued during the first process() runs now, finds no graphic under its id and ends
	// without a message. It must not rely on a pointer to the stored pipeline, which is gone as
	// well.
	zy::thread::process(main);
	EXPECT_EQ(log.messages().size(), 1u);
	// Removes the main thread's entry at the end, after the last use of `main`, so that this
	// test's queue is not carried into a later one.
	zy::thread::destroy(main);
}
