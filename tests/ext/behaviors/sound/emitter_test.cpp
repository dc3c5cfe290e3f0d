/*
 * Drives entities with the sound emitter behavior through their hooks and ticks, then compares the
 * two lists each of them keeps: the sounds in the SoundEmitter component and the "sounds" requests
 * in the entity's document. An emit request is merged with the document's "audio" defaults, sets
 * up a sound and leaves an entry at the same index. Stops, ticks and reuse have to keep both lists
 * in step, so the tests check their sizes together. The channel volumes and the mute switch are
 * globals read when a request arrives, so a test sets them before it emits.
 */
#include "../emitter_fixture.h"

#include <AL/al.h>

#include <atomic>
#include <thread>

#include <ext/behaviors/sound/emitter/behavior.h>
#include <zy/utils/math/vector.h>

namespace {
	using Json = ext::json::Value;

	class EmittersSound : public test::EmitterTest {
	protected:
		// The metadata text is pasted into the document unquoted, so it has to be valid JSON by
		// itself.
		zy::Entity& emitterEntity(const std::string& metadata = "{}") {
			return entityWith("SoundEmitterBehavior", R"({"name": "Speaker", "metadata": )" + metadata + "}");
		}
		// This is the live container, not a copy: an index can mean another sound after a stop or
		// a tick.
		static zy::SoundEmitter::container_t& sounds(zy::Entity& entity) { return entity.getComponent<zy::SoundEmitter>().get(); }
		static const Json& requests(zy::Entity& entity) { return stored(entity)["sounds"]; }
		// Calls the hook directly, so the sound and its request can be checked right after,
		// without a tick.
		static void emit(zy::Entity& entity, const Json& request) { entity.callHook<Json>("sound:Emit.%UID%", request); }
	};
}

TEST_F(EmittersSound, RequestsTakeTheirDefaultsAndSetTheSource) {
	const std::string file = tone("beep.ogg", 0.5);
	zy::Entity& entity = emitterEntity(R"({"audio": {"pitch": 1.5, "volume": 0.7}})");
	EXPECT_FLOAT_EQ(stored(entity)["audio"]["epsilon"].get<float>(), 0.001f) << "the defaults gain an epsilon";
	EXPECT_TRUE(stored(entity)["sounds"].is_null()) << "nothing asked yet";
	entity.tick();
	EXPECT_TRUE(stored(entity)["sounds"].is_null()) << "a tick without sounds makes no list";

	emit(entity, {{"filename", file}});
	ASSERT_EQ(sounds(entity).size(), 1u);
	EXPECT_TRUE(sounds(entity)[0].playing());
	EXPECT_FLOAT_EQ(sounds(entity)[0].getPitch(), 1.5f);
	EXPECT_FLOAT_EQ(gainOf(sounds(entity)[0]), 0.7f);
	ASSERT_EQ(requests(entity).size(), 1u);
	EXPECT_EQ(requests(entity)[0]["filename"], file);
	EXPECT_FLOAT_EQ(requests(entity)[0]["epsilon"].get<float>(), 0.001f);
	// Checks for the key as well as the null, since a key that is absent is a different result
	// from one stored as null.
	EXPECT_TRUE(requests(entity)[0].contains("loop") && requests(entity)[0]["loop"].is_null()) << "missing defaults become nulls";
	EXPECT_TRUE(stored(entity)["audio"].contains("unique")) << "and the defaults gain the names they lacked";

	// Volumes on an entity without defaults: channels read at the time of the request.
	zy::Entity& plain = emitterEntity();
	// Three different values, so a request that read the wrong channel would show a wrong gain.
	zy::audio::volumes::sfx = 0.3f;
	zy::audio::volumes::voice = 0.6f;
	zy::audio::volumes::bgm = 0.2f;
	const struct {
		Json request;
		float gain;
	} cases[] = {
		{{{"volume", "sfx"}}, 0.3f},
		{{{"volume", "voice"}}, 0.6f},
		{{{"volume", "bgm"}}, 0.2f},
		{{{"volume", "loud"}}, 1.0f},
		{{{"volume", 0.5}}, 0.5f},
		{{{"gain", 0.5}}, 1.0f}, // the volume sets the same property afterwards
	};
	for (const auto& c : cases) {
		Json request = c.request;
		request["filename"] = file;
		emit(plain, request);
		// The requests are not unique, so each one appends and the newest sound is the last.
		EXPECT_FLOAT_EQ(gainOf(sounds(plain).back()), c.gain) << c.request.dump();
	}
	zy::audio::volumes::sfx = 1.0f;
	EXPECT_FLOAT_EQ(gainOf(sounds(plain)[0]), 0.3f) << "a later channel change does not reach playing sounds";
}

