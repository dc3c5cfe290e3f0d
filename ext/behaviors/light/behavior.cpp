/*
 * Gives a light entity its settings and, when it casts shadows, a depth render mode drawn from its
 * own camera. initialize repairs the document's light settings, counts the light against the
 * scene's limits, makes the shadow mode if shadows are still on, and only then reads the outcome
 * into Metadata. From then on update decides whether the map is drawn in a frame; either tick
 * calls it or a scene that announced itself through scheduledByScenes. destroy takes the light off
 * the turn list and gives its count back to the scene that took it.
 */
#include "behavior.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "shadow.h"
#include "turn.h"

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::LightBehavior>(); });

	namespace vk = ext::vulkan;
	using Value = ext::json::Value;

	// Above zero, tick leaves update to the scenes. Both calling it in one frame would add the
	// delta to the timer twice, and "once" would be switched on and straight off again before
	// anything was drawn.
	std::atomic<int> schedulingScenes{0};

	// A parent that is no object yields the shared null, so lookups can be nested without testing
	// each level, and the kind is tested once at the end.
	const Value& lightMember(const Value& object, const char* key) { return object.is_object() ? object[key] : ext::json::detail::null(); }

	// The object under the key of an object or null value (made when missing); null when the
	// value is of another kind and cannot hold members.
	Value* lightObject(Value& parent, const char* key) {
		if (!parent.is_object() && !parent.is_null()) return nullptr;
		auto& member = parent[key];
		if (!member.is_object() && !member.is_null()) return nullptr;
		return &member;
	}

	// "Shadows off" for the scene: its light.shadows.enabled (the configuration's
	// engine.scenes.lights filled in), else the configuration's own.
	bool sceneAllowsShadows() {
		// A boolean in the scene's document wins over the configuration, even when it says true
		// and the configuration says false.
		zy::Entity& scene = zy::scene::scenes.empty() ? zy::Entity::null : zy::scene::getCurrentScene();
		if (&scene != &zy::Entity::null && scene.hasComponent<zy::Serializer>()) {
			const Value& doc = scene.getComponent<zy::Serializer>();
			const Value& enabled = lightMember(lightMember(lightMember(doc, "light"), "shadows"), "enabled");
			if (enabled.is_boolean()) return enabled.get<bool>();
		}
		const Value& config = ext::config;
		const Value& enabled = lightMember(lightMember(lightMember(lightMember(lightMember(config, "engine"), "scenes"), "lights"), "shadows"), "enabled");
		// Only an explicit false forbids shadows here; a missing or non-boolean setting allows
		// them.
		return !(enabled.is_boolean() && !enabled.get<bool>());
	}

	// Without a physical device the defaults of the struct stand. The heaps are compared rather
	// than summed, because a single allocation has to fit in one heap.
	ext::lightshadow::DeviceLimits deviceLimits() {
		ext::lightshadow::DeviceLimits limits;
		if (!vk::device.physicalDevice) return limits;
		limits.maxDimension2D = vk::device.properties.limits.maxImageDimension2D;
		limits.maxDimensionCube = vk::device.properties.limits.maxImageDimensionCube;
		std::uint64_t largest = 0;
		const auto& memory = vk::device.memoryProperties;
		for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
			if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
		if (largest) limits.heapBytes = largest;
		return limits;
	}

	// The two flags move together: update reads limiter.execute after this call to tell whether
	// the map draws.
	void setExecute(vk::RenderMode& mode, bool execute) { mode.execute = mode.limiter.execute = execute; }

	zy::Entity* currentScene() {
		if (zy::scene::scenes.empty()) return nullptr;
		zy::Entity& scene = zy::scene::getCurrentScene();
		return &scene == &zy::Entity::null ? nullptr : &scene;
	}

	// Lights remember their scene by uid and not by pointer, so one that outlives its scene gets
	// null here instead of a dangling address.
	zy::Entity* sceneByUid(std::uint64_t uid) {
		for (zy::Entity* scene : zy::scene::scenes)
			if (scene && scene->getUid() == uid) return scene;
		return nullptr;
	}

	// Whether the scene takes one more light (and one more shadow map, when asked); past a limit
	// the light is left out (or lights without a shadow map), said once a scene.
	void takeCount(zy::Entity& entity, ext::LightBehavior::Metadata& metadata, Value& light) {
		zy::Entity* scene = currentScene();
		if (!scene) return;
		auto& census = scene->getComponent<ext::LightCensus>();
		if (census.lights >= ext::LightBehavior::maxLights) {
			// Shadows are switched off in the document itself: initialize tests that value next
			// and deserialize copies it, so a light left out gets no shadow mode. Its countedIn
			// stays 0, so giveCount has nothing to return for it.
			metadata.leftOut = true;
			light["shadows"] = false;
			if (!census.saidLights)
				ZY_LOG_WARNING("The scene {} holds more lights than engine.limits.lights ({}): the light \"{}\" (uid {}) and every light after it "
							   "are left out",
					scene->getName(), ext::LightBehavior::maxLights, entity.getName(), entity.getUid());
			census.saidLights = true;
			return;
		}
		++census.lights;
		metadata.countedIn = scene->getUid();
		if (!lightMember(light, "shadows").as<bool>()) return;
		// With a limit of 32, the 33rd shadowed light still counts as a light, but loses its
		// shadows and leaves the shadowed count at 32.
		if (census.shadowed >= ext::LightBehavior::maxShadowedLights) {
			light["shadows"] = false;
			if (!census.saidShadowed)
				ZY_LOG_WARNING("The scene {} holds more shadowed lights than engine.limits.\"shadowed lights\" ({}): the light \"{}\" (uid {}) and "
							   "every shadowed light after it light without a shadow map",
					scene->getName(), ext::LightBehavior::maxShadowedLights, entity.getName(), entity.getUid());
			census.saidShadowed = true;
			return;
		}
		++census.shadowed;
		metadata.countedShadowed = true;
	}

	// Zero in countedIn means nothing is held. Clearing it at the end makes a second call
	// harmless, and the tests before each decrement keep the unsigned counts from wrapping below
	// zero.
	void giveCount(ext::LightBehavior::Metadata& metadata) {
		if (!metadata.countedIn) return;
		if (zy::Entity* scene = sceneByUid(metadata.countedIn); scene && scene->hasComponent<ext::LightCensus>()) {
			auto& census = scene->getComponent<ext::LightCensus>();
			if (census.lights) --census.lights;
			if (metadata.countedShadowed && census.shadowed) --census.shadowed;
		}
		metadata.countedIn = 0;
		metadata.countedShadowed = false;
	}

	// The depth render mode drawn from the light camera; false when the map cannot be made.
	bool makeShadowMode(zy::Entity& entity, Value& light) {
		const bool point = lightMember(light, "type").get<std::string>() == "point";
		const std::string name = ext::lightshadow::modeName(entity.getUid());
		const auto size = ext::lightshadow::mapSize(lightMember(light, "resolution"), point, {vk::settings::width, vk::settings::height}, deviceLimits(), name);
		// This comes before any component is made or the light is enlisted: a refused light has no
		// render mode, so tick and update return at once, and it never takes a turn.
		if (size.x == 0) return false;

		auto& camera = entity.getComponent<zy::Camera>();
		// The camera hangs on the entity's own transform, so it follows the light as it moves.
		camera.getTransform().reference = &entity.getComponent<pod::Transform<float>>();
		camera.setStereoscopic(false);
		ext::lightturn::enlist(entity);

		auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
		mode.metadata.type = "depth";
		mode.metadata.pipeline = "depth";
		if (vk::settings::pipelines::culling) mode.metadata.pipelines.push_back(vk::settings::pipelines::names::culling);
		if (!mode.metadata.json.is_object()) mode.metadata.json = Value::object();
		if (const Value& bias = lightMember(light, "bias"); bias.is_object()) mode.metadata.json["descriptor"]["depth bias"] = bias;
		// Six views of 90 degrees on square faces cover the whole sphere without gaps. The angle
		// has to be written before fieldOfView reads it below, and it replaces whatever the
		// document asked for.
		if (point) {
			light["fov"] = 90;
			mode.subpasses = 6;
		}
		const float fov = ext::lightshadow::fieldOfView(lightMember(light, "fov"));
		const auto planes = ext::lightshadow::clipPlanes(lightMember(light, "radius"));
		const float aspect = static_cast<float>(size.x) / static_cast<float>(size.y);
		camera.setProjection(ext::lightshadow::projection(fov, aspect, planes.x, planes.y, zy::matrix::reverseInfiniteProjection));
		camera.update(true);

		mode.width = size.x;
		mode.height = size.y;
		// The map is sampled by the lighting pass, never shown.
		mode.getBlitter().process = false;
		mode.metadata.name = name;
		if (vk::settings::experimental::registerRenderMode) vk::addRenderMode(&mode, name);
		return true;
	}

	// Whether the map draws this frame by the update mode; nothing when the flags stay.
	enum class Draw { keep, on, off };
	// A positive period takes precedence over the update mode. With a period of 0.1 and frames of
	// 0.04 the timer reaches 0.04, 0.08 and 0.12 on three skipped frames; the fourth finds it past
	// the period, draws and resets it to 0.
	Draw decide(ext::LightBehavior::Metadata& light, const zy::Entity& entity, float delta) {
		if (light.updatePeriod > 0) {
			if (light.updateTimer > light.updatePeriod) {
				light.updateTimer = 0;
				return Draw::on;
			}
			light.updateTimer += delta;
			return Draw::off;
		}
		const auto& mode = light.updateMode;
		if (mode == "round robin") {
			bool valid = false;
			const bool turn = ext::lightturn::holds(entity, valid);
			// With no valid turn the flags stay as they were, rather than switching the map off.
			return valid ? (turn ? Draw::on : Draw::off) : Draw::keep;
		}
		if (mode == "occlusion") return light.marked ? Draw::on : Draw::off;
		// Here marked serves as a latch: the first call sets it and draws, later calls find it set
		// and do not.
		if (mode == "once") {
			const bool first = !light.marked;
			light.marked = true;
			return first ? Draw::on : Draw::off;
		}
		// The mark is cleared for this frame's choice of shadow casters to set anew, and the
		// execute flags are left to whoever set them last.
		if (mode == "in-range") light.marked = false;
		return Draw::keep;
	}
}

