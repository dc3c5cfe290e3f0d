#include <limits>

#include <zy/engine/graph/graph.h>

// The defaults other code relies on: an empty bounding box that the first point fills, a
// texture over the whole image, "no texture" everywhere, and animation limits that the first
// key time replaces.
TEST(GraphRecords, NewRecordsHaveTheirDocumentedDefaults) {
	constexpr float most = std::numeric_limits<float>::max();
	const pod::Instance instance;
	EXPECT_EQ(instance.color, (pod::Vector<float, 4>{1, 1, 1, 1}));
	EXPECT_EQ(instance.jointID, -1);
	EXPECT_EQ(instance.lightmapID, -1);
	EXPECT_EQ(instance.bounds.min, (pod::Vector<float, 3>{most, most, most}));
	EXPECT_EQ(instance.bounds.max, (pod::Vector<float, 3>{-most, -most, -most}));

	EXPECT_EQ(pod::Texture{}.lerp, (pod::Vector<float, 4>{0, 0, 1, 1}));
	const pod::Material material;
	EXPECT_EQ(material.fAlphaCutoff, 1.0f);
	for (auto index : {material.iAlbedo, material.iNormal, material.iEmissive, material.iOcclusion, material.iMetallicRoughness,
			 material.reserved0, material.reserved1, material.modeAlpha})
		EXPECT_EQ(index, -1);
	EXPECT_EQ(pod::Light{}.mapIndex, -1);

	const pod::Animation animation;
	EXPECT_EQ(animation.start, most);
	EXPECT_EQ(animation.end, std::numeric_limits<float>::min());

	const pod::Graph graph;
	EXPECT_EQ(graph.root.index, -1);
	EXPECT_EQ(graph.root.parent, -1);
	EXPECT_EQ(graph.root.mesh, -1);
	EXPECT_EQ(graph.root.skin, -1);
	EXPECT_TRUE(graph.settings.animations.loop);
	EXPECT_EQ(graph.settings.animations.speed, 1.0f);
	EXPECT_EQ(graph.settings.animations.override.progress, -most);
	EXPECT_EQ(graph.settings.animations.override.rate, 8.0f);

	const ext::vulkan::Sampler sampler;
	EXPECT_EQ(sampler.descriptor.minFilter, VK_FILTER_LINEAR);
	EXPECT_EQ(sampler.device, nullptr);
}