TEST_F(EmittersSound, UniqueRequestsReuseAndStopRemovesEverySoundOfTheFile) {
	const std::string file = tone("step.ogg", 0.5);
	const std::string other = tone("door.ogg", 0.5);
	zy::Entity& entity = emitterEntity();
	emit(entity, {{"filename", file}});
	emit(entity, {{"filename", file}});
	EXPECT_EQ(sounds(entity).size(), 2u) << "without unique every request adds a sound";

	// The counts build on the two sounds above: true reuses one (2), 0.5 does not count as unique
	// and adds one (3), "yes" and 1 reuse (3), false adds one (4).
	const struct {
		Json unique;
		std::size_t count;
	} cases[] = {{true, 2}, {0.5, 3}, {"yes", 3}, {1, 3}, {false, 4}};
	for (const auto& c : cases) {
		emit(entity, {{"filename", file}, {"unique", c.unique}, {"pitch", 1.25}});
		EXPECT_EQ(sounds(entity).size(), c.count) << c.unique.dump();
		EXPECT_EQ(requests(entity).size(), sounds(entity).size()) << "one request per sound";
	}
	// Reuse picks the first sound of the file, so entry 0 was rewritten by true, "yes" and then 1;
	// the later false request got an entry of its own.
	EXPECT_EQ(requests(entity)[0]["unique"], 1) << "the reused sound's entry holds the latest request";
	EXPECT_FLOAT_EQ(sounds(entity)[0].getPitch(), 1.25f);

	// The other file's sound goes in last, behind four neighbours of the first file. A removal
	// loop that skipped the element after each erased one would leave some of them.
	emit(entity, {{"filename", other}});
	entity.callHook<Json>("sound:Stop.%UID%", {{"filename", "elsewhere.ogg"}});
	EXPECT_EQ(sounds(entity).size(), 5u) << "another name stops nothing";
	entity.callHook<Json>("sound:Stop.%UID%", {{"filename", file}});
	ASSERT_EQ(sounds(entity).size(), 1u) << "four sounds of the file in a row, all removed";
	EXPECT_EQ(sounds(entity)[0].getFilename(), other);
	ASSERT_EQ(requests(entity).size(), 1u);
	EXPECT_EQ(requests(entity)[0]["filename"], other);
}

TEST_F(EmittersSound, TickMovesSpatialSoundsAndDropsStoppedLoops) {
	const std::string file = tone("hum.ogg", 0.5);
	zy::Entity& entity = emitterEntity();
	// The entity's transform keeps only this object's address, so it has to outlive the ticks
	// below.
	pod::Transform<float> parent;
	parent.position = {10, 0, 0};
	auto& transform = entity.getComponent<pod::Transform<float>>();
	transform.position = {1, 2, 3};
	transform.reference = &parent;

	emit(entity, {{"filename", file}, {"spatial", true}, {"loop", true}});
	emit(entity, {{"filename", file}});
	entity.tick();
	float x = 0, y = 0, z = 0;
	// Read back from the OpenAL source: the parent's x of 10 plus the entity's own 1 gives 11.
	sounds(entity)[0].getMetadata()->al.source.get("POSITION", x, y, z);
	EXPECT_EQ((pod::Vector<float, 3>{x, y, z}), (pod::Vector<float, 3>{11, 2, 3})) << "the flattened position";
	sounds(entity)[1].getMetadata()->al.source.get("POSITION", x, y, z);
	EXPECT_EQ((pod::Vector<float, 3>{x, y, z}), (pod::Vector<float, 3>{0, 0, 0})) << "not spatial";

	sounds(entity)[0].stop();
	sounds(entity)[1].stop();
	entity.tick();
	ASSERT_EQ(sounds(entity).size(), 1u) << "the stopped loop is gone, the finished one-shot stays";
	// The loop was at index 0; once it is dropped, the one-shot moves down into its place.
	EXPECT_FALSE(sounds(entity)[0].loops());
	EXPECT_EQ(requests(entity).size(), 1u);

	// A list cut short by a document edit is padded back, index for index.
	auto& document = entity.getComponent<zy::Serializer>();
	// One sound is left while the list has no entry, so the tick has to add one.
	document["sounds"] = Json::array();
	entity.tick();
	EXPECT_EQ(requests(entity).size(), 1u);
}

