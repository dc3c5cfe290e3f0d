// Physics from entity documents: an entity document, JSON text or CBOR (which carries NaN and
// infinities), whose "metadata"."physics" makes a body, loaded into a scene with a world, a
// floor and a falling box; then a few steps and ray casts. Whatever the document, no body left
// in the world may hold a position or velocity that is not finite.
//
// Input: one selector byte, then the document's bytes. Bit 0 reads them as CBOR (else JSON text);
// bits 1 and 2 pick the gravity mode (default, per object, universal, default again).
// Seed tests: PhysicsBody|PhysicsStep
// Max length: 65536
#include "support/fuzz.h"

#include <cmath>
#include <cstdlib>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/reactphysics/settings.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	bool finite(const pod::Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	// Bounds small enough that a run stays quick.
	ext::json::maxValues = 1 << 14;
	zy::Entity::maxDocumentChildren = 16;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	namespace rp = ext::reactphysics;
	const std::uint8_t selector = data[0];
	ext::json::Value document;
	ext::json::DecodingSettings decoding;
	decoding.encoding = selector & 1 ? "cbor" : "json";
	std::string failure;
	if (!ext::json::decodeBytes(document, zy::fuzz::text(data + 1, size - 1), decoding, failure) || !document.is_object()) return 0;
	constexpr rp::gravity::Mode modes[] = {rp::gravity::DEFAULT, rp::gravity::PER_OBJECT, rp::gravity::UNIVERSAL, rp::gravity::DEFAULT};
	rp::gravity::mode = modes[(selector >> 1) & 3];

	zy::fuzz::watchOpens(true);
	zy::Entity& scene = zy::scene::loadScene("Fuzz", zy::Serializer(ext::json::Value{{"name", "Fuzz"}}));
	rp::initialize(scene);
	scene.loadChild(zy::Serializer(ext::json::Value::parse(
		R"({"name": "Floor", "metadata": {"physics": {"type": "bounding box", "corner": [20, 0.5, 20], "mass": 0}}})")), true);
	scene.loadChild(zy::Serializer(ext::json::Value::parse(
		R"({"name": "Crate", "transform": {"position": [0, 3, 0]}, "metadata": {"physics": {"type": "bounding box", "mass": 1, "gravity": [0, -9.8, 0]}}})")), true);
	scene.loadChild(zy::Serializer(document), true);
	for (int frame = 0; frame < 4; ++frame) {
		zy::time::delta = 1.0f / 30.0f;
		rp::tick(scene);
		float fraction = 0;
		rp::rayCast(pod::Vector3f{0, 50, 0}, pod::Vector3f{0, -100, 0}, nullptr, fraction);
		rp::rayCast(pod::Vector3f{-30, 1, 0}, pod::Vector3f{60, 0, 0}, nullptr, fraction);
	}
	scene.process([](zy::Entity* entity) {
		if (!entity->hasComponent<pod::Physics>()) return;
		const auto& physics = entity->getComponent<pod::Physics>();
		if (physics.body && !(finite(physics.current.transform.position) && finite(physics.current.linear.velocity))) std::abort();
	});
	rp::terminate(scene);
	zy::fuzz::reset();
	zy::fuzz::watchOpens(false);
	return 0;
}
