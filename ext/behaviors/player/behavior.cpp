#include "behavior.h"

#include "../../../engine/src/engine/object/load/document.h"
#include "debounce.h"
#include "footsteps.h"
#include "inputs.h"
#include "look.h"
#include "projection.h"

#include <cmath>
#include <utility>

#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/ext/oal/emitter.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/platform/payloads.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

// The tick runs on a worker while the main thread runs the entity's hooks (serialising,
// control, a script's document edits): the metadata and the document are used under the
// document's lock on both sides. The world has a lock of its own (taken inside the physics
// calls), the emitter too; the menu is opened on the main thread, where its handler may load
// entities.

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::PlayerBehavior>(); });

	using Json = ext::json::Value;
	using Metadata = ext::PlayerBehavior::Metadata;
	using zy::document::member;

	const Json& cameraDocument(zy::Entity& entity) { return member(std::as_const(entity.getComponent<zy::Serializer>()), "camera"); }

	void bindPlayerSerialization(zy::Entity& entity) {
		zy::Entity* self = &entity;
		entity.addHook("object:Serialize.%UID%", [self] {
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<Metadata>().serialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Serialize.%UID%", [self](Json& payload) {
			zy::Serializer document(payload);
			{
				const auto documentLock = zy::document::lock(*self);
				self->getComponent<Metadata>().serialize(*self, document);
			}
			payload = document;
		});
		entity.addHook("object:Deserialize.%UID%", [self] {
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<Metadata>().deserialize(*self, self->getComponent<zy::Serializer>());
		});
		entity.addHook("object:Deserialize.%UID%", [self](Json& payload) {
			zy::Serializer document(payload);
			const auto documentLock = zy::document::lock(*self);
			self->getComponent<Metadata>().deserialize(*self, document);
		});
	}

	// Turns the entity about its up axis: through its body when it has one.
	void turnEntity(pod::Transform<float>& transform, pod::Physics& physics, float angle) {
		if (physics.body) ext::reactphysics::applyRotation(physics, transform.up, angle);
		else zy::transform::rotate(transform, transform.up, angle);
	}

	// The offset turned with the entity: 2(u.v)u + (w^2 - u.u)v + 2w(u x v).
	pod::Vector3f rotated(const pod::Vector3f& v, const pod::Vector4f& q) {
		const pod::Vector3f u{q.x, q.y, q.z};
		const auto a = zy::vector::multiply(u, 2 * zy::vector::dot(u, v));
		const auto b = zy::vector::multiply(v, q.w * q.w - zy::vector::dot(u, u));
		const auto c = zy::vector::multiply(zy::vector::cross(u, v), 2 * q.w);
		return zy::vector::add(zy::vector::add(a, b), c);
	}

	// Friction on the floor slows what the walk does not ask for: the horizontal velocity across
	// the direction, against it or past the speed, all of it when no direction is held. Slowing
	// the walk itself would hold it below its speed wherever a tick adds less than friction
	// takes, as at 60 frames a second.
	pod::Vector3f slowed(const pod::Vector3f& velocity, const pod::Vector3f& direction, float speed, float friction) {
		const float along = std::fmax(0.0f, std::fmin(velocity.x * direction.x + velocity.z * direction.z, speed));
		const float keptX = direction.x * along, keptZ = direction.z * along;
		return {keptX + (velocity.x - keptX) * friction, velocity.y, keptZ + (velocity.z - keptZ) * friction};
	}

	// The pause menu opens on the main thread: its handler loads entities. Same frame: "Main"
	// runs its queue right after the scene tick.
	void queuePauseMenu() {
		zy::thread::queue(zy::thread::get(zy::thread::mainThreadName), [] {
			(void)zy::hooks.call("menu:Open", Json{{"name", "pause"}, {"metadata", Json::object()}});
		});
	}

	// So is it let go: control comes back with the hidden cursor once the menu is gone.
	void queueMenuClose() {
		zy::thread::queue(zy::thread::get(zy::thread::mainThreadName), [] {
			if (zy::Entity* menu = zy::Entity::globalFindByName("Gui: Menu")) menu->queueDeletion();
		});
	}
}

