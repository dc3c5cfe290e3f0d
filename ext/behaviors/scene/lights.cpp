/*
 * Turns the scene's light sources into GPU light records and lists of the shadow maps that those
 * records name by index. gatherLights drops sources without power, sorts the rest, then walks them
 * in that order, so the budgets for records, shadows and map updates go to global and near lights
 * first. A source starts as a plain record from lightRecord; a shadowed one then takes its camera
 * matrices and map slots as the shadow map type asks. A map's place in its list is the index its
 * record carries, so both must be filled together.
 */
#include "lights.h"

#include <algorithm>
#include <limits>

#include <zy/utils/io/log.h>
#include <zy/utils/math/matrix.h>

namespace {
	pod::Light lightRecord(const ext::scenebehavior::LightSource& source) {
		pod::Light light;
		light.view = zy::matrix::identity();
		light.projection = zy::matrix::identity();
		light.position = source.position;
		light.range = 0;
		light.color = source.color;
		light.intensity = source.power;
		light.type = source.type;
		light.mapType = 0;
		// -1 means no map. Later branches change it only once a slot is really taken, so a record
		// that finds its list full can be pushed as it is.
		light.mapIndex = -1;
		light.bias = source.bias;
		return light;
	}

	void takeEye(pod::Light& light, const ext::scenebehavior::LightSource& source, std::uint32_t eye) {
		// Without a camera the identity matrices from lightRecord stay. The eye index is capped at
		// 5, the last of six cube faces.
		if (!source.camera) return;
		const auto& chosen = source.camera->eyes[std::min<std::uint32_t>(eye, 5)];
		light.view = chosen.view;
		light.projection = chosen.projection;
	}

	std::int32_t slotIndex(std::size_t index) { return static_cast<std::int32_t>(std::min<std::size_t>(index, std::numeric_limits<std::int32_t>::max())); }
}

std::uint32_t ext::scenebehavior::usableShadowMapType(std::uint32_t requested, bool lavapipe) {
	if (requested != 0 || !lavapipe) return requested;
	ZY_LOG_ERROR("Shadow map type 0 (a 2-D map per view) stalls this device's lighting pass for point lights: point lights use cube maps (type 1)");
	return 1;
}

void ext::scenebehavior::gatherLights(std::span<const LightSource> sources, const pod::Vector<float, 3>& viewer, const GatherLimits& limits,
	zy::stl::vector<pod::Light>& lights, Gathered& out) {
	lights.clear();
	out.maps2D.clear();
	out.mapsCube.clear();
	out.drawn.clear();
	out.marked.clear();
	out.order.clear();
	out.distances.resize(sources.size());

	for (std::uint32_t i = 0; i < sources.size(); ++i) {
		const auto& source = sources[i];
		// Written as a negation so that a NaN power is dropped too. The distance of a dropped
		// source is left unset, which is harmless to the sort because its index never enters the
		// order.
		if (!(source.power > 0)) continue;
		const auto d = source.position - viewer;
		// The squared distance sorts the same as the real one and saves the root: an offset of (1,
		// 2, 2) gives 9.
		out.distances[i] = d.x * d.x + d.y * d.y + d.z * d.z;
		out.order.push_back(i);
	}
	// Equal lights keep their source order, so that they never swap between frames.
	std::sort(out.order.begin(), out.order.end(), [&](std::uint32_t a, std::uint32_t b) {
		const bool ga = sources[a].global, gb = sources[b].global;
		if (ga != gb) return ga;
		if (out.distances[a] != out.distances[b]) return out.distances[a] < out.distances[b];
		return a < b;
	});

	// The nearest (and global) shadow casters keep their shadows.
	std::int64_t shadowBudget = limits.maxShadows > 0 ? limits.maxShadows : std::numeric_limits<std::int32_t>::max();
	std::int64_t updates = static_cast<std::int32_t>(limits.shadowUpdates);

	// The record limit is tested once per source, not per record: with maxLights 256 and 255
	// records made, a six-view light can still bring the total to 261.
	for (std::size_t n = 0; n < out.order.size() && lights.size() < limits.maxLights; ++n) {
		const std::uint32_t i = out.order[n];
		const LightSource& source = sources[i];
		bool shadows = source.shadows;
		if (shadows) {
			// A caster past the budget still shines, only unshadowed: with maxShadows 8 the ninth
			// one takes this path and is neither marked nor drawn.
			if (shadowBudget <= 0) shadows = false;
			--shadowBudget;
		}
		pod::Light light = lightRecord(source);
		if (!shadows) {
			lights.push_back(light);
			continue;
		}

		out.marked.push_back(i);
		bool ready = source.drawn;
		if (source.inRange) {
			// Once the updates are used up, a map drawn in an earlier frame is still used with its
			// old picture.
			if (updates > 0) {
				out.drawn.push_back(i);
				ready = true;
			}
			--updates;
		}
		const std::uint32_t attachments = ready ? source.depthAttachmentCount : 0;
		const std::int32_t first = ready ? source.firstDepthAttachment : -1;
		const std::uint32_t views = source.views;
		if ((limits.shadowMapType == 0 || views != 6) && !ready) {
			// No picture yet: the light shines unshadowed until its map is drawn.
			lights.push_back(light);
		} else if (limits.shadowMapType == 0 || views != 6) {
			// A record and a 2-D map per view of every depth attachment.
			for (std::uint32_t a = 0; a < attachments && a < source.depthAttachments.size(); ++a) {
				for (std::uint32_t w = 0; w < views; ++w) {
					pod::Light perView = light;
					takeEye(perView, source, w);
					if (out.maps2D.size() < limits.maps2D) {
						perView.mapIndex = slotIndex(out.maps2D.size());
						out.maps2D.push_back({i, source.depthAttachments[a], static_cast<std::int32_t>(w)});
					}
					lights.push_back(perView);
				}
			}
		} else if (limits.shadowMapType == 1) {
			takeEye(light, source, 0);
			light.mapType = 1;
			const std::size_t index = out.mapsCube.size();
			// Only a map actually put in the list is named: a record pointing at nothing would
			// read another light's map, or none.
			if (first >= 0 && index < limits.mapsCube) {
				out.mapsCube.push_back({i, static_cast<std::uint32_t>(first), -1});
				light.mapIndex = slotIndex(index);
			}
			lights.push_back(light);
		} else if (limits.shadowMapType == 2) {
			ZY_LOG_WARNING("deprecated feature used: separate Texture2Ds for shadow maps");
			takeEye(light, source, 0);
			light.mapType = 2;
			const std::size_t index = out.maps2D.size();
			// The views need consecutive slots because the record names just the first, so all go
			// in or none: with room for 10 and 5 taken, 5 + 6 is too many and mapIndex stays -1.
			if (first >= 0 && index + views <= limits.maps2D) {
				for (std::uint32_t w = 0; w < views; ++w)
					out.maps2D.push_back({i, static_cast<std::uint32_t>(first), static_cast<std::int32_t>(w)});
				light.mapIndex = slotIndex(index);
			}
			lights.push_back(light);
		} else {
			takeEye(light, source, 0);
			light.mapType = static_cast<std::int32_t>(limits.shadowMapType);
			lights.push_back(light);
		}
	}
}
