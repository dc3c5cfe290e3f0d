// The asset job queue: requests load on loader threads and reach their entity on the main
// thread, by uid, in the order "asset:Load" then "asset:Parsed".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/asset/hand_over.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/http/http.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/time/frame_clock.h>

#include <unistd.h>

#include "../../../support/assets.h"
#include "../../../support/kept_value.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"
#include "../../../support/watchdog.h"

namespace {
	using Type = zy::asset::Type;

	class AssetQueue : public testing::Test {
	protected:
		void SetUp() override {
			zy::hooks.removeHooks();
			zy::Entity::deferLazyCalls = true;
			zy::time::current = 10.0;
			scene.initialize();
			zy::scene::scenes.push_back(&scene);
		}
		void TearDown() override {
			test::finishAssetJobs();
			const auto children = scene.getChildren();
			for (zy::Entity* child : children)
				if (child) child->queueDeletion();
			zy::instantiator::collect();
			zy::scene::scenes.clear();
			zy::hooks.removeHooks();
		}

		// An initialized entity of the scene, from the entity pool so that it can be collected.
		zy::Entity& spawn() {
			zy::Entity& entity = *zy::instantiator::instantiate("Object");
			scene.addChild(entity);
			entity.initialize();
			return entity;
		}

		// Frames as the engine runs them, for the parts that matter here: the queue drain,
		// the loader threads, and the entity's queued calls on the main thread.
		void frames(zy::Entity& entity, int count = 6) {
			for (int i = 0; i < count; ++i) {
				test::finishAssetJobs();
				zy::time::current = zy::time::current + 1.0;
				entity.tick();
			}
		}

		zy::test::TemporaryFolder folder;
		zy::Entity scene;
	};
}

TEST_F(AssetQueue, ImagesAndDocumentsReachTheirEntityLoadedThenParsed) {
	const auto picture = folder.put("picture.png", test::pngBytes(5, 3));
	const auto document = folder.put("child.json", R"({"name": "Child"})");
	zy::Entity& entity = spawn();
	std::vector<std::string> events;
	entity.addHook("asset:Load.%UID%", [&](zy::asset::Payload& payload) {
		// The asset is in place when its listeners hear of it.
		if (payload.type == Type::IMAGE) events.push_back("load image " + std::to_string(entity.getComponent<zy::Image>().getDimensions().x));
		if (payload.type == Type::SERIALIZER) events.push_back(std::string("load document ") + (zy::asset::has(document) ? "stored" : "missing"));
		EXPECT_EQ(payload.entity, &entity);
		EXPECT_EQ(payload.uid, entity.getUid());
	});
	entity.addHook("asset:Parsed.%UID%", [&](zy::asset::Payload& payload) { events.push_back("parsed " + std::to_string(static_cast<int>(payload.type))); });

	auto image = zy::asset::resolveToPayload(picture);
	image.component = true;
	entity.queueHook("asset:QueueLoad.%UID%", image, 0.0f);
	frames(entity);
	// A document becomes a child, whose own report counts as its parse.
	entity.queueHook("asset:QueueLoad.%UID%", zy::asset::resolveToPayload(document), 0.0f);
	frames(entity);

	EXPECT_EQ(events, (std::vector<std::string>{"load image 5", "parsed 1", "load document stored", "parsed 0"}));
	ASSERT_EQ(entity.getChildren().size(), 1u);
	EXPECT_EQ(entity.getChildren().front()->getName(), "Child");
	zy::asset::remove(document);
}

