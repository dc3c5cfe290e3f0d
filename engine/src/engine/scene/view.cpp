#include "cache.h"

#include <zy/engine/object/document_lock.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include <charconv>
#include <cstdint>
#include <mutex>

namespace {
	// Only the main thread fills the controller map; other threads read the published one and
	// work out what is missing without keeping it.
	zy::Entity* known(const std::string& name) {
		if (!zy::thread::isMain()) return zy::scene::cache::publishedController(name);
		auto& controllers = zy::scene::cache::live().cache.controllers;
		auto it = controllers.find(name);
		return it == controllers.end() ? nullptr : it->second;
	}

	zy::Entity& remember(const std::string& name, zy::Entity& controller) {
		if (!zy::thread::isMain()) return controller;
		zy::scene::cache::live().cache.controllers[name] = &controller;
		zy::scene::cache::publishControllers();
		return controller;
	}

	// "RT:<uid>" names a light's render target; the light is its controller. Anything after
	// "RT:" that is not an unsigned decimal 64-bit number names nobody (uid 0).
	std::uint64_t lightUid(const std::string& mode) {
		const auto parts = zy::string::split(mode, ":");
		if (parts.size() < 2 || parts.front() != "RT") return 0;
		const std::string& number = parts.back();
		if (number.empty()) return 0;
		std::uint64_t uid = 0;
		for (const char digit : number) {
			if (digit < '0' || digit > '9' || uid > (~std::uint64_t{0} - 9) / 10) return 0;
			uid = uid * 10 + std::uint64_t(digit - '0');
		}
		return uid;
	}

	zy::Entity* lightOf(zy::Entity& scene, const std::string& mode) {
		const std::uint64_t uid = lightUid(mode);
		if (!uid) return nullptr;
		zy::Entity* light = scene.findByUid(uid);
		return light && light->isValid() ? light : nullptr;
	}

	using Transforms = zy::stl::unordered_map<std::uint64_t, pod::Transform<float>>;

	struct Cameras {
		zy::stl::unordered_map<std::uint64_t, zy::Camera> cameras;
		zy::stl::unordered_map<std::uint64_t, std::uint64_t> frames;
		Transforms transforms;
	};
	// Per-frame copies made on other threads stay with the thread that made them.
	thread_local Cameras threadCameras;

	// The controllers' own transforms copied with the main thread's cameras (a copy is always
	// made again with its camera, so one left by a dropped cache is never read stale).
	Transforms& mainTransforms() {
		static Transforms* instance = new Transforms;
		return *instance;
	}

	// The main thread's last copy of each controller's camera, for other threads: a frame draws
	// and binds one camera, wherever it is read.
	struct PublishedCameras {
		std::mutex mutex;
		zy::stl::unordered_map<std::uint64_t, zy::Camera> cameras;
		Transforms transforms;
	};
	PublishedCameras& publishedCameras() {
		static PublishedCameras* instance = new PublishedCameras;
		return *instance;
	}

	// A player turns its camera and moves its transform (and the pivot between them) on a worker,
	// under its document lock: the copies are read under the same lock.
	void copyFlattened(const zy::Entity& controller, zy::Camera& camera, pod::Transform<float>& transform) {
		// A controller without a camera has nobody turning one: it is not given a lock either.
		const bool own = controller.hasComponent<zy::Camera>();
		{
			std::unique_lock<std::recursive_mutex> documentLock;
			if (own) documentLock = zy::document::lock(const_cast<zy::Entity&>(controller));
			transform = controller.getComponent<pod::Transform<float>>();
			const zy::Camera& source = controller.getComponent<zy::Camera>();
			camera.setTransform(zy::transform::flatten(source.getTransform()));
			for (std::uint8_t eye = 0; eye < 6; ++eye) {
				camera.setView(source.getView(eye), eye);
				camera.setProjection(source.getProjection(eye), eye);
			}
		}
		camera.update(true);
	}

