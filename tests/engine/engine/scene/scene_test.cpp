/*
 * Runs small entity trees through loading, unloading, listing, ticking, rendering and the choice
 * of controller and camera. Probe behaviors attached to the entities append what ran, and on which
 * thread, to one global log, which the tests compare with the calls they expect after the tick or
 * render has returned. The scene list, hooks, render mode, worker count and frame clock are global
 * as well, so the fixture and a small guard class put back what a test changes. Entities are made
 * through the instantiator and stay readable after being marked, until collect is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace {
	// Records which thread ran each tick.
	struct Ticks {
		// Serial ticks on the main thread and parallel ones on workers append during the same
		// frame, and a vector does not allow that unguarded. The tests read calls without the
		// lock, which holds because they do so after the tick has returned.
		std::mutex mutex;
		std::vector<std::pair<std::string, std::thread::id>> calls;
		void add(const std::string& what) {
			std::lock_guard lock(mutex);
			// The id is taken inside the tick itself, so it names the thread that ran the
			// behavior, not the one that scheduled it.
			calls.emplace_back(what, std::this_thread::get_id());
		}
	};
	Ticks ticks;

	// The Traits decide the scheduling: with multithread false the tick is expected on the thread
	// that called zy::scene::tick, and with renders true the entity also shows up in the render
	// walk.
	struct SerialProbe {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = true, multithread = false;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) { ::ticks.add("serial " + entity.getName()); }
		static void render(zy::Entity& entity) { ::ticks.add("render " + entity.getName()); }
		static void destroy(zy::Entity&) {}
	};

	struct ParallelProbe {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) { ::ticks.add("parallel " + entity.getName()); }
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// On its first tick after `target` is set, gives the target a parallel tick and has the
	// entity list rebuilt at once, in the middle of the frame.
	struct Grower {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = false;
		};
		// Null keeps the tick idle, so a test can run ordinary frames first and then arm the
		// change for one chosen frame.
		static inline zy::Entity* target = nullptr;
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity&) {
			if (!target) return;
			target->addBehavior(zy::behavior::record<ParallelProbe>());
			zy::scene::getGraph(zy::scene::getCurrentScene());
			// Cleared once used; otherwise each later frame would add the probe to the target
			// again.
			target = nullptr;
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// The parameter chooses both the kind of tick and the message, so the two failures can be told
	// apart in the log.
	template <bool Multithread>
	struct Thrower {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = Multithread;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity&) { throw std::runtime_error(Multithread ? "parallel tick broke" : "serial tick broke"); }
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// Moves the controller's camera one unit along x on a worker, under the controller's document
	// lock as a player turns its camera; a serial tick on the main thread reads the frame's camera.
	struct CameraMover {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) {
			const auto documentLock = zy::document::lock(entity);
			entity.getComponent<zy::Camera>().getTransform().position.x += 1;
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
	struct CameraReader {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = false;
		};
		// Gets one entry per tick of the entity that carries the behavior. It needs no lock
		// because the tick is serial and the test reads it on the same thread.
		static inline std::vector<float> seen;
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& scene) {
			seen.push_back(zy::scene::getCamera(zy::scene::getController(scene)).getTransform().position.x);
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// Carries nothing but a name of the test's choosing, since the name of the current render mode
	// decides between the player and a light as controller.
	class NamedMode : public ext::vulkan::RenderMode {
	public:
		explicit NamedMode(std::string name) : name(std::move(name)) {}
		std::string getName() const override { return name; }
		std::string name;
	};

	class SceneTest : public ::testing::Test {
	protected:
		// The global-illumination behaviors a scene load binds are left out: these scenes hold
		// only their own behaviors.
		bool vxgi = ext::vulkan::settings::pipelines::vxgi;

		void SetUp() override {
			ext::vulkan::settings::pipelines::vxgi = false;
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			// The log is global and would otherwise still hold the calls of the test before.
			ticks.calls.clear();
		}
		void TearDown() override {
			// The modes are locals of the test bodies and are gone by now, so the pointer is
			// dropped before anything below could follow it.
			ext::vulkan::setCurrentRenderMode(nullptr);
			zy::scene::printTaskCalls = false;
			zy::scene::destroy();
			// Comes after the scenes are destroyed, because unloading only marks entities and
			// detaches them; collecting is what takes them away.
			zy::instantiator::collect();
			zy::hooks.removeHooks();
			zy::io::root = "./data/";
			ext::vulkan::settings::pipelines::vxgi = vxgi;
		}

		// A scene with entities named after their place, each child initialized.
		zy::Entity& makeScene(std::initializer_list<const char*> names) {
			// The document is handed over in memory, so no scene file is needed. Its name is why
			// "Test" stands first in the lists compared below.
			zy::Entity& scene = zy::scene::loadScene("Test", zy::Serializer(ext::json::Value{{"name", "Test"}}));
			for (const char* name : names) {
				zy::Entity& child = *zy::instantiator::instantiate("Entity");
				child.setName(name);
				scene.addChild(child);
				child.initialize();
			}
			return scene;
		}

		static std::vector<std::string> names(const zy::stl::vector<zy::Entity*>& entities) {
			std::vector<std::string> out;
			for (const auto* entity : entities) out.push_back(entity->getName());
			return out;
		}
	};
}

TEST_F(SceneTest, LoadSceneReadsTheLowerCasedSceneFile) {
	zy::test::TemporaryFolder folder;
	// The root ends in a slash, as the default restored in TearDown does.
	zy::io::root = folder.path() + "/";
	std::filesystem::create_directories(folder.file("scenes/intro"));
	folder.put("scenes/intro/scene.json", R"({"name": "Opening", "metadata": {"music": "theme"}})");

	// The folder is looked up in lower case while the name is kept as given: "Intro" reads
	// scenes/intro/scene.json, yet system.scene in the document still says "Intro".
	zy::Entity& scene = zy::scene::loadScene("Intro");
	EXPECT_EQ(&zy::scene::getCurrentScene(), &scene);
	EXPECT_EQ(scene.getName(), "Opening");
	const auto& document = scene.getComponent<zy::Serializer>();
	// What the file holds under "metadata" becomes the top level of the entity's document, so
	// music is found without that key.
	EXPECT_EQ(document["music"], "theme");
	EXPECT_EQ(document["system"]["scene"], "Intro");
	EXPECT_EQ(scene.getComponent<zy::ObjectBehavior::Metadata>().source, folder.file("scenes/intro/scene.json"));
	EXPECT_TRUE(scene.isValid());
	EXPECT_TRUE(scene.hasComponent<zy::SceneBehavior::Metadata>());

	// A scene without a document still loads, named and initialized.
	zy::Entity& missing = zy::scene::loadScene("Nowhere");
	EXPECT_EQ(zy::scene::scenes.size(), 2u);
	EXPECT_EQ(&zy::scene::getCurrentScene(), &missing);
	EXPECT_TRUE(missing.isValid());
	EXPECT_EQ(missing.getComponent<zy::Serializer>()["system"]["scene"], "Nowhere");
}

TEST_F(SceneTest, AnObjectTypeOfTheSceneNameIsInstantiated) {
	zy::Entity& scene = zy::scene::loadScene("Scene", zy::Serializer(std::string("\"\"")));
	const auto& behaviors = scene.getBehaviors();
	// Asserted rather than expected, because the two lines below index into the list.
	ASSERT_EQ(behaviors.size(), 2u);
	EXPECT_EQ(behaviors[0].type, "zy::ObjectBehavior::Metadata");
	EXPECT_EQ(behaviors[1].type, "zy::SceneBehavior::Metadata");

	zy::Entity& plain = zy::scene::loadScene("Plain", zy::Serializer(ext::json::Value{{"name", "From memory"}}));
	EXPECT_EQ(plain.getName(), "From memory");
	EXPECT_EQ(plain.getBehaviors().size(), 2u);
}

TEST_F(SceneTest, UnloadingLeavesThePreviousSceneCurrent) {
	zy::Entity& first = makeScene({"a"});
	zy::Entity& second = makeScene({"b"});
	// Asking for the components attaches both render modes to the scene, so that unloading has
	// something to switch off.
	second.getComponent<ext::vulkan::RenderTargetRenderMode>();
	second.getComponent<ext::vulkan::DeferredRenderMode>();
	// Made-up addresses that lead to no object. The test needs a non-null body to see it reset to
	// null, and nothing here may follow these pointers.
	auto* world = reinterpret_cast<reactphysics3d::PhysicsWorld*>(0x1000);
	second.getComponent<reactphysics3d::PhysicsWorld*>() = world;
	second.getComponent<pod::Physics>().world = world;
	second.getComponent<pod::Physics>().body = reinterpret_cast<reactphysics3d::RigidBody*>(0x2000);
	// Fills the cache with the second scene's entities; without this the check on the first scene
	// further down would not show that an old list is replaced.
	EXPECT_EQ(names(zy::scene::getGraph(second)), (std::vector<std::string>{"Test", "b"}));
	ext::vulkan::states::rebuild = ext::vulkan::states::resized = false;

	zy::scene::unloadScene();
	EXPECT_EQ(&zy::scene::getCurrentScene(), &first);
	// The reference is still good although the scene is unloaded, because marked entities live on
	// until collect is called. Every look at the second scene therefore has to come before that
	// call.
	EXPECT_TRUE(second.isMarked());
	EXPECT_TRUE(second.getChildren().empty());
	EXPECT_EQ(second.getComponent<pod::Physics>().body, nullptr) << "the scene's own body goes with it";
	EXPECT_TRUE(ext::vulkan::states::rebuild);
	EXPECT_TRUE(ext::vulkan::states::resized);
	for (ext::vulkan::RenderMode* mode : {static_cast<ext::vulkan::RenderMode*>(&second.getComponent<ext::vulkan::RenderTargetRenderMode>()),
			static_cast<ext::vulkan::RenderMode*>(&second.getComponent<ext::vulkan::DeferredRenderMode>())}) {
		EXPECT_FALSE(mode->execute);
		EXPECT_FALSE(mode->getBlitter().process);
	}
	// The cache follows the scene that is current now.
	EXPECT_EQ(names(zy::scene::getGraph(first)), (std::vector<std::string>{"Test", "a"}));
	// The two are the second scene and its child b; the first scene and a are still in use.
	EXPECT_EQ(zy::instantiator::collect(), 2u);

	// With the last scene gone the null entity stands in as the current one. Tick and render then
	// have nothing to check but that they return.
	zy::scene::unloadScene();
	EXPECT_EQ(&zy::scene::getCurrentScene(), &zy::Entity::null);
	zy::scene::tick();
	zy::scene::render();
}

TEST_F(SceneTest, GraphListsValidEntitiesWithObjectMetadataInPreOrder) {
	zy::Entity& scene = makeScene({"a", "b", "frozen"});
	zy::Entity& bare = *zy::instantiator::instantiate("Entity"); // no object metadata yet
	bare.setName("bare");
	zy::Entity& under = *zy::instantiator::instantiate("Entity");
	under.setName("under bare");
	bare.addChild(under);
	under.initialize();
	// Puts an entity without object metadata between a and "under bare", to show that such an
	// entity is left out of the list while its children are still visited.
	scene.getChildren()[0]->addChild(bare);
	zy::Entity& frozen = *scene.getChildren()[2];
	frozen.getComponent<zy::ObjectBehavior::Metadata>().isStatic = true;
	zy::Entity& waiting = *zy::instantiator::instantiate("Entity");
	waiting.setName("waiting");
	waiting.getComponent<zy::ObjectBehavior::Metadata>(); // loaded but not initialized yet
	scene.addChild(waiting);
	// Asks for a fresh list after the edits above, as getGraph otherwise answers from its cache.
	zy::scene::invalidateGraphs();

	// Walking down gives Test, then a, then past bare to "under bare", then b. The static "frozen"
	// and the uninitialized "waiting" drop out. The reversed list is the exact mirror of this one.
	const std::vector<std::string> expected{"Test", "a", "under bare", "b"};
	EXPECT_EQ(names(zy::scene::getGraph(scene)), expected);
	EXPECT_EQ(names(zy::scene::getGraph(scene, false)), expected);
	EXPECT_EQ(names(zy::scene::getGraph(scene, true)), (std::vector<std::string>{"b", "under bare", "a", "Test"}));
	EXPECT_EQ(zy::Entity::globalFindByName("under bare"), &under);
	// The lookup by name misses an entity that is in the tree but not in the list.
	EXPECT_EQ(zy::Entity::globalFindByName("frozen"), nullptr);

	// Another thread reads the list of the last rebuild.
	std::vector<std::string> seen;
	// Joined within the same statement, so the list is complete and visible here before it is
	// compared.
	std::thread([&] { seen = names(zy::scene::getGraph(scene)); }).join();
	EXPECT_EQ(seen, expected);
}

TEST_F(SceneTest, SerialTasksRunHereParallelOnesOnWorkersBeforeTheTickEnds) {
	const auto savedWorkers = zy::thread::workers;
	zy::thread::workers = 2;
	// Follows each change of the worker count in these tests, when it is set and when it is put
	// back.
	zy::thread::detail::forgetWorkerCount();
	zy::Entity& scene = makeScene({"a", "b", "c"});
	for (zy::Entity* child : scene.getChildren()) {
		child->addBehavior(zy::behavior::record<SerialProbe>());
		child->addBehavior(zy::behavior::record<ParallelProbe>());
	}
	zy::scene::getGraph(scene);
	const auto frame = zy::time::frame.load();
	zy::scene::tick();
	EXPECT_EQ(zy::time::frame.load(), frame + 1) << "the tick advances the frame clock";

	std::set<std::string> serial, parallel;
	for (const auto& [what, thread] : ticks.calls) {
		if (what.starts_with("serial")) {
			EXPECT_EQ(thread, std::this_thread::get_id()) << what;
			serial.insert(what);
		} else {
			EXPECT_NE(thread, std::this_thread::get_id()) << what;
			parallel.insert(what);
		}
	}
	// Compared as sets, since the order in which workers finish differs from run to run.
	EXPECT_EQ(serial, (std::set<std::string>{"serial a", "serial b", "serial c"}));
	EXPECT_EQ(parallel, (std::set<std::string>{"parallel a", "parallel b", "parallel c"}));

	// Rendering walks children before parents.
	ticks.calls.clear();
	zy::scene::render();
	std::vector<std::string> rendered;
	for (const auto& [what, thread] : ticks.calls) rendered.push_back(what);
	// The scene has no probe and the parallel probe does not render, so three calls remain, in the
	// reverse of the order the children were added.
	EXPECT_EQ(rendered, (std::vector<std::string>{"render c", "render b", "render a"}));

	// The workers are stopped before the old count returns, so none started under the test's count
	// runs on into the next test.
	zy::thread::terminate();
	zy::thread::workers = savedWorkers;
	zy::thread::detail::forgetWorkerCount();
}

namespace {
	// Workers for one test, and the round robin of the next test as it was.
	class WorkerCount {
	public:
		// The old count is saved in the initializer list, before the body overwrites it.
		explicit WorkerCount(std::int32_t count) : saved(zy::thread::workers) {
			zy::thread::workers = count;
			zy::thread::detail::forgetWorkerCount();
		}
		// Being a destructor, this also runs when a failed assertion or an exception leaves the
		// test early.
		~WorkerCount() {
			zy::thread::terminate();
			zy::thread::workers = saved;
			zy::thread::detail::forgetWorkerCount();
		}

	private:
		std::int32_t saved;
	};

	// Drops the thread, the order and any repeats, leaving just which probe ran for which entity.
	std::set<std::string> calls() {
		std::set<std::string> out;
		for (const auto& [what, thread] : ticks.calls) out.insert(what);
		return out;
	}
}

// The ticks listed at the last rebuild are run where they lie: a tick that changes an entity's
// behaviors and has the list rebuilt at once leaves the frame under way as it began (its
// workers still read the list they were given), and the next frame runs the new list.
TEST_F(SceneTest, AFrameRunsTheTicksListedWhenItBeganWhateverChangesMeanwhile) {
	const WorkerCount workers(2);
	zy::Entity& scene = makeScene({"a", "b", "c"});
	auto& children = scene.getChildren();
	children[0]->addBehavior(zy::behavior::record<Grower>());
	for (zy::Entity* child : children) child->addBehavior(zy::behavior::record<SerialProbe>());
	// Gives a worker a tick in the frame that rebuilds the list, so the old list is in use on
	// another thread while the new one is made.
	children[2]->addBehavior(zy::behavior::record<ParallelProbe>());
	zy::scene::tick();
	const std::set<std::string> before{"serial a", "serial b", "serial c", "parallel c"};
	EXPECT_EQ(calls(), before);

	ticks.calls.clear();
	Grower::target = children[1];
	zy::scene::tick();
	EXPECT_EQ(Grower::target, nullptr);
	// The rebuild happens inside a's serial tick, before the frame ends, and still "parallel b"
	// must be missing: the same four calls as in the frame before.
	EXPECT_EQ(calls(), before) << "b's new tick waits for the next frame";

	std::set<std::string> after = before;
	after.insert("parallel b");
	// Two frames, to show that the longer list of five calls stays in force and that the idle
	// Grower changes nothing more.
	for (int frame = 0; frame < 2; ++frame) {
		ticks.calls.clear();
		zy::scene::tick();
		EXPECT_EQ(calls(), after) << "frame " << frame;
	}
}

// A tick that throws is logged with the thread it ran on; the other ticks still run, those of
// the same run on a worker included.
TEST_F(SceneTest, ATickThatThrowsIsLoggedAndTheOtherTicksRun) {
	// A single worker makes the thread name in the log certain: a parallel tick can run nowhere
	// but on Worker 0.
	const WorkerCount workers(1);
	const std::vector<std::string> labels = [] {
		std::vector<std::string> out;
		for (int i = 0; i < 40; ++i) out.push_back("e" + std::to_string(i));
		return out;
	}();
	zy::Entity& scene = zy::scene::loadScene("Test", zy::Serializer(ext::json::Value{{"name", "Test"}}));
	std::vector<zy::Entity*> entities;
	for (const auto& label : labels) {
		zy::Entity& child = *zy::instantiator::instantiate("Entity");
		child.setName(label);
		scene.addChild(child);
		child.initialize();
		entities.push_back(&child);
	}
	// Both throwers go onto e0 ahead of its own probes, so the calls "serial e0" and "parallel e0"
	// are at stake along with those of the other 39 entities.
	entities[0]->addBehavior(zy::behavior::record<Thrower<false>>());
	entities[0]->addBehavior(zy::behavior::record<Thrower<true>>());
	for (zy::Entity* entity : entities) {
		entity->addBehavior(zy::behavior::record<SerialProbe>());
		entity->addBehavior(zy::behavior::record<ParallelProbe>());
	}
	test::LogCapture log;
	zy::scene::tick();
	std::set<std::string> expected;
	for (const auto& label : labels) {
		expected.insert("serial " + label);
		expected.insert("parallel " + label);
	}
	// Forty entities with two probes each make 80 calls; the throwers record none.
	EXPECT_EQ(calls(), expected);
	EXPECT_TRUE(log.has("Task on thread Main failed: serial tick broke"));
	EXPECT_TRUE(log.has("Task on thread Worker 0 failed: parallel tick broke"));
}

TEST_F(SceneTest, PrintModeLogsEachTaskByItsBehavior) {
	zy::Entity& scene = makeScene({"a"});
	zy::scene::printTaskCalls = true;
	// Printing is switched on first, so the list this forces is built with it already on.
	zy::scene::invalidateGraphs();
	const std::string out = zy::test::stdoutOf([] { zy::scene::tick(); });
	EXPECT_NE(out.find("Scene tick start"), std::string::npos);
	EXPECT_NE(out.find("Scene tick end"), std::string::npos);
	for (const std::string& entity : {"Test: " + std::to_string(scene.getUid()), "a: " + std::to_string(scene.getChildren()[0]->getUid())}) {
		EXPECT_NE(out.find("Serial zy::ObjectBehavior::Metadata task executing: " + entity), std::string::npos) << out;
		EXPECT_NE(out.find("Serial zy::ObjectBehavior::Metadata task exectued: " + entity), std::string::npos) << out;
	}
	EXPECT_EQ(out.find("SceneBehavior"), std::string::npos) << "the scene behavior does not tick";
}

TEST_F(SceneTest, ControllerIsThePlayerOrTheLightOfARenderTarget) {
	zy::Entity& scene = makeScene({"a", "b"});
	// Without an entity named Player in the tree, the scene is its own controller.
	EXPECT_EQ(&zy::scene::getController(scene), &scene);

	zy::Entity& player = *zy::instantiator::instantiate("Entity");
	player.setName("Player");
	player.initialize();
	zy::scene::getGraph(scene); // takes in the invalidation its new uid made
	// The player exists and is initialized but has no place in the tree yet, so it is not found.
	EXPECT_EQ(&zy::scene::getController(scene), &scene);
	scene.getChildren()[1]->addChild(player);
	EXPECT_EQ(&zy::scene::getController(scene), &scene) << "kept until the graph is invalidated";
	zy::scene::invalidateGraphs();
	zy::scene::getGraph(scene);
	EXPECT_EQ(&zy::scene::getController(scene), &player);

	zy::Entity& light = *scene.getChildren()[0];
	struct Case {
		std::string mode;
		zy::Entity* expected;
	};
	// A light is chosen when the text after "RT:" is, to its last character, the uid of a
	// descendant. Letters, a number beyond 32 bits, a trailing "x" and the scene's own uid all
	// fall back to the player.
	const std::vector<Case> cases{
		{"RT:" + std::to_string(light.getUid()), &light},
		{"", &player},
		{"Gui", &player},
		{"RT:abc", &player},
		{"RT:99999999999", &player},
		{"RT:" + std::to_string(light.getUid()) + "x", &player},
		{"RT:" + std::to_string(scene.getUid()), &player}, // the scene itself is no descendant
	};
	for (const auto& c : cases) {
		NamedMode mode(c.mode);
		ext::vulkan::setCurrentRenderMode(&mode);
		EXPECT_EQ(&zy::scene::getController(scene), c.expected) << c.mode;
	}
}

TEST_F(SceneTest, CameraIsTheLightsOwnForItsTargetAndAFlattenedCopyOncePerFrameOtherwise) {
	zy::Entity& scene = makeScene({"Player", "Light"});
	zy::Entity& player = *scene.getChildren()[0];
	zy::Entity& light = *scene.getChildren()[1];
	scene.getComponent<pod::Transform<float>>().position = {0, 10, 0};
	auto& own = player.getComponent<zy::Camera>();
	own.getTransform().position = {1, 0, 0};
	// Makes the camera's position relative to the scene: (1, 0, 0) on top of (0, 10, 0) flattens
	// to (1, 10, 0), and the copy needs no reference any more.
	own.getTransform().reference = &scene.getComponent<pod::Transform<float>>();

	zy::Camera& copy = zy::scene::getCamera(player);
	EXPECT_NE(&copy, &own);
	EXPECT_EQ(copy.getTransform().position, (pod::Vector3f{1, 10, 0}));
	EXPECT_EQ(copy.getTransform().reference, nullptr);
	own.getTransform().position = {2, 0, 0};
	EXPECT_EQ(zy::scene::getCamera(player).getTransform().position, (pod::Vector3f{1, 10, 0})) << "once per frame";
	// The copy belongs to a frame number, so moving the clock on is enough to have it taken anew,
	// now at (2, 10, 0).
	zy::time::advance();
	EXPECT_EQ(zy::scene::getCamera(player).getTransform().position, (pod::Vector3f{2, 10, 0}));

	// A player turns and moves its camera's transform only: the component's view stays as it was,
	// while every mode but a light's target draws with the view of where the camera now is.
	zy::transform::rotate(own.getTransform(), pod::Vector3f{0, 1, 0}, 0.5f);
	zy::time::advance();
	// Works out the expected view from the transform alone: flatten it, build its model matrix and
	// invert that.
	const pod::Matrix4f seen = zy::matrix::inverse(zy::transform::model(zy::transform::flatten(own.getTransform())));
	EXPECT_EQ(own.getView(), zy::matrix::identity());
	// Even the light's own target is in this list, because it is the player's camera that is asked
	// for; the light's camera is returned when the light is passed in, as checked at the end.
	for (const std::string& name : std::vector<std::string>{"", "Gui", "Swapchain", "RT:" + std::to_string(light.getUid()), "RT:x"}) {
		NamedMode mode(name);
		ext::vulkan::setCurrentRenderMode(&mode);
		const zy::Camera& used = zy::scene::getCamera(player);
		EXPECT_NE(&used, &own) << name;
		EXPECT_TRUE(zy::matrix::equals(used.getView(), seen)) << name;
		EXPECT_TRUE(zy::matrix::equals(static_cast<const zy::Scene&>(scene).getCamera(player).getView(), seen)) << name;
	}

	// The light's target draws from the light's camera, whose eyes the light sets itself.
	NamedMode target("RT:" + std::to_string(light.getUid()));
	ext::vulkan::setCurrentRenderMode(&target);
	EXPECT_EQ(&zy::scene::getCamera(light), &light.getComponent<zy::Camera>());
}

// A frame copies the controller's camera before any tick runs: its readers, on the main thread
// during the ticks and after them or on another thread, all see the camera as the frame began,
// never one a worker is moving meanwhile; the next frame sees where the worker left it.
TEST_F(SceneTest, EveryReaderOfAFrameSeesTheCameraAsTheFrameBegan) {
	const WorkerCount workers(2);
	zy::Entity& scene = makeScene({"Player"});
	zy::Entity& player = *scene.getChildren()[0];
	player.addBehavior(zy::behavior::record<CameraMover>());
	// Sits on the scene itself because its tick treats the entity it is given as the scene whose
	// controller it looks up.
	scene.addBehavior(zy::behavior::record<CameraReader>());
	CameraReader::seen.clear();
	// In frame 0 the copy holds 0 while the worker moves the camera to 1; frame 1 then begins at 1
	// and frame 2 at 2, which leaves the real camera at 3 after the loop.
	for (int frame = 0; frame < 3; ++frame) {
		zy::scene::tick();
		float elsewhere = -1;
		// By now the worker has already moved the camera, so reading the component directly would
		// give one more than the frame's copy does.
		std::thread([&] { elsewhere = zy::scene::getCamera(player).getTransform().position.x; }).join();
		const float began = static_cast<float>(frame);
		EXPECT_EQ(CameraReader::seen.back(), began) << "frame " << frame;
		EXPECT_EQ(zy::scene::getCamera(player).getTransform().position.x, began) << "frame " << frame;
		EXPECT_EQ(elsewhere, began) << "frame " << frame;
	}
	EXPECT_EQ(player.getComponent<zy::Camera>().getTransform().position.x, 3.0f);
}