TEST_F(AssetQueue, JobsRunOnlyWithANameAndACallbackAndReportFailures) {
	const auto picture = folder.put("picture.png", test::pngBytes());
	std::vector<zy::asset::Payload> heard;
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload& payload) { heard.push_back(payload); });

	auto good = zy::asset::resolveToPayload(picture);
	auto nameless = good;
	nameless.filename.clear();
	zy::asset::load("", good);
	zy::asset::load("test:Done", nameless);
	test::finishAssetJobs();
	EXPECT_TRUE(heard.empty());
	EXPECT_FALSE(zy::asset::has(picture));

	zy::asset::load("test:Done", good);
	zy::asset::load("test:Done", zy::asset::resolveToPayload(folder.file("missing.png")));
	zy::asset::cache("test:Done", good);
	test::finishAssetJobs();
	ASSERT_EQ(heard.size(), 3u);
	for (const auto& payload : heard) {
		const bool missing = payload.filename == folder.file("missing.png");
		EXPECT_EQ(payload.failed, missing) << payload.filename;
		EXPECT_EQ(payload.path, missing ? "" : picture) << payload.filename;
	}
	EXPECT_TRUE(zy::asset::has(picture));
	zy::asset::remove(picture);
}

TEST_F(AssetQueue, RequestsLoadedAtOnceNeverEnterTheQueue) {
	const auto picture = folder.put("picture.png", test::pngBytes(2, 2));
	zy::Entity& entity = spawn();
	auto payload = zy::asset::resolveToPayload(picture);
	payload.singleThreaded = true;
	payload.component = true;
	entity.queueHook("asset:QueueLoad.%UID%", payload, 0.0f);
	zy::time::current = zy::time::current + 1.0;
	entity.tick();
	// Loaded while the request fired, before any drain of the queue.
	EXPECT_EQ(entity.getComponent<zy::Image>().getDimensions(), (zy::Image::vec2_t{2, 2}));
}

namespace {
	// A server that answers only once the test lets it, so that a download stays in flight.
	struct HeldServer {
		static inline std::atomic<bool> asked{false}, released{false};
		// Written before `asked` is set, read after it was seen.
		static inline std::string askedOn, body;

		// Requests answered so far.
		static inline std::atomic<int> calls{0};

		static zy::http::Response serve(const std::string&) {
			// Only the first request says where it was asked: loaders download side by side.
			if (calls++ == 0) {
				askedOn = zy::thread::name(zy::thread::currentThread());
				asked = true;
			}
			while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
			zy::http::Response response;
			response.status = 200;
			response.body = body;
			return response;
		}
		explicit HeldServer(std::string answer) {
			asked = released = false;
			calls = 0;
			body = std::move(answer);
			zy::http::detail::setTransport(serve);
		}
		~HeldServer() {
			released = true;
			zy::http::detail::setTransport(nullptr);
		}
	};
}

TEST_F(AssetQueue, ALoadInFlightHoldsNoFrameBack) {
	test::Watchdog watchdog("a frame behind a download in flight");
	test::DataRootAt root{folder.path()};
	HeldServer server(test::pngBytes());
	const std::string url = "https://assets.example/held.png";
	int heard = 0;
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload& payload) { heard += payload.failed ? 0 : 1; });
	zy::asset::load("test:Done", zy::asset::resolveToPayload(url));
	zy::asset::processQueue();
	while (!HeldServer::asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));

	// A frame's parallel phase, waited for as the scene's tick waits for it, while the GET hangs.
	auto tasks = zy::thread::schedule(true, true);
	std::atomic<int> ran{0};
	for (int i = 0; i < 4; ++i) tasks.queue.push_back([&] { ++ran; });
	zy::thread::execute(tasks);
	EXPECT_EQ(ran.load(), 4);
	EXPECT_TRUE(HeldServer::askedOn.starts_with(zy::thread::loaderThreadName)) << HeldServer::askedOn;

	HeldServer::released = true;
	test::finishAssetJobs();
	EXPECT_EQ(heard, 1);
	EXPECT_TRUE(zy::asset::has(url));
	zy::asset::remove(url);
}

