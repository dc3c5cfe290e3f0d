// The debug lines' graphic: made on the scene entity at the first refresh that finds lines, in the
// render mode the settings name, refreshed in place afterwards.
#include "bullet.h"

#include <algorithm>
#include <cmath>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/said.h>

namespace {
	namespace vk = ext::vulkan;
	namespace dd = ext::reactphysics::debugDraw;

	// What was said once already: each warning stands for every later refresh that meets it.
	struct Warned {
		zy::io::SaidOnce said;
		// The line shaders could not be loaded: nothing draws lines for the rest of the run.
		bool noShaders = false;
	};
	Warned& warned() {
		static Warned said;
		return said;
	}

	// The mode registered under the name, or null: the registry answers unknown names with another.
	vk::RenderMode* registeredMode(const std::string& name) {
		if (!vk::hasRenderMode(name, true)) return nullptr;
		vk::RenderMode* mode = vk::getRenderMode(name, true);
		return mode && mode->getName() == name ? mode : nullptr;
	}

	// The layer a new graphic goes to. The main view writes object ids only, so by default the
	// lines overlay the view in the GUI layer, and wait for one.
	vk::RenderMode* lineLayer(std::string& name) {
		name = dd::layer.empty() ? "Gui" : dd::layer;
		if (vk::RenderMode* mode = registeredMode(name)) return mode;
		if (dd::layer.empty()) {
			if (warned().said.first("no Gui layer"))
				ZY_LOG_WARNING("Physics debug lines: there is no \"Gui\" layer to draw them over the view; they show once a GUI manager adds it");
		} else if (warned().said.first("no layer " + dd::layer)) {
			ZY_LOG_WARNING("Physics debug lines: no render mode is named \"{}\" (engine.ext.reactphysics.debug draw.layer); they show once there is one", dd::layer);
		}
		return nullptr;
	}

	// Line polygons need fillModeNonSolid, a width other than 1 wideLines and a width in the
	// device's range.
	void describeLines(vk::GraphicDescriptor& descriptor) {
		const auto& features = vk::device.enabledFeatures;
		descriptor.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
		descriptor.cullMode = VK_CULL_MODE_NONE;
		descriptor.polygonMode = VK_POLYGON_MODE_LINE;
		if (!features.fillModeNonSolid) {
			descriptor.polygonMode = VK_POLYGON_MODE_FILL;
			if (warned().said.first("fill")) ZY_LOG_WARNING("Physics debug lines: the device has no fillModeNonSolid; triangles of the output are drawn filled");
		}
		float width = dd::lineWidth;
		if (width != 1.0f && !features.wideLines) {
			if (warned().said.first("width")) ZY_LOG_WARNING("Physics debug lines: the device has no wideLines; lines are 1 pixel wide instead of {}", width);
			width = 1.0f;
		}
		const float* range = vk::device.properties.limits.lineWidthRange;
		if (width != 1.0f && (width < range[0] || width > range[1])) {
			const float clamped = std::clamp(width, range[0], range[1]);
			ZY_LOG_WARNING("Physics debug lines: a width of {} is outside the device's range {} to {}; {} is used", width, range[0], range[1], clamped);
			width = clamped;
		}
		descriptor.lineWidth = width;
	}

	bool makeGraphic(zy::Entity& scene, vk::Graphic& graphic, zy::Mesh& mesh, const std::string& layer) {
		graphic.initialize(layer);
		auto& material = graphic.material;
		// The vertex stage reads the storage's camera block, not a uniform buffer of its own.
		material.autoInitializeUniformBuffers = false;
		material.attachShader(zy::io::inRoot("shaders/base/line/vert.spv"), VK_SHADER_STAGE_VERTEX_BIT, "");
		material.attachShader(zy::io::inRoot("shaders/base/line/frag.spv"), VK_SHADER_STAGE_FRAGMENT_BIT, "");
		material.autoInitializeUniformBuffers = true;
		if (!material.hasShader("vertex", "") || !material.hasShader("fragment", "") || !material.getShader("vertex", "").valid() ||
			!material.getShader("fragment", "").valid()) {
			ZY_LOG_ERROR("Physics debug lines: the line shaders under {} could not be loaded; no lines are drawn", zy::io::inRoot("shaders/base/line/"));
			warned().noShaders = true;
			return false;
		}
		material.getShader("vertex", "").buffers.push_back(zy::graph::storageOf(scene).buffers.camera.alias());
		graphic.initializeMesh(mesh, true);
		describeLines(graphic.descriptor);
		return true;
	}
}

void ext::reactphysics::detail::showLines(zy::Entity& scene, zy::Mesh& mesh) {
	if (vk::device.logicalDevice == VK_NULL_HANDLE || warned().noShaders) return;
	vk::RenderMode* mode = nullptr;
	const bool made = scene.hasComponent<vk::Graphic>();
	std::string layer;
	if (made) {
		layer = scene.getComponent<vk::Graphic>().descriptor.renderMode;
		mode = registeredMode(layer);
	} else if (!(mode = lineLayer(layer))) {
		return;
	}

	auto& graphic = scene.getComponent<vk::Graphic>();
	graphic.process = false;
	if (!made) {
		// A graphic without its shaders stays switched off.
		if (!makeGraphic(scene, graphic, mesh, layer)) return;
	} else {
		// Frames still drawing the old lines read the buffers about to be written.
		if (mode && mode->hasWorkInFlight()) mode->synchronize(UINT64_MAX);
		if (graphic.updateMesh(mesh)) graphic.updatePipelines();
	}
	graphic.process = true;
	// The vertex count changed: the layer records again.
	if (mode) mode->rerecord = true;
}
