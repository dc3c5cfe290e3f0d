// One generation of the default region around (0, 1.7, 0): the chunk document read once, a chunk
// loaded from it for each of the 62 cells within reach, told its cell, placed and initialised,
// then handed its image, which makes its quad and its static mesh body. Beside it the floor: one
// read and parse of the same document, plain records of the cells each holding a copy of it, and
// the same quad bodies made in Bullet directly. The log's lines go to /dev/null while the runs
// are timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>

#include <ext/behaviors/region/behavior.h>
#include <ext/behaviors/region/cells.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	const pod::Vector3f controllerAt{0, 1.7f, 0};
	constexpr const char* chunkDocument = R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"], "metadata": {"physics": {"friction": 0.8}}})";

	// A data root of its own holding the chunk document and a ground image; the log silenced.
	struct DataRoot {
		std::string path;
		int savedOut = -1;

		DataRoot() {
			std::string pattern = (std::filesystem::temp_directory_path() / "zy-bench-XXXXXX").string();
			if (::mkdtemp(pattern.data())) path = pattern;
			for (const char* folder : {"entities", "textures"}) std::filesystem::create_directories(path + "/" + folder);
			std::ofstream(path + "/entities/region-chunk.json") << chunkDocument;
			zy::Image image;
			image.loadFromBuffer(zy::Image::container_t(64 * 64 * 4, 120), {64, 64}, 8, 4);
			image.save(path + "/textures/ground.png");
			zy::io::root = path + "/";
			std::fflush(stdout);
			savedOut = ::dup(STDOUT_FILENO);
			const int none = ::open("/dev/null", O_WRONLY);
			::dup2(none, STDOUT_FILENO);
			::close(none);
		}
		~DataRoot() {
			std::fflush(stdout);
			::dup2(savedOut, STDOUT_FILENO);
			::close(savedOut);
			zy::io::root = "./data/";
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
	};

	void BM_RegionGenerate(benchmark::State& state) {
		DataRoot root;
		zy::Entity& scene = zy::scene::loadScene("RegionBench", zy::Serializer(ext::json::Value{{"name", "RegionBench"}}));
		scene.loadChild(zy::Serializer(ext::json::Value{{"name", "Player"}}), true).getComponent<pod::Transform<float>>().position = controllerAt;
		zy::Entity& region = scene.loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Region", "behaviors": ["RegionBehavior"]})")), true);
		auto& settings = region.getComponent<ext::RegionBehavior::Metadata>();
		zy::time::current = 100;
		std::size_t chunks = 0;
		for (auto _ : state) {
			settings.next = -1;
			ext::RegionBehavior::generateChunks(region);
			for (zy::Entity* chunk : region.getChildren()) {
				zy::asset::Payload payload = zy::asset::resolveToPayload("/ground.png");
				payload.uid = chunk->getUid();
				payload.entity = chunk;
				chunk->callHook("asset:Load.%UID%", payload);
			}
			state.PauseTiming();
			chunks = settings.chunks.size();
			ext::RegionBehavior::destroy(region);
			zy::instantiator::collect();
			state.ResumeTiming();
		}
		zy::scene::destroy();
		zy::instantiator::collect();
		zy::hooks.removeHooks();
		state.counters["chunks"] = static_cast<double>(chunks);
	}

	// What a generation amounts to without the engine's entities: the document read and parsed
	// once, then per cell within reach a record with a copy of it, and the quad's static mesh body
	// in a world.
	void BM_RegionGenerateFloor(benchmark::State& state) {
		DataRoot root;
		btDefaultCollisionConfiguration configuration;
		btCollisionDispatcher dispatcher(&configuration);
		btDbvtBroadphase broadphase;
		btSequentialImpulseConstraintSolver solver;
		btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);

		struct Record {
			ext::region::Cell cell;
			pod::Vector3f position;
			ext::json::Value document;
			std::vector<float> vertices;
			std::vector<int> indices;
			std::unique_ptr<btTriangleIndexVertexArray> triangles;
			std::unique_ptr<btBvhTriangleMeshShape> shape;
			std::unique_ptr<btDefaultMotionState> motion;
			std::unique_ptr<btRigidBody> body;
		};
		const pod::Vector3ui range{3, 1, 3}, size{32, 32, 32};
		std::vector<std::unique_ptr<Record>> records;
		for (auto _ : state) {
			const ext::json::Value document = ext::json::Value::parse(zy::io::readAsString(zy::io::resolveURI("/region-chunk.json", zy::io::root), ""));
			const ext::region::Cell c = ext::region::cellOf(controllerAt, size);
			const float reach = zy::vector::length(ext::region::extent(range, size));
			ext::region::forEachCandidate(c, range, [&](const ext::region::Cell& q) {
				const pod::Vector3f P = ext::region::chunkPosition(q, size);
				if (zy::vector::length(zy::vector::subtract(P, controllerAt)) > reach) return;
				auto& record = *records.emplace_back(std::make_unique<Record>());
				record.cell = q;
				record.position = P;
				record.document = document;
				const float h = 16;
				record.vertices = {-h, 0, -h, -h, 0, h, h, 0, h, h, 0, -h};
				record.indices = {0, 1, 2, 2, 3, 0};
				record.triangles = std::make_unique<btTriangleIndexVertexArray>(2, record.indices.data(), int(3 * sizeof(int)), 4, record.vertices.data(),
					int(3 * sizeof(float)));
				record.shape = std::make_unique<btBvhTriangleMeshShape>(record.triangles.get(), true);
				btTransform transform;
				transform.setIdentity();
				transform.setOrigin({P.x, P.y, P.z});
				record.motion = std::make_unique<btDefaultMotionState>(transform);
				record.body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, record.motion.get(), record.shape.get()));
				world.addRigidBody(record.body.get());
			});
			state.PauseTiming();
			state.counters["chunks"] = static_cast<double>(records.size());
			for (auto& record : records) world.removeRigidBody(record->body.get());
			records.clear();
			state.ResumeTiming();
		}
	}
}

BENCHMARK(BM_RegionGenerate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionGenerateFloor)->Unit(benchmark::kMillisecond);