// A value that is missing or of the wrong kind leaves the field as it is, so the defaults of
// Metadata survive a sparse document.
void ext::LightBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	const Value& doc = document;
	const Value& light = lightMember(doc, "light");
	zy::vector::decode(lightMember(light, "color"), color);
	if (const auto& value = lightMember(light, "power"); value.is_number()) power = value.get<float>();
	if (const auto& value = lightMember(lightMember(light, "bias"), "shader"); value.is_number()) bias = value.get<float>();
	if (const auto& value = lightMember(light, "shadows"); value.is_boolean()) shadows = value.get<bool>();
	if (const auto& value = lightMember(light, "global"); value.is_boolean()) global = value.get<bool>();
	if (const auto& value = lightMember(light, "external update"); value.is_boolean()) externalUpdate = value.get<bool>();
	if (const auto& value = lightMember(lightMember(lightMember(doc, "system"), "renderer"), "mode"); value.is_string())
		updateMode = value.get<std::string>();
	const auto& kind = lightMember(light, "type");
	if (kind.is_number()) type = kind.as<std::int32_t>();
	else if (kind.is_string() && kind.get<std::string>() == "point") type = 1;
	else if (kind.is_string() && kind.get<std::string>() == "spot") type = 2;
	// The sign carries the dynamic flag and the magnitude the kind: "spot" with dynamic set is
	// read as 2 and becomes -2.
	if (lightMember(light, "dynamic").as<bool>()) type = -type;
}