void ext::PlayerBehavior::initialize(zy::Entity& entity) {
	auto& transform = entity.getComponent<pod::Transform<float>>();
	// A document's orientation leaves the axes as they were, and walking follows the axes.
	zy::transform::reorient(transform);
	entity.getComponent<pod::Physics>();
	// Components are added here, on the main thread: the tick only finds them.
	entity.getComponent<zy::MappedSoundEmitter>();
	auto& metadata = entity.getComponent<Metadata>();
	auto& camera = entity.getComponent<zy::Camera>();
	camera.setStereoscopic(true);
	{
		const auto documentLock = zy::document::lock(entity);
		const Json& settings = cameraDocument(entity);
		auto& view = camera.getTransform();
		zy::vector::decode(member(settings, "position"), view.position);
		zy::vector::decode(member(settings, "scale"), view.scale);
		zy::vector::decode(member(settings, "orientation"), view.orientation);
		zy::transform::reorient(view);
		view.reference = metadata.camera.fixed ? nullptr : &transform;
		zy::vector::decode(member(settings, "offset"), metadata.camera.offset);
		camera.setProjection(ext::player::projection(settings), 255);
	}
	const Json& mouse = member(member(std::as_const(ext::config), "window"), "mouse");
	zy::vector::decode(member(mouse, "sensitivity"), metadata.camera.sensitivity);
	zy::vector::decode(member(mouse, "smoothing"), metadata.camera.smoothing);

	zy::Entity* self = &entity;
	entity.addHook("window:Mouse.CursorVisibility", [self](pod::payloads::windowMouseCursorVisibility& payload) {
		const auto documentLock = zy::document::lock(*self);
		self->getComponent<Metadata>().control = !payload.visible;
	});
	entity.addHook("system:Control.%UID%", [self](Json& payload) {
		const auto documentLock = zy::document::lock(*self);
		auto& control = self->getComponent<Metadata>().control;
		const Json& asked = member(payload, "control");
		control = asked.is_boolean() ? asked.get<bool>() : !control;
	});
	entity.queueHook("controller:Ready", Json{{"uid", entity.getUid()}}, 0.0f);
	bindPlayerSerialization(entity);

	const auto documentLock = zy::document::lock(entity);
	metadata.deserialize(entity, entity.getComponent<zy::Serializer>());
}