	struct FrameCopy {
		zy::Camera& camera;
		pod::Transform<float>& transform;
	};

	// The main thread copies the controller's camera and transform once a frame and publishes
	// the copies; other threads take the last published copies once a frame (copies of their own
	// only for a controller the main thread never copied).
	FrameCopy frameCopy(const zy::Entity& controller) {
		auto& live = zy::scene::cache::live().cache;
		const bool main = zy::thread::isMain();
		auto& cameras = main ? live.cameras : threadCameras.cameras;
		auto& frames = main ? live.frames : threadCameras.frames;
		auto& transforms = main ? mainTransforms() : threadCameras.transforms;
		const auto uid = controller.getUid();
		FrameCopy copy{cameras[uid], transforms[uid]};
		const auto frame = zy::time::frame.load();
		auto [at, added] = frames.try_emplace(uid, frame);
		if (!added && at->second == frame) return copy;
		at->second = frame;

		auto& shared = publishedCameras();
		if (main) {
			copyFlattened(controller, copy.camera, copy.transform);
			std::lock_guard lock(shared.mutex);
			shared.cameras[uid] = copy.camera;
			shared.transforms[uid] = copy.transform;
			return copy;
		}
		{
			std::lock_guard lock(shared.mutex);
			if (const auto found = shared.cameras.find(uid); found != shared.cameras.end()) {
				copy.camera = found->second;
				copy.transform = shared.transforms[uid];
				return copy;
			}
		}
		copyFlattened(controller, copy.camera, copy.transform);
		return copy;
	}
	zy::Camera& flattened(const zy::Entity& controller) { return frameCopy(controller).camera; }

	// A light's render target draws from the light's own camera, whose eyes the light sets. Every
	// other mode, named ("Gui", "Swapchain") or not, draws what the frame sees: the controller's
	// camera flattened through its references, its view made from that transform. A player only
	// turns its camera's transform, so the component's own view would stay where it started.
	bool drawsFromOwnCamera(const zy::Entity& controller) {
		const auto* mode = ext::vulkan::getCurrentRenderMode();
		if (!mode) return false;
		const std::uint64_t uid = controller.getUid();
		return uid != 0 && lightUid(mode->getName()) == uid;
	}
}

zy::Entity& zy::scene::getController(zy::Entity& scene) {
	// A stale cache may still name controllers that were collected.
	if (zy::thread::isMain()) zy::scene::cache::dropStale(scene);
	if (const auto* mode = ext::vulkan::getCurrentRenderMode()) {
		const std::string name = mode->getName();
		if (zy::Entity* cached = known(name); cached && cached->isValid()) return *cached;
		if (zy::Entity* light = lightOf(scene, name)) return remember(name, *light);
	}
	if (zy::Entity* cached = known(""); cached && cached->isValid()) return *cached;
	zy::Entity* player = scene.findByName("Player");
	return remember("", player ? *player : scene);
}

zy::Camera& zy::scene::getCamera(zy::Entity& controller) {
	if (!drawsFromOwnCamera(controller)) return flattened(controller);
	// Only the main thread adds components.
	if (!zy::thread::isMain() && !controller.hasComponent<zy::Camera>()) {
		thread_local zy::Camera none;
		return none = zy::Camera{};
	}
	return controller.getComponent<zy::Camera>();
}

const pod::Transform<float>& zy::scene::getTransform(zy::Entity& controller) {
	return frameCopy(controller).transform;
}

zy::Camera& zy::Scene::getCamera(zy::Entity& controller) {
	return zy::scene::getCamera(controller);
}

const zy::Camera& zy::Scene::getCamera(const zy::Entity& controller) const {
	if (drawsFromOwnCamera(controller)) return controller.getComponent<zy::Camera>();
	return flattened(controller);
}

zy::Entity& zy::Scene::getController() {
	return zy::scene::getController(*this);
}

const zy::Entity& zy::Scene::getController() const {
	return const_cast<zy::Scene&>(*this).getController();
}
