#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <zy/engine/graph/material.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/memory/allocator.h>

// The scene's light gathering: plain records in, the frame's GPU light records and the shadow
// maps they name out. Nothing here touches an entity or the GPU.
namespace ext::scenebehavior {
	// One light entity as the gathering sees it.
	struct LightSource {
		pod::Vector<float, 3> position{0, 0, 0}; // world position
		pod::Vector<float, 3> color{1, 1, 1};
		float power = 0;
		float bias = 0;
		std::int32_t type = 1; // 1 point, 2 spot; negative: dynamic
		bool global = false;
		// The light casts shadows and has its shadow render mode.
		bool shadows = false;
		// Its shadow render mode is drawn when the scene picks it ("in-range").
		bool inRange = false;
		// Its map holds a picture: drawn in an earlier frame, or due in this one. A map never drawn
		// has no contents (nor the layout the lighting pass reads it in): it is not handed out.
		bool drawn = true;
		// The shadow render target: views, the depth attachments that may be read as 2-D maps (in
		// attachment order), the first depth attachment (-1: none) and the light camera's eyes.
		std::uint32_t views = 1;
		std::array<std::uint32_t, 4> depthAttachments{};
		std::uint32_t depthAttachmentCount = 0;
		std::int32_t firstDepthAttachment = -1;
		const pod::Camera* camera = nullptr;
	};

	// A shadow map to put into the storage's lists: an attachment of a source's render target,
	// one layer of it (a 2-D map) or all of them (-1: a cube map).
	struct ShadowMap {
		std::uint32_t source = 0;
		std::uint32_t attachment = 0;
		std::int32_t layer = -1;
	};

	struct GatherLimits {
		std::uint32_t maxLights = 256;
		std::int32_t maxShadows = 8;      // 0 or less: no limit
		std::uint32_t shadowUpdates = 4;
		std::uint32_t shadowMapType = 1;
		// Room left in the shaders' arrays: 2-D maps after the scene's textures, cube maps before
		// the sky box. Maps beyond get no slot and their records mapIndex -1.
		std::size_t maps2D = ~std::size_t(0);
		std::size_t mapsCube = ~std::size_t(0);
	};

	// The map type a frame can use on this device. Map type 0 gives a point light six records with
	// a 2-D map each, and lavapipe's lighting dispatch then never finishes: the frame would hang.
	// There point lights take the cube (1) instead, with an ERROR; spot lights are drawn alike
	// under every type.
	std::uint32_t usableShadowMapType(std::uint32_t requested, bool lavapipe);

	// What one gathering made. Kept between frames, so that its lists keep their room.
	struct Gathered {
		zy::stl::vector<ShadowMap> maps2D;
		zy::stl::vector<ShadowMap> mapsCube;
		// Sources whose "in-range" shadow maps are drawn this frame.
		zy::stl::vector<std::uint32_t> drawn;
		// Sources that took a shadow slot this frame.
		zy::stl::vector<std::uint32_t> marked;
		// The sources in gathering order: global lights first, then by distance to the viewer,
		// equal ones in source order.
		zy::stl::vector<std::uint32_t> order;
		zy::stl::vector<float> distances;
	};

	// Fills `lights` (emptied first) with at most maxLights records, except that a light's
	// per-view shadow maps all go in once it is reached; every source whose power is not above 0
	// is left out.
	void gatherLights(std::span<const LightSource> sources, const pod::Vector<float, 3>& viewer, const GatherLimits& limits,
		zy::stl::vector<pod::Light>& lights, Gathered& out);
}