// A stop waits neither for the jobs still queued nor for the rest of those under way: the queued
// ones are dropped without a read, and the ones held in their download drop what they got.
TEST_F(AssetQueue, AStopDropsTheJobsStillQueued) {
	test::Watchdog watchdog("a stop behind queued jobs");
	test::DataRootAt root{folder.path()};
	HeldServer server(test::pngBytes());
	int heard = 0;
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload&) { ++heard; });
	constexpr int jobs = 64;
	for (int i = 0; i < jobs; ++i) zy::asset::load("test:Done", zy::asset::resolveToPayload("https://assets.example/held" + std::to_string(i) + ".png"));
	zy::asset::processQueue();
	while (!HeldServer::asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));

	std::thread stop([] { zy::thread::terminate(); });
	while (!zy::thread::stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	HeldServer::released = true;
	stop.join();
	EXPECT_FALSE(zy::thread::stopping()) << "threads made from now on start a new run";
	// One job under way on each loader at most.
	EXPECT_LE(HeldServer::calls.load(), std::max(zy::thread::loaders, 1));
	test::finishAssetJobs();
	EXPECT_EQ(heard, 0);
}

// Handing results over takes a share of each frame: once a frame has spent it, the results left
// wait for the next frames, ahead of those that finish meanwhile, and each frame hands over at
// least one.
TEST_F(AssetQueue, ResultsAreHandedOverWithinAShareOfEachFrame) {
	const auto picture = folder.put("picture.png", test::pngBytes());
	std::vector<std::string> heard;
	zy::hooks.addHook("test:Slow", [&](zy::asset::Payload& payload) {
		heard.push_back(payload.requested);
		std::this_thread::sleep_for(zy::asset::handOver::least);
	});
	const auto request = [&](const std::string& name) {
		auto payload = zy::asset::resolveToPayload(picture);
		payload.requested = name;
		zy::asset::load("test:Slow", payload);
	};
	const auto loadersDone = [] {
		for (auto* thread : zy::thread::threads)
			if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);
	};
	// The loaders finish these in any order.
	const std::vector<std::string> names{"a", "b", "c", "d"};
	for (const auto& name : names) request(name);
	zy::asset::processQueue();
	loadersDone();
	// A frame without hand-overs: the frames after it get the least share.
	{ const zy::asset::handOver::Frame previous; }
	std::vector<std::size_t> frames;
	const auto frame = [&] {
		const zy::asset::handOver::Frame scope;
		zy::asset::processQueue();
		frames.push_back(heard.size());
	};
	frame();
	// One more finishes while the first ones wait.
	request("late");
	frame();
	loadersDone();
	{ const zy::asset::handOver::Frame previous; }
	while (heard.size() < names.size() + 1 && frames.size() < 2 * names.size()) frame();
	ASSERT_EQ(heard.size(), names.size() + 1);
	EXPECT_EQ(heard.back(), "late");
	auto first = std::vector<std::string>(heard.begin(), heard.end() - 1);
	std::sort(first.begin(), first.end());
	EXPECT_EQ(first, names);
	EXPECT_GT(frames.size(), 2u) << "all in two frames";
	for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_GT(frames[i], i ? frames[i - 1] : 0u) << "frame " << i;
	zy::asset::remove(picture);
}

// An entity's queued hand-overs ("asset:Load") keep to the frame's share too: the one past it
// waits for the next frame with the calls queued after it, in their order.
TEST_F(AssetQueue, QueuedHandOversPastTheFramesShareWaitInOrder) {
	zy::Entity& entity = spawn();
	std::vector<std::string> events;
	entity.addHook("asset:Load.%UID%", [&](zy::asset::Payload& payload) {
		events.push_back("load " + payload.requested);
		std::this_thread::sleep_for(zy::asset::handOver::least);
	});
	entity.addHook("asset:Parsed.%UID%", [&](zy::asset::Payload& payload) { events.push_back("parsed " + payload.requested); });
	for (const char* name : {"a", "b"}) {
		zy::asset::Payload payload;
		payload.requested = name;
		entity.queueHook("asset:Load.%UID%", payload, 0.0f);
		entity.queueHook("asset:Parsed.%UID%", payload, 0.0f);
	}
	zy::time::current = zy::time::current + 1.0;
	{ const zy::asset::handOver::Frame previous; }
	std::vector<std::size_t> frames;
	while (events.size() < 4 && frames.size() < 4) {
		const zy::asset::handOver::Frame frame;
		entity.tick();
		frames.push_back(events.size());
	}
	EXPECT_EQ(events, (std::vector<std::string>{"load a", "parsed a", "load b", "parsed b"}));
	EXPECT_EQ(frames, (std::vector<std::size_t>{2, 4}));
}

