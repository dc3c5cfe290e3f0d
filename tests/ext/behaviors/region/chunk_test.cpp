#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <engine/src/ext/reactphysics/bullet.h>
#include <ext/behaviors/region/chunk/quad.h>
#include <zy/engine/asset/asset.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/mesh.h>

#include "fixture.h"
#include "support/assets.h"
#include "support/log_capture.h"

namespace {
	using Json = ext::json::Value;
	using Vertex = zy::graph::mesh::Base;

	// Chunks under regions (or none) in a data root with a ground image, their image handed
	// over as the asset chain does; the scene's world in the default gravity mode.
	class RegionChunk : public test::RegionFixture {
	protected:
		void SetUp() override {
			test::RegionFixture::SetUp();
			put("textures/ground.png", test::pngBytes(4, 4, 90));
		}

		// A chunk loaded as a region loads it, under `parent`, at `position`, initialised.
		zy::Entity& chunk(zy::Entity& parent, const pod::Vector3f& position = {0, 0, 0}, const std::string& document = "") {
			if (!document.empty()) put("entities/region-chunk.json", document);
			zy::Entity& made = parent.loadChild("/region-chunk.json", false);
			made.getComponent<pod::Transform<float>>().position = position;
			made.initialize();
			return made;
		}

		static void deliver(zy::Entity& chunk, const std::string& name) {
			zy::asset::Payload payload = zy::asset::resolveToPayload(name);
			payload.uid = chunk.getUid();
			payload.entity = &chunk;
			chunk.callHook("asset:Load.%UID%", payload);
		}

		static std::vector<Vertex> vertices(const zy::Mesh& mesh) {
			std::vector<Vertex> out(mesh.vertex.count);
			const auto& first = mesh.vertex.attributes.front();
			for (std::size_t i = 0; i < out.size(); ++i) {
				if (mesh.isInterleaved(mesh.vertex)) {
					std::memcpy(&out[i], static_cast<const std::uint8_t*>(first.pointer) + i * sizeof(Vertex), sizeof(Vertex));
					continue;
				}
				for (const auto& attribute : mesh.vertex.attributes)
					std::memcpy(reinterpret_cast<std::uint8_t*>(&out[i]) + attribute.descriptor.offset,
						static_cast<const std::uint8_t*>(attribute.pointer) + i * attribute.stride, attribute.descriptor.size);
			}
			return out;
		}

		static std::vector<std::uint16_t> indices(const zy::Mesh& mesh) {
			std::vector<std::uint16_t> out(mesh.index.count);
			std::memcpy(out.data(), mesh.index.attributes.front().pointer, out.size() * sizeof(std::uint16_t));
			return out;
		}

		// Bodies in the scene's world.
		int bodies() {
			auto* world = ext::reactphysics::detail::peekSlot(scene());
			return world ? world->world->getNumCollisionObjects() : -1;
		}
	};
}

