/*
 * Keeps a stack of scenes whose last entry is the current one, and takes them from creation to
 * teardown. Loading creates the entity, pushes it, feeds it a document from a file or from memory,
 * then binds optional behaviors and initializes it. Reading a scene's document by name is a
 * separate step that leaves the stack alone. Unloading works on the top of the stack, so scenes
 * end in the reverse order of their loading.
 */
#include "cache.h"
#include "../object/load/document.h"

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/string/helpers.h>

#include <fmt/format.h>

// Constant-initialised, so entities built while the library loads can already ask for it.
constinit zy::stl::vector<zy::Entity*> zy::scene::scenes;
bool zy::scene::printTaskCalls = false;

namespace {
	// A scene name is a folder under the data root: no ".." segment may climb out of it.
	bool nameStaysInside(const std::string& name) {
		std::size_t start = 0;
		// Both slashes split the name and a segment must equal ".." as a whole: "a/../b" fails at
		// its second segment, while "a..b" is one segment and passes. After the last segment start
		// is size + 1, which ends the loop.
		while (start <= name.size()) {
			std::size_t end = name.find_first_of("/\\", start);
			if (end == std::string::npos) end = name.size();
			if (name.compare(start, end - start, "..") == 0) return false;
			start = end + 1;
		}
		return true;
	}

	zy::StaticInitialization sceneTypeRegistration([] {
		zy::instantiator::registerObject<zy::Scene>("Scene");
		zy::instantiator::registerBehavior<zy::ObjectBehavior>();
		zy::instantiator::registerBinding("Scene", "ObjectBehavior");
		zy::instantiator::registerBehavior<zy::SceneBehavior>();
		zy::instantiator::registerBinding("Scene", "SceneBehavior");
	});

	zy::Entity& createScene(const std::string& name) {
		// A name registered as an object type yields that type; any other name gets a plain
		// entity, which needs the scene behavior attached by hand.
		if (zy::instantiator::objects().has(name, true)) return *zy::instantiator::instantiate(name);
		zy::Entity& scene = *new zy::Entity();
		zy::SceneBehavior::attach(scene);
		return scene;
	}

	// After the document: the name it was loaded under, the global-illumination behaviors,
	// then the scene's behaviors start.
	zy::Entity& start(zy::Entity& scene, const std::string& name) {
		scene.getComponent<zy::Serializer>()["system"]["scene"] = name;
		// Bound before initialize, so that these behaviors start together with the scene's own.
		if (ext::vulkan::settings::pipelines::rt) zy::instantiator::bind("RayTraceSceneBehavior", scene);
		if (ext::vulkan::settings::pipelines::vxgi) zy::instantiator::bind("VoxelizerSceneBehavior", scene);
		scene.initialize();
		return scene;
	}

	template <typename Mode>
	void switchOff(zy::Entity& entity) {
		if (!entity.hasComponent<Mode>()) return;
		auto& mode = entity.getComponent<Mode>();
		mode.execute = false;
		mode.getBlitter().process = false;
	}
}

zy::Scene::Scene() {
	zy::SceneBehavior::attach(*this);
}

// On the main thread this is the cache's own list, which a later rebuild changes; other threads
// get their copy of the last published list, whichever scene it came from.
zy::stl::vector<zy::Entity*>& zy::Scene::getGraph() {
	return zy::scene::getGraph(*this);
}

zy::stl::vector<zy::Entity*> zy::Scene::getGraph(bool reverse) {
	return zy::scene::getGraph(*this, reverse);
}

zy::Entity& zy::scene::getCurrentScene() {
	if (scenes.empty() || !scenes.back()) return zy::Entity::null;
	return *scenes.back();
}

zy::Entity& zy::scene::loadScene(const std::string& name, const std::string& filename) {
	zy::Entity& scene = createScene(name);
	// Pushed before the document loads, so code run by the load or by initialize already finds
	// this scene as the current one.
	scenes.push_back(&scene);
	// A missing or broken document still leaves a scene to run.
	if (filename.empty() && !nameStaysInside(name)) ZY_LOG_ERROR("Refusing scene name {}: scene names may not lead out of their folder", name);
	else scene.load(filename.empty() ? fmt::format("/{}/scene.json", zy::string::lowercase(name)) : filename, false);
	return start(scene, name);
}

zy::Entity& zy::scene::loadScene(const std::string& name, const zy::Serializer& document) {
	zy::Entity& scene = createScene(name);
	scenes.push_back(&scene);
	// An empty string stands for no document; the type is tested first because get_ref needs a
	// string.
	if (!(document.is_string() && document.get_ref<const std::string&>().empty())) scene.load(document);
	return start(scene, name);
}

bool zy::scene::readScene(const std::string& name, zy::Serializer& document, std::string& failure) {
	if (!nameStaysInside(name)) {
		failure = "scene names may not lead out of their folder";
		return false;
	}
	const std::string filename = zy::io::resolveURI(fmt::format("/{}/scene.json", zy::string::lowercase(name)), "");
	if (filename.empty()) {
		failure = "its document lies outside the data root";
		return false;
	}
	if (!document.readFromFile(filename, "", failure)) {
		// The reader's reason is kept and prefixed with the resolved path.
		failure = filename + ": " + failure;
		return false;
	}
	zy::document::stampSource(document, filename);
	return true;
}

void zy::scene::unloadScene() {
	if (scenes.empty()) return;
	zy::Entity& scene = getCurrentScene();
	scene.queueDeletion();
	if (scene.hasComponent<pod::Graph::Storage>()) zy::graph::destroy(scene.getComponent<pod::Graph::Storage>(), false);
	if (scene.hasComponent<reactphysics3d::PhysicsWorld*>()) {
		ext::reactphysics::destroy(scene);
		// The scene owns a world of its own; the shared one outlives every scene.
		if (!ext::reactphysics::globalStorage) zy::physics::terminate(scene);
	}
	// Every descendant was just detached: this holds at most the scene itself.
	for (zy::Entity* entity : getGraph(scene, true)) {
		// The reversed list is a copy, so the loop does not walk the live cache.
		switchOff<ext::vulkan::RenderTargetRenderMode>(*entity);
		switchOff<ext::vulkan::DeferredRenderMode>(*entity);
	}
	scenes.pop_back();
	ext::vulkan::states::rebuild = true;
	ext::vulkan::states::resized = true;
}

void zy::scene::destroy() {
	while (!scenes.empty()) unloadScene();
	// The shared world goes last, once no scene is left on the stack.
	if (ext::reactphysics::globalStorage) zy::physics::terminate(zy::Entity::null);
}
