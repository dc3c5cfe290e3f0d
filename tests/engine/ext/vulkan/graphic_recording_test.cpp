/*
 * Checks what a graphic decides to bind, push and draw, without a device: handles are made up and
 * recordPlan() returns its decisions as data. The hash of the descriptor passed in picks the
 * pipeline, its inputs pick buffers and index type, and the material's shaders give the stages
 * that push constants. Since plans are kept between calls, much of the work here is to change the
 * graphic or the descriptor after a first record and see that the next plan follows. The rest
 * covers descriptors used in turn, too many stages, and the read-ahead over a list of graphics.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/pipeline.h>

#include "support/log_capture.h"
#include "support/vulkan_records.h"

namespace {
	namespace vk = ext::vulkan;
	using Plan = vk::graphic::RecordPlan;
	using test::fakeHandle;

	// A graphic of made-up handles: a vertex buffer per attribute, index and indirect buffers, a
	// vertex stage that takes the record's indices, a fragment stage without push constants, and
	// one built pipeline for its descriptor.
	class GraphicRecording : public ::testing::Test {
	protected:
		vk::Graphic graphic;

		// Also called by hand, once per case, in TheNextRecordSeesWhatChanged. It appends
		// throughout, so it needs an empty graphic: on a filled one it would add a second set of
		// buffers, attributes and shaders.
		void SetUp() override {
			graphic.buffers.push_back(test::handBuffer(0xa0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
			graphic.buffers.push_back(test::handBuffer(0xa1, VK_BUFFER_USAGE_INDEX_BUFFER_BIT));
			graphic.buffers.push_back(test::handBuffer(0xa2, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
			auto& descriptor = graphic.descriptor;
			descriptor.renderMode = "Target";
			zy::Mesh::Attribute position;
			position.descriptor.name = "position";
			position.buffer = 0;
			descriptor.inputs.vertex.attributes.push_back(position);
			// Two bytes per index give VK_INDEX_TYPE_UINT16; four give UINT32, and three leave the
			// plan at badIndexSize.
			descriptor.inputs.index.size = 2;
			descriptor.inputs.indirect.count = 1;

			auto vertex = test::handShader(VK_SHADER_STAGE_VERTEX_BIT, "vertex", "");
			// Naming the block in the metadata while the shader's own pushConstants list stays
			// empty is what makes the stage push the record's indices instead of a block.
			vertex.metadata.definitions.pushConstants["PushConstant"] = {};
			graphic.material.shaders.push_back(vertex);
			graphic.material.shaders.push_back(test::handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", ""));
			// Comes after the render mode is set, as the pipeline is filed under the descriptor's
			// hash and the hash covers that name.
			addPipeline(descriptor);
		}
		void TearDown() override { graphic.material.shaders.clear(); }

		vk::Pipeline& addPipeline(const vk::GraphicDescriptor& descriptor) {
			vk::Pipeline pipeline;
			pipeline.aliased = true;
			// The handle counts from the pipelines already there: the one from SetUp gets 0x9 and
			// the next 0xa, which a case below compares with.
			pipeline.pipeline = fakeHandle<VkPipeline>(0x9 + graphic.pipelines.size());
			pipeline.descriptorSet = fakeHandle<VkDescriptorSet>(0x5e7);
			pipeline.pipelineName = descriptor.pipeline;
			return graphic.pipelines[descriptor.hash()] = pipeline;
		}
	};
}

TEST_F(GraphicRecording, APlanHoldsWhatARecordIssues) {
	const Plan plan = graphic.recordPlan(graphic.descriptor);
	// The plan points at the graphic's own map entry, not at a copy, so it is of use only while
	// that entry lives.
	EXPECT_EQ(plan.pipeline, &graphic.pipelines.at(graphic.descriptor.hash()));
	ASSERT_EQ(plan.stageCount, 1u) << "the fragment stage pushes nothing";
	EXPECT_EQ(plan.stages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
	EXPECT_EQ(plan.stages[0].push, Plan::Push::indices);
	EXPECT_TRUE(plan.binds);
	ASSERT_EQ(plan.bindings, 1u);
	EXPECT_TRUE(plan.bindVertices);
	EXPECT_EQ(plan.vertexBuffers[0], fakeHandle<VkBuffer>(0xa0));
	EXPECT_EQ(plan.indexBuffer, fakeHandle<VkBuffer>(0xa1));
	EXPECT_EQ(plan.indexType, VK_INDEX_TYPE_UINT16);
	EXPECT_EQ(plan.indirectBuffer, fakeHandle<VkBuffer>(0xa2));
	EXPECT_EQ(plan.draw, Plan::Draw::indexedIndirect);

	// A stage with a push-constant block of its own pushes it; a compute stage takes no part in a draw.
	auto fragment = test::handShader(VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", "");
	// One entry in pushConstants is enough to turn the stage from pushing nothing to pushing a
	// block.
	fragment.pushConstants.emplace_back();
	graphic.material.shaders[1] = fragment;
	graphic.material.shaders.push_back(test::handShader(VK_SHADER_STAGE_COMPUTE_BIT, "compute", "other"));
	const Plan again = graphic.recordPlan(graphic.descriptor);
	ASSERT_EQ(again.stageCount, 2u);
	EXPECT_EQ(again.stages[1].push, Plan::Push::block);
	// The stage points into the material's shader list, so the plan must not be used after that
	// list has moved or been cleared.
	EXPECT_EQ(again.stages[1].shader, &graphic.material.shaders[1]);
}

TEST_F(GraphicRecording, TheNextRecordSeesWhatChanged) {
	struct Case {
		const char* change;
		std::function<void(vk::Graphic&, vk::GraphicDescriptor&)> apply;
		std::function<void(const Plan&, const vk::Graphic&)> expect;
	};
	// These changes move the hash and no pipeline is filed under the new one, so the search has to
	// come back empty rather than hand out the kept plan.
	const auto noPipeline = [](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.pipeline, nullptr); };
	// In the shared vertex buffer case, an `interleaved` of 1 names buffers[1] for the vertex
	// stream and overrides the attribute's own index 0, hence 0xa1.
	const std::vector<Case> cases{
		{"cull mode", [](auto&, auto& d) { d.cullMode = VK_CULL_MODE_FRONT_BIT; }, noPipeline},
		{"depth bias", [](auto&, auto& d) { d.depth.bias.slope = 2; }, noPipeline},
		{"render mode", [](auto&, auto& d) { d.renderMode = "Other"; }, noPipeline},
		{"pipeline name", [](auto&, auto& d) { d.pipeline = "culling"; }, noPipeline},
		{"subpass", [](auto&, auto& d) { d.subpass = 1; }, noPipeline},
		{"a pipeline for the new state",
			[this](auto&, auto& d) {
				d.cullMode = VK_CULL_MODE_NONE;
				addPipeline(d);
			},
			[](const Plan& plan, const vk::Graphic&) {
				ASSERT_NE(plan.pipeline, nullptr);
				// Second in the map, so 0x9 + 1: the new pipeline and not the one from the first
				// record.
				EXPECT_EQ(plan.pipeline->pipeline, fakeHandle<VkPipeline>(0xa));
				EXPECT_EQ(plan.draw, Plan::Draw::indexedIndirect);
			}},
		{"32-bit indices", [](auto&, auto& d) { d.inputs.index.size = 4; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.indexType, VK_INDEX_TYPE_UINT32); }},
		{"an index size without a type", [](auto&, auto& d) { d.inputs.index.size = 3; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.draw, Plan::Draw::badIndexSize); }},
		{"the attribute's offset", [](auto&, auto& d) { d.inputs.vertex.attributes[0].offset = 48; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.vertexOffsets[0], 48u); }},
		{"the attribute's buffer", [](auto&, auto& d) { d.inputs.vertex.attributes[0].buffer = 2; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.vertexBuffers[0], fakeHandle<VkBuffer>(0xa2)); }},
		{"an attribute without a buffer", [](auto&, auto& d) { d.inputs.vertex.attributes[0].buffer = 7; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.draw, Plan::Draw::none) << "no null descriptors on this device"; }},
		{"a shared vertex buffer", [](auto&, auto& d) { d.inputs.vertex.interleaved = 1; },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.vertexBuffers[0], fakeHandle<VkBuffer>(0xa1)); }},
		{"an instance stream",
			[](auto&, auto& d) {
				d.inputs.instance.attributes.resize(1);
				d.inputs.instance.attributes[0].buffer = 2;
			},
			[](const Plan& plan, const vk::Graphic&) {
				// The vertex stream holds binding 0 and the instance stream follows as 1.
				ASSERT_EQ(plan.bindings, 2u);
				EXPECT_EQ(plan.vertexBuffers[1], fakeHandle<VkBuffer>(0xa2));
			}},
		{"an index buffer put first",
			[](auto& g, auto&) { g.buffers.insert(g.buffers.begin(), test::handBuffer(0xb1, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)); },
			[](const Plan& plan, const vk::Graphic&) {
				// The buffers are now 0xb1, 0xa0, 0xa1, 0xa2. The first one with index usage wins,
				// and the attribute's index 0 lands on the newcomer too, since it names a place in
				// the list and not a certain buffer.
				EXPECT_EQ(plan.indexBuffer, fakeHandle<VkBuffer>(0xb1));
				EXPECT_EQ(plan.vertexBuffers[0], fakeHandle<VkBuffer>(0xb1));
			}},
		{"no index buffer any more", [](auto& g, auto&) { g.buffers.pop_back(), g.buffers.pop_back(); },
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.draw, Plan::Draw::direct); }},
		{"a shader attached",
			[](auto& g, auto&) {
				auto geometry = test::handShader(VK_SHADER_STAGE_GEOMETRY_BIT, "geometry", "");
				geometry.metadata.definitions.pushConstants["PushConstant"] = {};
				g.material.shaders.push_back(geometry);
			},
			[](const Plan& plan, const vk::Graphic&) { EXPECT_EQ(plan.stageCount, 2u); }},
		{"the pipelines destroyed", [](auto& g, auto&) { g.destroy(); }, noPipeline},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.change);
		TearDown();
		// A new graphic per case drops the plans and pipelines of the last one, so no case can
		// pass or fail through its predecessor.
		graphic = vk::Graphic();
		SetUp();
		// Recorded once with a copy, as render modes record: the plan is kept for equal descriptors.
		vk::GraphicDescriptor descriptor = graphic.descriptor;
		// This first record puts a plan in place that can go stale; without it the second call
		// would build from scratch and prove nothing.
		ASSERT_NE(graphic.recordPlan(descriptor).pipeline, nullptr);
		c.apply(graphic, descriptor);
		c.expect(graphic.recordPlan(descriptor), graphic);
	}
}

TEST_F(GraphicRecording, PlansOfSeveralDescriptorsStandSideBySide) {
	// One plan per subpass and an auxiliary pipeline, recorded in turn frame after frame.
	std::vector<vk::GraphicDescriptor> descriptors(3, graphic.descriptor);
	descriptors[1].subpass = 1;
	descriptors[2].pipeline = "culling";
	// Starts at 1, as SetUp already built the pipeline of the unchanged descriptor.
	for (std::size_t i = 1; i < descriptors.size(); ++i) addPipeline(descriptors[i]);
	for (int frame = 0; frame < 3; ++frame)
		for (const auto& descriptor : descriptors) {
			// The plan issued last belongs to the previous descriptor in the round, so a search
			// that took it without comparing would return the wrong pipeline.
			const Plan plan = graphic.recordPlan(descriptor);
			ASSERT_NE(plan.pipeline, nullptr);
			EXPECT_EQ(plan.pipeline, &graphic.pipelines.at(descriptor.hash()));
		}

	// Each search starts at the plan issued last (here the auxiliary one's): every plan still sees
	// a change of the graphic.
	auto geometry = test::handShader(VK_SHADER_STAGE_GEOMETRY_BIT, "geometry", "");
	geometry.metadata.definitions.pushConstants["PushConstant"] = {};
	graphic.material.shaders.push_back(geometry);
	for (const auto& descriptor : descriptors) EXPECT_EQ(graphic.recordPlan(descriptor).stageCount, 2u) << descriptor.subpass << descriptor.pipeline;

	// A record with more stages than a pipeline can have records nothing, with an ERROR.
	for (int i = 0; i < 9; ++i) {
		// With the vertex stage and the geometry stage above, this makes 11 stages that push, over
		// the limit of 8. The block in the metadata matters: a stage that pushes nothing takes no
		// place in the plan.
		auto stage = test::handShader(VK_SHADER_STAGE_GEOMETRY_BIT, "stage" + std::to_string(i), "");
		stage.metadata.definitions.pushConstants["PushConstant"] = {};
		graphic.material.shaders.push_back(stage);
	}
	test::LogCapture log;
	EXPECT_EQ(graphic.recordPlan(descriptors[0]).pipeline, nullptr);
	ASSERT_EQ(log.messages().size(), 1u);
	EXPECT_NE(log.messages()[0].find("more than 8 stages"), std::string::npos) << log.messages()[0];
}

TEST_F(GraphicRecording, AWalkLoadsAheadOnlyWithinItsList) {
	// Lists of every length up to three, each its own allocation so that the sanitizer catches a
	// look past its end; the graphics after the first never recorded.
	std::vector<vk::Graphic> others(2);
	for (std::size_t size = 0; size <= 3; ++size) {
		std::vector<vk::Graphic*> list{&graphic, &others[0], &others[1]};
		list.resize(size);
		// Brings the capacity down to the size, as far as the library honours the request. With
		// room for three left over, a read past the end would land in owned memory and go
		// unnoticed.
		list.shrink_to_fit();
		for (std::size_t i = 0; i < size; ++i) vk::graphic::prefetchAhead(list, i);
	}

	// A walk reads which plan a graphic issued last while a record on another thread moves it (a
	// race the thread sanitizer would report).
	vk::GraphicDescriptor second = graphic.descriptor;
	second.subpass = 1;
	std::thread recorder([&] {
		// Alternating descriptors makes the last issued plan change from call to call. `second`
		// has no pipeline, which does not matter as the results are dropped.
		for (int k = 0; k < 200; ++k) graphic.recordPlan(k % 2 ? second : graphic.descriptor);
	});
	// The walk stands at index 0, so what lies ahead is the very graphic the recorder is working
	// on.
	const std::vector<vk::Graphic*> walked{&others[0], &graphic};
	for (int k = 0; k < 200; ++k) vk::graphic::prefetchAhead(walked, 0);
	// The recorder uses `second` and the fixture by reference, so it has to end before they go; a
	// std::thread destroyed while still joinable also ends the program.
	recorder.join();
}