// The quad: a cell's halves (integer-halved first: (33, 10, 33) gives (16, 5, 16)) in the XZ
// plane, white, facing up, its corners' texture coordinates in both uv and st, two triangles.
TEST_F(RegionChunk, TheQuadCoversHalfACellEachWay) {
	EXPECT_TRUE(zy::vector::equals(ext::region::halfCell({33, 10, 33}), pod::Vector3f{16, 5, 16}));
	zy::Entity& parent = region(R"({"size": [33, 10, 33]})");
	zy::Entity& made = chunk(parent);
	deliver(made, "/ground.png");
	const auto& mesh = made.getComponent<zy::Mesh>();
	ASSERT_EQ(mesh.vertex.count, 4u);
	const std::array<std::array<float, 4>, 4> corners{{{-16, -16, 0, 0}, {-16, 16, 0, 1}, {16, 16, 1, 1}, {16, -16, 1, 0}}};
	const auto quad = vertices(mesh);
	for (std::size_t i = 0; i < 4; ++i) {
		const auto& v = quad[i];
		const auto& c = corners[i];
		EXPECT_TRUE(zy::vector::equals(v.position, pod::Vector3f{c[0], 0, c[1]})) << i << ": " << zy::vector::toString(v.position);
		EXPECT_TRUE(zy::vector::equals(v.uv, pod::Vector2f{c[2], c[3]})) << i;
		EXPECT_TRUE(zy::vector::equals(v.st, pod::Vector2f{c[2], c[3]})) << i;
		EXPECT_TRUE(zy::vector::equals(v.color, pod::Vector<std::uint8_t, 4>{255, 255, 255, 255})) << i;
		EXPECT_TRUE(zy::vector::equals(v.normal, pod::Vector3f{0, 1, 0})) << i;
		EXPECT_TRUE(zy::vector::equals(v.tangent, pod::Vector3f{0, 0, 0})) << i;
		EXPECT_TRUE(zy::vector::equals(v.id, pod::Vector<std::uint16_t, 2>{0, 0})) << i;
	}
	EXPECT_EQ(indices(mesh), (std::vector<std::uint16_t>{0, 1, 2, 2, 3, 0}));
	EXPECT_EQ(mesh.index.attributes.front().descriptor.size, 2u);
	EXPECT_EQ(mesh.indirect.size, sizeof(pod::DrawCommand));

	// Without a region above it the defaults hold: 16 to each side.
	zy::Entity& loose = chunk(scene());
	deliver(loose, "/ground.png");
	EXPECT_TRUE(zy::vector::equals(vertices(loose.getComponent<zy::Mesh>())[2].position, pod::Vector3f{16, 0, 16}));
	zy::Entity& orphan = *zy::instantiator::instantiate("Object");
	zy::instantiator::bind("RegionChunkBehavior", orphan);
	orphan.initialize();
	deliver(orphan, "/ground.png");
	EXPECT_TRUE(zy::vector::equals(vertices(orphan.getComponent<zy::Mesh>())[2].position, pod::Vector3f{16, 0, 16}));
	orphan.queueDeletion();
}

// The body: a static mesh body of the quad at the chunk's corner, which a ray from above hits;
// the document's mass makes no difference, its inertia reaches the body. Without a device the
// texture and the graph wait, said once in a DEBUG line.
TEST_F(RegionChunk, TheBodyIsTheQuadWhereTheChunkSits) {
	zy::Entity& parent = region(R"({"size": [10, 10, 10]})");
	test::LogCapture log;
	zy::Entity& made = chunk(parent, {20, 3, -10},
		R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"], "metadata": {"physics": {"mass": 7, "inertia": [1, 2, 3], "friction": 0.3, "restitution": 0.25}}})");
	const int before = bodies();
	deliver(made, "/ground.png");
	EXPECT_TRUE(log.has("LOADING: " + zy::asset::resolveToPayload("/ground.png").filename + " // Vector(20, 3, -10)"));
	EXPECT_TRUE(log.has("Chunk Chunk (" + std::to_string(made.getUid()) + "): no device, so no texture and no graph"));
	auto& physics = made.getComponent<pod::Physics>();
	ASSERT_NE(physics.body, nullptr);
	EXPECT_EQ(bodies(), before + 1);
	EXPECT_EQ(physics.mass, 0);
	EXPECT_FLOAT_EQ(physics.friction, 0.3f);
	EXPECT_FLOAT_EQ(physics.restitution, 0.25f);
	const auto* body = static_cast<const btRigidBody*>(physics.body);
	EXPECT_TRUE(body->isStaticObject());
	EXPECT_EQ(body->getLocalInertia(), btVector3(1, 2, 3));

	float fraction = -1;
	EXPECT_EQ(ext::reactphysics::rayCast({24, 5, -6}, {0, -4, 0}, nullptr, fraction), &made);
	EXPECT_FLOAT_EQ(fraction, 0.5f);
	EXPECT_EQ(ext::reactphysics::rayCast({26, 5, -6}, {0, -4, 0}, nullptr, fraction), nullptr) << "past the quad's edge";

	// Another kind of asset is not the chunk's business.
	put("audio/wind.ogg", "not a sound");
	const auto meshBefore = made.getComponent<zy::Mesh>().vertex.count;
	deliver(made, "/wind.ogg");
	EXPECT_EQ(made.getComponent<zy::Mesh>().vertex.count, meshBefore);
	EXPECT_EQ(bodies(), before + 1);
}