void ext::PlayerBehavior::tick(zy::Entity& entity) {
	auto& transform = entity.getComponent<pod::Transform<float>>();
	auto& physics = entity.getComponent<pod::Physics>();
	auto& camera = entity.getComponent<zy::Camera>();
	auto& view = camera.getTransform();
	const auto documentLock = zy::document::lock(entity);
	auto& metadata = entity.getComponent<Metadata>();
	auto& movement = metadata.movement;

	// 1. This tick's state and inputs.
	bool crouchChanged = false;
	bool walking = false;
	std::string animation;
	const auto roles = ext::player::readRoles();
	const float dt = zy::time::delta;

	// 2. A resized window changes the aspect.
	namespace vk = ext::vulkan;
	if (vk::states::resized && vk::settings::width != 0 && vk::settings::height != 0) {
		const float aspect = static_cast<float>(vk::settings::width) / static_cast<float>(vk::settings::height);
		camera.setProjection(ext::player::projection(cameraDocument(entity), aspect), 255);
	}

	// 3. The floor.
	std::string menu = metadata.menu;
	bool noclipped = metadata.noclipped;
	bool floored = noclipped;
	if (!noclipped && physics.body) {
		float fraction = -1.0f;
		const auto from = zy::vector::add(transform.position, metadata.floored.feet);
		if (zy::Entity* hit = ext::reactphysics::rayCast(physics, from, metadata.floored.floor, fraction)) {
			if (metadata.floored.print) ZY_LOG_DEBUG("Floored: {} | {}", hit->getName(), fraction);
			floored = true;
		}
	}

	// 4. How this tick moves. No gravity at all is free flight, without toggling anything.
	const float turn = movement.rotate * dt;
	pod::Vector3f velocity = physics.linear.velocity;
	float move = movement.move;
	float run = movement.run;
	float friction = 1.0f;
	if (zy::vector::equals(physics.gravity, pod::Vector3f{0, 0, 0}) || noclipped) {
		noclipped = true;
		velocity = {0, 0, 0};
		move *= 1.5f;
		run *= 1.5f;
	} else if (floored) {
		friction = movement.friction;
	}
	const float speed = roles.run ? run : roles.walk ? movement.walk : move;

	// 5. The menu: a press of the menu key opens it, the next closes it (however long each is held).
	const bool menuOpen = zy::Entity::globalFindByName("Gui: Menu") != nullptr;
	if (!menuOpen) menu.clear();
	const bool menuPressed = roles.menu && !metadata.menuKeyHeld;
	metadata.menuKeyHeld = roles.menu;
	if (metadata.control) {
		if (!menu.empty()) {
			metadata.control = false;
		} else if (menuPressed) {
			menu = "paused";
			metadata.control = false;
			queuePauseMenu();
		}
	} else if (menuPressed && menuOpen) {
		menu.clear();
		queueMenuClose();
	}
	metadata.menu = menu;

	// 6. The axes movement follows.
	pod::Transform<float> heading = transform;
	if (metadata.camera.fixed) {
		heading = view;
		heading.forward.y = 0;
		heading.forward = zy::vector::normalize(heading.forward);
	} else if (noclipped) {
		heading.forward.y += view.forward.y;
		heading.forward = zy::vector::normalize(heading.forward);
	}

	// 7. Movement.
	if (metadata.control) {
		if (ext::player::noclipDebounce().accept(roles.noclip && !metadata.acted.noclip)) {
			metadata.acted.noclip = true;
			const bool was = noclipped;
			metadata.noclipped = !was;
			if (physics.body) {
				ext::reactphysics::enableGravity(physics, was);
				ext::reactphysics::activateCollision(physics, was);
			}
			noclipped = !was;
			ZY_LOG_DEBUG("{}abled noclip: {}", noclipped ? "En" : "Dis", zy::vector::toString(transform.position));
		}

		pod::Vector3f direction{0, 0, 0};
		if (roles.forward != roles.back) direction = zy::vector::multiply(heading.forward, roles.forward ? 1.0f : -1.0f);
		if (roles.right != roles.left) direction = zy::vector::add(direction, zy::vector::multiply(heading.right, roles.right ? 1.0f : -1.0f));
		direction = zy::vector::normalize(direction);

		velocity = slowed(velocity, direction, speed, friction);
		if (!zy::vector::equals(direction, pod::Vector3f{0, 0, 0})) {
			walking = true;
			const float cap = floored ? 1.0f : movement.air;
			const float add = noclipped ? speed : std::fmin(speed * 10 * dt, std::fmax(0.0f, cap * speed - zy::vector::dot(velocity, direction)));
			velocity = zy::vector::add(velocity, zy::vector::multiply(direction, add));
			const float facing = zy::vector::dot(transform.forward, direction);
			if (!movement.strafe && facing < 1) {
				float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, facing)));
				if (zy::vector::dot(transform.up, zy::vector::cross(transform.forward, direction)) < 0) angle = -angle;
				turnEntity(transform, physics, angle * dt * 4);
			}
		}
		walking = walking && floored;
	}

	if (!roles.noclip) metadata.acted.noclip = false;

	// 8. Jumping: once a press. The body stays within the floor ray's reach for a while after
	// leaving the floor, long enough for a held key to jump again.
	const bool canJump = floored && roles.jump && !noclipped && !metadata.acted.jump;
	if (ext::player::jumpDebounce().accept(canJump)) {
		velocity = zy::vector::add(velocity, zy::vector::multiply(heading.up, movement.jump));
		metadata.acted.jump = true;
	}
	if (!roles.jump) metadata.acted.jump = false;

	// 9. Flying up and down, crouching. In flight the velocity starts from zero every tick, so
	// the climb goes into it: the body moves by it, where a changed position would be
	// overwritten by the body's pose at the next physics read-back.
	const auto climb = zy::vector::multiply(zy::vector::multiply(heading.up, movement.jump), 4.0f);
	if (roles.jump && floored && noclipped) velocity = zy::vector::add(velocity, climb);
	if (roles.crouch) {
		if (noclipped) {
			velocity = zy::vector::subtract(velocity, climb);
		} else {
			if (!metadata.crouching) crouchChanged = true;
			metadata.crouching = true;
		}
	} else {
		if (metadata.crouching) crouchChanged = true;
		metadata.crouching = false;
	}

	// 10. Looking.
	const auto turns = ext::player::look(metadata.camera, roles, metadata.control, turn, view.forward.y);
	if (turns.yaw != 0) turnEntity(transform, physics, turns.yaw);
	if (turns.pitch != 0) zy::transform::rotate(view, view.right, turns.pitch);

	// 11. Moving. A walk on the floor holds its horizontal velocity through every physics step of
	// the next frame, however many: set once, contact friction would take from it at each step.
	physics.linear.velocity = velocity;
	if (physics.body && walking && !noclipped) ext::reactphysics::holdVelocity(physics, velocity, {true, false, true});
	else if (physics.body) ext::reactphysics::setVelocity(physics, velocity);
	else transform.position = zy::vector::add(transform.position, zy::vector::multiply(velocity, dt));

	// 12. The camera follows.
	const auto& offset = metadata.camera.offset;
	if (metadata.camera.fixed) {
		view.reference = nullptr;
		view.position = zy::vector::add(transform.position, offset);
		zy::transform::reorient(view);
	} else {
		if (!zy::vector::equals(offset, pod::Vector3f{0, 0, 0})) {
			auto& pivot = metadata.camera.pivot;
			pivot.position = rotated(offset, transform.orientation);
			pivot.reference = &transform;
			view.reference = &pivot;
		}
		if (crouchChanged) view.position.y += metadata.crouching ? -movement.crouch : movement.crouch;
	}

	// 13. Footsteps.
	if (floored && !noclipped) {
		if (walking) {
			ext::player::playFootstep(entity.getComponent<zy::MappedSoundEmitter>(),
				{metadata.footstep.list, metadata.footstep.volume, metadata.crouching, roles.run, transform.position});
			animation = "walk";
		} else if (!roles.jump) {
			animation = "idle_wank";
		}
	}

	// 14. The model plays along.
	if (animation.empty()) return;
	zy::Entity* model = entity.findByName("Player: Model");
	if (model && model->hasComponent<pod::Graph>())
		model->queueHook("animation:Set.%UID%", pod::payloads::QueueAnimationPayload{true, 1.0f, animation}, 0.0f);
}