void ext::LightBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Value* light = lightObject(document, "light");
	if (!light) return;
	auto& l = *light;
	l["color"] = zy::vector::encode(color);
	l["power"] = power;
	if (Value* bias_ = lightObject(l, "bias")) (*bias_)["shader"] = bias;
	l["shadows"] = shadows;
	l["global"] = global;
	l["external update"] = externalUpdate;
	// Kind and sign are written apart: -2 becomes "spot" plus dynamic true, which deserialize
	// turns back into -2.
	if (type == 0 || std::abs(type) == 1) l["type"] = "point";
	else if (std::abs(type) == 2) l["type"] = "spot";
	if (type < 0) l["dynamic"] = true;
	if (Value* system = lightObject(document, "system"))
		if (Value* renderer = lightObject(*system, "renderer")) (*renderer)["mode"] = updateMode;
}

void ext::LightBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	auto& document = entity.getComponent<zy::Serializer>();
	if (!zy::scene::scenes.empty()) {
		zy::Entity& scene = zy::scene::getCurrentScene();
		if (&scene != &zy::Entity::null) ext::lightturn::bindOnce(scene);
	}
	if (Value* light = lightObject(document, "light")) {
		auto& l = *light;
		// lightObject makes a missing bias object, so the default constant is in place before
		// makeShadowMode copies the whole object into the mode's descriptor.
		if (Value* bias = lightObject(l, "bias"); bias && !lightMember(*bias, "constant").is_number()) (*bias)["constant"] = 5e-5f;
		if (!lightMember(l, "type").is_string()) l["type"] = "point";
		// Only points and spots are lights: anything else would be made half one, half the other.
		if (const std::string kind = l["type"].get<std::string>(); kind != "point" && kind != "spot") {
			ZY_LOG_WARNING("Invalid LightType enum string specified: {}", kind);
			l["type"] = "point";
		}
		if (!lightMember(l, "color").is_array()) l["color"] = Value::array({1, 1, 1});
		// The face views are built on top of this transform, so a turned point light would swing
		// its cube faces off the world axes.
		if (lightMember(l, "type").get<std::string>() == "point") entity.getComponent<pod::Transform<float>>().orientation = {0, 0, 0, 1};
		// This must precede takeCount, or a light whose shadows are forbidden would use up one of
		// the scene's shadowed places.
		if (!sceneAllowsShadows()) l["shadows"] = false;
		takeCount(entity, metadata, l);
		if (lightMember(l, "shadows").as<bool>()) makeShadowMode(entity, l);
	}
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	// Reading comes last, so that Metadata holds the corrected type and the shadows value left
	// after the limits.
	metadata.deserialize(entity, document);
}