TEST_F(AssetQueue, AnEntityCollectedWhileItsAssetLoadsGetsNothing) {
	const auto picture = folder.put("picture.png", test::pngBytes());
	zy::Entity& entity = spawn();
	const auto uid = entity.getUid();
	int heard = 0;
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload&) { ++heard; });
	auto payload = zy::asset::resolveToPayload(picture);
	payload.component = true;
	payload.uid = uid;
	payload.entity = &entity;
	zy::asset::load("test:Done", payload);
	zy::asset::processQueue();

	entity.queueDeletion();
	zy::instantiator::collect();
	// Built where the old one was, perhaps: only the uid tells them apart.
	zy::Entity& successor = spawn();
	test::LogCapture log;
	test::finishAssetJobs();
	EXPECT_EQ(heard, 1) << "the requester still hears of the load";
	EXPECT_TRUE(log.has("Dropped asset " + picture + ": entity " + std::to_string(uid) + " is gone"));
	EXPECT_FALSE(successor.hasComponent<zy::Image>());
	EXPECT_FALSE(zy::asset::has(picture));
}

// Run in the ThreadSanitizer build, this must report no race.
TEST_F(AssetQueue, ThreadsShareTheMapAndTheQueue) {
	constexpr int threads = 4, rounds = 200;
	const auto document = folder.put("shared.json", R"({"n": 1})");
	std::atomic<int> heard{0};
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload& payload) { heard += payload.failed ? 0 : 1; });

	std::atomic<int> running{threads};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t) {
		workers.emplace_back([&, t] {
			for (int i = 0; i < rounds; ++i) {
				const std::string name = "shared-" + std::to_string(t) + "-" + std::to_string(i % 5);
				zy::asset::get<zy::Serializer>(name)["round"] = i;
				EXPECT_TRUE(zy::asset::has(name));
				if (i % 2) zy::asset::remove(name);
				else {
					auto box = zy::asset::release(name);
					zy::pointeredUserdata::destroy(box);
				}
				if (i % 10 == 0) zy::asset::load("test:Done", zy::asset::resolveToPayload(document));
			}
			--running;
		});
	}
	// The main thread drains meanwhile, as frames do.
	while (running > 0) zy::asset::processQueue();
	for (auto& worker : workers) worker.join();
	test::finishAssetJobs();
	EXPECT_EQ(heard, threads * rounds / 10);
	zy::asset::remove(document);
}

// A file that is no image, named by as many requests as a region has chunks: the first request
// reads it while the others wait, and its failure is theirs, said once; later requests, at once on
// the main thread too, fail without reading it again, until the file changes.
TEST_F(AssetQueue, AFileThatFailsIsReadOnceForAllWhoAskAndSaidOnceUntilItChanges) {
	const auto ground = folder.put("ground.png", std::string(65536, 'x'));
	int failed = 0, loaded = 0;
	zy::hooks.addHook("test:Done", [&](zy::asset::Payload& payload) { ++(payload.failed ? failed : loaded); });
	const auto errorsNaming = [&](const test::LogCapture& log) {
		int n = 0;
		for (const auto& line : log.lines()) n += line.starts_with("[ERROR]") && line.find(ground) != std::string::npos;
		return n;
	};

	test::LogCapture log;
	for (int chunk = 0; chunk < 31; ++chunk) zy::asset::load("test:Done", zy::asset::resolveToPayload(ground));
	test::finishAssetJobs();
	EXPECT_EQ(failed, 31);
	EXPECT_EQ(errorsNaming(log), 1);

	zy::asset::load("test:Done", zy::asset::resolveToPayload(ground));
	test::finishAssetJobs();
	auto atOnce = zy::asset::resolveToPayload(ground);
	EXPECT_EQ(zy::asset::load(atOnce), "");
	EXPECT_EQ(failed, 32);
	EXPECT_EQ(errorsNaming(log), 1) << "said once";

	// Another size: read again, and said again.
	folder.put("ground.png", std::string(65537, 'x'));
	zy::asset::load("test:Done", zy::asset::resolveToPayload(ground));
	test::finishAssetJobs();
	EXPECT_EQ(errorsNaming(log), 2);
	// Made an image: it loads.
	folder.put("ground.png", test::pngBytes(4, 4));
	zy::asset::load("test:Done", zy::asset::resolveToPayload(ground));
	test::finishAssetJobs();
	EXPECT_EQ(loaded, 1);
	EXPECT_TRUE(zy::asset::has(ground));
	zy::asset::remove(ground);
}