TEST_F(EmittersSound, AnAudioAssetBecomesARequestWithTheDefaults) {
	const std::string file = tone("chime.ogg", 0.5);
	zy::Entity& entity = emitterEntity(R"({"audio": {"spatial": true, "volume": 0.5}})");
	// Another kind of asset is not a sound.
	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(put("picture.png", ::test::pngBytes())));
	EXPECT_TRUE(sounds(entity).empty());

	auto payload = zy::asset::resolveToPayload(file);
	payload.uid = entity.getUid();
	payload.entity = &entity;
	payload.component = true; // as an entity document's asset list asks by default
	entity.callHook("asset:QueueLoad.%UID%", payload);
	// The load is queued, so unlike a direct emit the sound is expected only after some frames
	// have run.
	frames(entity, 3);
	ASSERT_EQ(sounds(entity).size(), 1u);
	EXPECT_EQ(sounds(entity)[0].getFilename(), file);
	EXPECT_TRUE(sounds(entity)[0].playing());
	EXPECT_FLOAT_EQ(gainOf(sounds(entity)[0]), 0.5f);
	EXPECT_EQ(requests(entity)[0]["spatial"], true) << "an asset's request copies the whole defaults";
}

TEST_F(EmittersSound, MutedRequestsKeepEmptyHandlesUntilAnEmptyStop) {
	const std::string file = tone("quiet.ogg", 0.5);
	zy::Entity& entity = emitterEntity();
	zy::audio::muted = true;
	emit(entity, {{"filename", file}});
	emit(entity, {{"filename", file}, {"loop", false}});
	ASSERT_EQ(sounds(entity).size(), 2u);
	EXPECT_FALSE(sounds(entity)[0].initialized());
	entity.tick();
	entity.callHook<Json>("sound:Stop.%UID%", {{"filename", file}});
	EXPECT_EQ(sounds(entity).size(), 2u) << "empty handles have no file name";
	// A stop without a file name matches the handles that have none, and their requests go with
	// them.
	entity.callHook<Json>("sound:Stop.%UID%", Json::object());
	EXPECT_TRUE(sounds(entity).empty());
	EXPECT_TRUE(requests(entity).empty());

	// Requests that are not objects, and a document whose "audio" is not an object.
	zy::audio::muted = false;
	zy::Entity& odd = emitterEntity(R"({"audio": [1, 2]})");
	// An array has no file name to give, yet it still adds a sound, which is why two are counted
	// below.
	emit(odd, Json::array());
	emit(odd, {{"filename", file}});
	EXPECT_EQ(sounds(odd).size(), 2u);
	EXPECT_FALSE(sounds(odd)[0].playing()) << "an empty name never plays";
	EXPECT_TRUE(sounds(odd)[1].playing());
}

TEST_F(EmittersSound, TheWorkerTickAndMainThreadRequestsShareTheEmitter) {
	const std::string file = tone("rain.ogg", 0.3);
	zy::Entity& entity = emitterEntity();
	std::atomic<bool> done{false};
	// The worker uses the entity and the flag by reference, and destroying a thread that was not
	// joined ends the program, so nothing before the join may return early.
	std::thread worker([&] {
		while (!done) ext::SoundEmitterBehavior::tick(entity);
	});
	for (int i = 0; i < 60; ++i) {
		// Even rounds ask for loops, which the worker's tick may drop once they are stopped;
		// rounds 9, 19 and so on to 59 stop the whole file.
		emit(entity, {{"filename", file}, {"loop", i % 2 == 0}, {"spatial", true}});
		if (i % 3 == 0) {
			// A caller holding a sound across calls takes the emitter's lock, as the behavior does.
			auto guard = entity.getComponent<zy::SoundEmitter>().lock();
			// Tested under the lock, because the worker can remove the last sound at any moment
			// before it is taken.
			if (!sounds(entity).empty()) sounds(entity).front().stop();
		}
		if (i % 10 == 9) entity.callHook<Json>("sound:Stop.%UID%", {{"filename", file}});
		entity.getComponent<zy::SoundEmitter>().update();
	}
	// Set before the join, which would otherwise wait forever.
	done = true;
	worker.join();
	// With the worker gone, one last tick fits the requests to the sounds, so the sizes are
	// compared at rest.
	ext::SoundEmitterBehavior::tick(entity);
	EXPECT_EQ(requests(entity).size(), sounds(entity).size());
}
