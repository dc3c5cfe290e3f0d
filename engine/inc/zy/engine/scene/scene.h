#pragma once

#include <cstdint>
#include <string>

#include <zy/engine/object/entity.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>

namespace zy {
	// A root entity with the scene behavior; adds no data. The functions of zy::scene work on any
	// entity that carries the scene behavior; these members forward to them.
	class Scene : public Entity {
	public:
		Scene();

		// Marks the cached entity list stale.
		void invalidateGraph();
		zy::stl::vector<zy::Entity*>& getGraph();
		zy::stl::vector<zy::Entity*> getGraph(bool reverse);
		zy::Entity& getController();
		const zy::Entity& getController() const;
		zy::Camera& getCamera(zy::Entity& controller);
		const zy::Camera& getCamera(const zy::Entity& controller) const;
	};
}

// The stack of loaded scenes and the per-frame scene driver.
//
// One cache serves the whole system: the current scene's entities in pre-order, its controller
// per render mode and the two task batches that tick those entities ("Main" on the calling
// thread, "Worker" on the worker threads). It is rebuilt only on the main thread, when something
// marked it stale or when it was built from another scene; other threads read the copy made at
// the last rebuild and take the main thread's per-frame camera copies.
namespace zy::scene {
	// Loaded scenes, oldest first; the last is the current one.
	extern zy::stl::vector<zy::Entity*> scenes;
	// Each task logs around its call (taken at the next rebuild), and the tick logs its start and end.
	extern bool printTaskCalls;

	// Marks the cached entity list stale; nothing while no scene is loaded.
	void invalidateGraphs();
	// The last loaded scene, or zy::Entity::null.
	zy::Entity& getCurrentScene();

	// The scene's entities that tick and render: pre-order, leaving out entities that are not
	// valid, have no object metadata or are static (their children are judged on their own).
	// On another thread than the main one, the list as of the last rebuild, valid until that
	// thread asks again.
	zy::stl::vector<zy::Entity*>& getGraph(zy::Entity& scene);
	// A copy, last entity first when `reverse`.
	zy::stl::vector<zy::Entity*> getGraph(zy::Entity& scene, bool reverse);
	// Brings the list up to date as getGraph does and tells which one it is: the number changes
	// whenever the list getGraph gives the calling thread may have changed, so what a thread
	// derives from the list stays true while it stays the same.
	std::uint64_t graphVersion(zy::Entity& scene);
	// The entity whose view the calling thread's render mode draws: for a mode named "RT:<uid>"
	// the descendant of that uid, otherwise the first descendant named "Player", or the scene.
	zy::Entity& getController(zy::Entity& scene);
	// For a named render mode the controller's own camera; for the main mode (or none) its camera
	// flattened, copied once a frame (before the ticks) under its document lock, for every thread.
	zy::Camera& getCamera(zy::Entity& controller);
	// The controller's own transform as the frame began: copied with that camera, under the same
	// lock, whatever the render mode. Main-thread readers place things by it while the controller
	// may be moving on a worker.
	const pod::Transform<float>& getTransform(zy::Entity& controller);

	// One frame: advances the clock and physics, copies the camera, runs the serial tasks here
	// while the workers run the parallel ones, waits for them, then ticks the scene graph.
	void tick();
	// Runs the render behaviors of the current scene, children before parents.
	void render();

	// Makes the scene current: an entity of the object type `name` (or a plain entity with the
	// scene behavior), loaded from `filename` or "/<name in lower case>/scene.json", initialized.
	zy::Entity& loadScene(const std::string& name, const std::string& filename = "");
	// The same from a document; the JSON string "" loads nothing.
	zy::Entity& loadScene(const std::string& name, const zy::Serializer& document);
	// The document of the scene `name` ("/<name in lower case>/scene.json"), stamped with where it
	// was read, for loadScene: a scene change reads it before it leaves the current scene. False
	// when the name leads out of its folder or the document cannot be read, with the reason in
	// `failure` (the file and why) and nothing logged.
	bool readScene(const std::string& name, zy::Serializer& document, std::string& failure);
	// Queues the current scene for deletion, releases its graph storage, its rigid body and its
	// physics world, switches its render modes off and pops it.
	void unloadScene();
	// Unloads every scene, then releases the shared physics world.
	void destroy();
}