void ext::LightBehavior::tick(zy::Entity& entity) {
	if (!entity.hasComponent<vk::RenderTargetRenderMode>()) return;
	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	// The scene's geometry is drawn by the unnamed main mode; the mode's set-up names itself.
	if (!mode.metadata.target.empty()) {
		mode.setTarget("");
		mode.rebuild = true;
	}
	if (schedulingScenes.load(std::memory_order_acquire) > 0) return;
	update(entity);
}

void ext::LightBehavior::update(zy::Entity& entity) {
	if (!entity.hasComponent<vk::RenderTargetRenderMode>() || !entity.hasComponent<Metadata>()) return;
	auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	auto& light = entity.getComponent<Metadata>();
	const Draw draw = decide(light, entity, static_cast<float>(zy::time::delta.load()));
	if (draw != Draw::keep) setExecute(mode, draw == Draw::on);
	// After a keep the flag may still be off from earlier, so it is tested too; a map that is not
	// drawn needs no new views.
	if (draw == Draw::off || !mode.limiter.execute) return;
	if (light.externalUpdate || !light.shadows || std::abs(light.type) != 1) return;

	auto& camera = entity.getComponent<zy::Camera>();
	// The copy keeps the position and the reference to the entity, and only its orientation is
	// replaced for each face; the camera's own transform is untouched.
	pod::Transform<float> face = camera.getTransform();
	const auto& rotations = ext::lightshadow::rotations();
	for (std::uint8_t i = 0; i < 6; ++i) {
		face.orientation = rotations[i];
		camera.setView(zy::matrix::inverse(zy::transform::model(face)), i);
	}
}

void ext::LightBehavior::destroy(zy::Entity& entity) {
	ext::lightturn::delist(entity);
	if (entity.hasComponent<Metadata>()) giveCount(entity.getComponent<Metadata>());
}

std::uint64_t ext::LightBehavior::maxLights = 1024;
std::uint64_t ext::LightBehavior::maxShadowedLights = 32;

// Calls must be paired: a scene that passes true and never false would leave the lights without
// updates from tick after it is gone.
void ext::LightBehavior::scheduledByScenes(bool more) { schedulingScenes.fetch_add(more ? 1 : -1, std::memory_order_acq_rel); }
