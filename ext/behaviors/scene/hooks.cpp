// The scene's hooks: quitting, menus under the "Gui Manager", asset loads on behalf of other
// entities, shader values, spawned entities, the main view and the settings.
#include "hooks.h"

#include <string>

#include <ext/main/main.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/object/transform_link.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"
#include "behavior.h"
#include "settings.h"

namespace {
	using Value = ext::json::Value;
	using SceneSettings = ext::ExtSceneBehavior::Metadata;

	// A shader value: integers give their low 32 bits, floating numbers are truncated; anything else 0.
	std::uint32_t shaderWord(const Value& value) {
		// The detour through a signed 64-bit integer keeps negative numbers defined, since casting
		// a negative double straight to an unsigned type is not: -1.0 becomes -1 and then
		// 4294967295.
		if (value.is_number_float()) return static_cast<std::uint32_t>(static_cast<std::int64_t>(ext::json::detail::clampToSigned64(value.get<double>(), 0)));
		// Wider integers wrap rather than saturate: 4294967297 gives 1.
		if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
		if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
		return 0;
	}

	// A payload that is no object yields the shared null value, so lookups can be chained without
	// checking each level. The result is a reference into the payload and must not outlive it.
	const Value& payloadMember(const Value& payload, const char* key) {
		return payload.is_object() ? payload[key] : ext::json::detail::null();
	}

	// A menu name becomes part of a path under the data root: it may not lead anywhere else.
	bool menuNameAllowed(const std::string& name) { return name.find('/') == std::string::npos && name.find("..") == std::string::npos; }

	void openMenu(zy::Entity& scene, const pod::payloads::menuOpen& payload) {
		// Checked ahead of the gate, so a refused name does not use up the two seconds.
		if (!menuNameAllowed(payload.name)) {
			ZY_LOG_ERROR("Menu \"{}\" refused: a menu name may hold neither \"/\" nor \"..\"", payload.name);
			return;
		}
		auto& gate = ext::scenebehavior::menuGate();
		if (gate.first) {
			gate.first = false;
		} else if (gate.timer.elapsed().seconds() < 2.0) {
			return;
		}
		// Restarted only by a request that got through: after one at 10.0 s, another at 11.5 s is
		// dropped without prolonging the wait, and one at 12.0 s passes. A request that then finds
		// no manager still counts.
		gate.timer.start();

		zy::Entity* manager = zy::Entity::globalFindByName("Gui Manager");
		if (!manager) return;
		std::string path = "/gui/" + payload.name + "/main.json";
		{
			// A string under the menu's name in the scene's "menus" replaces the default path; any
			// other kind of value leaves it as built above.
			const auto& document = std::as_const(scene.getComponent<zy::Serializer>());
			const auto& mapped = payloadMember(payloadMember(document, "menus"), payload.name.c_str());
			if (mapped.is_string()) path = mapped.get<std::string>();
		}
		zy::Entity& menu = manager->loadChild(path, false);
		// Merged before initialize() runs, so that the menu's setup already finds the caller's
		// values in its document.
		if (payload.metadata.is_object()) menu.getComponent<zy::Serializer>().import(zy::Serializer(payload.metadata));
		menu.initialize();
	}

	void spawn(zy::Entity& scene, pod::payloads::entitySpawn& payload) {
		zy::Entity* parent = payload.pointer;
		// A uid takes precedence over the pointer. If no entity has that uid, the pointer given is
		// dropped too and the scene becomes the parent. The choice is written back, so the caller
		// can read which parent was used.
		if (payload.uid != 0) {
			parent = zy::Entity::globalFindByUid(payload.uid);
			payload.pointer = parent;
		}
		if (!parent) {
			parent = &scene;
			payload.pointer = parent;
		}
		// The metadata is used only without a filename; with one, the child comes from the file
		// alone.
		zy::Entity* child = payload.filename.empty() ? parent->loadChildPointer(payload.metadata, true) : parent->loadChildPointer(payload.filename, true);
		if (!child) return;
		auto& transform = child->getComponent<pod::Transform<float>>();
		const auto& placement = payload.transform;
		// All zeros stand for "not given" and keep the loaded position, so a spawn cannot ask for
		// the exact origin this way. One nonzero component is enough to replace all three: {0, 2,
		// 0} also sets x and z to 0.
		if (placement.position.x != 0 || placement.position.y != 0 || placement.position.z != 0) transform.position = placement.position;
		const auto& q = placement.orientation;
		// The identity rotation likewise keeps the orientation the child was loaded with.
		if (q.x != 0 || q.y != 0 || q.z != 0 || q.w != 1) transform.orientation = q;
		// Placed in world space rather than relative to its parent.
		if (!placement.reference) {
			zy::transformLink::forget(transform);
			transform.reference = nullptr;
		}
	}
}

ext::scenebehavior::MenuGate& ext::scenebehavior::menuGate() {
	static MenuGate gate = [] {
		MenuGate made;
		made.timer.start({-1'000'000, spec::win32::Time::unit});
		return made;
	}();
	return gate;
}

// The handlers hold a plain pointer to the scene, so they must not be called once it is gone.
void ext::scenebehavior::bindHooks(zy::Entity& scene) {
	zy::Entity* self = &scene;
	scene.addHook("system:Quit.%UID%", [](Value&) {
		ext::vulkan::settings::experimental::dedicatedThread = false;
		ext::ready = false;
	});
	scene.addHook("menu:Open", [self](Value& payload) {
		const auto& name = payloadMember(payload, "name");
		if (!name.is_string()) {
			ZY_LOG_WARNING("menu:Open without a text \"name\": no menu opened");
			return;
		}
		pod::payloads::menuOpen menu{name.get<std::string>(), payloadMember(payload, "metadata")};
		// Same hook name, but the typed payload is what the handler below takes; both kinds of
		// caller thus meet the same name check and gate.
		self->callHook("menu:Open", menu);
	});
	scene.addHook("menu:Open", [self](pod::payloads::menuOpen& payload) { openMenu(*self, payload); });
	scene.addHook("world:Entity.LoadAsset", [](zy::asset::Payload& payload) {
		if (payload.uid == 0 && payload.entity == nullptr) return;
		zy::asset::load("asset:Load." + std::to_string(payload.uid), payload);
	});
	scene.addHook("shader:Update.%UID%", [self](Value& payload) {
		auto& metadata = self->getComponent<SceneSettings>();
		// A value that is no number sets 0 here instead of keeping the earlier one.
		metadata.shaderMode = shaderWord(payloadMember(payload, "mode"));
		metadata.shaderScalar = shaderWord(payloadMember(payload, "scalar"));
		zy::vector::decode(payloadMember(payload, "parameters"), metadata.shaderParameters);
		// Must follow the decode, which can overwrite the parameter that tick() fills with the
		// time.
		applyTimeSlot(metadata, self->getComponent<zy::Serializer>());
	});
	scene.addHook("entity:Spawn", [self](pod::payloads::entitySpawn& payload) { spawn(*self, payload); });
	scene.addHook("engine:Init3D.%UID%", [self] { ext::ExtSceneBehavior::init3D(*self); });
	zy::behaviorHooks::bindSerialization<SceneSettings>(scene);
}
