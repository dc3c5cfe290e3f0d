// Entity documents from a data root: imports, metadata files, asset lists and document
// children, loaded under a scene that is then initialized and run for a few frames, so that
// queued assets and documents arrive too. The data root holds documents to import and list,
// and links and a FIFO that lead out of it; every file the process opens meanwhile must lie
// inside the data root.
//
// Input: the text of the entity document, loaded as "entities/fuzz.json".
// Seed tests: EntityDocumentTest|MalformedDocumentTest|DataRootEscapeTest
// Max length: 65536
#include "support/fuzz.h"

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/path.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	void makeDataRoot() {
		const std::string secret = R"({"name": "Secret", "metadata": {"leaked": true}})";
		zy::fuzz::put(zy::fuzz::outside() + "secret.json", secret);
		zy::fuzz::put("entities/a.json", R"({"name": "A", "metadata": {"hp": 1}, "assets": ["b.json", {"filename": "c.cbor", "delay": 0.5}]})");
		zy::fuzz::put("entities/b.json", R"({"import": "a.json", "name": "B", "behaviors": ["GraphBehavior"], "assets": ["t.png", "m.glb"]})");
		const auto cbor = nlohmann::json::to_cbor(nlohmann::json{{"name", "C"}, {"include", "d.json.gz"}});
		zy::fuzz::put("entities/c.cbor", std::string(cbor.begin(), cbor.end()));
		const std::string d = R"({"name": "D", "metadata": "meta.json", "assets": {"json": ["a.json"], "image": ["t.png"]}})";
		ext::zlib::compressToFile(zy::fuzz::dataRoot() + "entities/d.json.gz", d.data(), d.size());
		zy::fuzz::put("entities/meta.json", R"({"color": [1, 0, 0], "graph": {"assets": ["t.png"]}})");
		zy::fuzz::put("entities/self.json", R"({"assets": ["self.json", "self.json", {"filename": "self.json"}]})");
		zy::fuzz::put("textures/t.png", "\x89PNG\r\n\x1a\n");
		const std::string entities = zy::fuzz::dataRoot() + "entities/";
		::symlink(zy::fuzz::outside().c_str(), (entities + "out").c_str());
		::symlink((zy::fuzz::outside() + "secret.json").c_str(), (entities + "secret.json").c_str());
		::mkfifo((entities + "fifo.json").c_str(), 0600);
	}

	std::vector<zy::Entity*> everyEntity(zy::Entity& root) {
		std::vector<zy::Entity*> all;
		root.process([&](zy::Entity* entity) { all.push_back(entity); });
		return all;
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	makeDataRoot();
	// Bounds small enough that a run stays quick; what they refuse is the same.
	zy::Entity::maxDocumentChildren = 48;
	ext::json::maxValues = 1 << 16;
	ext::zlib::maxSize = 1u << 20;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	const std::string path = zy::fuzz::put("entities/fuzz.json", zy::fuzz::text(data, size));
	zy::fuzz::watchOpens(true);
	zy::Entity& scene = zy::scene::loadScene("Fuzz", zy::Serializer(ext::json::Value{{"name", "Fuzz"}}));
	scene.loadChild(path, true);
	for (int frame = 0; frame < 3; ++frame) {
		zy::time::current = zy::time::current + 1;
		for (zy::Entity* entity : everyEntity(scene))
			if (entity != &scene) entity->tick();
	}
	zy::fuzz::reset();
	zy::fuzz::watchOpens(false);
	return 0;
}