// A second image replaces what the first made: one quad, one body (the first one leaves the
// world first). An image that cannot be loaded still gives ground to stand on, with a WARNING.
TEST_F(RegionChunk, ASecondImageReplacesTheQuadAndTheBody) {
	put("textures/other.png", test::pngBytes(2, 2, 10));
	zy::Entity& parent = region(R"({"size": [10, 10, 10]})");
	zy::Entity& made = chunk(parent);
	const int before = bodies();
	deliver(made, "/ground.png");
	deliver(made, "/other.png");
	EXPECT_EQ(made.getComponent<zy::Mesh>().vertex.count, 4u);
	EXPECT_EQ(indices(made.getComponent<zy::Mesh>()), (std::vector<std::uint16_t>{0, 1, 2, 2, 3, 0}));
	EXPECT_EQ(bodies(), before + 1);
	float fraction = -1;
	EXPECT_EQ(ext::reactphysics::rayCast({1, 5, 1}, {0, -10, 0}, nullptr, fraction), &made);

	test::LogCapture log;
	zy::Entity& blind = chunk(parent, {50, 0, 50});
	deliver(blind, "/missing.png");
	EXPECT_NE(blind.getComponent<pod::Physics>().body, nullptr);
	bool warned = false;
	for (const auto& line : log.lines())
		warned = warned || (line.find("[WARNING]") != std::string::npos && line.find("missing.png could not be loaded; its ground is drawn without it") != std::string::npos);
	EXPECT_TRUE(warned);

	// Serialising writes the cell as three integers; reading takes numbers, truncating.
	made.getComponent<zy::Serializer>()["region"]["index"] = Json::parse("[1.9, -2, \"x\"]");
	made.callHook("object:Deserialize.%UID%");
	EXPECT_TRUE(zy::vector::equals(made.getComponent<ext::RegionChunkBehavior::Metadata>().index, pod::Vector3i{1, -2, 0}));
	made.callHook("object:Serialize.%UID%");
	EXPECT_EQ(stored(made)["region"]["index"].dump(), "[1,-2,0]");
}

// Wherever the controller is, above or below zero, the region's ground layer under it lies
// within one cell below it: a ray cast down from the controller over one cell's height hits a
// chunk of that region.
TEST_F(RegionChunk, TheLayerUnderTheControllerCatchesItAboveAndBelowZero) {
	zy::Entity& player = controller();
	const std::vector<float> heights{1.7f, -5, -100, 41, -7.5f};
	for (std::size_t i = 0; i < heights.size(); ++i) {
		const pod::Vector3f p{1000.0f * float(i) + 3, heights[i], 3};
		moveTo(player, p);
		zy::Entity& parent = region(R"({"range": [1, 1, 1], "size": [8, 8, 8]})");
		parent.callHook("region:GenerateChunks.%UID%");
		ASSERT_EQ(settings(parent).chunks.size(), 8u) << heights[i];
		for (zy::Entity* made : parent.getChildren()) deliver(*made, "/ground.png");
		float fraction = -1;
		const zy::Entity* hit = ext::reactphysics::rayCast(p, {0, -8, 0}, nullptr, fraction);
		EXPECT_TRUE(hit && &hit->getParent() == &parent) << "nothing under " << zy::vector::toString(p);
	}
}