// A file refused under a bound loads again once the bound is set back, and one that could not be
// read loads once its permissions let it be (they change the file's change time alone); a request
// the decoded assets' budget refused is no verdict on the file either.
TEST_F(AssetQueue, AFileRefusedUnderABoundLoadsOnceTheBoundOrTheFileChanges) {
	const auto picture = folder.put("picture.png", test::pngBytes(8, 8));
	const test::KeptValue side(zy::Image::maxDimension);
	const test::KeptValue budget(zy::decoded::bound);
	const auto loads = [&] {
		auto payload = zy::asset::resolveToPayload(picture);
		const bool loaded = !zy::asset::load(payload).empty();
		zy::asset::remove(picture);
		return loaded;
	};
	const struct {
		const char* name;
		std::function<void()> refuse, allow;
	} cases[] = {
		{"image size", [] { zy::Image::maxDimension = 4; }, [] { zy::Image::maxDimension = 16384; }},
		{"decoded assets", [] { zy::decoded::bound = 100; }, [] { zy::decoded::bound = ~std::uint64_t(0); }},
		{"permissions",
			[&] { std::filesystem::permissions(picture, std::filesystem::perms::owner_read, std::filesystem::perm_options::remove); },
			[&] { std::filesystem::permissions(picture, std::filesystem::perms::owner_read, std::filesystem::perm_options::add); }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Root reads a file whatever its permissions say.
		if (std::string(c.name) == "permissions" && ::geteuid() == 0) continue;
		c.refuse();
		test::LogCapture log;
		EXPECT_FALSE(loads());
		EXPECT_TRUE(log.mentions(picture));
		c.allow();
		EXPECT_TRUE(loads());
	}
}

// Requests for one image, at once or later, share one decode while any holds it: the components
// hold the same pixels, charged once; the last one gone, they are decoded no more.
TEST_F(AssetQueue, RequestsForOneImageShareOneDecode) {
	const auto picture = folder.put("picture.png", test::pngBytes(16, 16));
	const std::uint64_t before = zy::decoded::held();
	std::vector<zy::Entity*> holders;
	for (int i = 0; i < 12; ++i) {
		zy::Entity& entity = spawn();
		auto payload = zy::asset::resolveToPayload(picture);
		payload.component = true;
		payload.uid = entity.getUid();
		zy::asset::load("test:Done", payload);
		holders.push_back(&entity);
	}
	test::finishAssetJobs();
	const void* shared = holders[0]->getComponent<zy::Image>().pixelsIdentity();
	ASSERT_NE(shared, nullptr);
	for (zy::Entity* entity : holders) EXPECT_EQ(entity->getComponent<zy::Image>().pixelsIdentity(), shared);
	EXPECT_EQ(zy::decoded::held() - before, 16u * 16 * 4);
	for (zy::Entity* entity : holders) entity->queueDeletion();
	zy::instantiator::collect();
	EXPECT_EQ(zy::decoded::held(), before);
}
